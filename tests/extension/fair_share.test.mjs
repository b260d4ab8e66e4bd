import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  FairShare, PAGE_BYTES_IN_FLIGHT, PAGE_REQUESTS_ALWAYS, PageGoneError, requestCost,
} from "../../extension/src/lib/fair_share.js";
import { HostGoneError } from "../../extension/src/lib/host_connection.js";

// A host that answers only when the test says: what is on the connection
// stays there until then.
class HeldHost {
  constructor() {
    this.sent = []; // [{command, args, answer(value)}], in sending order
  }

  call(command, ...args) {
    return new Promise((resolve) => this.sent.push({ command, args, answer: resolve }));
  }

  // Answers the oldest request still waiting.
  async answerNext(value = 1) {
    this.sent.find((request) => !request.answered).answered = true;
    this.sent.filter((request) => request.answered).at(-1).answer(value);
    await new Promise((resolve) => setImmediate(resolve));
  }

  who() {
    return this.sent.map((request) => request.args[0]);
  }
}

const REPORT = "A".repeat(344); // a 256-byte report's base64
const cost = requestCost("hid_send_report", ["A", 2, REPORT]);
const share = Math.max(PAGE_REQUESTS_ALWAYS, Math.floor(PAGE_BYTES_IN_FLIGHT / cost)); // reports at once
const page = (tabId) => ({ tabId });

describe("pages sharing the host connection", () => {
  it("holds a flooding page to its share; another page's request goes out at once", async () => {
    const host = new HeldHost();
    const fair = new FairShare(host);
    const flooder = page(1);
    const other = page(2);
    const flood = Array.from({ length: 100 }, () => fair.call(flooder, "hid_send_report", ["A", 2, REPORT]));
    assert.equal(host.sent.length, share);
    fair.call(other, "hid_send_report", ["B", 0, "AAAA"]);
    assert.equal(host.sent.length, share + 1, "nothing of the flood's queue stands before it");
    assert.equal(host.who().at(-1), "B");
    // Each answer lets one more of the flood go: it keeps its share, no more.
    for (let i = 0; i < 5; i++) await host.answerNext();
    assert.equal(host.sent.filter((request) => !request.answered && request.args[0] === "A").length, share);
    while (host.sent.some((request) => !request.answered)) await host.answerNext();
    assert.equal((await Promise.all(flood)).length, 100);
  });

  it("keeps a page's order, its frames' requests in one queue with its own", async () => {
    const host = new HeldHost();
    const fair = new FairShare(host);
    const top = page(1);
    const frame = page(1);
    for (let n = 0; n < 40; n++) fair.call(n % 2 ? frame : top, "hid_send_report", [`r${n}`, 2, REPORT]);
    while (host.sent.some((request) => !request.answered)) await host.answerNext();
    assert.deepEqual(host.who(), Array.from({ length: 40 }, (_, n) => `r${n}`));
  });

  it("lets a page have two requests on the connection however large they are, and no more", async () => {
    const host = new HeldHost();
    const fair = new FairShare(host);
    const big = "A".repeat(PAGE_BYTES_IN_FLIGHT * 2);
    for (const name of ["big", "bigger", "next"]) fair.call(page(1), "hid_send_report", [name, 2, big]);
    assert.deepEqual(host.who(), ["big", "bigger"]);
    await host.answerNext();
    assert.deepEqual(host.who(), ["big", "bigger", "next"]);
  });

  it("serves the pages in turn when the connection is full", async () => {
    const host = new HeldHost();
    const fair = new FairShare(host, { pageBytes: 1000, totalBytes: 3000 });
    const pages = [page(1), page(2), page(3), page(4)];
    const body = "A".repeat(1000 - requestCost("x", ["p1", ""])); // each request costs 1000 bytes
    for (let i = 0; i < 5; i++) {
      for (const [n, each] of pages.entries()) fair.call(each, "x", [`p${n + 1}`, body]);
    }
    assert.deepEqual(host.who(), ["p1", "p2", "p3"]);
    for (let i = 0; i < 5; i++) await host.answerNext();
    assert.deepEqual(host.who().slice(3), ["p4", "p1", "p2", "p3", "p4"]);
  });

  it("drops a document's queue when it goes away, and everything waiting when the host does", async () => {
    const host = new HeldHost();
    const fair = new FairShare(host);
    const top = page(1);
    const frame = page(1);
    const calls = [];
    for (let n = 0; n < 30; n++) calls.push(fair.call(n < 20 ? frame : top, "hid_send_report", [`r${n}`, 2, REPORT]));
    fair.drop(frame);
    const sentBefore = host.sent.length;
    const settled = Promise.allSettled(calls);
    while (host.sent.some((request) => !request.answered)) await host.answerNext();
    assert.equal(host.sent.length, sentBefore + 10, "the top's requests still go");
    const dropped = (await settled).filter((result) => result.status === "rejected");
    assert.equal(dropped.length, 20 - sentBefore);
    assert.ok(dropped.every((result) => result.reason instanceof PageGoneError));
    const waiting = Array.from({ length: 30 }, () =>
      fair.call(top, "hid_send_report", ["late", 2, REPORT]).catch((error) => error));
    const onTheConnection = host.sent.filter((request) => !request.answered).length;
    fair.hostLost("gone");
    while (host.sent.some((request) => !request.answered)) await host.answerNext();
    const lost = (await Promise.all(waiting)).filter((outcome) => outcome instanceof HostGoneError);
    assert.equal(lost.length, 30 - onTheConnection);
  });
});
