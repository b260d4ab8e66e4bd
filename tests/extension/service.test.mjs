import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { PAGE_BYTES_IN_FLIGHT, PAGE_REQUESTS_ALWAYS, requestCost } from "../../extension/src/lib/fair_share.js";
import { WebHidService } from "../../extension/src/lib/webhid_service.js";
import { collection } from "./collections.mjs";
import { FakeHost } from "./fake_host_port.mjs";
import { MemoryStorage } from "./memory_storage.mjs";

const SITE = "https://pad.example";
const OTHER = "https://other.example";
const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

// The user at the chooser: each request waits until the test picks for it.
class User {
  constructor() {
    this.requests = [];
  }

  choose = (request) => new Promise((resolve) => {
    request.pick = resolve;
    this.requests.push(request);
  });

  async pickFirst() {
    await until(() => this.requests.length > 0);
    const request = this.requests.shift();
    request.pick(request.candidates()[0]?.id ?? null);
    return request;
  }
}

async function until(condition) {
  for (let i = 0; i < 200 && !condition(); i++) await settle();
  assert.ok(condition(), "waited in vain");
}

function client(origin) {
  const messages = [];
  return { origin, messages, post: (message) => messages.push(message), events: (name) =>
    messages.filter((message) => message.event === name) };
}

const VENDOR_PAD = {
  path: "/dev/hidraw0", serial: "A-1", product: "Pad",
  collections: [collection(0xff00, 1, { input: [1, 2], output: [[3, 1024]], feature: [4] })],
};

function setup(devices = [VENDOR_PAD], options = {}) {
  const host = new FakeHost({ devices, ...options });
  const user = new User();
  const local = new MemoryStorage();
  const service = new WebHidService({
    openHostPort: () => host.openPort(), lastError: () => null, choose: user.choose,
    persistent: local,
  });
  return { host, user, service, local };
}

// A page of `origin` that asks for a device and gets the first one offered.
async function grantedPage(service, user, origin = SITE, filters = []) {
  const page = client(origin);
  service.attach(page);
  const chosen = service.handle(page, "requestDevice", { options: { filters } });
  await user.pickFirst();
  const [device] = await chosen;
  return { page, device };
}

