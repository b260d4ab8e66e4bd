// The one connection to the device host: requests [id, [command, ...args]],
// replies ["@", id, result] matched to their request, everything else an
// event. Connects on the first call, and again on the first call after the
// host went away.
//
// The host answers in request order and gives no answer at all to a request
// it cannot use (an unknown command among them): so when a reply comes, every
// request sent before it that is still waiting will never be answered, and
// fails with a NoReply error at once rather than waiting forever.

export class HostGoneError extends Error {
  constructor(reason) {
    super(`The device host is not available (${reason}).`);
    this.name = "HostGoneError";
    this.reason = reason;
  }
}

export class NoReplyError extends Error {
  constructor(command) {
    super(`The device host does not answer '${command}'.`);
    this.name = "NoReplyError";
    this.command = command;
  }
}

export class HostConnection {
  // openPort() returns a port as runtime.connectNative does: postMessage,
  // onMessage/onDisconnect with addListener, disconnect, and after a
  // disconnect its reason in `error` (Firefox) or `lastError()` (Chromium's
  // runtime.lastError, passed in because only the caller can read it).
  constructor(openPort, { onEvent = () => {}, onLost = () => {}, lastError = () => null } = {}) {
    this.openPort = openPort;
    this.onEvent = onEvent;
    this.onLost = onLost;
    this.lastError = lastError;
    this.port = null;
    this.pending = new Map(); // id -> {command, resolve, reject}, in sending order
    this.nextId = 1;
    this.generation = 0; // counts connections, so that stale state is told apart
  }

  get connected() {
    return this.port !== null;
  }

  // Sends one request; resolves with the host's result.
  call(command, ...args) {
    if (!this.port) this.connect();
    const id = `k${this.nextId++}`;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { command, resolve, reject });
      try {
        this.port.postMessage([id, [command, ...args]]);
      } catch (error) {
        this.pending.delete(id);
        reject(new HostGoneError(String(error && error.message || error)));
      }
    });
  }

  connect() {
    const port = this.openPort();
    this.port = port;
    this.generation++;
    port.onMessage.addListener((message) => {
      if (this.port === port) this.receive(message);
    });
    port.onDisconnect.addListener((gone) => {
      if (this.port !== port) return;
      const reason = (gone && gone.error && gone.error.message) || this.lastError() || "disconnected";
      this.lost(reason);
    });
  }

  receive(message) {
    if (!Array.isArray(message)) return;
    if (message[0] !== "@") {
      this.onEvent(message[0], message[1], message[2]);
      return;
    }
    const id = message[1];
    if (!this.pending.has(id)) return;
    // Requests before this one that are still waiting got no answer.
    for (const [earlierId, waiter] of this.pending) {
      this.pending.delete(earlierId);
      if (earlierId === id) {
        waiter.resolve(message[2]);
        break;
      }
      waiter.reject(new NoReplyError(waiter.command));
    }
  }

  lost(reason) {
    this.port = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    const error = new HostGoneError(reason);
    for (const waiter of waiting) waiter.reject(error);
    this.onLost(reason);
  }

  // Ends the connection from this side; the host sees end of input and exits.
  disconnect() {
    if (!this.port) return;
    const port = this.port;
    try {
      port.disconnect();
    } finally {
      this.lost("disconnected by the extension");
    }
  }
}
