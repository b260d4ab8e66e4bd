// The HID devices present, as pages see them. The host lists interfaces by
// path; paths that the host names as parts of one physical device (on
// Windows, every top-level collection is a path of its own) are one device
// here, whose reports go to the path whose collections declare them.

import { REPORT_TYPES, protectedReportIds, reportsWithin } from "./blocklist.js";
import { usesReportIds } from "./reports.js";

function newDeviceId() {
  return crypto.randomUUID();
}

// true when the interface numbers its reports, false when it does not, null
// when its collections declare no report at all (the host could not say).
function numbering(collections) {
  const anyReport = collections.some((collection) =>
    REPORT_TYPES.some((type) => reportsWithin(collection, type).length > 0));
  return anyReport ? usesReportIds(collections) : null;
}

export class DeviceTable {
  constructor() {
    this.byKey = new Map();  // physical device name -> device
    this.pathKeys = new Map(); // path -> physical device name
  }

  devices() {
    return [...this.byKey.values()];
  }

  byId(id) {
    return this.devices().find((device) => device.id === id) || null;
  }

  byPath(path) {
    const key = this.pathKeys.get(path);
    return key === undefined ? null : this.byKey.get(key);
  }

  interfaceOf(path) {
    const device = this.byPath(path);
    return device ? device.interfaces.find((item) => item.path === path) : null;
  }

  // Adds (or updates) one path: its hid_list entry, its top-level
  // collections, and the name of the physical device it belongs to. Returns
  // the device when this path made a new one, else null.
  setPath(path, info, collections, key) {
    if (this.pathKeys.has(path) && this.pathKeys.get(path) !== key) this.removePath(path);
    const entry = {
      path,
      collections,
      numbered: numbering(collections),
      protectedIds: protectedReportIds(collections),
    };
    let device = this.byKey.get(key);
    const created = !device;
    if (created) {
      device = {
        id: newDeviceId(),
        key,
        vendorId: info.vendor_id,
        productId: info.product_id,
        productName: info.product_string || "",
        serialNumber: info.serial_number || "",
        interfaces: [],
        collections: [],
      };
      this.byKey.set(key, device);
    }
    device.interfaces = device.interfaces.filter((item) => item.path !== path).concat(entry);
    device.interfaces.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    device.collections = device.interfaces.flatMap((item) => item.collections);
    if (!device.productName && info.product_string) device.productName = info.product_string;
    if (!device.serialNumber && info.serial_number) device.serialNumber = info.serial_number;
    this.pathKeys.set(path, key);
    return created ? device : null;
  }

  // Removes one path. Returns the device when it was the device's last one
  // (the device is gone), else null.
  removePath(path) {
    const key = this.pathKeys.get(path);
    if (key === undefined) return null;
    this.pathKeys.delete(path);
    const device = this.byKey.get(key);
    const left = device.interfaces.filter((item) => item.path !== path);
    if (left.length > 0) {
      device.interfaces = left;
      device.collections = left.flatMap((item) => item.collections);
      return null;
    }
    // Gone: the device keeps its last description, which says who was told
    // of it and who is to be told it went.
    this.byKey.delete(key);
    return device;
  }

  paths() {
    return [...this.pathKeys.keys()];
  }
}
