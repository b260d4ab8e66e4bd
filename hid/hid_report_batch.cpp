#include "hid/hid_report_batch.h"

#include <cstring>

HidReportBatch::HidReportBatch(std::size_t byteLimit, std::size_t largestReport)
    : byteLimit_(byteLimit), capacity_(byteLimit + largestReport), bytes_(new unsigned char[capacity_]) {
  ends_.reserve(64);
}

void HidReportBatch::commitRead(std::size_t length) {
  used_ += length;
  ends_.push_back(used_);
}

void HidReportBatch::add(const unsigned char* report, std::size_t length) {
  std::memcpy(readPosition(), report, length);
  commitRead(length);
}
