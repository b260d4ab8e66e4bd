// Padding of output reports and copying of device strings into caller buffers.

#include <gtest/gtest.h>

#include "hid/report_buffers.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(ReportBuffers, PadsOnlyReportsShorterThanTheOutputReport) {
  struct Case {
    Bytes written;
    std::size_t outputReportLength;
    Bytes sent;
  };
  const Case cases[] = {
      {{0x00, 0xAA}, 5, {0x00, 0xAA, 0, 0, 0}},
      {{0x02, 1, 2, 3}, 4, {0x02, 1, 2, 3}},
      {{0x02, 1, 2, 3, 4, 5}, 4, {0x02, 1, 2, 3, 4, 5}},  // longer: sent as given
      {{}, 3, {0, 0, 0}},
      {{0x00, 1}, 0, {0x00, 1}},  // a device without output reports
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> padding;
    std::size_t length = c.written.size();
    const unsigned char* sent = paddedOutputReport(c.written.empty() ? nullptr : c.written.data(), length,
                                                   c.outputReportLength, padding);
    EXPECT_EQ(Bytes(sent, sent + length), c.sent);
  }
}

TEST(ReportBuffers, CopiesWideTextCutAndTerminated) {
  wchar_t buffer[8];
  EXPECT_TRUE(copyWideText(L"Keyboard", buffer, 8));
  EXPECT_STREQ(buffer, L"Keyboar");
  EXPECT_TRUE(copyWideText(L"Pad", buffer, 8));
  EXPECT_STREQ(buffer, L"Pad");
  EXPECT_TRUE(copyWideText(L"Pad", buffer, 1));
  EXPECT_STREQ(buffer, L"");
  EXPECT_FALSE(copyWideText(L"Pad", buffer, 0));
  EXPECT_FALSE(copyWideText(L"Pad", nullptr, 8));
}

}  // namespace
