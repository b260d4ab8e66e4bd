#include "hid/report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Item types and tags of the short items that matter here (HID 1.11, 6.2.2).
enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag {
  kUsagePage = 0x0,
  kLogicalMinimum = 0x1,
  kLogicalMaximum = 0x2,
  kPhysicalMinimum = 0x3,
  kPhysicalMaximum = 0x4,
  kUnitExponent = 0x5,
  kUnit = 0x6,
  kReportSize = 0x7,
  kReportId = 0x8,
  kReportCount = 0x9,
  kPush = 0xA,
  kPop = 0xB
};
enum LocalTag { kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2 };
const std::uint8_t kLongItemPrefix = 0xFE;

// An item's data as the descriptor wrote it: its bytes, little-endian, and
// how many there were (0, 1, 2 or 4).
struct ItemData {
  std::uint32_t value = 0;
  std::size_t length = 0;

  // The value as a two's complement number of its own length.
  std::int64_t asSigned() const {
    if (length == 1) return static_cast<std::int8_t>(value);
    if (length == 2) return static_cast<std::int16_t>(value);
    if (length == 4) return static_cast<std::int32_t>(value);
    return 0;
  }
};

struct GlobalState {
  std::uint32_t usagePage = 0;
  ItemData logicalMinimum, logicalMaximum, physicalMinimum, physicalMaximum;
  std::uint32_t unitExponent = 0;
  std::uint32_t unit = 0;
  std::uint32_t reportSize = 0;   // bits per field
  std::uint32_t reportCount = 0;  // fields
  std::uint32_t reportId = 0;
};

// A usage as written: four bytes carry their own page, fewer take the page in
// force where the usage is used.
struct LocalUsage {
  std::uint32_t value = 0;
  bool extended = false;

  std::uint32_t in(std::uint32_t usagePage) const { return extended ? value : (usagePage << 16) | (value & 0xFFFF); }
};

struct LocalState {
  std::vector<LocalUsage> usages;
  bool hasMinimum = false, hasMaximum = false;
  LocalUsage minimum, maximum;
};

