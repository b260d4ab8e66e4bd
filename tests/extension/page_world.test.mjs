// The page interface as a page sees it: the content script as built, run in
// this process as if it were a page (this test file has a process of its
// own), with the test playing the relay at the other end of its channel.
// Node's EventTarget, Event, MessageChannel and DOMException are the real
// platform classes; only the window, navigator and location are stand-ins.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { createContext, runInContext, runInThisContext } from "node:vm";

import { builtContentScripts } from "./content_scripts.mjs";

const CHANNEL = "korvane-webhid";

// The test's side of the channel: records requests, answers them as told.
const relay = {
  port: null,
  requests: [],
  answers: new Map(), // op -> (args) => {ok, value | error}
  answer(op, reply) {
    this.answers.set(op, reply);
  },
  event(message, transfer = []) {
    this.port.postMessage(message, transfer);
  },
};

function pageWindow() {
  const window = new EventTarget();
  window.top = window;
  window.location = { origin: "https://pad.example" };
  window.postMessage = (data, _origin, transfer = []) => setImmediate(() => {
    const event = new Event("message");
    Object.defineProperties(event, { data: { value: data }, source: { value: window }, ports: { value: transfer } });
    window.dispatchEvent(event);
  });
  window.addEventListener("message", (event) => {
    if (event.data[CHANNEL] !== "channel" || relay.port) return;
    relay.port = event.ports[0];
    relay.port.onmessage = ({ data }) => {
      if (data.hello) return;
      relay.requests.push(data);
      const reply = relay.answers.get(data.op);
      if (reply) relay.port.postMessage({ id: data.id, ...reply(data.args) });
    };
    relay.port.postMessage({ accepted: true });
  });
  return window;
}

// The page: the content script as the build makes it, run here before any
// test, as the browser runs it before the page's own scripts.
const { pageWorld, relay: relayScript } = builtContentScripts();
globalThis.window = pageWindow();
globalThis.location = window.location;
globalThis.isSecureContext = true;
globalThis.Navigator = class Navigator {};
globalThis.navigator = new Navigator();
runInThisContext(pageWorld);
after(() => relay.port?.close());

const PAD = {
  id: "dev-1", vendorId: 0x1209, productId: 1, productName: "Pad",
  collections: [{ usagePage: 0xff00, usage: 1, type: 1, children: [], outputReports: [], featureReports: [],
                  inputReports: [{ reportId: 2, items: [] }] }],
};

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

async function grantedDevice() {
  relay.answer("getDevices", () => ({ ok: true, value: [PAD] }));
  const [device] = await navigator.hid.getDevices();
  return device;
}

describe("the interface objects look like the browser's own", () => {
  it("navigator.hid is one HID, an EventTarget, with the browser's tags", () => {
    const { HID, HIDDevice } = window;
    assert.equal(navigator.hid, navigator.hid);
    assert.ok(navigator.hid instanceof HID);
    assert.ok(navigator.hid instanceof EventTarget);
    assert.equal(Object.prototype.toString.call(navigator.hid), "[object HID]");
    assert.equal(Object.prototype.toString.call(HIDDevice.prototype), "[object HIDDevice]");
    assert.equal(HID.name, "HID");
    assert.equal(String(HID), "function HID() { [native code] }");
    assert.equal(String(HID.prototype.requestDevice), "function requestDevice() { [native code] }");
    assert.equal(Function.prototype.toString.call(Function.prototype.toString), "function toString() { [native code] }");
    assert.equal(String(Object.getOwnPropertyDescriptor(HIDDevice.prototype, "opened").get),
                 "function get opened() { [native code] }");
  });

  it("has methods and attributes on the prototype, enumerable, with WebIDL lengths", () => {
    const { HIDDevice } = window;
    const proto = HIDDevice.prototype;
    assert.deepEqual(Object.keys(proto).sort(), ["close", "collections", "forget", "oninputreport", "open", "opened",
      "productId", "productName", "receiveFeatureReport", "sendFeatureReport", "sendReport", "vendorId"]);
    assert.deepEqual([proto.sendReport.length, proto.receiveFeatureReport.length, proto.open.length], [2, 1, 0]);
    assert.equal(Object.hasOwn(navigator.hid, "requestDevice"), false);
    assert.throws(() => new proto.open(), TypeError, "methods are not constructors");
  });

  it("refuses to construct HID and HIDDevice, and to be called on other objects", async () => {
    const { HID, HIDDevice } = window;
    for (const Interface of [HID, HIDDevice]) {
      assert.throws(() => new Interface(), { name: "TypeError", message: "Illegal constructor" });
      assert.throws(() => Interface(), /Please use the 'new' operator/);
    }
    await assert.rejects(HID.prototype.getDevices.call({}), { name: "TypeError", message: "Illegal invocation" });
    assert.throws(() => Object.getOwnPropertyDescriptor(HIDDevice.prototype, "opened").get.call({}), TypeError);
  });

  it("constructs the event classes, with their required members", () => {
    const { HIDConnectionEvent, HIDInputReportEvent } = window;
    assert.throws(() => new HIDConnectionEvent("connect", {}), /Required member is undefined/);
    assert.throws(() => new HIDConnectionEvent("connect", { device: {} }), /Failed to convert value to 'HIDDevice'/);
    assert.throws(() => new HIDInputReportEvent("inputreport"), /2 arguments required/);
  });
});

