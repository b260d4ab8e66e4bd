import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { HostConnection, HostGoneError, NoReplyError } from "../../extension/src/lib/host_connection.js";
import { FakeHost } from "./fake_host_port.mjs";

function connection(host, events = []) {
  const lost = [];
  const link = new HostConnection(() => host.openPort(), {
    onEvent: (...event) => events.push(event),
    onLost: (reason) => lost.push(reason),
  });
  return { link, lost };
}

describe("the host connection", () => {
  it("connects on the first call and matches each reply to its request", async () => {
    const host = new FakeHost({ devices: [{ path: "/dev/hidraw0" }] });
    const { link } = connection(host);
    assert.equal(host.ports.length, 0);
    const [version, listing, opened] = await Promise.all([
      link.call("version"), link.call("hid_list", 0, 0), link.call("hid_open_raw", "/dev/hidraw0"),
    ]);
    assert.equal(version, "2.1.2.1");
    assert.equal(listing[0].path, "/dev/hidraw0");
    assert.equal(opened, true);
    assert.equal(host.ports.length, 1, "one connection serves every call");
  });

  it("passes events on, also between a request and its reply", async () => {
    const host = new FakeHost({ devices: [{ path: "/dev/hidraw0" }] });
    const events = [];
    const { link } = connection(host, events);
    await link.call("hid_open_raw", "/dev/hidraw0");
    await link.call("hid_recv_start", "/dev/hidraw0");
    const reply = link.call("version");
    host.input("/dev/hidraw0", [1, 2]);
    await reply;
    await new Promise(setImmediate);
    assert.deepEqual(events, [["hidRecv", "/dev/hidraw0", "AQI="]]);
  });

  it("fails a request the host never answers as soon as a later reply shows it", async () => {
    const host = new FakeHost({ missing: ["hid_collections"] });
    const { link } = connection(host);
    const unanswered = link.call("hid_collections", "/dev/hidraw0");
    const answered = link.call("version");
    await assert.rejects(unanswered, NoReplyError);
    assert.equal(await answered, "2.1.2.1");
  });

  it("fails every waiting request when the host goes away, and reconnects on the next call", async () => {
    const host = new FakeHost({ missing: ["hid_collections"] });
    const { link, lost } = connection(host);
    const waiting = [link.call("hid_collections", "a"), link.call("hid_collections", "b")];
    host.crash("Error when communicating with the native messaging host.");
    for (const call of waiting) {
      await assert.rejects(call, (error) => error instanceof HostGoneError &&
        /communicating with the native messaging host/.test(error.message));
    }
    assert.deepEqual(lost, ["Error when communicating with the native messaging host."]);
    assert.equal(link.connected, false);
    assert.equal(await link.call("version"), "2.1.2.1");
    assert.equal(host.ports.length, 2);
  });

  it("ignores what a port it has left behind still delivers", async () => {
    const host = new FakeHost();
    const events = [];
    const { link, lost } = connection(host, events);
    await link.call("version");
    const old = host.port;
    link.disconnect();
    assert.deepEqual(lost, ["disconnected by the extension"]);
    old.closed = false; // as if a frame were still on its way
    old.send(["hidRemoved", "/dev/hidraw0", null]);
    old.drop("late");
    await new Promise(setImmediate);
    assert.deepEqual(events, []);
    assert.equal(lost.length, 1);
  });
});