describe("choosing and grants", () => {
  it("gives a page only what the user chose for its origin", async () => {
    const { service, user } = setup();
    const { page, device } = await grantedPage(service, user);
    assert.equal(device.productName, "Pad");
    assert.deepEqual(await service.handle(page, "getDevices"), [device]);
    const other = client(OTHER);
    service.attach(other);
    assert.deepEqual(await service.handle(other, "getDevices"), []);
  });

  it("offers only matching devices that are not blocklisted, and grants nothing else", async () => {
    const { service, user } = setup([
      VENDOR_PAD,
      { path: "/dev/hidraw1", product: "Key", collections: [collection(0xf1d0, 1, { input: [0], output: [0] })] },
      { path: "/dev/hidraw2", product: "Keyboard", collections: [collection(0x01, 6, { input: [0], output: [0] })] },
      { path: "/dev/hidraw3", product: "Other", productId: 7, collections: [collection(0xff01, 1, { input: [0] })] },
    ]);
    const page = client(SITE);
    service.attach(page);
    const chosen = service.handle(page, "requestDevice", { options: { filters: [{ vendorId: 0x1209, productId: 1 }] } });
    await until(() => user.requests.length === 1);
    const request = user.requests[0];
    assert.deepEqual(request.candidates().map((c) => c.productName), ["Pad"]);
    assert.equal(request.origin, SITE);
    // A device id that was not offered (here, the security key's) grants nothing.
    const all = service.table.devices();
    request.pick(all.find((d) => d.productName === "Key").id);
    assert.deepEqual(await chosen, []);
    assert.deepEqual(await service.handle(page, "getDevices"), []);
  });

  it("resolves with no device when the user cancels or the page goes away", async () => {
    const { service, user } = setup();
    const page = client(SITE);
    service.attach(page);
    const cancelled = service.handle(page, "requestDevice", { options: { filters: [] } });
    await until(() => user.requests.length === 1);
    user.requests.shift().pick(null);
    assert.deepEqual(await cancelled, []);
    const abandoned = service.handle(page, "requestDevice", { options: { filters: [] } });
    await until(() => user.requests.length === 1);
    service.detach(page);
    assert.deepEqual(await abandoned, []);
  });

  it("keeps one chooser per tab: a new request from the tab or a frame of it ends the one still open", async () => {
    const { service, user } = setup();
    const top = { ...client(SITE), tabId: 4 };
    const frame = { ...client(SITE), tabId: 4 };
    const otherTab = { ...client(SITE), tabId: 5 };
    for (const page of [top, frame, otherTab]) service.attach(page);
    const first = service.handle(top, "requestDevice", { options: { filters: [] } });
    const elsewhere = service.handle(otherTab, "requestDevice", { options: { filters: [] } });
    await until(() => user.requests.length === 2);
    const second = service.handle(frame, "requestDevice", { options: { filters: [] } });
    assert.deepEqual(await first, []);
    await until(() => user.requests.length === 3);
    user.requests[2].pick(user.requests[2].candidates()[0].id);
    assert.equal((await second).length, 1);
    user.requests[1].pick(user.requests[1].candidates()[0].id);
    assert.equal((await elsewhere).length, 1, "the other tab's chooser was its own");
  });

  it("refuses filters that are not valid even when the page's own check was skipped", async () => {
    const { service } = setup();
    const page = client(SITE);
    service.attach(page);
    for (const options of [{ filters: [{ usage: 1 }] }, { filters: [{ vendorId: -1 }] }, { filters: 3 }, null]) {
      await assert.rejects(service.handle(page, "requestDevice", { options }), { name: "TypeError" });
    }
  });

  it("forget ends the grant and closes the device", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    await service.handle(page, "forget", { device: device.id });
    assert.deepEqual(await service.handle(page, "getDevices"), []);
    assert.equal(host.devices.get("/dev/hidraw0").open, false);
    await assert.rejects(service.handle(page, "open", { device: device.id }), { name: "NotAllowedError" });
  });
});

