// The layout of collections and reports on Windows, which hands out no
// report descriptor: built from what the HID class driver parsed (link
// collection nodes, button and value capabilities). Windows makes one
// interface of each top-level collection, so node 0 is the one top-level
// collection here.
//
// What the capabilities do not say, and so the layout lacks: constant items
// (padding), the size, count and bounds of array items (keyboard keys,
// consumer-control selectors: their report size and count are 0 here), and
// how many usages one main item listed (Windows gives one capability per
// usage). Items follow their data indices, which keep descriptor order.
// Every report of a kind counts as that kind's longest, which is the length
// Windows moves it at.

#include <algorithm>
#include <vector>

#include "hid/hid_api.h"
#include "hid/hid_device_win.h"
#include "hid/hid_platform.h"
#include "hid/hid_win.h"
#include "hid/removable_handle_win.h"

namespace {

// Owns the class driver's parsed data of one interface.
class PreparsedData {
 public:
  explicit PreparsedData(HANDLE handle) {
    if (!hidFunctions().getPreparsedData(handle, &data_)) data_ = nullptr;
  }
  ~PreparsedData() {
    if (data_ != nullptr) hidFunctions().freePreparsedData(data_);
  }
  PreparsedData(const PreparsedData&) = delete;
  PreparsedData& operator=(const PreparsedData&) = delete;

  PHIDP_PREPARSED_DATA get() const { return data_; }

