// The extension's background: the WebHID service wired to the browser. Pages
// reach it through the relay (runtime port "webhid"), the chooser window and
// the grants page through ports of their own; the device host through one
// native-messaging port shared by every tab.

import { ChooserWindows } from "../lib/chooser_windows.js";
import { Outbox } from "../lib/outbox.js";
import { WebHidService } from "../lib/webhid_service.js";
import { isExtensionPage, pageOrigin } from "../lib/senders.js";

const HOST_NAME = "com.korvane.device_host";
const extension = globalThis.browser ?? globalThis.chrome;
const EXTENSION_ORIGIN = extension.runtime.getURL("").replace(/\/$/, "");
const CHOOSER_URL = extension.runtime.getURL("chooser/chooser.html");
const GRANTS_URL = extension.runtime.getURL("options/grants.html");
const CHOOSER_SIZE = { width: 440, height: 420 };

function storageArea(area) {
  return {
    get: async (key) => (await area.get(key))[key],
    set: (key, value) => area.set({ [key]: value }),
  };
}

const choosers = new ChooserWindows({
  openWindow: async (token) => (await extension.windows.create({
    url: `${CHOOSER_URL}#${token}`, type: "popup", focused: true, ...CHOOSER_SIZE,
  })).id,
  closeWindow: (windowId) => extension.windows.remove(windowId),
});

const service = new WebHidService({
  openHostPort: () => extension.runtime.connectNative(HOST_NAME),
  lastError: () => extension.runtime.lastError && extension.runtime.lastError.message,
  choose: (request) => choosers.show(request),
  persistent: storageArea(extension.storage.local),
  reportLengthsExact: extension.runtime.getPlatformInfo().then((info) => info.os !== "win", () => true),
});

extension.runtime.onConnect.addListener((port) => {
  if (port.name === "webhid") servePage(port);
  else if (port.name === "chooser") serveChooser(port);
  else if (port.name === "grants") serveGrantsPage(port);
  else port.disconnect();
});

// --- pages ------------------------------------------------------------------

// Requests that change which page holds a device run one after another for
// each page, in the order the page made them.
const ORDERED_OPS = new Set(["open", "close", "forget"]);

function servePage(port) {
  const origin = pageOrigin(port.sender, EXTENSION_ORIGIN);
  if (!origin) {
    port.disconnect();
    return;
  }
  // Replies and events alike: what comes together goes as one message.
  const outbox = new Outbox((message) => {
    try {
      port.postMessage(message);
    } catch {
      // the page is gone; its disconnect is on its way
    }
  });
  const client = { origin, tabId: port.sender.tab.id, post: (message) => outbox.post(message) };
  service.attach(client);
  let ordered = Promise.resolve();
  port.onMessage.addListener((message) => {
    if (!message || typeof message !== "object") return;
    if (message.hello) {
      service.pageArrived(client);
      return;
    }
    const run = () => service.handle(client, message.op, message.args || {}).then(
      (value) => client.post({ id: message.id, ok: true, value }),
      (error) => client.post({ id: message.id, ok: false, error: { name: error.name, message: error.message } }));
    if (ORDERED_OPS.has(message.op)) ordered = ordered.then(run);
    else run();
  });
  port.onDisconnect.addListener(() => service.detach(client));
}

// --- the chooser ------------------------------------------------------------

extension.windows.onRemoved.addListener((windowId) => choosers.windowRemoved(windowId));

function serveChooser(port) {
  if (!isExtensionPage(port.sender, CHOOSER_URL) || !choosers.connected(port.sender.url.split("#")[1], port)) {
    port.disconnect();
  }
}

// --- the grants page --------------------------------------------------------

function serveGrantsPage(port) {
  if (!isExtensionPage(port.sender, GRANTS_URL)) {
    port.disconnect();
    return;
  }
  const show = async () => {
    await service.grants.load();
    const notice = await service.status().catch(() => null);
    port.postMessage({ grants: service.grants.list(), notice });
  };
  port.onMessage.addListener(async (message) => {
    if (message && message.inputCounts) {
      port.postMessage({ inputCounts: await service.inputReportCounts() });
      return;
    }
    if (message && message.revoke && typeof message.revoke.origin === "string") {
      await service.revoke(message.revoke.origin, message.revoke.device || {});
    }
    await show();
  });
  show();
}
