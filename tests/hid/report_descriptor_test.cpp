// The descriptor summary against descriptors of real device classes, and
// every truncation of them (a cut descriptor must never be read past its end).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "hid/hid_collections_json.h"
#include "hid/hid_report_guard.h"
#include "hid/hid_seat_access.h"
#include "hid/report_descriptor.h"

namespace {

struct DescriptorCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint16_t usagePage, usage;
  std::size_t input, output, feature;  // report number byte included
  bool numbered;
  bool tooLong;  // refused: some report is longer than kMaxReportLength
};

const std::vector<std::uint8_t> bootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
    0x00, 0x25, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08,
    0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15,
    0x00, 0x25, 0xFF, 0x05, 0x07, 0x19, 0x00, 0x29, 0xFF, 0x81, 0x00, 0xC0};

// Usage in a physical collection inside the application collection: the
// top-level usage is the outer one.
const std::vector<std::uint8_t> mouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x05,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03,
    0x81, 0x06, 0xC0, 0xC0};

// A security key: vendor-defined page 0xF1D0 with 64-byte reports.
const std::vector<std::uint8_t> fidoKey = {
    0x06, 0xD0, 0xF1, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x40, 0x81, 0x02, 0x09, 0x21, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91,
    0x02, 0xC0};

// Numbered reports of different lengths: the longest of each kind counts,
// and fields of one report number add up across items.
const std::vector<std::uint8_t> numberedVendor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
    0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,               // input 1: 4 bytes
    0x85, 0x02, 0x95, 0x10, 0x09, 0x01, 0x81, 0x02,               // input 2: 16 bytes
    0x95, 0x02, 0x09, 0x01, 0x81, 0x02,                           // input 2: +2 bytes
    0x85, 0x03, 0x95, 0x03, 0x09, 0x02, 0x91, 0x02,               // output 3: 3 bytes
    0x85, 0x04, 0x95, 0x07, 0x09, 0x03, 0xB1, 0x02, 0xC0};        // feature 4: 7 bytes

// Push and Pop restore the report size; a long item is skipped whole; a
// 4-byte usage carries its own page (consumer control, 0x000C0001).
const std::vector<std::uint8_t> pushPopLongItemExtendedUsage = {
    0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02,
    0xA4, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0xB4,               // 4 bits under the pushed state
    0xFE, 0x02, 0x00, 0x81, 0x02,                                 // long item whose data looks like Input
    0x81, 0x02, 0xC0};                                            // 2 bytes after the pop

// Report Size and Report Count of 0xFFFFFFFF, one Input: about 2.3e18 bytes.
const std::vector<std::uint8_t> hugeInput = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02};

// Four Inputs of 2^31 x 2^31 bits add up to 2^64, which wraps to 0 in 64
// bits; one more byte would then read as a report of length 2.
const std::vector<std::uint8_t> wrappingInput = {0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x00, 0x00, 0x00, 0x80,
                                                 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02,
                                                 0x75, 0x08, 0x95, 0x01, 0x81, 0x02};

const std::vector<DescriptorCase> cases = {
    {"boot keyboard", bootKeyboard, 0x01, 0x06, 9, 2, 0, false, false},
    {"mouse", mouse, 0x01, 0x02, 5, 0, 0, false, false},
    {"FIDO key", fidoKey, 0xF1D0, 0x01, 65, 65, 0, false, false},
    {"numbered vendor", numberedVendor, 0xFF00, 0x01, 19, 4, 8, true, false},
    {"push, pop, long item, extended usage", pushPopLongItemExtendedUsage, 0x0C, 0x01, 4, 0, 0, false, false},
    {"empty", {}, 0, 0, 0, 0, 0, false, false},
    {"truncated item ends the reading", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x96, 0x01},
     0x01, 0x06, 3, 0, 0, false, false},
    {"Report Size x Report Count of 0xFFFFFFFF", hugeInput, 0, 0, 0, 0, 0, false, true},
    {"lengths whose sum wraps around 64 bits", wrappingInput, 0, 0, 0, 0, 0, false, true},
    // 16383 bytes plus the report number byte is the longest report accepted.
    {"longest report", {0x75, 0x08, 0x96, 0xFF, 0x3F, 0x91, 0x02}, 0, 0, 0, 16384, 0, false, false},
    {"one byte longer", {0x75, 0x08, 0x96, 0x00, 0x40, 0x91, 0x02}, 0, 0, 0, 0, 0, false, true},
    {"two fields that add up to one byte longer", {0x75, 0x08, 0x96, 0x00, 0x20, 0xB1, 0x02, 0xB1, 0x02},
     0, 0, 0, 0, 0, false, true},
};