 private:
  PHIDP_PREPARSED_DATA data_ = nullptr;
};

struct PlacedItem {
  USHORT dataIndex;
  USHORT linkCollection;
  UCHAR reportId;
  HidReportItem item;
};

std::uint32_t extended(USAGE page, USAGE usage) { return (std::uint32_t{page} << 16) | usage; }

template <typename Caps>
void setUsages(const Caps& caps, HidReportItem& item) {
  item.flags = caps.BitField;
  item.isRange = caps.IsRange != FALSE;
  if (item.isRange) {
    item.usageMinimum = extended(caps.UsagePage, caps.Range.UsageMin);
    item.usageMaximum = extended(caps.UsagePage, caps.Range.UsageMax);
  } else {
    item.usages.push_back(extended(caps.UsagePage, caps.NotRange.Usage));
  }
}

template <typename Caps>
USHORT dataIndexOf(const Caps& caps) {
  return caps.IsRange ? caps.Range.DataIndexMin : caps.NotRange.DataIndex;
}

void addButtons(HIDP_REPORT_TYPE type, USHORT count, PHIDP_PREPARSED_DATA data, std::vector<PlacedItem>& items) {
  std::vector<HIDP_BUTTON_CAPS> caps(count);
  if (count == 0 || hidFunctions().getButtonCaps(type, caps.data(), &count, data) != kHidpStatusSuccess) return;
  for (USHORT i = 0; i < count && i < caps.size(); ++i) {
    const HIDP_BUTTON_CAPS& button = caps[i];
    PlacedItem placed{dataIndexOf(button), button.LinkCollection, button.ReportID, {}};
    setUsages(button, placed.item);
    // A button of a variable item is one bit, from 0 to 1; an array's
    // selector size, count and bounds are not in the capabilities.
    if ((button.BitField & 0x02) != 0) {
      placed.item.reportSize = 1;
      placed.item.reportCount = button.IsRange ? button.Range.UsageMax - button.Range.UsageMin + 1u : 1u;
      placed.item.logicalMaximum = 1;
    }
    items.push_back(std::move(placed));
  }
}

void addValues(HIDP_REPORT_TYPE type, USHORT count, PHIDP_PREPARSED_DATA data, std::vector<PlacedItem>& items) {
  std::vector<HIDP_VALUE_CAPS> caps(count);
  if (count == 0 || hidFunctions().getValueCaps(type, caps.data(), &count, data) != kHidpStatusSuccess) return;
  for (USHORT i = 0; i < count && i < caps.size(); ++i) {
    const HIDP_VALUE_CAPS& value = caps[i];
    PlacedItem placed{dataIndexOf(value), value.LinkCollection, value.ReportID, {}};
    setUsages(value, placed.item);
    placed.item.reportSize = value.BitSize;
    placed.item.reportCount = value.ReportCount;
    placed.item.unitExponent = value.UnitsExp;
    placed.item.unit = value.Units;
    placed.item.logicalMinimum = value.LogicalMin;
    placed.item.logicalMaximum = value.LogicalMax;
    placed.item.physicalMinimum = value.PhysicalMin;
    placed.item.physicalMaximum = value.PhysicalMax;
    items.push_back(std::move(placed));
  }
}

// The collection of node `index` with its children, which are the nodes
// whose parent it is, in node order (the order of the descriptor).
void collectionOf(const std::vector<HIDP_LINK_COLLECTION_NODE>& nodes, std::size_t index,
                  std::vector<HidCollection*>& byNode, HidCollection& collection) {
  const HIDP_LINK_COLLECTION_NODE& node = nodes[index];
  collection.usagePage = node.LinkUsagePage;
  collection.usage = node.LinkUsage;
  collection.type = static_cast<std::uint8_t>(node.CollectionType);
  for (std::size_t child = index + 1; child < nodes.size(); ++child) {
    if (nodes[child].Parent == index) collection.children.emplace_back();
  }
  std::size_t next = 0;
  for (std::size_t child = index + 1; child < nodes.size(); ++child) {
    if (nodes[child].Parent != index) continue;
    HidCollection& made = collection.children[next++];
    byNode[child] = &made;
    collectionOf(nodes, child, byNode, made);
  }
}

bool layoutOf(HANDLE handle, HidReportLayout& layout) {
  const HidFunctions& hid = hidFunctions();
  const PreparsedData data(handle);
  HIDP_CAPS caps{};
  if (data.get() == nullptr || hid.getCaps(data.get(), &caps) != kHidpStatusSuccess) return false;
  layout = HidReportLayout();
  layout.collections.emplace_back();
  HidCollection& top = layout.collections.front();
  top.usagePage = caps.UsagePage;
  top.usage = caps.Usage;
  top.type = 1;  // an application collection, as every top-level one is
  if (hid.getLinkCollectionNodes == nullptr || hid.getButtonCaps == nullptr || hid.getValueCaps == nullptr) {
    return true;
  }

  ULONG nodeCount = caps.NumberLinkCollectionNodes;
  std::vector<HIDP_LINK_COLLECTION_NODE> nodes(nodeCount);
  if (nodeCount == 0 || hid.getLinkCollectionNodes(nodes.data(), &nodeCount, data.get()) != kHidpStatusSuccess) {
    return true;
  }
  nodes.resize(std::min<std::size_t>(nodeCount, nodes.size()));
  // Every child comes after its parent; a node that claims otherwise is not followed.
  std::vector<HidCollection*> byNode(nodes.size(), nullptr);
  byNode[0] = &top;
  collectionOf(nodes, 0, byNode, top);

  const struct {
    HIDP_REPORT_TYPE type;
    HidReportKind kind;
    USHORT buttons, values, length;
  } kinds[] = {
      {HidP_Input, kInputReport, caps.NumberInputButtonCaps, caps.NumberInputValueCaps, caps.InputReportByteLength},
      {HidP_Output, kOutputReport, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps,
       caps.OutputReportByteLength},
      {HidP_Feature, kFeatureReport, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps,
       caps.FeatureReportByteLength}};
  for (const auto& kind : kinds) {
    std::vector<PlacedItem> items;
    addButtons(kind.type, kind.buttons, data.get(), items);
    addValues(kind.type, kind.values, data.get(), items);
    std::stable_sort(items.begin(), items.end(),
                     [](const PlacedItem& a, const PlacedItem& b) { return a.dataIndex < b.dataIndex; });
    for (PlacedItem& placed : items) {
      if (placed.reportId != 0) layout.numberedReports = true;
      layout.reportLengths[kind.kind][placed.reportId] = kind.length > 0 ? kind.length - 1u : 0u;
      HidCollection* owner = placed.linkCollection < byNode.size() ? byNode[placed.linkCollection] : nullptr;
      (owner != nullptr ? owner : &top)->reports[kind.kind][placed.reportId].push_back(std::move(placed.item));
    }
  }
  return true;
}

}  // namespace

bool readOpenHidReportLayout(hid_device* device, HidReportLayout& layout) {
  const RemovableHandle::Use use = hidHandleOf(device)->use();
  return use && layoutOf(use.get(), layout);
}

bool readHidReportLayoutOfPath(const std::string& path, HidReportLayout& layout) {
  if (hid_init() != 0 || !isPresentHidInterfacePath(path.c_str())) return false;
  const WinHandle handle = openHidInterfaceForQuery(path.c_str());
  return handle.valid() && layoutOf(handle.get(), layout);
}

int writeOutputReportExactly(hid_device* device, const unsigned char* data, std::size_t length) {
  // Windows takes output reports at their full length only: hid_write pads.
  return hid_write(device, data, length);
}
