// The end-to-end scenarios. Each takes the run's context and returns a short
// detail text, or throws with what went wrong. The harness chooses which run
// (config.json "scenarios") and does what only it can do (ctx.harness): write
// to and read from the far end of the test serial port, watch host processes.
"use strict";

const HOST_VERSION = "2.1.2.1";

function check(condition, what) {
  if (!condition) throw new Error(what);
}

function checkEqual(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  check(a === e, `${what}: got ${a}, expected ${e}`);
}

function bytesToBase64(bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

function base64ToBytes(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Every byte value, then a longer stretch of varied bytes.
function testPattern(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    if (i < 256) { bytes[i] = i; continue; }
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// Collects the "serialRecv" bytes of one port and every other event.
class SerialEventLog {
  constructor(client, portName) {
    this.portName = portName;
    this.chunks = [];
    this.received = 0;
    this.lastAt = 0;
    this.others = [];
    client.onEvent((event) => this.add(event));
  }

  add(event) {
    if (Array.isArray(event) && event[0] === "serialRecv" && event[1] === this.portName) {
      const bytes = base64ToBytes(event[2]);
      this.chunks.push(bytes);
      this.received += bytes.length;
      this.lastAt = performance.now();
    } else {
      this.others.push(event);
    }
  }

  bytes() {
    const all = new Uint8Array(this.received);
    let at = 0;
    for (const chunk of this.chunks) { all.set(chunk, at); at += chunk.length; }
    return all;
  }

  async waitFor(count, timeoutMs) {
    const deadline = performance.now() + timeoutMs;
    while (this.received < count && performance.now() < deadline) await sleep(5);
    return this.received >= count;
  }
}

// stopBits and ctsFlowControl are positions (one, one and a half, two; none,
// software, hardware), so 2 is two stop bits and false no flow control. A
// pseudo-terminal keeps the rate and stop bits it is given but always has 8
// data bits and no parity, so those two cannot be checked on it.
const SERIAL_OPTIONS = { bitRate: 115200, dataBits: 8, parityBit: 0, stopBits: 2, ctsFlowControl: false };

async function openTestPort(client, name) {
  checkEqual(await client.call("serial_open_raw", name, SERIAL_OPTIONS), true, "serial_open_raw");
  checkEqual(await client.call("serial_is_open", name), true, "serial_is_open after opening");
}

// Disconnects with the host running and asks the harness how long the host
// process took to end. `prepare` leaves something open in the host first.
async function disconnectAndWatchExit(ctx, prepare) {
  const client = ctx.newClient();
  checkEqual(await client.call("version"), HOST_VERSION, "version");
  await prepare(client);
  const watch = await ctx.harness("host-pids", {});
  check(watch.pids.length >= 1, "the harness sees no host process while the port is connected");
  client.disconnect();
  const exit = await ctx.harness("await-host-exit", { pids: watch.pids });
  check(exit.ok, exit.detail);
  return exit.detail;
}

const SCENARIOS = {
  async version(ctx) {
    const client = ctx.newClient();
    checkEqual(await client.request(["version"], 3000, "7"), ["@", "7", HOST_VERSION], "reply to version");
    checkEqual(await client.request(["version", 5], 3000, "8"), ["@", "8", HOST_VERSION],
               "reply to version with an extra argument");
    client.disconnect();
    return `reply ["@","7","${HOST_VERSION}"]`;
  },

  async reset(ctx) {
    const client = ctx.newClient();
    checkEqual(await client.request(["reset"], 3000, "2"), ["@", "2", null], "reply to reset");
    checkEqual(await client.call("version"), HOST_VERSION, "version after reset");
    client.disconnect();
    return "reply [\"@\",\"2\",null]";
  },

  // Requests of the wrong shape get no reply, and the host goes on serving.
  async malformed(ctx) {
    const client = ctx.newClient();
    const malformed = [
      ["m1", "version"],             // call is not an array
      ["m2", ["version"], 3],        // three elements
      ["m3", ["VERSION"]],           // command names are case-sensitive
      ["m4", ["no_such_command"]],
      { id: "m5" },                  // not an array
      "m6",
    ];
    for (const message of malformed) client.post(message);
    // Replies come in request order, so any reply to m1..m6 would come first.
    checkEqual(await client.request(["version"], 3000, "after"), ["@", "after", HOST_VERSION],
               "reply to the request after the malformed ones");
    await sleep(100);
    checkEqual(client.replyIds, ["after"], "ids of all replies");
    check(!client.disconnected, `host disconnected: ${client.disconnected}`);
    client.disconnect();
    return `${malformed.length} malformed requests unanswered, the next one answered`;
  },

  async hid_list(ctx) {
    const client = ctx.newClient();
    const list = await client.call("hid_list");
    client.disconnect();
    check(Array.isArray(list), `hid_list answered ${JSON.stringify(list)}, not an array`);
    checkEqual(list.length, ctx.config.hidrawCount, "number of HID interfaces (hidraw nodes here)");
    return `${list.length} HID interfaces`;
  },

  // This machine has no HID device, so the commands for pushed input reports
  // and the feature report number are tried on a path that was never opened:
  // every HID command answers null there, and no event comes.
  async hid_recv(ctx) {
    const client = ctx.newClient();
    const events = [];
    client.onEvent((event) => events.push(event));
    const path = "/dev/hidraw-korvane-e2e-none";
    checkEqual(await client.call("hid_open_raw", path), false, "hid_open_raw of a path without a device");
    checkEqual(await client.call("hid_recv_start", path), null, "hid_recv_start");
    checkEqual(await client.call("hid_recv_stop", path), null, "hid_recv_stop");
    checkEqual(await client.call("get_feature_report_raw", path, 65, 3), null,
               "get_feature_report_raw with a report number");
    checkEqual(await client.call("read_raw", path, 64, 0), null, "read_raw");
    await sleep(100);
    checkEqual(events, [], "events");
    check(!client.disconnected, `host disconnected: ${client.disconnected}`);
    client.disconnect();
    return "hid_recv_start, hid_recv_stop and get_feature_report_raw with a number answer null";
  },

  // This machine has no device to plug in, so watching is started and
  // stopped and checked for its answers and for silence: nothing arrives
  // while the page lists devices, and nothing after the stop.
  async device_watch(ctx) {
    const client = ctx.newClient();
    const events = [];
    client.onEvent((event) => events.push(event));
    checkEqual(await client.call("device_watch_stop"), true, "device_watch_stop before any start");
    checkEqual(await client.call("device_watch_start"), true, "device_watch_start");
    checkEqual(await client.call("device_watch_start"), true, "a second device_watch_start");
    const list = await client.call("hid_list");
    checkEqual(list.length, ctx.config.hidrawCount, "hid_list while watching");
    await sleep(200);
    checkEqual(await client.call("device_watch_stop"), true, "device_watch_stop");
    checkEqual(await client.call("device_watch_stop"), true, "a second device_watch_stop");
    await sleep(100);
    checkEqual(events, [], "events");
    check(!client.disconnected, `host disconnected: ${client.disconnected}`);
    client.disconnect();
    return "device_watch_start, a second start, device_watch_stop and a second stop answer true; no event";
  },

  // The browser kills a host about 2 s after the disconnect: a host that
  // watches devices must be gone well before.
  async disconnect_watching(ctx) {
    return disconnectAndWatchExit(ctx, async (client) => {
      checkEqual(await client.call("device_watch_start"), true, "device_watch_start");
    });
  },

  async serial_list(ctx) {
    const client = ctx.newClient();
    const list = await client.call("serial_list");
    client.disconnect();
    check(Array.isArray(list) && list.every((name) => typeof name === "string"),
          `serial_list answered ${JSON.stringify(list)}, not an array of names`);
    checkEqual(list, ctx.config.serialPortsPresent, "ports listed");
    return `[${list.join(", ")}]`;
  },

  // A pseudo-terminal stands in for the serial device; the harness holds its
  // far end and checks the line settings the host put on it.
  async serial_pty(ctx) {
    const name = ctx.config.serialPort;
    const client = ctx.newClient();
    const log = new SerialEventLog(client, name);
    await openTestPort(client, name);
    checkEqual(await client.call("serial_open_raw", name, SERIAL_OPTIONS), null, "second serial_open_raw");
    const settings = await ctx.harness("pty-settings", {});
    checkEqual(settings, { speed: 115200, dataBits: 8, parity: "none", stopBits: 2, rtsCts: false, xonXoff: false, raw: true },
               "line settings of the port");

    checkEqual(await client.call("serial_recv_start", name), null, "serial_recv_start");
    const started = performance.now();
    const written = base64ToBytes((await ctx.harness("pty-write", { length: 6000, seed: 7, pieces: 5 })).data);
    const complete = await log.waitFor(written.length, 2000);
    const received = log.bytes();
    check(complete, `${received.length} of ${written.length} bytes arrived as serialRecv within 2 s`);
    check(firstDifference(received, written) < 0,
          `received bytes differ from those written at offset ${firstDifference(received, written)}`);
    const latency = Math.round(log.lastAt - started);

    const sent = testPattern(3000, 11).reverse();
    checkEqual(await client.call("serial_send_raw", name, bytesToBase64(sent)), null, "serial_send_raw");
    const far = base64ToBytes((await ctx.harness("pty-read", { length: sent.length, timeoutMs: 2000 })).data);
    check(firstDifference(far, sent) < 0,
          `the far end got ${far.length} of ${sent.length} bytes, first difference at ${firstDifference(far, sent)}`);

    checkEqual(await client.call("serial_close", name), null, "serial_close");
    checkEqual(await client.call("serial_is_open", name), false, "serial_is_open after serial_close");
    checkEqual(log.others, [], "events other than serialRecv");
    client.disconnect();
    return `${written.length} bytes in ${log.chunks.length} serialRecv events, all in ${latency} ms; ` +
           `${sent.length} bytes sent`;
  },

  // The control signals and the port details, as a page that resets a board
  // would use them. A pseudo-terminal has no modem lines: setting DTR or RTS
  // answers false and reading the lines null; it takes a break (true).
  async serial_signals(ctx) {
    const name = ctx.config.serialPort;
    const client = ctx.newClient();
    const details = await client.call("serial_list_details");
    check(Array.isArray(details), `serial_list_details answered ${JSON.stringify(details)}, not an array`);
    const keys = { path: "string", vendor_id: "number", product_id: "number", serial_number: "string",
                   manufacturer: "string", product: "string", interface_number: "number", driver: "string" };
    for (const port of details) {
      checkEqual(Object.keys(port).sort(), Object.keys(keys).sort(), "keys of a port's details");
      for (const [key, type] of Object.entries(keys)) {
        check(typeof port[key] === type, `${key} of ${port.path} is ${JSON.stringify(port[key])}, not a ${type}`);
      }
      check(Number.isInteger(port.vendor_id) && Number.isInteger(port.interface_number), "integer numbers");
    }
    checkEqual(details.map((port) => port.path), ctx.config.serialPortsPresent, "paths of the details");

    const log = new SerialEventLog(client, name);
    await openTestPort(client, name);
    const answers = {
      reset: await client.call("serial_set_signals", name, { dataTerminalReady: false, requestToSend: true }),
      run: await client.call("serial_set_signals", name, { dataTerminalReady: true, requestToSend: false }),
      break: await client.call("serial_set_signals", name, { break: true }),
      notBoolean: await client.call("serial_set_signals", name, { break: 1 }),
      lines: await client.call("serial_get_signals", name),
      unknownSet: await client.call("serial_set_signals", `${name}x`, { break: false }),
      unknownGet: await client.call("serial_get_signals", `${name}x`),
    };
    checkEqual(answers, { reset: false, run: false, break: true, notBoolean: false, lines: null,
                          unknownSet: null, unknownGet: null }, "answers");

    const sent = testPattern(500, 3);
    checkEqual(await client.call("serial_send_raw", name, bytesToBase64(sent)), null, "serial_send_raw");
    const far = base64ToBytes((await ctx.harness("pty-read", { length: sent.length, timeoutMs: 2000 })).data);
    check(firstDifference(far, sent) < 0, `the far end got ${far.length} of ${sent.length} bytes after the signals`);
    checkEqual(await client.call("serial_close", name), null, "serial_close");
    checkEqual(log.others, [], "events");
    client.disconnect();
    return `${details.length} ports in detail; signals on a pseudo-terminal: ${JSON.stringify(answers)}`;
  },

  // The far end of a port goes away (as a USB adapter unplugged would): one
  // "serialError" reaches the page, and the port reads as no longer open.
  async serial_hang_up(ctx) {
    const name = ctx.config.spareSerialPort;
    const client = ctx.newClient();
    const log = new SerialEventLog(client, name);
    await openTestPort(client, name);
    checkEqual(await client.call("serial_recv_start", name), null, "serial_recv_start");
    await ctx.harness("hang-up-spare", {});
    const deadline = performance.now() + 2000;
    while (log.others.length === 0 && performance.now() < deadline) await sleep(5);
    await sleep(100);  // a second event, were there one, would come now
    check(log.others.length === 1, `expected one serialError, got ${JSON.stringify(log.others)}`);
    const [event, port, text] = log.others[0];
    check(event === "serialError" && port === name && typeof text === "string" && text !== "",
          `expected ["serialError", "${name}", reason], got ${JSON.stringify(log.others[0])}`);
    checkEqual(await client.call("serial_is_open", name), false, "serial_is_open after the failure");
    checkEqual(await client.call("serial_close", name), null, "serial_close of the failed port");
    client.disconnect();
    return `serialError "${text}"`;
  },

  // The browser kills a host that is still running about 2 s after the
  // disconnect: the host must be gone well before.
  async disconnect(ctx) {
    return disconnectAndWatchExit(ctx, async () => {});
  },

  // Bytes keep arriving on the port while the host shuts down.
  async disconnect_open_port(ctx) {
    const name = ctx.config.serialPort;
    return disconnectAndWatchExit(ctx, async (client) => {
      await openTestPort(client, name);
      checkEqual(await client.call("serial_recv_start", name), null, "serial_recv_start");
      await ctx.harness("pty-stream", {});
      await sleep(50);
    });
  },
};
