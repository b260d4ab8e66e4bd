import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { ChooserWindows } from "../../extension/src/lib/chooser_windows.js";

const tick = () => new Promise((resolve) => setImmediate(resolve));

// The browser's windows as the chooser uses them: each opens and closes a
// moment after it is asked to, and the test watches how many are open.
class Windows {
  constructor() {
    this.open = new Map(); // id -> token
    this.opened = 0;
    this.most = 0;
    this.nextId = 1;
  }

  openWindow = async (token) => {
    await tick();
    const id = this.nextId++;
    this.open.set(id, token);
    this.opened++;
    this.most = Math.max(this.most, this.open.size);
    return id;
  };

  closeWindow = async (id) => {
    await tick();
    this.open.delete(id);
  };
}

// The chooser page's port, seen from the background.
function chooserPort() {
  const listeners = { message: [], disconnect: [] };
  return {
    shown: [],
    postMessage(message) { this.shown.push(message); },
    onMessage: { addListener: (listener) => listeners.message.push(listener) },
    onDisconnect: { addListener: (listener) => listeners.disconnect.push(listener) },
    disconnect() { this.disconnected = true; },
    send(message) { listeners.message.forEach((listener) => listener(message)); },
    hangUp() { listeners.disconnect.forEach((listener) => listener()); },
  };
}

const request = (tabId, name = "r") => ({
  client: { tabId }, origin: "https://pad.example", onChange: null, dispose: null,
  candidates: () => [{ id: `${name}-device`, productName: name, vendorId: 1, productId: 2 }],
});

// What the service does with a request: shows it, then disposes of it when
// the choice is in.
function ask(choosers, each) {
  return choosers.show(each).then((choice) => {
    each.dispose();
    return choice;
  });
}

function setup() {
  const windows = new Windows();
  let tokens = 0;
  const choosers = new ChooserWindows({ openWindow: windows.openWindow, closeWindow: windows.closeWindow,
                                        newToken: () => `t${++tokens}` });
  return { windows, choosers };
}

describe("chooser windows", () => {
  it("show one tab's many requests, from the page and its frames, in one window", async () => {
    const { windows, choosers } = setup();
    const requests = Array.from({ length: 34 }, (_, n) => request(7, `r${n}`));
    const answers = requests.map((each) => ask(choosers, each));
    await tick();
    const port = chooserPort();
    assert.equal(choosers.connected("t1", port), true);
    for (let i = 0; i < 5; i++) await tick();
    assert.deepEqual([windows.opened, windows.open.size], [1, 1]);
    // Every request but the last ended with no device; the window shows the last.
    assert.deepEqual(await Promise.all(answers.slice(0, -1)), Array(33).fill(null));
    assert.equal(port.shown.at(-1).devices[0].productName, "r33");
    port.send({ choose: "r33-device", generation: port.shown.at(-1).generation });
    assert.equal(await answers.at(-1), "r33-device");
    for (let i = 0; i < 3; i++) await tick();
    assert.equal(windows.open.size, 0);
  });

  it("drop a choice made for a request the window no longer shows", async () => {
    const { choosers } = setup();
    const first = request(1, "first");
    ask(choosers, first);
    const port = chooserPort();
    await tick();
    choosers.connected("t1", port);
    const shownFirst = port.shown.at(-1).generation;
    const second = ask(choosers, request(1, "second"));
    port.send({ choose: "first-device", generation: shownFirst });
    port.send({ choose: "second-device", generation: port.shown.at(-1).generation });
    assert.equal(await second, "second-device");
  });

  it("give each tab its own window", async () => {
    const { windows, choosers } = setup();
    ask(choosers, request(1));
    ask(choosers, request(2));
    for (let i = 0; i < 3; i++) await tick();
    assert.equal(windows.open.size, 2);
  });

  it("open a tab's next window only once its last one is gone", async () => {
    const { windows, choosers } = setup();
    const first = request(1);
    const answered = ask(choosers, first);
    await tick();
    const port = chooserPort();
    choosers.connected("t1", port);
    port.send({ cancel: true });
    assert.equal(await answered, null);
    ask(choosers, request(1)); // while the first window is still closing
    for (let i = 0; i < 6; i++) await tick();
    assert.deepEqual([windows.opened, windows.most, windows.open.size], [2, 1, 1]);
  });

  it("end the request when the user closes the window or the page hangs up", async () => {
    const { windows, choosers } = setup();
    const closed = ask(choosers, request(1));
    await tick();
    await tick();
    const [windowId] = windows.open.keys();
    windows.open.delete(windowId);
    await choosers.windowRemoved(windowId);
    assert.equal(await closed, null);
    const hungUp = ask(choosers, request(1));
    for (let i = 0; i < 4; i++) await tick();
    const port = chooserPort();
    choosers.connected("t2", port);
    port.hangUp();
    assert.equal(await hungUp, null);
    assert.equal(choosers.connected("t2", chooserPort()), false, "a token serves one page, once");
  });
});
