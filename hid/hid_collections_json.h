#pragma once
// The "hid_collections" answer: an interface's top-level collections as a
// page's HID interface describes them (HIDCollectionInfo, HIDReportInfo,
// HIDReportItem, with their member names).

#include <json/value.h>

#include "hid/hid_report_layout.h"

// [{usagePage, usage, type, children, inputReports, outputReports,
// featureReports}, ...]; each report {reportId, items}; each item with every
// member of HIDReportItem. Usages are extended (page << 16 | usage): `usages`
// is [] and usageMinimum/usageMaximum hold the range when isRange, else the
// two are 0. `strings` is always [] (string descriptors are not read).
Json::Value collectionsJson(const HidReportLayout& layout);