// A maximum is read as unsigned when its minimum is not negative (a byte of
// 0xFF after a minimum of 0 means 255), as the Linux kernel reads them.
std::int64_t maximumOf(const ItemData& minimum, const ItemData& maximum) {
  return minimum.asSigned() < 0 ? maximum.asSigned() : static_cast<std::int64_t>(maximum.value);
}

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
  void read(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
      std::uint8_t prefix = data[at];
      if (prefix == kLongItemPrefix) {
        // Long items carry vendor data only: skip them whole.
        if (at + 1 >= size) break;
        at += 3 + data[at + 1];
        continue;
      }
      ItemData item;
      item.length = (prefix & 3) == 3 ? 4 : (prefix & 3);
      if (at + 1 + item.length > size) break;
      for (std::size_t i = 0; i < item.length; ++i) item.value |= static_cast<std::uint32_t>(data[at + 1 + i]) << (8 * i);
      handle((prefix >> 2) & 3, prefix >> 4, item);
      at += 1 + item.length;
    }
  }

  ReportDescriptorSummary summary() const {
    ReportDescriptorSummary summary;
    if (!layout_.collections.empty()) {
      summary.usagePage = layout_.collections.front().usagePage;
      summary.usage = layout_.collections.front().usage;
    }
    summary.numberedReports = layout_.numberedReports;
    summary.reportTooLong = reportTooLong_;
    if (!reportTooLong_) {
      summary.inputReportLength = longestReport(bits_[kInputReport]);
      summary.outputReportLength = longestReport(bits_[kOutputReport]);
      summary.featureReportLength = longestReport(bits_[kFeatureReport]);
    }
    return summary;
  }

  HidReportLayout layout() const {
    HidReportLayout layout = layout_;
    for (int kind = 0; kind < kHidReportKinds; ++kind) {
      for (const auto& report : bits_[kind]) {
        layout.reportLengths[kind][static_cast<std::uint8_t>(report.first)] =
            static_cast<std::size_t>((report.second + 7) / 8);
      }
    }
    return layout;
  }

 private:
  void handle(int type, int tag, const ItemData& item) {
    if (type == kMain) mainItem(tag, item.value);
    else if (type == kGlobal) globalItem(tag, item);
    else if (type == kLocal) localItem(tag, item);
  }

  void mainItem(int tag, std::uint32_t value) {
    if (tag == kInput) addField(kInputReport, value);
    else if (tag == kOutput) addField(kOutputReport, value);
    else if (tag == kFeature) addField(kFeatureReport, value);
    else if (tag == kCollection) openCollection(value);
    else if (tag == kEndCollection && !open_.empty()) open_.pop_back();
    local_ = LocalState();  // local items last until the next main item
  }

  // Adds the current field to its report. Report Size and Report Count are
  // 32-bit, so their product fits in 64 bits; the sum never exceeds
  // kMaxReportBits plus one product, because a report past the limit stops
  // the counting.
  void addField(HidReportKind kind, std::uint32_t flags) {
    std::uint64_t& bits = bits_[kind][global_.reportId];
    bits += std::uint64_t{global_.reportSize} * global_.reportCount;
    if (bits > kMaxReportBits) {
      reportTooLong_ = true;
      bits = kMaxReportBits + 1;
    }
    if (open_.empty()) return;
    open_.back()->reports[kind][static_cast<std::uint8_t>(global_.reportId)].push_back(itemOf(flags));
  }

  HidReportItem itemOf(std::uint32_t flags) const {
    HidReportItem item;
    item.flags = flags;
    const std::uint32_t page = global_.usagePage;
    item.isRange = local_.hasMinimum || local_.hasMaximum;
    if (item.isRange) {
      item.usageMinimum = local_.minimum.in(page);
      item.usageMaximum = local_.maximum.in(page);
    } else {
      for (const LocalUsage& usage : local_.usages) item.usages.push_back(usage.in(page));
    }
    item.reportSize = global_.reportSize;
    item.reportCount = global_.reportCount;
    item.unitExponent = global_.unitExponent;
    item.unit = global_.unit;
    item.logicalMinimum = global_.logicalMinimum.asSigned();
    item.logicalMaximum = maximumOf(global_.logicalMinimum, global_.logicalMaximum);
    item.physicalMinimum = global_.physicalMinimum.asSigned();
    item.physicalMaximum = maximumOf(global_.physicalMinimum, global_.physicalMaximum);
    return item;
  }

  // A collection's usage is its first local usage.
  void openCollection(std::uint32_t type) {
    HidCollection collection;
    const std::uint32_t usage = local_.usages.empty() ? 0 : local_.usages.front().in(global_.usagePage);
    collection.usagePage = static_cast<std::uint16_t>(usage >> 16);
    collection.usage = static_cast<std::uint16_t>(usage & 0xFFFF);
    collection.type = static_cast<std::uint8_t>(type);
    // A parent's list grows only while the parent is innermost, so the
    // pointers of the open collections stay valid.
    std::vector<HidCollection>& siblings = open_.empty() ? layout_.collections : open_.back()->children;
    siblings.push_back(std::move(collection));
    open_.push_back(&siblings.back());
  }

  void globalItem(int tag, const ItemData& item) {
    switch (tag) {
      case kUsagePage: global_.usagePage = item.value & 0xFFFF; break;
      case kLogicalMinimum: global_.logicalMinimum = item; break;
      case kLogicalMaximum: global_.logicalMaximum = item; break;
      case kPhysicalMinimum: global_.physicalMinimum = item; break;
      case kPhysicalMaximum: global_.physicalMaximum = item; break;
      case kUnitExponent: global_.unitExponent = item.value; break;
      case kUnit: global_.unit = item.value; break;
      case kReportSize: global_.reportSize = item.value; break;
      case kReportCount: global_.reportCount = item.value; break;
      case kReportId:
        global_.reportId = item.value;
        layout_.numberedReports = true;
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

  void localItem(int tag, const ItemData& item) {
    const LocalUsage usage{item.value, item.length == 4};
    if (tag == kUsage) {
      local_.usages.push_back(usage);
    } else if (tag == kUsageMinimum) {
      local_.minimum = usage;
      local_.hasMinimum = true;
    } else if (tag == kUsageMaximum) {
      local_.maximum = usage;
      local_.hasMaximum = true;
    }
  }

  HidReportLayout layout_;
  std::vector<HidCollection*> open_;  // the collections not yet ended, outermost first
  GlobalState global_;
  std::vector<GlobalState> stack_;
  LocalState local_;
  ReportBits bits_[kHidReportKinds];
  bool reportTooLong_ = false;
};

}  // namespace

ReportDescriptorSummary summarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t size) {
  if (descriptor == nullptr) return {};
  DescriptorReader reader;
  reader.read(descriptor, size);
  return reader.summary();
}

HidReportLayout parseReportDescriptor(const std::uint8_t* descriptor, std::size_t size) {
  if (descriptor == nullptr) return {};
  DescriptorReader reader;
  reader.read(descriptor, size);
  return reader.layout();
}