TEST(ReportDescriptor, SummarizesUsageAndLongestReports) {
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReportDescriptorSummary summary = summarizeReportDescriptor(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(summary.usagePage, c.usagePage);
    EXPECT_EQ(summary.usage, c.usage);
    EXPECT_EQ(summary.inputReportLength, c.input);
    EXPECT_EQ(summary.outputReportLength, c.output);
    EXPECT_EQ(summary.featureReportLength, c.feature);
    EXPECT_EQ(summary.numberedReports, c.numbered);
    EXPECT_EQ(summary.reportTooLong, c.tooLong);
  }
}

TEST(ReportDescriptor, ReadsEveryTruncationWithinItsBytes) {
  for (const DescriptorCase& c : cases) {
    for (std::size_t size = 0; size <= c.bytes.size(); ++size) {
      // A copy of exactly `size` bytes, so reading past it is caught by the sanitizer.
      std::vector<std::uint8_t> cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(size));
      ReportDescriptorSummary summary = summarizeReportDescriptor(cut.data(), cut.size());
      EXPECT_LE(summary.inputReportLength, c.input == 0 ? 0 : c.input) << c.name << " cut at " << size;
    }
  }
}

// The collections and reports of real devices' descriptors, and what a page
// may not touch on each.
namespace layout {

// A USB gamepad: 13 buttons, a hat switch in degrees with a null state,
// four axes, a vendor byte in, eight vendor bytes out.
const std::vector<std::uint8_t> gamepad = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,                                      // Game Pad, application
    0x15, 0x00, 0x25, 0x01, 0x35, 0x00, 0x45, 0x01, 0x75, 0x01, 0x95, 0x0D,  //
    0x05, 0x09, 0x19, 0x01, 0x29, 0x0D, 0x81, 0x02,                          // buttons 1-13
    0x95, 0x03, 0x81, 0x01,                                                  // 3 bits of padding
    0x05, 0x01, 0x25, 0x07, 0x46, 0x3B, 0x01, 0x75, 0x04, 0x95, 0x01,        //
    0x65, 0x14, 0x55, 0x0E, 0x09, 0x39, 0x81, 0x42,                          // hat: degrees, 10^-2, null state
    0x65, 0x00, 0x55, 0x00, 0x95, 0x01, 0x81, 0x01,                          // 4 bits of padding
    0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35,
    0x75, 0x08, 0x95, 0x04, 0x81, 0x02,                                      // X, Y, Z, Rz
    0x06, 0x00, 0xFF, 0x09, 0x20, 0x95, 0x01, 0x81, 0x02,                    // vendor byte in
    0x0A, 0x21, 0x26, 0x95, 0x08, 0x91, 0x02,                                // vendor bytes out
    0xC0};

// A wireless keyboard's one interface: keyboard (report 1, with its LEDs),
// consumer control (report 2) and system control (report 3).
const std::vector<std::uint8_t> keyboardConsumerSystem = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,                                      // keyboard
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                                                  // reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,              // LEDs
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                                  // LED padding
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
    0xC0,
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,                                      // consumer control
    0x15, 0x00, 0x26, 0x3C, 0x02, 0x19, 0x00, 0x2A, 0x3C, 0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,
    0xC0,
    0x05, 0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x03,                                      // system control
    0x19, 0x81, 0x29, 0x83, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
    0x95, 0x05, 0x81, 0x01, 0xC0};