describe("one page at a time", () => {
  it("opens a device only for a page whose origin holds it, and for one page at a time", async () => {
    const { service, user } = setup();
    const { page, device } = await grantedPage(service, user);
    const stranger = client(OTHER);
    const sameSiteTab = client(SITE);
    service.attach(stranger);
    service.attach(sameSiteTab);
    for (const who of [stranger, sameSiteTab]) {
      for (const id of [device.id, "forged-id", 7]) {
        if (who === sameSiteTab && id === device.id) continue;
        await assert.rejects(service.handle(who, "open", { device: id }), { name: "NotAllowedError" });
      }
    }
    assert.equal(await service.handle(page, "open", { device: device.id }), true);
    await assert.rejects(service.handle(sameSiteTab, "open", { device: device.id }),
      { name: "NotAllowedError", message: "Failed to open the device." });
    await assert.rejects(service.handle(sameSiteTab, "sendReport", { device: device.id, reportId: 3, data: "AA==" }),
      { name: "InvalidStateError" });
    await assert.rejects(service.handle(sameSiteTab, "receiveFeatureReport", { device: device.id, reportId: 4 }),
      { name: "InvalidStateError" });
  });

  it("delivers input reports only to the page that opened the device, in order, the ID apart", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    const sameSiteTab = client(SITE);
    service.attach(sameSiteTab);
    await service.handle(page, "open", { device: device.id });
    for (let n = 0; n < 20; n++) host.input("/dev/hidraw0", [1 + (n % 2), n, 0xee]);
    await settle();
    const reports = page.events("inputreport");
    assert.equal(reports.length, 20);
    reports.forEach((report, n) => {
      assert.equal(report.device, device.id);
      assert.equal(report.reportId, 1 + (n % 2));
      assert.deepEqual([...Buffer.from(report.data, "base64").subarray(report.offset)], [n, 0xee]);
    });
    assert.deepEqual(sameSiteTab.events("inputreport"), []);
  });

  it("counts every input report it got: posted to the page, or withheld when no page may have it", async () => {
    const { service, user, host } = setup([
      VENDOR_PAD,
      // A keyboard's reports (report 1) are protected; its vendor part's (report 2) are not.
      { path: "/dev/hidraw1", product: "Keys", productId: 3,
        collections: [collection(0x01, 6, { input: [1] }), collection(0xff00, 1, { input: [2] })] },
    ], { missing: ["hid_recv_counts"] });
    const { page, device } = await grantedPage(service, user, SITE, [{ vendorId: 0x1209, productId: 1 }]);
    const { device: keys } = await grantedPage(service, user, SITE, [{ vendorId: 0x1209, productId: 3 }]);
    await service.handle(page, "open", { device: device.id });
    await service.handle(page, "open", { device: keys.id });
    for (let n = 0; n < 5; n++) host.input("/dev/hidraw0", [1, n]);
    host.input("/dev/hidraw1", [1, 0]);
    host.input("/dev/hidraw1", [2, 0]);
    await settle();
    await service.handle(page, "close", { device: device.id });
    host.devices.get("/dev/hidraw0").receiving = true; // one more in flight as the page closed it
    host.input("/dev/hidraw0", [1, 9]);
    await settle();
    const counts = Object.fromEntries((await service.inputReportCounts()).map((entry) => [entry.path, entry]));
    assert.deepEqual(counts["/dev/hidraw0"], { productName: "Pad", path: "/dev/hidraw0", host: null,
                                               background: { received: 6, posted: 5, withheld: 1 } });
    assert.deepEqual(counts["/dev/hidraw1"].background, { received: 2, posted: 1, withheld: 1 });
    assert.equal(page.events("inputreport").length, 6);
  });

  it("gives the host's counts beside its own, for a host that counts", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    for (let n = 0; n < 3; n++) host.input("/dev/hidraw0", [1, n]);
    await settle();
    const [entry] = await service.inputReportCounts();
    assert.deepEqual(entry.host, { dropped: 0, read: 3, sent: 3 });
    assert.deepEqual(entry.background, { received: 3, posted: 3, withheld: 0 });
  });

  it("closes what a page opened when the page goes away, so that another may open it", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    service.detach(page);
    await settle();
    assert.equal(host.devices.get("/dev/hidraw0").open, false);
    const next = client(SITE);
    service.attach(next);
    assert.equal(await service.handle(next, "open", { device: device.id }), true);
  });
});

describe("pages sharing the host", () => {
  it("lets a flooding page stand no more than its share before another page's report", async () => {
    const knob = { path: "/dev/hidraw1", product: "Knob", productId: 2, serial: "K-1",
                   collections: [collection(0xff00, 1, { output: [[0, 4]] })] };
    const { service, user, host } = setup([VENDOR_PAD, knob]);
    const flooder = await grantedPage(service, user, SITE, [{ vendorId: 0x1209, productId: 1 }]);
    const other = await grantedPage(service, user, OTHER, [{ vendorId: 0x1209, productId: 2 }]);
    await service.handle(flooder.page, "open", { device: flooder.device.id });
    await service.handle(other.page, "open", { device: other.device.id });
    const report = b64(new Uint8Array(1024));
    const flood = Array.from({ length: 200 }, () =>
      service.handle(flooder.page, "sendReport", { device: flooder.device.id, reportId: 3, data: report }));
    await service.handle(other.page, "sendReport", { device: other.device.id, reportId: 0, data: b64([1, 2, 3, 4]) });
    const ahead = host.written.findIndex((write) => write[1] === "/dev/hidraw1");
    const share = Math.max(PAGE_REQUESTS_ALWAYS,
      Math.floor(PAGE_BYTES_IN_FLIGHT / requestCost("hid_send_report", ["/dev/hidraw0", 3, report])));
    assert.ok(ahead <= share, `${ahead} of the flood's reports went before it (share ${share})`);
    await Promise.all(flood);
    assert.equal(host.written.length, 201);
    assert.deepEqual(host.written.filter((write) => write[1] === "/dev/hidraw0").length, 200);
  });
});

