// The chooser windows: one per tab at a time, never more. A request from a
// tab that has a chooser open (from the page or any of its frames) takes
// over that window: the request it showed ends with no device, and the
// window shows the new one, without a new window. A window is closed only
// when the request it shows ends; a new one for the same tab opens only once
// the last one is gone.
//
// A request is the WebHidService's: {client: {tabId}, origin, candidates(),
// onChange, dispose}. The chooser page speaks over a runtime port:
//   background -> chooser: {origin, devices: [{id, productName, vendorId, productId}], generation}
//                          {notice, generation}   what is missing (see webhid_service.js), or null
//   chooser -> background: {choose: id, generation} | {cancel: true}
// `generation` counts the requests a window has shown: a choice made for
// one it no longer shows is dropped.

export class ChooserWindows {
  // openWindow(token): opens the chooser page for `token`, resolves with the
  // window's id; closeWindow(id): resolves when it is closed.
  constructor({ openWindow, closeWindow, newToken = () => crypto.randomUUID() }) {
    this.openWindow = openWindow;
    this.closeWindow = closeWindow;
    this.newToken = newToken;
    this.byTab = new Map();   // tab -> chooser
    this.byToken = new Map(); // token -> chooser
    this.closing = new Map(); // tab -> promise of its last window's removal
  }

  // Shows `request` in its tab's chooser; resolves with the chosen device's
  // id, or null (cancelled, closed, or replaced by a newer request).
  show(request) {
    const tab = request.client.tabId ?? request.client;
    const chooser = this.byTab.get(tab) || this.open(tab);
    chooser.finish(null);
    return new Promise((resolve) => {
      chooser.request = request;
      chooser.generation++;
      chooser.finish = (choice) => {
        chooser.finish = () => {};
        resolve(choice);
      };
      request.onChange = () => this.post(chooser);
      request.dispose = () => {
        if (chooser.request === request) this.close(chooser);
      };
      this.post(chooser);
    });
  }

  open(tab) {
    const token = this.newToken();
    const chooser = { tab, token, request: null, generation: 0, finish: () => {}, port: null, closed: false };
    const previous = this.closing.get(tab) || Promise.resolve();
    chooser.windowId = previous.then(() => this.openWindow(token)).then((id) => {
      if (chooser.closed) this.closeWindow(id).catch(() => {});
      return id;
    }, () => {
      this.close(chooser);
      return null;
    });
    this.byTab.set(tab, chooser);
    this.byToken.set(token, chooser);
    return chooser;
  }

  close(chooser) {
    if (chooser.closed) return;
    chooser.closed = true;
    this.byTab.delete(chooser.tab);
    this.byToken.delete(chooser.token);
    chooser.finish(null);
    if (chooser.port) chooser.port.disconnect();
    const removed = chooser.windowId.then((id) => (id === null ? undefined : this.closeWindow(id))).catch(() => {});
    this.closing.set(chooser.tab, removed);
    removed.then(() => {
      if (this.closing.get(chooser.tab) === removed) this.closing.delete(chooser.tab);
    });
  }

  post(chooser) {
    if (!chooser.port || !chooser.request) return;
    const { port, generation, request } = chooser;
    port.postMessage({ origin: request.origin, devices: request.candidates(), generation });
    this.postNotice(chooser, port, generation, request);
  }

  // The notice takes a host request to find out, so it follows the list in
  // a message of its own; notices go out in the order they were asked for.
  postNotice(chooser, port, generation, request) {
    if (!request.notice) return;
    const notice = request.notice().catch(() => null);
    chooser.notices = (chooser.notices || Promise.resolve()).then(() => notice).then((found) => {
      if (chooser.port !== port) return;
      try {
        port.postMessage({ notice: found, generation });
      } catch {
        // the chooser has closed meanwhile
      }
    });
  }

  // The chooser page of `token` connected on `port`. False when no chooser
  // has that token (the caller then disconnects the port).
  connected(token, port) {
    const chooser = this.byToken.get(token);
    if (!chooser || chooser.port) return false;
    chooser.port = port;
    port.onMessage.addListener((message) => {
      if (!message || typeof message !== "object") return;
      if (typeof message.choose === "string" && message.generation === chooser.generation) {
        chooser.finish(message.choose);
      } else if (message.cancel) {
        chooser.finish(null);
      }
    });
    port.onDisconnect.addListener(() => {
      chooser.port = null;
      chooser.finish(null);
      this.close(chooser);
    });
    this.post(chooser);
    return true;
  }

  // A window closed (the user closed it, or we did).
  async windowRemoved(windowId) {
    for (const chooser of [...this.byTab.values()]) {
      if ((await chooser.windowId) === windowId) this.close(chooser);
    }
  }
}