// A gaming keyboard's interface: the keyboard (report 1) beside the vendor
// collection its configurator uses (input and output 5, feature 6 of 256 bytes).
const std::vector<std::uint8_t> keyboardWithVendor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,
    0x85, 0x06, 0x96, 0x00, 0x01, 0x09, 0x02, 0xB1, 0x02, 0xC0};

// What every member of an item is when its main item's flags are 0 and no
// global or local item set it.
Json::Value defaultItem() {
  Json::Value item;
  Json::Reader().parse(R"({"isAbsolute":true,"isArray":true,"isBufferedBytes":false,"isConstant":false,
    "isLinear":true,"isRange":false,"isVolatile":false,"hasNull":false,"hasPreferredState":true,"wrap":false,
    "usages":[],"usageMinimum":0,"usageMaximum":0,"reportSize":0,"reportCount":0,"unitExponent":0,
    "unitSystem":"none","unitFactorLengthExponent":0,"unitFactorMassExponent":0,"unitFactorTimeExponent":0,
    "unitFactorTemperatureExponent":0,"unitFactorCurrentExponent":0,"unitFactorLuminousIntensityExponent":0,
    "logicalMinimum":0,"logicalMaximum":0,"physicalMinimum":0,"physicalMaximum":0,"strings":[]})",
                       item);
  return item;
}

// Expected collections written with only what differs from the defaults:
// every item completed from defaultItem(), every collection with empty
// children and reports where none are given. The result is compared whole.
Json::Value completed(Json::Value collection) {
  for (const char* key : {"children", "inputReports", "outputReports", "featureReports"}) {
    if (!collection.isMember(key)) collection[key] = Json::Value(Json::arrayValue);
  }
  for (Json::Value& child : collection["children"]) child = completed(child);
  for (const char* kind : {"inputReports", "outputReports", "featureReports"}) {
    for (Json::Value& report : collection[kind]) {
      for (Json::Value& item : report["items"]) {
        Json::Value full = defaultItem();
        for (const std::string& name : item.getMemberNames()) full[name] = item[name];
        item = full;
      }
    }
  }
  return collection;
}

Json::Value expectedCollections(const std::string& text) {
  Json::Value list;
  EXPECT_TRUE(Json::Reader().parse(text, list)) << text;
  for (Json::Value& collection : list) collection = completed(collection);
  return list;
}

struct LayoutCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* collections;  // as expectedCollections reads it
};