describe("requestDevice", () => {
  const cases = [
    ["no argument", [], /1 argument required, but only 0 present/],
    ["filters missing", [{}], /Required member is undefined/],
    ["a report ID out of range in a filter", [{ filters: [{ vendorId: -5 }] }], /outside the 'unsigned long'/],
  ];
  for (const [what, args, message] of cases) {
    it(`rejects ${what} with a TypeError before asking anyone`, async () => {
      const before = relay.requests.length;
      await assert.rejects(navigator.hid.requestDevice(...args), (error) =>
        error instanceof TypeError && message.test(error.message));
      assert.equal(relay.requests.length, before);
    });
  }

  it("passes the relay's refusal on as the DOMException it names", async () => {
    relay.answer("requestDevice", () => ({ ok: false,
      error: { name: "SecurityError", message: "Must be handling a user gesture to show a permission request." } }));
    await assert.rejects(navigator.hid.requestDevice({ filters: [] }),
      (error) => error instanceof DOMException && error.name === "SecurityError");
  });

  it("resolves with HIDDevice objects, the same ones getDevices gives", async () => {
    relay.answer("requestDevice", (args) => ({ ok: true, value: args.options.filters.length ? [PAD] : [] }));
    const [chosen] = await navigator.hid.requestDevice({ filters: [{ vendorId: 0x1209 }] });
    assert.ok(chosen instanceof window.HIDDevice);
    assert.equal(chosen, await grantedDevice());
    assert.deepEqual([chosen.vendorId, chosen.productId, chosen.productName, chosen.opened], [0x1209, 1, "Pad", false]);
    assert.ok(Object.isFrozen(chosen.collections));
    assert.equal(chosen.collections, chosen.collections);
    assert.deepEqual(Object.keys(chosen.collections[0]),
      ["children", "featureReports", "inputReports", "outputReports", "type", "usage", "usagePage"]);
    assert.deepEqual(await navigator.hid.requestDevice({ filters: [] }), []);
  });
});

describe("a device", () => {
  it("checks its state and its arguments before sending anything", async () => {
    const device = await grantedDevice();
    const before = relay.requests.length;
    await assert.rejects(device.sendReport(1, new Uint8Array(1)),
      { name: "InvalidStateError", message: "The device must be opened first." });
    await assert.rejects(device.receiveFeatureReport(1), { name: "InvalidStateError" });
    await assert.rejects(device.sendReport(256, new Uint8Array(1)), TypeError);
    await assert.rejects(device.sendReport(1, [1, 2]), TypeError);
    await assert.rejects(device.sendReport(1), /2 arguments required, but only 1 present/);
    assert.equal(relay.requests.length, before);
  });

  it("opens, sends any BufferSource's bytes and reads feature reports as a DataView, ID first", async () => {
    const device = await grantedDevice();
    relay.answer("open", () => ({ ok: true, value: true }));
    relay.answer("sendReport", () => ({ ok: true, value: true }));
    relay.answer("receiveFeatureReport", () => ({ ok: true, value: Uint8Array.of(4, 7, 8).buffer }));
    await device.open();
    assert.equal(device.opened, true);
    await assert.rejects(device.open(), { name: "InvalidStateError", message: "The device is already open." });
    assert.equal(await device.sendReport(3, new Uint16Array([0x0201])), undefined);
    const sent = relay.requests.at(-1);
    assert.deepEqual([sent.op, sent.args.device, sent.args.reportId, sent.args.data], ["sendReport", "dev-1", 3, "AQI="]);
    const view = await device.receiveFeatureReport(4);
    assert.ok(view instanceof DataView);
    assert.deepEqual([view.getUint8(0), view.byteLength], [4, 3]);
  });

  it("fires inputreport events with the report ID apart, to listeners and oninputreport", async () => {
    const device = await grantedDevice();
    const seen = [];
    device.addEventListener("inputreport", (event) => seen.push(["listener", event.reportId, event.data.getUint8(0)]));
    device.oninputreport = (event) => seen.push(["handler", event instanceof window.HIDInputReportEvent,
                                                 event.device === device, event.data.byteLength]);
    const data = Uint8Array.of(9, 9).buffer;
    relay.event({ event: "inputreport", device: "dev-1", reportId: 2, data }, [data]);
    await settle();
    assert.deepEqual(seen, [["listener", 2, 9], ["handler", true, true, 2]]);
  });

  it("is closed under the page when the background says so, failing what was in flight", async () => {
    const device = await grantedDevice();
    relay.answers.delete("sendReport"); // stays unanswered
    const inFlight = device.sendReport(3, new Uint8Array(1));
    await settle();
    relay.event({ event: "closed", device: "dev-1", error: { name: "NetworkError", message: "The device host is not available." } });
    await assert.rejects(inFlight, { name: "NetworkError" });
    assert.equal(device.opened, false);
  });

  it("forget() leaves the device forgotten", async () => {
    const device = await grantedDevice();
    relay.answer("forget", () => ({ ok: true, value: true }));
    await device.forget();
    await assert.rejects(device.open(), { name: "InvalidStateError", message: "The device is forgotten." });
  });
});

