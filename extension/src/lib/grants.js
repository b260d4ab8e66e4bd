// Which origins the user gave which devices to.
//
// A device with a serial number is recognised again after it is unplugged or
// the browser restarts (vendor, product and serial number), so its grant is
// kept in persistent storage. A device without one cannot be told apart from
// another of its kind once it is gone, so its grant holds for that one
// plugging-in only: it is matched by vendor, product and the host's name for
// the physical device (where it is plugged in), and dropped when the device
// is unplugged (Chromium does the same) or when the host goes away, since
// nothing then tells whether the device in that place is still the same one.
// A background that starts anew has a new host, so these grants live in
// memory only.
//
// `persistent` is a store with get(key) and set(key, value), both returning
// promises (storage.local in the browser).

const STORAGE_KEY = "grants";

function persistentMatch(grant, device) {
  return grant.vendorId === device.vendorId && grant.productId === device.productId &&
    grant.serialNumber === device.serialNumber;
}

function pluggedMatch(grant, device) {
  return grant.key === device.key && grant.vendorId === device.vendorId && grant.productId === device.productId;
}

export function hasSerialNumber(device) {
  return typeof device.serialNumber === "string" && device.serialNumber.length > 0;
}

export class GrantStore {
  constructor(persistent) {
    this.persistent = persistent;
    this.saved = {};   // origin -> [{vendorId, productId, serialNumber, productName}]
    this.plugged = {}; // origin -> [{key, vendorId, productId, productName}]
    this.loaded = null;
  }

  load() {
    if (!this.loaded) {
      this.loaded = (async () => {
        this.saved = (await this.persistent.get(STORAGE_KEY)) || {};
      })();
    }
    return this.loaded;
  }

  async save() {
    await this.persistent.set(STORAGE_KEY, this.saved);
  }

  has(origin, device) {
    if (hasSerialNumber(device)) {
      return (this.saved[origin] || []).some((grant) => persistentMatch(grant, device));
    }
    return (this.plugged[origin] || []).some((grant) => pluggedMatch(grant, device));
  }

  async grant(origin, device) {
    if (this.has(origin, device)) return;
    const { vendorId, productId, productName } = device;
    if (hasSerialNumber(device)) {
      (this.saved[origin] ||= []).push({ vendorId, productId, serialNumber: device.serialNumber, productName });
      await this.save();
    } else {
      (this.plugged[origin] ||= []).push({ key: device.key, vendorId, productId, productName });
    }
  }

  async revoke(origin, device) {
    if (!hasSerialNumber(device)) {
      this.dropPlugged((grant, grantOrigin) => grantOrigin === origin && pluggedMatch(grant, device));
      return;
    }
    if (!this.saved[origin]) return;
    this.saved[origin] = this.saved[origin].filter((grant) => !persistentMatch(grant, device));
    if (this.saved[origin].length === 0) delete this.saved[origin];
    await this.save();
  }

  // The device is gone: grants that only held while it stayed plugged in end.
  unplugged(device) {
    if (!hasSerialNumber(device)) this.dropPlugged((grant) => pluggedMatch(grant, device));
  }

  // The host went away: no device without a serial number can be
  // recognised any more, so all their grants end.
  hostGone() {
    this.plugged = {};
  }

  dropPlugged(drops) {
    for (const origin of Object.keys(this.plugged)) {
      const left = this.plugged[origin].filter((grant) => !drops(grant, origin));
      if (left.length) this.plugged[origin] = left;
      else delete this.plugged[origin];
    }
  }

  // Every grant, by origin, for the extension's own page:
  // [{origin, devices: [{vendorId, productId, productName, serialNumber?, key?, persistent}]}]
  list() {
    const origins = new Set([...Object.keys(this.saved), ...Object.keys(this.plugged)]);
    return [...origins].sort().map((origin) => ({
      origin,
      devices: [
        ...(this.saved[origin] || []).map((grant) => ({ ...grant, persistent: true })),
        ...(this.plugged[origin] || []).map((grant) => ({ ...grant, persistent: false })),
      ],
    }));
  }
}
