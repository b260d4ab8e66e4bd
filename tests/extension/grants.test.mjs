import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { GrantStore } from "../../extension/src/lib/grants.js";
import { MemoryStorage } from "./memory_storage.mjs";

const withSerial = { key: "usb-1-2", vendorId: 0x1209, productId: 1, serialNumber: "A-1", productName: "Pad" };
const sameKindOtherSerial = { ...withSerial, key: "usb-1-3", serialNumber: "A-2" };
const withoutSerial = { key: "usb-1-4", vendorId: 0x1209, productId: 2, serialNumber: "", productName: "Knob" };
const SITE = "https://pad.example";

async function store(local = new MemoryStorage()) {
  const grants = new GrantStore(local);
  await grants.load();
  return grants;
}

describe("grants", () => {
  it("belong to one origin", async () => {
    const grants = await store();
    await grants.grant(SITE, withSerial);
    assert.equal(grants.has(SITE, withSerial), true);
    assert.equal(grants.has("https://other.example", withSerial), false);
  });

  it("follow a device with a serial number across plugging, keys and browser restarts", async () => {
    const local = new MemoryStorage();
    const before = await store(local);
    await before.grant(SITE, withSerial);
    await before.unplugged(withSerial);
    const afterRestart = await store(local);
    assert.equal(afterRestart.has(SITE, { ...withSerial, key: "usb-3-1" }), true);
    assert.equal(afterRestart.has(SITE, sameKindOtherSerial), false, "another unit of the same product");
  });

  it("for a device without a serial number match it where it is plugged in, and last until it is unplugged", async () => {
    const local = new MemoryStorage();
    const grants = await store(local);
    await grants.grant(SITE, withoutSerial);
    assert.equal(grants.has(SITE, withoutSerial), true);
    assert.equal(grants.has(SITE, { ...withoutSerial, key: "usb-1-5" }), false, "another unit, another port");
    assert.equal(grants.has(SITE, { ...withoutSerial, productId: 9 }), false, "another product in the same port");
    assert.equal(grants.has(SITE, { ...withoutSerial, vendorId: 0x1d6b }), false, "another vendor in the same port");
    assert.equal((await store(local)).has(SITE, withoutSerial), false, "a new background, a new host");
    grants.unplugged(withoutSerial);
    assert.equal(grants.has(SITE, withoutSerial), false);
  });

  it("for a device without a serial number end when the host goes away; the others stay", async () => {
    const grants = await store();
    await grants.grant(SITE, withoutSerial);
    await grants.grant(SITE, withSerial);
    grants.hostGone();
    assert.equal(grants.has(SITE, withoutSerial), false);
    assert.equal(grants.has(SITE, withSerial), true);
    assert.deepEqual(grants.list()[0].devices.map((d) => d.productName), ["Pad"]);
  });

  it("are revoked one device and one origin at a time", async () => {
    const grants = await store();
    await grants.grant(SITE, withSerial);
    await grants.grant(SITE, withoutSerial);
    await grants.grant("https://other.example", withSerial);
    await grants.revoke(SITE, withSerial);
    assert.equal(grants.has(SITE, withSerial), false);
    assert.equal(grants.has(SITE, withoutSerial), true);
    assert.equal(grants.has("https://other.example", withSerial), true);
  });

  it("are listed by origin for the grants page, once each", async () => {
    const grants = await store();
    await grants.grant(SITE, withSerial);
    await grants.grant(SITE, withSerial);
    await grants.grant(SITE, withoutSerial);
    await grants.grant("https://a.example", withSerial);
    const list = grants.list();
    assert.deepEqual(list.map((entry) => entry.origin), ["https://a.example", SITE]);
    assert.deepEqual(list[1].devices.map((d) => [d.productName, d.persistent]), [["Pad", true], ["Knob", false]]);
    // An entry of the list revokes its own grant.
    await grants.revoke(SITE, list[1].devices[1]);
    assert.equal(grants.has(SITE, withoutSerial), false);
  });
});
