// Which origins the user gave which devices to.
//
// A device with a serial number is recognised again after it is unplugged or
// the browser restarts (vendor, product and serial number), so its grant is
// kept in persistent storage. A device without one cannot be told apart from
// another of its kind once it is gone, so its grant holds for that one
// plugging-in only: it is keyed by the host's name for the physical device
// and dropped when the device is unplugged (Chromium does the same).
//
// `persistent` and `session` are stores with get(key) and set(key, value),
// both returning promises (storage.local and storage.session in the browser).

const STORAGE_KEY = "grants";

function persistentMatch(grant, device) {
  return grant.vendorId === device.vendorId && grant.productId === device.productId &&
    grant.serialNumber === device.serialNumber;
}

export function hasSerialNumber(device) {
  return typeof device.serialNumber === "string" && device.serialNumber.length > 0;
}

export class GrantStore {
  constructor(persistent, session = null) {
    this.persistent = persistent;
    this.session = session;
    this.saved = {};   // origin -> [{vendorId, productId, serialNumber, productName}]
    this.plugged = {}; // origin -> [{key, vendorId, productId, productName}]
    this.loaded = null;
  }

  load() {
    if (!this.loaded) {
      this.loaded = (async () => {
        this.saved = (await this.persistent.get(STORAGE_KEY)) || {};
        if (this.session) this.plugged = (await this.session.get(STORAGE_KEY)) || {};
      })();
    }
    return this.loaded;
  }

  async save() {
    await this.persistent.set(STORAGE_KEY, this.saved);
    if (this.session) await this.session.set(STORAGE_KEY, this.plugged);
  }

  has(origin, device) {
    if (hasSerialNumber(device)) {
      return (this.saved[origin] || []).some((grant) => persistentMatch(grant, device));
    }
    return (this.plugged[origin] || []).some((grant) => grant.key === device.key);
  }

  async grant(origin, device) {
    if (this.has(origin, device)) return;
    const { vendorId, productId, productName } = device;
    if (hasSerialNumber(device)) {
      (this.saved[origin] ||= []).push({ vendorId, productId, serialNumber: device.serialNumber, productName });
    } else {
      (this.plugged[origin] ||= []).push({ key: device.key, vendorId, productId, productName });
    }
    await this.save();
  }

  async revoke(origin, device) {
    const keep = hasSerialNumber(device)
      ? (grant) => !persistentMatch(grant, device)
      : (grant) => grant.key !== device.key;
    const table = hasSerialNumber(device) ? this.saved : this.plugged;
    if (!table[origin]) return;
    table[origin] = table[origin].filter(keep);
    if (table[origin].length === 0) delete table[origin];
    await this.save();
  }

  // The device is gone: grants that only held while it stayed plugged in end.
  async unplugged(device) {
    if (hasSerialNumber(device)) return;
    let changed = false;
    for (const origin of Object.keys(this.plugged)) {
      const left = this.plugged[origin].filter((grant) => grant.key !== device.key);
      if (left.length === this.plugged[origin].length) continue;
      changed = true;
      if (left.length) this.plugged[origin] = left;
      else delete this.plugged[origin];
    }
    if (changed) await this.save();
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
