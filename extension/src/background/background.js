// The extension's background: the WebHID service wired to the browser. Pages
// reach it through the relay (runtime port "webhid"), the chooser window and
// the grants page through ports of their own; the device host through one
// native-messaging port shared by every tab.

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

const choosers = new Map(); // token -> {request, resolve, windowId}

const service = new WebHidService({
  openHostPort: () => extension.runtime.connectNative(HOST_NAME),
  lastError: () => extension.runtime.lastError && extension.runtime.lastError.message,
  choose: openChooser,
  persistent: storageArea(extension.storage.local),
  session: extension.storage.session ? storageArea(extension.storage.session) : null,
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
  const client = {
    origin,
    tabId: port.sender.tab.id,
    post: (message) => {
      try {
        port.postMessage(message);
      } catch {
        // the page is gone; its disconnect is on its way
      }
    },
  };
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

// Opens the chooser window for one requestDevice; resolves with the chosen
// device's id, or null when the user cancels or closes the window.
function openChooser(request) {
  return new Promise((resolve) => {
    const token = crypto.randomUUID();
    const entry = { request, resolve, windowId: null, closed: false };
    choosers.set(token, entry);
    request.dispose = () => closeChooser(token);
    extension.windows.create({ url: `${CHOOSER_URL}#${token}`, type: "popup", focused: true, ...CHOOSER_SIZE })
      .then((window) => {
        entry.windowId = window.id;
        if (entry.closed) extension.windows.remove(window.id).catch(() => {});
      }, () => finishChooser(token, null));
  });
}

function finishChooser(token, choice) {
  const entry = choosers.get(token);
  if (!entry) return;
  choosers.delete(token);
  entry.resolve(choice);
  closeChooser(token, entry);
}

function closeChooser(token, entry = choosers.get(token)) {
  if (!entry) return;
  choosers.delete(token);
  entry.resolve(null);
  entry.closed = true;
  if (entry.windowId !== null) extension.windows.remove(entry.windowId).catch(() => {});
}

extension.windows.onRemoved.addListener((windowId) => {
  for (const [token, entry] of choosers) {
    if (entry.windowId === windowId) finishChooser(token, null);
  }
});

function serveChooser(port) {
  if (!isExtensionPage(port.sender, CHOOSER_URL)) {
    port.disconnect();
    return;
  }
  const token = port.sender.url.split("#")[1];
  const entry = choosers.get(token);
  if (!entry) {
    port.disconnect();
    return;
  }
  const { request } = entry;
  const show = async () => {
    const devices = request.candidates();
    const notice = await request.notice().catch(() => null);
    try {
      port.postMessage({ origin: request.origin, devices, notice });
    } catch {
      // the chooser has closed meanwhile
    }
  };
  request.onChange = show;
  show();
  port.onMessage.addListener((message) => {
    if (message && typeof message.choose === "string") finishChooser(token, message.choose);
    else if (message && message.cancel) finishChooser(token, null);
  });
  port.onDisconnect.addListener(() => finishChooser(token, null));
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
    if (message && message.revoke && typeof message.revoke.origin === "string") {
      await service.revoke(message.revoke.origin, message.revoke.device || {});
    }
    await show();
  });
  show();
}
