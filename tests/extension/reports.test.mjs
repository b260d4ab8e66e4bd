import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { bufferSourceBytes, enforceRange } from "../../extension/src/lib/idl.js";
import {
  base64ToBytes, bytesToBase64, featureReportView, firstByteOfBase64, inputReportLayout, reportData, usesReportIds,
} from "../../extension/src/lib/reports.js";
import { collection } from "./collections.mjs";

describe("report IDs as [EnforceRange] octet", () => {
  const accepted = [[0, 0], [255, 255], [1.9, 1], ["7", 7], [null, 0], [false, 0], [-0.5, 0]];
  for (const [value, expected] of accepted) {
    it(`${String(value)} -> ${expected}`, () => assert.equal(enforceRange(value, "octet", ""), expected));
  }
  const refused = [256, -1, NaN, Infinity, undefined, "x", {}, Symbol("id"), 10n];
  for (const value of refused) {
    it(`${String(value)} is a TypeError`, () => {
      assert.throws(() => enforceRange(value, "octet", "P: "), TypeError);
    });
  }
});

describe("data as any BufferSource", () => {
  const backing = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]).buffer;
  const sources = [
    ["an ArrayBuffer", backing, [0, 1, 2, 3, 4, 5, 6, 7]],
    ["a Uint8Array over part of a buffer", new Uint8Array(backing, 2, 3), [2, 3, 4]],
    ["a Uint16Array (bytes as stored)", new Uint16Array(backing, 2, 2), [2, 3, 4, 5]],
    ["a DataView with an offset", new DataView(backing, 6), [6, 7]],
    ["an empty ArrayBuffer", new ArrayBuffer(0), []],
    ["a Node Buffer (a Uint8Array)", Buffer.from([9, 8]), [9, 8]],
  ];
  for (const [what, source, expected] of sources) {
    it(`copies ${what}`, () => {
      const bytes = bufferSourceBytes(source, "");
      assert.deepEqual([...bytes], expected);
      assert.notEqual(bytes.buffer, backing, "a copy, not a view of the page's buffer");
    });
  }

  it("reads a detached buffer as no bytes", () => {
    const buffer = new ArrayBuffer(4);
    structuredClone(buffer, { transfer: [buffer] });
    assert.deepEqual([...bufferSourceBytes(buffer, "")], []);
    assert.deepEqual([...bufferSourceBytes(new DataView(new ArrayBuffer(2)), "")], [0, 0]);
  });

  for (const [what, value] of [["an array", [1, 2]], ["a string", "ab"], ["null", null],
                               ["a SharedArrayBuffer", new SharedArrayBuffer(2)],
                               ["a view of a SharedArrayBuffer", new Uint8Array(new SharedArrayBuffer(2))]]) {
    it(`refuses ${what} with a TypeError`, () => {
      assert.throws(() => bufferSourceBytes(value, "P: "), (error) =>
        error instanceof TypeError && error.message.startsWith("P: "));
    });
  }
});

describe("base64 to and from the host", () => {
  it("round-trips every length across the padding cases and past the slice size", () => {
    for (const length of [0, 1, 2, 3, 4, 64, 65, 1024, 0x8000 + 1]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + length) & 0xff);
      const text = bytesToBase64(bytes);
      assert.equal(text, Buffer.from(bytes).toString("base64"));
      assert.deepEqual(base64ToBytes(text), bytes);
    }
  });

  it("gives null for text that is not base64", () => {
    assert.equal(base64ToBytes("a$b="), null);
  });
});

describe("report layout", () => {
  const numbered = [collection(0xff00, 1, { input: [1, 2], output: [3] })];
  const unnumbered = [collection(0xff00, 1, { input: [0], output: [0] })];

  it("knows a device numbers its reports from any numbered report, nested ones too", () => {
    assert.equal(usesReportIds(numbered), true);
    assert.equal(usesReportIds(unnumbered), false);
    const nested = collection(0xff00, 1);
    nested.children = [collection(0xff00, 2, { feature: [5] })];
    assert.equal(usesReportIds([nested]), true);
  });

  it("takes the report ID off the front of a numbered input report, the data in a buffer of its own", () => {
    const wire = bytesToBase64(Uint8Array.of(2, 10, 11, 12));
    const layout = inputReportLayout(wire, true);
    assert.deepEqual(layout, { reportId: 2, offset: 1 });
    assert.deepEqual([...new Uint8Array(reportData(wire, layout.offset))], [10, 11, 12]);
  });

  it("keeps every byte of an unnumbered input report as data, with report ID 0", () => {
    const wire = bytesToBase64(Uint8Array.of(2, 10));
    assert.deepEqual(inputReportLayout(wire, false), { reportId: 0, offset: 0 });
    assert.equal(reportData(wire, 0).byteLength, 2);
  });

  it("refuses an empty numbered report (it has no ID), and text that is not base64", () => {
    assert.equal(inputReportLayout("", true), null);
    assert.equal(reportData("A!==", 0), null);
    assert.equal(reportData("", 1).byteLength, 0);
  });

  it("reads a report's ID from its first two digits, whatever follows", () => {
    for (const id of [0, 1, 0x7f, 0x80, 0xfe, 0xff]) {
      for (const length of [1, 2, 3, 4, 64]) {
        const bytes = Uint8Array.from({ length }, (_, n) => (n === 0 ? id : n * 37));
        assert.equal(firstByteOfBase64(bytesToBase64(bytes)), id, `${id}, ${length} bytes`);
      }
    }
    for (const text of ["", "A", "A=", "-w==", "_w==", " AQ=", "\u00e9A=="]) assert.equal(firstByteOfBase64(text), -1, text);
  });

  it("gives receiveFeatureReport the whole report, the ID in byte 0", () => {
    const view = featureReportView(Uint8Array.of(5, 1, 2));
    assert.equal(view.getUint8(0), 5);
    assert.equal(view.byteLength, 3);
  });
});
