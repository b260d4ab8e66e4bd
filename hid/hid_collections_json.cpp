#include "hid/hid_collections_json.h"

namespace {

// A 4-bit two's complement number (Unit Exponent, the unit's exponents).
int nibbleValue(std::uint32_t value, int nibble) {
  const int bits = static_cast<int>((value >> (4 * nibble)) & 0xF);
  return bits >= 8 ? bits - 16 : bits;
}

const char* unitSystem(std::uint32_t unit) {
  switch (unit & 0xF) {
    case 0x0: return "none";
    case 0x1: return "si-linear";
    case 0x2: return "si-rotation";
    case 0x3: return "english-linear";
    case 0x4: return "english-rotation";
    case 0xF: return "vendor-defined";
    default: return "reserved";
  }
}

Json::Value numbers(const std::vector<std::uint32_t>& values) {
  Json::Value list(Json::arrayValue);
  for (std::uint32_t value : values) list.append(Json::Value(value));
  return list;
}

Json::Value itemJson(const HidReportItem& item) {
  Json::Value json(Json::objectValue);
  const auto flag = [&](int bit) { return ((item.flags >> bit) & 1) != 0; };
  json["isAbsolute"] = !flag(2);
  json["isArray"] = !flag(1);
  json["isBufferedBytes"] = flag(8);
  json["isConstant"] = flag(0);
  json["isLinear"] = !flag(4);
  json["isRange"] = item.isRange;
  json["isVolatile"] = flag(7);
  json["hasNull"] = flag(6);
  json["hasPreferredState"] = !flag(5);
  json["wrap"] = flag(3);
  json["usages"] = numbers(item.usages);
  json["usageMinimum"] = item.usageMinimum;
  json["usageMaximum"] = item.usageMaximum;
  json["reportSize"] = item.reportSize;
  json["reportCount"] = item.reportCount;
  json["unitExponent"] = nibbleValue(item.unitExponent, 0);
  json["unitSystem"] = unitSystem(item.unit);
  static const char* const factors[] = {"unitFactorLengthExponent",      "unitFactorMassExponent",
                                        "unitFactorTimeExponent",        "unitFactorTemperatureExponent",
                                        "unitFactorCurrentExponent",     "unitFactorLuminousIntensityExponent"};
  for (int i = 0; i < 6; ++i) json[factors[i]] = nibbleValue(item.unit, i + 1);
  json["logicalMinimum"] = Json::Int64(item.logicalMinimum);
  json["logicalMaximum"] = Json::Int64(item.logicalMaximum);
  json["physicalMinimum"] = Json::Int64(item.physicalMinimum);
  json["physicalMaximum"] = Json::Int64(item.physicalMaximum);
  json["strings"] = Json::Value(Json::arrayValue);
  return json;
}

Json::Value reportsJson(const std::map<std::uint8_t, std::vector<HidReportItem>>& reports) {
  Json::Value list(Json::arrayValue);
  for (const auto& report : reports) {
    Json::Value json(Json::objectValue);
    json["reportId"] = report.first;
    json["items"] = Json::Value(Json::arrayValue);
    for (const HidReportItem& item : report.second) json["items"].append(itemJson(item));
    list.append(json);
  }
  return list;
}

Json::Value collectionJson(const HidCollection& collection) {
  Json::Value json(Json::objectValue);
  json["usagePage"] = collection.usagePage;
  json["usage"] = collection.usage;
  json["type"] = collection.type;
  json["children"] = Json::Value(Json::arrayValue);
  for (const HidCollection& child : collection.children) json["children"].append(collectionJson(child));
  json["inputReports"] = reportsJson(collection.reports[kInputReport]);
  json["outputReports"] = reportsJson(collection.reports[kOutputReport]);
  json["featureReports"] = reportsJson(collection.reports[kFeatureReport]);
  return json;
}

}  // namespace

Json::Value collectionsJson(const HidReportLayout& layout) {
  Json::Value list(Json::arrayValue);
  for (const HidCollection& collection : layout.collections) list.append(collectionJson(collection));
  return list;
}
