// The relay in the extension's isolated world: carries the page world's
// requests to the background and the answers and events back.
//
// The page can forge anything the page world sends, so nothing here is taken
// on trust: the background knows this document's tab, frame and origin from
// the browser, not from these messages. What only this side can see for
// itself it checks here: that the page has transient user activation, not yet
// used, before the chooser opens (the isolated world reads the document's
// real state, which no page script can fake).
//
// Page world <-> relay, over a MessageChannel the page world offers:
//   {id, op, args}                 a request (args.data: report bytes as base64;
//                                  strings cross between the worlds as they are,
//                                  where the page's typed arrays do not)
//   {hello: true}                  the page touched navigator.hid
//   {id, ok, value | error}        the answer (value: ArrayBuffer for feature reports)
//   {event, ...}                   connect, disconnect, closed, inputreport (data: ArrayBuffer)
// Relay <-> background, over a runtime port named "webhid": the same (see
// lib/webhid_service.js), input and feature reports as base64; from the
// background also {batch: [message, ...]}, messages that came together, in
// order (lib/outbox.js).
//
// Bundled by scripts/build-extension.sh with ../lib/idl.js, ../lib/filters.js
// and ../lib/reports.js into one script.

import { failedToExecute } from "../lib/idl.js";
import { requestOptionsError, sanitizeRequestOptions } from "../lib/filters.js";
import { base64ToBytes, reportData } from "../lib/reports.js";

const CHANNEL = "korvane-webhid";
const extension = globalThis.browser ?? globalThis.chrome;

// Documents of the top's own origin only. A document whose origin is opaque
// (sandboxed, by an iframe's sandbox or a CSP sandbox on its response) is
// nobody's: it gets no relay, whatever its URL, as Chromium gives it no
// WebHID. The isolated world reads the document's real origin, which no page
// script can change.
function servedDocument() {
  if (window.origin === "null") return false;
  try {
    return window.top === window || window.top.location.origin === location.origin;
  } catch {
    return false;
  }
}

if (!("hid" in navigator) && window.isSecureContext && servedDocument()) startRelay();

// One requestDevice per user activation: browsers consume the activation
// when they show a permission prompt, so that one click cannot open a flood
// of them. A content script cannot consume the document's activation, so the
// relay keeps its own account of it: an activation it has used counts again
// only once a new activating input event (a key, a press of the pointer)
// reaches this document, or once the browser's own transient activation has
// run out, after which the next one may come from another frame. The
// isolated world sees the real events and their isTrusted, which no page
// script can forge.
function activationAccount() {
  let used = false;
  let expiry = null;
  const renewed = (event) => {
    if (event.isTrusted) used = false;
  };
  for (const type of ["keydown", "mousedown", "pointerdown", "pointerup", "touchend"]) {
    window.addEventListener(type, renewed, true);
  }
  const isActive = () => Boolean(navigator.userActivation && navigator.userActivation.isActive);
  return {
    // True, once, for each activation.
    consume() {
      if (!isActive()) {
        used = false;
        return false;
      }
      if (used) return false;
      used = true;
      clearInterval(expiry);
      expiry = setInterval(() => {
        if (isActive()) return;
        used = false;
        clearInterval(expiry);
      }, 250);
      return true;
    },
  };
}

function startRelay() {
  let pagePort = null;
  let background = null;
  const activation = activationAccount();

  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || event.data[CHANNEL] !== "channel") return;
    event.stopImmediatePropagation();
    if (pagePort || !event.ports || !event.ports[0]) return;
    pagePort = event.ports[0];
    pagePort.onmessage = (message) => fromPage(message.data);
    pagePort.postMessage({ accepted: true });
  }, true);
  // In case the page world offered its channel before this listener was there.
  window.postMessage({ [CHANNEL]: "relay-ready" }, "*");

  function toPage(message, transfer = []) {
    pagePort.postMessage(message, transfer);
  }

  function connectBackground() {
    const port = extension.runtime.connect({ name: "webhid" });
    port.onMessage.addListener((message) => fromBackground(message));
    port.onDisconnect.addListener(() => {
      if (background === port) background = null;
      backgroundGone();
    });
    background = port;
    return port;
  }

  const waiting = new Map(); // id -> op, of requests the background has

  function toBackground(message) {
    (background || connectBackground()).postMessage(message);
  }

  function fail(id, name, message) {
    toPage({ id, ok: false, error: { name, message } });
  }

  function fromPage(message) {
    if (!message || typeof message !== "object") return;
    if (message.hello) {
      toBackground({ hello: true });
      return;
    }
    const { id, op } = message;
    const args = message.args && typeof message.args === "object" ? { ...message.args } : {};
    if (op === "requestDevice") {
      const prefix = failedToExecute("requestDevice", "HID", "");
      if (!activation.consume()) {
        fail(id, "SecurityError", "Must be handling a user gesture to show a permission request.");
        return;
      }
      const options = sanitizeRequestOptions(args.options);
      if (!options) {
        let problem = "Invalid filters.";
        try {
          problem = requestOptionsError(args.options) || problem;
        } catch {
          // the page world sent something its own checks would not have
        }
        fail(id, "TypeError", prefix + problem);
        return;
      }
      args.options = options;
    }
    if ((op === "sendReport" || op === "sendFeatureReport") &&
        (typeof args.data !== "string" || base64ToBytes(args.data) === null)) {
      fail(id, "TypeError", failedToExecute(op, "HIDDevice", "Invalid data."));
      return;
    }
    waiting.set(id, op);
    toBackground({ id, op, args });
  }

  function fromBackground(message) {
    if (Array.isArray(message.batch)) {
      // Messages that left the background together, each as if alone.
      for (const each of message.batch) fromBackground(each);
      return;
    }
    if (message.id !== undefined) {
      const op = waiting.get(message.id);
      if (op === undefined) return;
      waiting.delete(message.id);
      if (message.ok && op === "receiveFeatureReport") {
        const bytes = base64ToBytes(message.value) || new Uint8Array(0);
        toPage({ id: message.id, ok: true, value: bytes.buffer }, [bytes.buffer]);
        return;
      }
      toPage(message);
      return;
    }
    if (message.event === "inputreport") {
      // One message each: the page world fires each report's event in a
      // task of its own, so that the page's promises settle in between, as
      // they do for the browser's own events.
      const data = reportData(message.data, message.offset);
      if (!data) return;
      toPage({ event: "inputreport", device: message.device, reportId: message.reportId, data }, [data]);
      return;
    }
    toPage(message);
  }

  // The background went away (the extension was reloaded or updated): what
  // was open is closed, calls in flight fail.
  function backgroundGone() {
    for (const id of waiting.keys()) {
      fail(id, "NetworkError", "The device host is not available.");
    }
    waiting.clear();
    toPage({ event: "backgroundgone" });
  }
}
