import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { protectedReportIds } from "../../extension/src/lib/blocklist.js";
import {
  LONGEST_REPORT_DATA, declaredReportLength, receiveFeatureReportRequest, sendReportRequest, strictBase64ToBytes,
} from "../../extension/src/lib/output_reports.js";
import { collection } from "./collections.mjs";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

function device(...interfaces) {
  return {
    interfaces: interfaces.map(({ path, collections, numbered = true }) =>
      ({ path, collections, numbered, protectedIds: protectedReportIds(collections) })),
  };
}

// Report 2: 256 bytes out; 3: 8 bytes feature; the keyboard's 1 is protected.
const PAD = device({ path: "/dev/hidraw0", collections: [
  collection(0xff00, 1, { input: [1], output: [[2, 256]], feature: [3] }),
  collection(0x01, 6, { input: [1], output: [1] }),
] });

describe("the page's base64, decoded strictly", () => {
  const refused = [
    ["whitespace after a group", "AAAA\n"],
    ["the newlines that once ended the host", "AAAA" + "\n".repeat(780000)],
    ["spaces inside", "AA AA"],
    ["the URL-safe alphabet", "-_-_"],
    ["a group cut short", "AAA"],
    ["padding past a group", "AAAA===="],
    ["three padding characters", "A==="],
    ["padding in the middle", "AA==AAAA"],
    ["a very long padding", "AA" + "=".repeat(100000)],
    ["a non-ASCII character", "AAA\u00e9"],
    ["not text at all", 12],
  ];
  for (const [what, text] of refused) {
    it(`refuses ${what}`, () => assert.equal(strictBase64ToBytes(text, LONGEST_REPORT_DATA), null));
  }

  it("takes canonical text up to the length given, and nothing past it", () => {
    assert.deepEqual([...strictBase64ToBytes("AQID", 3)], [1, 2, 3]);
    assert.deepEqual([...strictBase64ToBytes("", 3)], []);
    assert.deepEqual([...strictBase64ToBytes("AQ==", 1)], [1]);
    assert.equal(strictBase64ToBytes("AQIDBA==", 3), null);
    assert.equal(strictBase64ToBytes(b64(new Uint8Array(4)), 3), null);
  });
});

describe("what a device declares for a report", () => {
  it("sums the items of the report wherever they are declared, in whole bytes", () => {
    const split = collection(0xff00, 1, { output: [[5, 3]] });
    split.children = [{ ...collection(0xff00, 2), outputReports: [{ reportId: 5, items: [{ reportSize: 1, reportCount: 7 }] }] }];
    assert.equal(declaredReportLength([split], "output", 5), 4);
    assert.equal(declaredReportLength([split], "output", 6), null);
    assert.equal(declaredReportLength([split], "feature", 5), null);
  });
});

describe("a page's report turned into the host request", () => {
  it("is encoded here, whatever canonical form the page gave", () => {
    // "AB==" decodes to one byte 0; its own encoding is "AA==".
    assert.deepEqual(sendReportRequest(PAD, "output", 2, "AB=="),
      { path: "/dev/hidraw0", command: "hid_send_report", args: ["/dev/hidraw0", 2, "AA=="] });
  });

  it("takes a report as long as the device declares it, or shorter, and no longer", () => {
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(256))).args[2], b64(new Uint8Array(256)));
    assert.ok(sendReportRequest(PAD, "output", 2, b64([1])));
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(257))), null);
    assert.equal(sendReportRequest(PAD, "feature", 3, b64(new Uint8Array(9))), null);
  });

  it("where the collections leave out padding (Windows), a declared report is bound by the host's limit only", () => {
    const padded = b64(new Uint8Array(300));
    assert.equal(sendReportRequest(PAD, "output", 2, padded, { lengthsExact: false }).args[2], padded);
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(LONGEST_REPORT_DATA + 1)), { lengthsExact: false }),
      null);
    assert.equal(sendReportRequest(PAD, "output", 9, "AA==", { lengthsExact: false }), null);
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(64)), { legacy: true, lengthsExact: false }), null);
  });

  const refusedIds = [
    ["a number no collection declares", "output", 9],
    ["report 0 on a device that numbers its reports", "output", 0],
    ["a number declared only for another kind of report", "output", 3],
    ["the keyboard's report", "output", 1],
  ];
  for (const [what, type, reportId] of refusedIds) {
    it(`refuses ${what}, with the newer commands and the older ones`, () => {
      assert.equal(sendReportRequest(PAD, type, reportId, "AA=="), null);
      assert.equal(sendReportRequest(PAD, type, reportId, "AA==", { legacy: true }), null);
    });
  }

  it("with the older commands: the report number inside, 64 bytes in all", () => {
    assert.deepEqual(sendReportRequest(PAD, "feature", 3, b64([7, 8]), { legacy: true }),
      { path: "/dev/hidraw0", command: "send_feature_report_raw", args: ["/dev/hidraw0", b64([3, 7, 8])] });
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(63)), { legacy: true }).command, "write_raw");
    assert.equal(sendReportRequest(PAD, "output", 2, b64(new Uint8Array(64)), { legacy: true }), null);
  });

  it("goes to the interface that declares the report; one that nobody could describe takes the rest", () => {
    const twoPaths = device(
      { path: "/dev/hidraw4", collections: [collection(0xff00, 1, { output: [1] })] },
      { path: "/dev/hidraw5", collections: [collection(0xff00, 2)], numbered: null },
    );
    assert.equal(sendReportRequest(twoPaths, "output", 1, "AA==").path, "/dev/hidraw4");
    assert.equal(sendReportRequest(twoPaths, "output", 7, "AA==").path, "/dev/hidraw5");
    assert.equal(sendReportRequest(twoPaths, "output", 7, b64(new Uint8Array(LONGEST_REPORT_DATA + 1))), null);
  });

  it("is never near the host's 1 MiB frame, for any report a device can declare", () => {
    const huge = device({ path: "/dev/hidraw0", collections: [collection(0xff00, 1, { output: [[1, 1 << 24]] })] });
    const request = sendReportRequest(huge, "output", 1, b64(new Uint8Array(LONGEST_REPORT_DATA)));
    assert.ok(JSON.stringify([request.command, ...request.args]).length < 32 * 1024);
    assert.equal(sendReportRequest(huge, "output", 1, b64(new Uint8Array(LONGEST_REPORT_DATA + 1))), null);
  });

  it("reads only feature reports the device declares", () => {
    assert.deepEqual(receiveFeatureReportRequest(PAD, 3), { path: "/dev/hidraw0",
      command: "hid_receive_feature_report", args: ["/dev/hidraw0", 3], replyBytes: 12 });
    assert.deepEqual(receiveFeatureReportRequest(PAD, 3, { legacy: true }).args, ["/dev/hidraw0", 65, 3]);
    assert.equal(receiveFeatureReportRequest(PAD, 2), null);
    assert.equal(receiveFeatureReportRequest(PAD, 2, { legacy: true }), null);
  });
});
