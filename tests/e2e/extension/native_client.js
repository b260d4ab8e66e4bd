// One connection to the device host through the browser's native messaging.
// Replies (["@", id, result]) resolve the request with that id; every other
// frame is an event ([name, port, data]) and goes to the event listeners.
"use strict";

class NativeClient {
  constructor(hostName) {
    this.pending = new Map();      // id -> {resolve, reject, timer}
    this.replyIds = [];            // ids of every reply, in arrival order
    this.eventListeners = [];
    this.disconnected = null;      // why the host side went away, once it did
    this.closed = false;           // true once this side disconnected
    this.nextId = 1;
    this.port = chrome.runtime.connectNative(hostName);
    this.port.onMessage.addListener((message) => this.receive(message));
    this.port.onDisconnect.addListener((port) => this.lost(port));
  }

  receive(message) {
    if (Array.isArray(message) && message[0] === "@") {
      this.replyIds.push(message[1]);
      const waiter = this.pending.get(message[1]);
      if (!waiter) return;
      this.pending.delete(message[1]);
      clearTimeout(waiter.timer);
      waiter.resolve(message);
      return;
    }
    for (const listener of this.eventListeners) listener(message);
  }

  lost(port) {
    // Chromium reports the reason in runtime.lastError, Firefox on the port.
    const error = (chrome.runtime.lastError && chrome.runtime.lastError.message) ||
                  (port && port.error && port.error.message) || "disconnected";
    this.disconnected = error;
    for (const [id, waiter] of this.pending) {
      clearTimeout(waiter.timer);
      waiter.reject(new Error(`host disconnected before replying to ${id}: ${error}`));
    }
    this.pending.clear();
  }

  // Sends any message as it is (for malformed requests that get no reply).
  post(message) {
    this.port.postMessage(message);
  }

  // Sends [id, call] and resolves with the whole reply frame.
  request(call, timeoutMs = 3000, id = `r${this.nextId++}`) {
    if (this.disconnected) return Promise.reject(new Error(`host disconnected: ${this.disconnected}`));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no reply to ${JSON.stringify([id, call])} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.port.postMessage([id, call]);
    });
  }

  // Resolves with the result of the reply (the third element).
  async call(...call) {
    const reply = await this.request(call);
    return reply[2];
  }

  onEvent(listener) {
    this.eventListeners.push(listener);
  }

  disconnect() {
    if (this.closed || this.disconnected) return;
    this.closed = true;
    this.port.disconnect();
  }
}