describe("connect and disconnect", () => {
  it("reach listeners and the handler attributes as HIDConnectionEvents", async () => {
    const seen = [];
    navigator.hid.onconnect = (event) => seen.push(["connect", event instanceof window.HIDConnectionEvent, event.device.productName]);
    navigator.hid.addEventListener("disconnect", (event) => seen.push(["disconnect", event.device.productName]));
    relay.event({ event: "connect", device: { ...PAD, id: "dev-2", productName: "Knob" } });
    relay.event({ event: "disconnect", device: { ...PAD, id: "dev-2", productName: "Knob" } });
    await settle();
    assert.deepEqual(seen, [["connect", true, "Knob"], ["disconnect", "Knob"]]);
    assert.equal(typeof navigator.hid.onconnect, "function");
    navigator.hid.onconnect = 5;
    assert.equal(navigator.hid.onconnect, null);
  });
});

describe("documents that get nothing", () => {
  // A document of its own, in a context of its own, as the browser would
  // start it: `origin` is what the browser says of the document.
  function documentWith({ origin, secure = true, top = null }) {
    const window = new EventTarget();
    window.top = top || window;
    window.origin = origin;
    window.location = { origin: "https://pad.example" };
    window.isSecureContext = secure;
    window.postMessage = () => {};
    const navigator = new (class Navigator {})();
    const connected = [];
    const extension = { runtime: { connect: (info) => connected.push(info) } };
    const context = createContext({
      window, navigator, location: window.location, isSecureContext: secure, Navigator: navigator.constructor,
      EventTarget, Event, DOMException, MessageChannel, MessagePort, browser: extension,
    });
    return { context, navigator, window, connected };
  }

  const cases = [
    ["a sandboxed document (opaque origin) with the site's URL", { origin: "null" }],
    ["a document that is not a secure context", { origin: "http://pad.example", secure: false }],
    ["a frame of another origin than the top", { origin: "https://pad.example", top: { get location() { throw new Error("cross-origin"); } } }],
  ];
  for (const [what, setting] of cases) {
    it(`${what}: no navigator.hid, no relay`, () => {
      const page = documentWith(setting);
      // The relay offers itself to the page world at once when it starts.
      const offered = [];
      page.window.postMessage = (message) => offered.push(message);
      runInContext(relayScript, page.context);
      runInContext(pageWorld, page.context);
      assert.equal("hid" in page.navigator, false);
      assert.equal("HID" in page.window, false);
      assert.deepEqual([offered, page.connected], [[], []]);
    });
  }

  it("a document of the top's own origin gets both (the same stand-ins, checked)", () => {
    const page = documentWith({ origin: "https://pad.example" });
    const offered = [];
    page.window.postMessage = (message, _origin, transfer = []) => {
      offered.push(message);
      for (const port of transfer) port.close(); // the page world's channel: nobody here answers it
    };
    // The relay first: here both worlds share one navigator, which in the
    // browser the isolated world sees without the page world's interface.
    runInContext(relayScript, page.context);
    runInContext(pageWorld, page.context);
    assert.equal("hid" in page.navigator, true);
    assert.deepEqual(offered.map((message) => message[CHANNEL]), ["relay-ready", "channel"]);
  });
});
