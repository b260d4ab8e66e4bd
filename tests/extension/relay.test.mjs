// The relay as built, in a context of its own: a stand-in window whose
// events the test fires (with isTrusted as the browser would set it), a
// navigator.userActivation the test sets, and a background port that
// records what reaches it. The test plays the page world on the channel.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createContext, runInContext } from "node:vm";

import { builtContentScripts } from "./content_scripts.mjs";

const CHANNEL = "korvane-webhid";
const { relay: relayScript } = builtContentScripts();
const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

// Waits until every request sent has its answer or has reached the background.
async function answered(page) {
  for (let i = 0; i < 200 && page.answers.length - 1 + page.toBackground.length < page.sent(); i++) await settle();
}

function startRelay() {
  const listeners = new Map();
  const window = {
    origin: "https://pad.example", isSecureContext: true, location: { origin: "https://pad.example" },
    addEventListener: (type, listener) => listeners.set(type, [...(listeners.get(type) || []), listener]),
    postMessage: () => {},
  };
  window.top = window;
  const fire = (type, event) => (listeners.get(type) || []).forEach((listener) => listener(event));
  const navigator = { userActivation: { isActive: false } };
  const toBackground = [];
  let fromBackground = null;
  const runtime = {
    connect: () => ({
      postMessage: (message) => toBackground.push(message),
      onMessage: { addListener: (listener) => { fromBackground = listener; } },
      onDisconnect: { addListener: () => {} },
    }),
  };
  const context = createContext({ window, navigator, location: window.location, browser: { runtime },
                                  setInterval, clearInterval, atob });
  runInContext(relayScript, context);
  // The page world offers its channel.
  const channel = new MessageChannel();
  fire("message", { source: window, data: { [CHANNEL]: "channel" }, ports: [channel.port2],
                    stopImmediatePropagation: () => {} });
  const answers = [];
  channel.port1.onmessage = ({ data }) => answers.push(data);
  let id = 0;
  return {
    navigator, toBackground, answers, sent: () => id,
    press: (isTrusted = true) => ["pointerdown", "mousedown"].forEach((type) => fire(type, { isTrusted })),
    requestDevice: () => channel.port1.postMessage({ id: ++id, op: "requestDevice", args: { options: { filters: [] } } }),
    request: (op, args) => channel.port1.postMessage({ id: ++id, op, args }),
    background: (message) => fromBackground(message),
    close: () => channel.port1.close(),
  };
}

describe("user activation, as requestDevice uses it up", () => {
  it("lets one request through for each activation: one click cannot open a flood of choosers", async () => {
    const page = startRelay();
    const requests = () => page.toBackground.filter((message) => message.op === "requestDevice").length;
    const refusals = () => page.answers.filter((answer) => answer.error && answer.error.name === "SecurityError").length;
    page.requestDevice();
    await answered(page);
    assert.deepEqual([refusals(), requests()], [1, 0], "no activation yet");

    page.navigator.userActivation.isActive = true;
    page.press();
    for (let n = 0; n < 30; n++) page.requestDevice();
    await answered(page);
    assert.deepEqual([refusals(), requests()], [30, 1], "one click, one request");

    page.press(false); // a synthetic event from the page renews nothing
    page.requestDevice();
    await answered(page);
    page.press(true);
    page.requestDevice();
    await answered(page);
    assert.deepEqual([refusals(), requests()], [31, 2]);

    // The activation ran out; the next may come from elsewhere (another frame).
    page.navigator.userActivation.isActive = false;
    await new Promise((resolve) => setTimeout(resolve, 300));
    page.navigator.userActivation.isActive = true;
    page.requestDevice();
    await answered(page);
    assert.deepEqual([refusals(), requests()], [31, 3]);
    page.navigator.userActivation.isActive = false;
    await new Promise((resolve) => setTimeout(resolve, 300)); // its timer ends
    page.close();
  });
});

describe("messages from the background", () => {
  it("passes on a batch as the messages it holds, in order, each report in a message and a buffer of its own", async () => {
    const page = startRelay();
    page.request("sendReport", { device: "dev-1", reportId: 2, data: "AQI=" });
    await answered(page);
    const report = (n) => ({ event: "inputreport", device: "dev-1", reportId: 1,
                             data: Buffer.from([1, n, n + 1]).toString("base64"), offset: 1 });
    page.background({ batch: [report(10), { id: 1, ok: true, value: true }, report(20),
                               { event: "closed", device: "dev-1", error: { name: "InvalidStateError", message: "x" } }] });
    page.background(report(30));
    for (let i = 0; i < 50 && page.answers.length < 6; i++) await settle();
    const seen = page.answers.slice(1).map((message) => (message.event === "inputreport"
      ? ["report", message.reportId, [...new Uint8Array(message.data)]] : [message.event ?? `reply ${message.id}`]));
    assert.deepEqual(seen, [["report", 1, [10, 11]], ["reply 1"], ["report", 1, [20, 21]], ["closed"],
                            ["report", 1, [30, 31]]]);
    page.close();
  });
});
