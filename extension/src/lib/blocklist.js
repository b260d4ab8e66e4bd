// Which reports a page may never see or send, by the usage of the top-level
// collection that declares them. The rules are Chromium's, so that a page
// meets the same limits in either browser:
//  - security keys (the FIDO Alliance usage page) are never offered at all;
//  - keyboards (the Keyboard/Keypad page, and Generic Desktop keyboard and
//    keypad) and pointers (Generic Desktop mouse and pointer) keep their
//    input and output reports to the system, which would otherwise let a
//    page read keystrokes or move the pointer; their feature reports
//    (configuration) stay usable, except on the Keyboard/Keypad page;
//  - system controls (Generic Desktop 0x80-0x8F: power, sleep, wake, menus;
//    0xA0-0xB6: dock, break, mute, hibernate, display switching) keep every
//    report.
// A device left with no usable report is not offered.

export const USAGE_PAGE_GENERIC_DESKTOP = 0x01;
export const USAGE_PAGE_KEYBOARD = 0x07;
export const USAGE_PAGE_FIDO = 0xf1d0;

const GD_POINTER = 0x01;
const GD_MOUSE = 0x02;
const GD_KEYBOARD = 0x06;
const GD_KEYPAD = 0x07;

export const REPORT_TYPES = ["input", "output", "feature"];
const REPORT_LISTS = { input: "inputReports", output: "outputReports", feature: "featureReports" };

// True when reports of `type` ("input", "output" or "feature") in a
// top-level collection of this usage are withheld from pages.
export function isProtectedUsage(usagePage, usage, type) {
  if (usagePage === USAGE_PAGE_FIDO || usagePage === USAGE_PAGE_KEYBOARD) return true;
  if (usagePage !== USAGE_PAGE_GENERIC_DESKTOP) return false;
  if (usage === GD_POINTER || usage === GD_MOUSE || usage === GD_KEYBOARD || usage === GD_KEYPAD) {
    return type !== "feature";
  }
  return (usage >= 0x80 && usage <= 0x8f) || (usage >= 0xa0 && usage <= 0xb6);
}

export function reportList(collection, type) {
  return collection[REPORT_LISTS[type]] || [];
}

// The reports of `type` declared in a collection or in any collection nested
// in it: a top-level collection owns them all.
export function reportsWithin(collection, type) {
  return [...reportList(collection, type), ...(collection.children || []).flatMap((child) => reportsWithin(child, type))];
}

// The report IDs of each type that belong to a protected top-level
// collection. An ID that a protected and an unprotected collection share is
// protected: the device cannot tell the two apart.
export function protectedReportIds(collections) {
  const ids = { input: new Set(), output: new Set(), feature: new Set() };
  for (const collection of collections) {
    for (const type of REPORT_TYPES) {
      if (!isProtectedUsage(collection.usagePage, collection.usage, type)) continue;
      for (const report of reportsWithin(collection, type)) ids[type].add(report.reportId);
    }
  }
  return ids;
}

// The collections as a page may see them: protected reports left out, nested
// collections' included (the collections themselves stay, with their
// usages, as in Chromium).
export function visibleCollections(collections) {
  const withoutReports = (collection, types) => {
    const visible = { ...collection };
    for (const type of types) visible[REPORT_LISTS[type]] = [];
    if (collection.children) visible.children = collection.children.map((child) => withoutReports(child, types));
    return visible;
  };
  return collections.map((collection) => withoutReports(collection,
    REPORT_TYPES.filter((type) => isProtectedUsage(collection.usagePage, collection.usage, type))));
}

export function hasSecurityKeyCollection(collections) {
  return collections.some((collection) => collection.usagePage === USAGE_PAGE_FIDO);
}

// Whether the chooser may list a device with these top-level collections.
// When the host could not describe the reports (no report lists at all), the
// collections' usages decide alone: offered unless every one is a keyboard,
// pointer or system control.
export function isOfferable(collections) {
  if (collections.length === 0 || hasSecurityKeyCollection(collections)) return false;
  const reportsKnown = collections.some((collection) =>
    REPORT_TYPES.some((type) => reportsWithin(collection, type).length > 0));
  if (!reportsKnown) {
    return collections.some((collection) =>
      !isProtectedUsage(collection.usagePage, collection.usage, "input") ||
      !isProtectedUsage(collection.usagePage, collection.usage, "output"));
  }
  return collections.some((collection) =>
    REPORT_TYPES.some((type) => reportsWithin(collection, type).length > 0 &&
                               !isProtectedUsage(collection.usagePage, collection.usage, type)));
}
