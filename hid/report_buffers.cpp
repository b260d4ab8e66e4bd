#include "hid/report_buffers.h"

#include <algorithm>

const unsigned char* paddedOutputReport(const unsigned char* data, std::size_t& length,
                                        std::size_t outputReportLength, std::vector<unsigned char>& padding) {
  if (length >= outputReportLength) return data;
  padding.assign(outputReportLength, 0);
  if (length > 0) std::copy_n(data, length, padding.begin());
  length = padding.size();
  return padding.data();
}

bool copyWideText(const std::wstring& text, wchar_t* target, std::size_t maxlen) {
  if (target == nullptr || maxlen == 0) return false;
  std::size_t count = std::min(text.size(), maxlen - 1);
  std::copy_n(text.begin(), count, target);
  target[count] = L'\0';
  return true;
}