const std::vector<LayoutCase> layoutCases = {
    {"mouse: the reports sit in the pointer's physical collection", mouse,
     R"([{"usagePage":1,"usage":2,"type":1,"children":[{"usagePage":1,"usage":1,"type":0,"inputReports":[
         {"reportId":0,"items":[
           {"isArray":false,"isRange":true,"usageMinimum":589825,"usageMaximum":589829,"reportSize":1,
            "reportCount":5,"logicalMaximum":1},
           {"isConstant":true,"reportSize":3,"reportCount":1,"logicalMaximum":1},
           {"isArray":false,"isAbsolute":false,"usages":[65584,65585,65592],"reportSize":8,"reportCount":3,
            "logicalMinimum":-127,"logicalMaximum":127}]}]}]}])"},
    {"FIDO key: extended usages on a vendor page above 0x8000", fidoKey,
     R"([{"usagePage":61904,"usage":1,"type":1,
          "inputReports":[{"reportId":0,"items":[{"isArray":false,"usages":[4056940576],"reportSize":8,
            "reportCount":64,"logicalMaximum":255}]}],
          "outputReports":[{"reportId":0,"items":[{"isArray":false,"usages":[4056940577],"reportSize":8,
            "reportCount":64,"logicalMaximum":255}]}]}])"},
    {"gamepad: ranges, units, exponents, null state, physical bounds", gamepad,
     R"([{"usagePage":1,"usage":5,"type":1,
          "inputReports":[{"reportId":0,"items":[
            {"isArray":false,"isRange":true,"usageMinimum":589825,"usageMaximum":589837,"reportSize":1,
             "reportCount":13,"logicalMaximum":1,"physicalMaximum":1},
            {"isConstant":true,"reportSize":1,"reportCount":3,"logicalMaximum":1,"physicalMaximum":1},
            {"isArray":false,"hasNull":true,"usages":[65593],"reportSize":4,"reportCount":1,"logicalMaximum":7,
             "physicalMaximum":315,"unitSystem":"english-rotation","unitFactorLengthExponent":1,"unitExponent":-2},
            {"isConstant":true,"reportSize":4,"reportCount":1,"logicalMaximum":7,"physicalMaximum":315},
            {"isArray":false,"usages":[65584,65585,65586,65589],"reportSize":8,"reportCount":4,
             "logicalMaximum":255,"physicalMaximum":255},
            {"isArray":false,"usages":[4278190112],"reportSize":8,"reportCount":1,"logicalMaximum":255,
             "physicalMaximum":255}]}],
          "outputReports":[{"reportId":0,"items":[
            {"isArray":false,"usages":[4278199841],"reportSize":8,"reportCount":8,"logicalMaximum":255,
             "physicalMaximum":255}]}]}])"},
    {"keyboard, consumer control and system control, numbered", keyboardConsumerSystem,
     R"([{"usagePage":1,"usage":6,"type":1,
          "inputReports":[{"reportId":1,"items":[
            {"isArray":false,"isRange":true,"usageMinimum":458976,"usageMaximum":458983,"reportSize":1,
             "reportCount":8,"logicalMaximum":1},
            {"isConstant":true,"reportSize":8,"reportCount":1,"logicalMaximum":1},
            {"isRange":true,"usageMinimum":458752,"usageMaximum":458853,"reportSize":8,"reportCount":6,
             "logicalMaximum":101}]}],
          "outputReports":[{"reportId":1,"items":[
            {"isArray":false,"isRange":true,"usageMinimum":524289,"usageMaximum":524293,"reportSize":1,
             "reportCount":5,"logicalMaximum":1},
            {"isConstant":true,"reportSize":3,"reportCount":1,"logicalMaximum":1}]}]},
         {"usagePage":12,"usage":1,"type":1,
          "inputReports":[{"reportId":2,"items":[
            {"isRange":true,"usageMinimum":786432,"usageMaximum":787004,"reportSize":16,"reportCount":1,
             "logicalMaximum":572}]}]},
         {"usagePage":1,"usage":128,"type":1,
          "inputReports":[{"reportId":3,"items":[
            {"isArray":false,"isRange":true,"usageMinimum":65665,"usageMaximum":65667,"reportSize":1,
             "reportCount":3,"logicalMaximum":1},
            {"isConstant":true,"reportSize":1,"reportCount":5,"logicalMaximum":1}]}]}])"},
    {"items before any collection count for lengths only; 4-byte bounds are signed",
     {0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x02, 0x17, 0x00, 0x00, 0x00,
      0x80, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x75, 0x20, 0x95, 0x01, 0x09, 0x02, 0xB1, 0x0A, 0xC0},
     R"([{"usagePage":65280,"usage":1,"type":2,"featureReports":[{"reportId":0,"items":[
          {"isArray":false,"wrap":true,"usages":[4278190082],"reportSize":32,"reportCount":1,
           "logicalMinimum":-2147483648,"logicalMaximum":2147483647}]}]}])"},
};

TEST(ReportLayout, CollectionsOfRealDevicesAsAPageSeesThem) {
  for (const LayoutCase& c : layoutCases) {
    SCOPED_TRACE(c.name);
    const Json::Value actual = collectionsJson(parseReportDescriptor(c.bytes.data(), c.bytes.size()));
    const Json::Value expected = expectedCollections(c.collections);
    // As text: the reader makes signed numbers of what the host writes as unsigned.
    EXPECT_EQ(Json::FastWriter().write(actual), Json::FastWriter().write(expected))
        << "actual:\n" << actual.toStyledString();
  }
}

