#include "hid/report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Item types and tags of the short items that matter here (HID 1.11, 6.2.2).
enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
enum LocalTag { kUsage = 0x0 };
const std::uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
  std::uint32_t usagePage = 0;
  std::uint32_t reportSize = 0;   // bits per field
  std::uint32_t reportCount = 0;  // fields
  std::uint32_t reportId = 0;
};

// Bits of each report, per report number, for one report kind.
using ReportBits = std::map<std::uint32_t, std::uint64_t>;

// Data bits of the longest report accepted (its report number byte aside).
constexpr std::uint64_t kMaxReportBits = (kMaxReportLength - 1) * 8;

std::size_t longestReport(const ReportBits& reports) {
  std::uint64_t bits = 0;
  for (const auto& report : reports) bits = std::max(bits, report.second);
  return bits == 0 ? 0 : static_cast<std::size_t>((bits + 7) / 8) + 1;
}

class DescriptorReader {
 public:
  ReportDescriptorSummary read(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
      std::uint8_t prefix = data[at];
      if (prefix == kLongItemPrefix) {
        // Long items carry vendor data only: skip them whole.
        if (at + 1 >= size) break;
        at += 3 + data[at + 1];
        continue;
      }
      std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
      if (at + 1 + length > size) break;
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < length; ++i) value |= static_cast<std::uint32_t>(data[at + 1 + i]) << (8 * i);
      item((prefix >> 2) & 3, prefix >> 4, value, length);
      at += 1 + length;
    }
    if (!summary_.reportTooLong) {
      summary_.inputReportLength = longestReport(input_);
      summary_.outputReportLength = longestReport(output_);
      summary_.featureReportLength = longestReport(feature_);
    }
    return summary_;
  }

 private:
  void item(int type, int tag, std::uint32_t value, std::size_t length) {
    if (type == kMain) mainItem(tag);
    else if (type == kGlobal) globalItem(tag, value);
    else if (type == kLocal && tag == kUsage) localUsage(value, length);
  }

  void mainItem(int tag) {
    if (tag == kInput) addField(input_);
    else if (tag == kOutput) addField(output_);
    else if (tag == kFeature) addField(feature_);
    else if (tag == kCollection) openCollection();
    else if (tag == kEndCollection && depth_ > 0) --depth_;
    usages_.clear();  // local items last until the next main item
  }

  // Adds the current field to its report. Report Size and Report Count are
  // 32-bit, so their product fits in 64 bits; the sum never exceeds
  // kMaxReportBits plus one product, because a report past the limit stops
  // the counting.
  void addField(ReportBits& reports) {
    std::uint64_t& bits = reports[global_.reportId];
    bits += std::uint64_t{global_.reportSize} * global_.reportCount;
    if (bits > kMaxReportBits) {
      summary_.reportTooLong = true;
      bits = kMaxReportBits + 1;
    }
  }

  void openCollection() {
    if (depth_++ == 0 && !topLevelSeen_) {
      topLevelSeen_ = true;
      std::uint32_t usage = usages_.empty() ? 0 : usages_.front();
      // A 4-byte usage carries its own page in the upper half.
      summary_.usagePage = static_cast<std::uint16_t>(usage > 0xFFFF ? usage >> 16 : global_.usagePage);
      summary_.usage = static_cast<std::uint16_t>(usage & 0xFFFF);
    }
  }

  void globalItem(int tag, std::uint32_t value) {
    switch (tag) {
      case kUsagePage: global_.usagePage = value; break;
      case kReportSize: global_.reportSize = value; break;
      case kReportCount: global_.reportCount = value; break;
      case kReportId:
        global_.reportId = value;
        summary_.numberedReports = true;
        break;
      case kPush: stack_.push_back(global_); break;
      case kPop:
        if (!stack_.empty()) {
          global_ = stack_.back();
          stack_.pop_back();
        }
        break;
      default: break;
    }
  }

  void localUsage(std::uint32_t value, std::size_t length) {
    usages_.push_back(length == 4 ? value : (value & 0xFFFF));
  }

  ReportDescriptorSummary summary_;
  GlobalState global_;
  std::vector<GlobalState> stack_;
  std::vector<std::uint32_t> usages_;
  ReportBits input_, output_, feature_;
  int depth_ = 0;
  bool topLevelSeen_ = false;
};

}  // namespace

ReportDescriptorSummary summarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t size) {
  if (descriptor == nullptr) return {};
  return DescriptorReader().read(descriptor, size);
}
