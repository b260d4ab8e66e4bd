import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { isOfferable, isProtectedUsage, protectedReportIds, visibleCollections } from "../../extension/src/lib/blocklist.js";
import { collection } from "./collections.mjs";

describe("protected usages", () => {
  // [usage page, usage, input, output, feature]
  const table = [
    [0xf1d0, 0x01, true, true, true],   // security key
    [0x07, 0x00, true, true, true],     // Keyboard/Keypad page
    [0x01, 0x06, true, true, false],    // keyboard
    [0x01, 0x07, true, true, false],    // keypad
    [0x01, 0x02, true, true, false],    // mouse
    [0x01, 0x01, true, true, false],    // pointer
    [0x01, 0x80, true, true, true],     // system control
    [0x01, 0x8f, true, true, true],     // system warm restart
    [0x01, 0x90, false, false, false],  // just past the system controls
    [0x01, 0xa0, true, true, true],     // system dock
    [0x01, 0xb6, true, true, true],     // system display swap
    [0x01, 0xb7, false, false, false],
    [0x01, 0x05, false, false, false],  // game pad
    [0x01, 0x04, false, false, false],  // joystick
    [0x0c, 0x01, false, false, false],  // consumer control
    [0xff00, 0x01, false, false, false], // vendor defined
  ];
  for (const [page, usage, ...expected] of table) {
    it(`page 0x${page.toString(16)} usage 0x${usage.toString(16)}`, () => {
      assert.deepEqual(["input", "output", "feature"].map((type) => isProtectedUsage(page, usage, type)), expected);
    });
  }
});

describe("protected reports of a device", () => {
  const keyboardWithVendorPart = [
    collection(0x01, 0x06, { input: [1], output: [1], feature: [4] }),
    collection(0xff00, 0x01, { input: [2, 1], output: [2], feature: [3] }),
  ];

  it("takes the IDs of protected collections, shared IDs included", () => {
    const ids = protectedReportIds(keyboardWithVendorPart);
    assert.deepEqual([...ids.input], [1]);
    assert.deepEqual([...ids.output], [1]);
    assert.deepEqual([...ids.feature], []);
  });

  it("counts reports declared in nested collections as their top-level collection's", () => {
    const mouse = collection(0x01, 0x02);
    mouse.children = [collection(0x01, 0x01, { input: [7] })];
    const ids = protectedReportIds([mouse, collection(0xff00, 1, { input: [8] })]);
    assert.deepEqual([...ids.input], [7]);
    assert.deepEqual(visibleCollections([mouse])[0].children[0].inputReports, []);
    assert.equal(isOfferable([mouse]), false);
  });

  it("shows the page the collections with the protected report lists emptied", () => {
    const visible = visibleCollections(keyboardWithVendorPart);
    assert.deepEqual(visible[0].inputReports, []);
    assert.deepEqual(visible[0].outputReports, []);
    assert.deepEqual(visible[0].featureReports.map((r) => r.reportId), [4]);
    assert.deepEqual(visible[1], keyboardWithVendorPart[1]);
    assert.equal(keyboardWithVendorPart[0].inputReports.length, 1, "the device's own copy stays whole");
  });
});

describe("which devices are offered", () => {
  const cases = [
    ["a vendor device", [collection(0xff00, 1, { input: [0] })], true],
    ["a security key, whatever else it has", [collection(0xff00, 1, { input: [1] }), collection(0xf1d0, 1, { input: [2] })], false],
    ["a plain keyboard", [collection(0x01, 0x06, { input: [0], output: [0] })], false],
    ["a keyboard with a feature report", [collection(0x01, 0x06, { input: [1], feature: [2] })], true],
    ["a keyboard with a vendor collection", [collection(0x01, 0x06, { input: [1] }), collection(0xff00, 1, { input: [2] })], true],
    ["a system control only", [collection(0x01, 0x80, { input: [0], feature: [1] })], false],
    ["no collections", [], false],
    ["reports unknown, vendor usage", [collection(0xff00, 1)], true],
    ["reports unknown, mouse usage", [collection(0x01, 0x02)], false],
  ];
  for (const [what, collections, expected] of cases) {
    it(what, () => assert.equal(isOfferable(collections), expected));
  }
});