TEST(ReportLayout, ReportLengthsByNumber) {
  const HidReportLayout keyboard = parseReportDescriptor(keyboardWithVendor.data(), keyboardWithVendor.size());
  EXPECT_TRUE(keyboard.numberedReports);
  EXPECT_EQ(keyboard.reportLengths[kInputReport], (std::map<std::uint8_t, std::size_t>{{1, 7}, {5, 63}}));
  EXPECT_EQ(keyboard.reportLengths[kOutputReport], (std::map<std::uint8_t, std::size_t>{{5, 63}}));
  EXPECT_EQ(keyboard.reportLengths[kFeatureReport], (std::map<std::uint8_t, std::size_t>{{6, 256}}));
  const HidReportLayout pad = parseReportDescriptor(gamepad.data(), gamepad.size());
  EXPECT_FALSE(pad.numberedReports);
  EXPECT_EQ(pad.reportLengths[kInputReport], (std::map<std::uint8_t, std::size_t>{{0, 8}}));
  EXPECT_EQ(pad.reportLengths[kOutputReport], (std::map<std::uint8_t, std::size_t>{{0, 8}}));
}

struct GuardCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool refused;
  std::set<std::uint32_t> protectedInput, protectedOutput, protectedFeature;  // of the numbers 0-7
};