describe("reports both ways", () => {
  it("sends output and feature reports with the ID apart and reads feature reports back ID first", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    const long = b64(new Uint8Array(1024).fill(7));
    await service.handle(page, "sendReport", { device: device.id, reportId: 3, data: long });
    await service.handle(page, "sendFeatureReport", { device: device.id, reportId: 4, data: b64([9, 8]) });
    assert.deepEqual(host.written, [
      ["hid_send_report", "/dev/hidraw0", 3, long],
      ["hid_send_feature_report", "/dev/hidraw0", 4, b64([9, 8])],
    ]);
    assert.equal(await service.handle(page, "receiveFeatureReport", { device: device.id, reportId: 4 }), b64([4, 9, 8]));
  });

  it("refuses report IDs the device's numbering cannot carry, and failures, as Chromium does", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 3, data: "AA==" }),
      { name: "InvalidStateError", message: "The device must be opened first." });
    await service.handle(page, "open", { device: device.id });
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 0, data: "AA==" }),
      { name: "NotAllowedError", message: "Failed to write the report." });
    await assert.rejects(service.handle(page, "receiveFeatureReport", { device: device.id, reportId: 9 }),
      { name: "NotAllowedError", message: "Failed to receive the feature report." });
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 300, data: "AA==" }),
      { name: "TypeError" });
    // A number no collection declares, as Chromium refuses it.
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 9, data: "AA==" }),
      { name: "NotAllowedError", message: "Failed to write the report." });
    await assert.rejects(service.handle(page, "sendFeatureReport", { device: device.id, reportId: 3, data: "AA==" }),
      { name: "NotAllowedError", message: "Failed to write the feature report." });
    assert.deepEqual(host.written, []);
  });

  it("never lets a page's text reach the host: a forged report is refused, the host goes on for every page", async () => {
    const { service, user, host } = setup();
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    const forged = [
      "AAAA" + "\n".repeat(780000), // passes atob; twice as long again in the host's JSON
      b64(new Uint8Array(800 * 1024)), // canonical, but far longer than the report
      b64(new Uint8Array(1025)),
      "-_-_",
      "AAAA====",
    ];
    for (const data of forged) {
      await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 3, data }),
        { name: "NotAllowedError" });
    }
    await service.handle(page, "sendReport", { device: device.id, reportId: 3, data: "AB==" });
    assert.deepEqual(host.written, [["hid_send_report", "/dev/hidraw0", 3, "AA=="]]);
    assert.equal(host.ports.length, 1);
  });

  it("neither delivers nor sends the reports of a keyboard collection", async () => {
    const { service, user, host } = setup([{
      path: "/dev/hidraw0", product: "Keyboard with lights",
      collections: [collection(0x01, 6, { input: [1], output: [1], feature: [5] }),
                    collection(0xff00, 1, { input: [2], output: [2] })],
    }]);
    const { page, device } = await grantedPage(service, user);
    assert.deepEqual(device.collections[0].inputReports, []);
    await service.handle(page, "open", { device: device.id });
    host.input("/dev/hidraw0", [1, 0x04]);
    host.input("/dev/hidraw0", [2, 0x55]);
    await settle();
    assert.deepEqual(page.events("inputreport").map((report) => report.reportId), [2]);
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 1, data: "AA==" }),
      { name: "NotAllowedError" });
    await service.handle(page, "sendReport", { device: device.id, reportId: 2, data: "AA==" });
    await service.handle(page, "sendFeatureReport", { device: device.id, reportId: 5, data: "AA==" });
    assert.deepEqual(host.written.map((write) => write[2]), [2, 5]);
  });

  it("treats the paths of one physical device as one device, each report going to the path that declares it", async () => {
    const { service, user, host } = setup([
      { path: "/dev/hidraw4", name: "usb-3", collections: [collection(0xff00, 1, { input: [1], output: [1] })] },
      { path: "/dev/hidraw5", name: "usb-3", collections: [collection(0xff00, 2, { input: [2], output: [2] })] },
    ]);
    const { page, device } = await grantedPage(service, user);
    assert.deepEqual(device.collections.map((c) => c.usage), [1, 2]);
    assert.equal((await service.handle(page, "getDevices")).length, 1);
    await service.handle(page, "open", { device: device.id });
    await service.handle(page, "sendReport", { device: device.id, reportId: 2, data: "AA==" });
    await service.handle(page, "sendReport", { device: device.id, reportId: 1, data: "AA==" });
    assert.deepEqual(host.written.map((write) => write[1]), ["/dev/hidraw5", "/dev/hidraw4"]);
    host.input("/dev/hidraw5", [2, 1]);
    await settle();
    assert.deepEqual(page.events("inputreport").map((r) => [r.device, r.reportId]), [[device.id, 2]]);
  });

  it("works with a host that lacks the newer commands, through the older ones", async () => {
    const { service, user, host } = setup([{ path: "/dev/hidraw0", usagePage: 0xff00, usage: 1 }], {
      missing: ["hid_collections", "hid_device_ids", "hid_send_report", "hid_receive_feature_report"],
    });
    const { page, device } = await grantedPage(service, user);
    assert.deepEqual(device.collections.map((c) => [c.usagePage, c.usage]), [[0xff00, 1]]);
    await service.handle(page, "open", { device: device.id });
    await service.handle(page, "sendReport", { device: device.id, reportId: 5, data: b64([1, 2]) });
    assert.deepEqual(host.written, [["write_raw", "/dev/hidraw0", b64([5, 1, 2])]]);
  });

  it("refuses on the older commands what it refuses on the newer ones", async () => {
    const { service, user, host } = setup([VENDOR_PAD], { missing: ["hid_send_report", "hid_receive_feature_report"] });
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    for (const reportId of [9, 0, 4]) {
      await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId, data: "AA==" }),
        { name: "NotAllowedError" });
    }
    await assert.rejects(service.handle(page, "sendReport", { device: device.id, reportId: 3, data: b64(new Uint8Array(64)) }),
      { name: "NotAllowedError" }, "64 bytes and the report number do not fit the older command");
    await assert.rejects(service.handle(page, "receiveFeatureReport", { device: device.id, reportId: 3 }),
      { name: "NotAllowedError" });
    await service.handle(page, "sendReport", { device: device.id, reportId: 3, data: b64([1]) });
    assert.deepEqual(host.written, [["write_raw", "/dev/hidraw0", b64([3, 1])]]);
    assert.equal(host.calls.filter(([command]) => command === "get_feature_report_raw").length, 0);
  });
});

describe("devices and the host coming and going", () => {
  it("tells granted pages of unplugging and plugging in; a grant without serial number ends at unplugging", async () => {
    const unnumbered = { path: "/dev/hidraw1", product: "Knob", productId: 2,
                         collections: [collection(0xff00, 1, { input: [0] })] };
    const { service, user, host } = setup([VENDOR_PAD, unnumbered]);
    const padPage = await grantedPage(service, user, SITE, [{ vendorId: 0x1209, productId: 1 }]);
    const knobPage = await grantedPage(service, user, OTHER, [{ vendorId: 0x1209, productId: 2 }]);
    await service.handle(padPage.page, "open", { device: padPage.device.id });
    host.unplug("/dev/hidraw0");
    host.unplug("/dev/hidraw1");
    await settle();
    assert.deepEqual(padPage.page.events("closed").map((m) => [m.device, m.error.name]),
      [[padPage.device.id, "InvalidStateError"]]);
    assert.deepEqual(padPage.page.events("disconnect").map((m) => m.device.id), [padPage.device.id]);
    assert.deepEqual(knobPage.page.events("disconnect").map((m) => m.device.id), [knobPage.device.id]);
    host.plug(VENDOR_PAD);
    host.plug(unnumbered);
    await settle();
    const [reconnected] = padPage.page.events("connect");
    assert.equal(reconnected.device.productName, "Pad");
    assert.notEqual(reconnected.device.id, padPage.device.id, "a new device object, as in Chromium");
    assert.deepEqual(knobPage.page.events("connect"), [], "the knob's grant ended when it was unplugged");
    assert.deepEqual(await service.handle(knobPage.page, "getDevices"), []);
  });

  it("gives every device a disconnect when the host goes away, fails the waiting call, and reconnects on the next", async () => {
    const { service, user, host } = setup([VENDOR_PAD], { missing: ["hid_receive_feature_report"] });
    const { page, device } = await grantedPage(service, user);
    await service.handle(page, "open", { device: device.id });
    // The host does not answer this one; it is still waiting when the host goes.
    host.missing.add("get_feature_report_raw");
    const waiting = service.handle(page, "receiveFeatureReport", { device: device.id, reportId: 4 });
    await settle();
    host.crash();
    await assert.rejects(waiting, { name: "NetworkError" });
    await settle();
    assert.deepEqual(page.events("closed").map((m) => m.error.name), ["NetworkError"]);
    assert.deepEqual(page.events("disconnect").map((m) => m.device.id), [device.id]);
    const [again] = await service.handle(page, "getDevices");
    assert.equal(host.ports.length, 2);
    assert.equal(again.productName, "Pad");
    assert.equal(await service.handle(page, "open", { device: again.id }), true);
  });

  it("ends the grant of a device without a serial number when the host goes away, after telling its pages", async () => {
    const knob = { path: "/dev/hidraw1", product: "Knob", productId: 2, collections: [collection(0xff00, 1, { input: [0] })] };
    const { service, user, host } = setup([VENDOR_PAD, knob]);
    const { page, device } = await grantedPage(service, user, SITE, [{ vendorId: 0x1209, productId: 2 }]);
    host.crash();
    await settle();
    assert.deepEqual(page.events("disconnect").map((m) => m.device.id), [device.id]);
    // The next host lists the same knob in the same place: nothing says it is the one chosen.
    assert.deepEqual(await service.handle(page, "getDevices"), []);
    assert.equal(host.ports.length, 2);
  });

  it("fails with a NetworkError when there is no host at all", async () => {
    const page = client(SITE);
    const service = new WebHidService({
      openHostPort: () => {
        const host = new FakeHost();
        const port = host.openPort();
        port.postMessage = () => {};
        port.drop("Specified native messaging host not found.");
        return port;
      },
      lastError: () => null, choose: () => null, persistent: new MemoryStorage(),
    });
    service.attach(page);
    await assert.rejects(service.handle(page, "getDevices"), { name: "NetworkError" });
  });
});