const std::vector<GuardCase> guardCases = {
    {"boot keyboard", bootKeyboard, true, {0}, {0}, {}},
    {"mouse", mouse, true, {0}, {}, {}},
    {"FIDO key", fidoKey, true, {}, {}, {}},
    {"gamepad", gamepad, false, {}, {}, {}},
    {"keyboard with a vendor collection", keyboardWithVendor, false, {1}, {}, {}},
    {"keyboard, consumer control, system control", keyboardConsumerSystem, false, {1, 3}, {1}, {}},
    {"vendor collection", numberedVendor, false, {}, {}, {}},
    {"no collection at all", {0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, false, {}, {}, {}},
    // The Keyboard/Keypad page as a collection's usage page protects too.
    {"keyboard page collection", {0x05, 0x07, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
     true, {0}, {}, {}},
    // System control spans 0x80-0x8F: 0x8F is protected, 0x90 not.
    {"system control 0x8F", {0x05, 0x01, 0x09, 0x8F, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
     true, {0}, {}, {}},
    {"generic desktop 0x90", {0x05, 0x01, 0x09, 0x90, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
     false, {}, {}, {}},
    // A security key beside a vendor collection: the whole interface is refused.
    {"FIDO beside vendor",
     {0x06, 0xD0, 0xF1, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x09, 0x20, 0x81, 0x02, 0xC0,
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x01, 0x81, 0x02, 0xC0},
     true, {}, {}, {}},
};

TEST(ReportGuard, ProtectsKeyboardsMiceSystemControlsAndSecurityKeys) {
  for (const GuardCase& c : guardCases) {
    SCOPED_TRACE(c.name);
    const HidReportGuard guard(parseReportDescriptor(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(!guard.openRefusal().empty(), c.refused) << guard.openRefusal();
    const std::set<std::uint32_t>* expected[] = {&c.protectedInput, &c.protectedOutput, &c.protectedFeature};
    for (int kind = 0; kind < kHidReportKinds; ++kind) {
      std::set<std::uint32_t> actual;
      for (std::uint32_t number = 0; number < 8; ++number) {
        if (guard.isProtected(static_cast<HidReportKind>(kind), number)) actual.insert(number);
      }
      // On an interface without numbered reports every number is report 0.
      if (!c.bytes.empty() && !parseReportDescriptor(c.bytes.data(), c.bytes.size()).numberedReports &&
          !actual.empty()) {
        actual = {0};
      }
      EXPECT_EQ(actual, *expected[kind]) << "kind " << kind;
    }
  }
}

TEST(ReportGuard, WithholdsInputReportsByTheirFirstByteOnNumberedInterfaces) {
  const HidReportGuard composite(parseReportDescriptor(keyboardConsumerSystem.data(), keyboardConsumerSystem.size()));
  const unsigned char keys[] = {0x01, 0x00, 0x00, 0x04}, consumer[] = {0x02, 0xE9, 0x00}, system[] = {0x03, 0x01};
  EXPECT_TRUE(composite.withholdsInput(keys, sizeof keys));
  EXPECT_FALSE(composite.withholdsInput(consumer, sizeof consumer));
  EXPECT_TRUE(composite.withholdsInput(system, sizeof system));
  // A report cut to nothing shows no number: it is withheld.
  EXPECT_TRUE(composite.withholdsInput(consumer, 0));
  // Without numbered reports the first byte is data: a protected interface
  // withholds every report, any other none.
  const HidReportGuard keyboard(parseReportDescriptor(bootKeyboard.data(), bootKeyboard.size()));
  const unsigned char looksLikeConsumer[] = {0x02, 0x00};
  EXPECT_TRUE(keyboard.withholdsInput(looksLikeConsumer, sizeof looksLikeConsumer));
  const HidReportGuard pad(parseReportDescriptor(gamepad.data(), gamepad.size()));
  EXPECT_FALSE(pad.withholdsInput(keys, sizeof keys));
}

// The udev helper's verdict on the same descriptors: the user at the seat
// gets an interface only when none of its top-level collections is a
// keyboard, keypad, mouse, system control or security key, since whoever
// opens the node reads all of its reports.
TEST(SeatAccess, OnlyInterfacesWithoutKeyboardsMiceSystemControlsOrSecurityKeys) {
  const auto guardCase = [](const std::string& name) {
    for (const GuardCase& c : guardCases) {
      if (name == c.name) return c.bytes;
    }
    ADD_FAILURE() << "no guard case " << name;
    return std::vector<std::uint8_t>();
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool granted;
    const char* collections;
  } cases[] = {
      {"boot keyboard", bootKeyboard, false, "keyboard"},
      {"mouse", mouse, false, "mouse"},
      {"FIDO key", fidoKey, false, "security-key"},
      {"gamepad", gamepad, true, "other"},
      {"vendor collection with numbered reports", numberedVendor, true, "vendor"},
      {"consumer control", pushPopLongItemExtendedUsage, true, "other"},
      {"keyboard with a vendor collection in one interface", keyboardWithVendor, false, "keyboard,vendor"},
      {"keyboard, consumer control, system control", keyboardConsumerSystem, false, "keyboard,other,system-control"},
      {"keyboard page collection", guardCase("keyboard page collection"), false, "keyboard"},
      {"system control 0x8F", guardCase("system control 0x8F"), false, "system-control"},
      {"generic desktop 0x90", guardCase("generic desktop 0x90"), true, "other"},
      {"FIDO beside vendor", guardCase("FIDO beside vendor"), false, "security-key,vendor"},
      {"reports outside every collection", guardCase("no collection at all"), false, "none"},
      {"empty", {}, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SeatAccessVerdict verdict = seatAccessFor(parseReportDescriptor(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(verdict.granted, c.granted);
    EXPECT_EQ(verdict.collections, c.collections);
  }
}

// The kernel takes descriptors of up to 4096 bytes: collections nested as
// deep as that allows are described, and written, whole.
TEST(ReportLayout, CollectionsNestedAsDeepAsADescriptorAllows) {
  std::vector<std::uint8_t> nested = {0x06, 0x00, 0xFF, 0x09, 0x01};
  while (nested.size() + 2 <= 4096 - 6) {
    nested.push_back(0xA1);
    nested.push_back(0x02);
  }
  nested.insert(nested.end(), {0x75, 0x08, 0x81, 0x02});
  const HidReportLayout deep = parseReportDescriptor(nested.data(), nested.size());
  std::size_t depth = 0;
  for (const HidCollection* at = deep.collections.empty() ? nullptr : &deep.collections.front(); at != nullptr;
       at = at->children.empty() ? nullptr : &at->children.front()) {
    ++depth;
  }
  EXPECT_EQ(depth, (nested.size() - 9) / 2);
  EXPECT_FALSE(Json::FastWriter().write(collectionsJson(deep)).empty());
  EXPECT_TRUE(HidReportGuard(deep).openRefusal().empty());
}

}  // namespace layout

}  // namespace