describe("what the user is told when something is missing", () => {
  const OTHER_PAD = { ...VENDOR_PAD, path: "/dev/hidraw1", serial: "A-2", product: "Other Pad", productId: 2 };

  it("without a host, the chooser still opens to say so, and the page then gets the NetworkError", async () => {
    const { service, user } = setup([VENDOR_PAD], { absent: true });
    const page = client(SITE);
    service.attach(page);
    const chosen = service.handle(page, "requestDevice", { options: { filters: [] } });
    await until(() => user.requests.length > 0);
    const [request] = user.requests;
    assert.deepEqual(request.candidates(), []);
    assert.deepEqual(await request.notice(), {
      problem: "host-missing", reason: "Specified native messaging host not found." });
    request.pick(null);
    await assert.rejects(chosen, { name: "NetworkError" });
    assert.deepEqual(await service.status(), {
      problem: "host-missing", reason: "Specified native messaging host not found." });
  });

  it("counts the devices offered that this user may not open", async () => {
    const { service, user } = setup([VENDOR_PAD, OTHER_PAD], { denied: ["/dev/hidraw1"] });
    const page = client(SITE);
    service.attach(page);
    const chosen = service.handle(page, "requestDevice", { options: { filters: [] } });
    await until(() => user.requests.length > 0);
    const [request] = user.requests;
    assert.equal(request.candidates().length, 2);
    assert.deepEqual(await request.notice(), { problem: "no-access", count: 1 });
    request.pick(null);
    assert.deepEqual(await chosen, []);
    assert.deepEqual(await service.status(), { problem: "no-access", count: 1 });
  });

  it("says nothing when every device opens, and names a host too old to tell", async () => {
    const fine = setup([VENDOR_PAD]);
    assert.equal(await fine.service.status(), null);
    const old = setup([VENDOR_PAD], { missing: ["hid_access"] });
    assert.deepEqual(await old.service.status(), { problem: "host-old" });
    // Known missing from then on: not asked again.
    const asked = old.host.calls.filter(([command]) => command === "hid_access").length;
    assert.deepEqual(await old.service.status(), { problem: "host-old" });
    assert.equal(old.host.calls.filter(([command]) => command === "hid_access").length, asked);
  });
});
