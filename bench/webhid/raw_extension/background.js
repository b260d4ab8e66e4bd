// The baseline of the WebHID benchmark: an extension's background speaking
// to the host straight over native messaging, with nothing of the WebHID
// extension. It connects to a host of its own (the lab serves it a second
// connection, and it uses the lab's Twin Pad while the page uses the Pad) and
// does what the harness on 127.0.0.1 (port in config.json) asks, one command
// at a time: it fetches the next with GET /raw/next?after=N (N: the number
// of the last it ran) and posts the result, with the command's number, to
// /raw/result. Commands:
//   {op: "open"}                    the Twin Pad opened, receiving -> {path, version}
//   {op: "version", rounds}         round trips of "version" -> [ms]
//   {op: "report", rounds}          an output report and its answering
//                                   input report, as the page's -> [[ms to
//                                   the write's reply, ms to the answer]]
//   {op: "listen", relay}           counting input reports from now on, and
//                                   with relay, passing each on to the page
//                                   through the content script (content.js)
//                                   -> the host's hid_recv_counts (null from
//                                   a host without them)
//   {op: "heard", expect, quietMs}  once `expect` have come, or none for
//                                   quietMs: {count, first, last} (ms) and
//                                   the host's hid_recv_counts
//   {op: "quit"}
// and {op: "idle"} when the harness has nothing yet: the next is fetched.
// It also answers its content script's pings (content.js), at once, and
// sends the page's output reports (the page's round trip through any
// extension, beside the WebHID extension's sendReport).
"use strict";

const HOST = "com.korvane.bench_raw_host";
const CALL_MS = 30000;

class Host {
  constructor() {
    this.port = browser.runtime.connectNative(HOST);
    this.waiting = new Map(); // id -> {resolve, reject} of a call not yet answered
    this.next = 1;
    this.onReport = null;
    this.heard = { count: 0, first: null, last: null };
    this.ended = null;
    this.port.onDisconnect.addListener((port) => {
      this.ended = `the host connection ended (${(port.error && port.error.message) || "no error given"})`;
      for (const { reject } of this.waiting.values()) reject(new Error(this.ended));
      this.waiting.clear();
    });
    this.port.onMessage.addListener((message) => {
      if (message[0] === "@") {
        // The host answers in order: requests before this one still
        // waiting got no answer (a command the host does not know).
        for (const [id, { resolve }] of this.waiting) {
          this.waiting.delete(id);
          if (id === message[1]) {
            resolve(message[2]);
            break;
          }
          resolve(undefined);
        }
      } else if (message[0] === "hidRecv") {
        const now = performance.now();
        const heard = this.heard;
        heard.count++;
        if (heard.first === null) heard.first = now;
        heard.last = now;
        if (this.onReport) this.onReport(message[2]);
        if ((relaying || pageRound !== null) && pagePort) pagePort.postMessage({ report: message[2] });
        if (pageRound !== null && answers(pageRound, message[2])) pageRound = null;
      }
    });
  }

  // A reply that has not come by CALL_MS, or a connection that ended, fails
  // the command, saying which: the run ends with it instead of waiting on.
  call(...command) {
    if (this.ended) return Promise.reject(new Error(`${command[0]}: ${this.ended}`));
    return new Promise((resolve, reject) => {
      const id = `b${this.next++}`;
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`${command[0]}: no reply in ${CALL_MS} ms`));
      }, CALL_MS);
      const settled = (settle) => (value) => {
        clearTimeout(timer);
        settle(value);
      };
      this.waiting.set(id, { resolve: settled(resolve), reject: settled(reject) });
      this.port.postMessage([id, command]);
    });
  }

  // The host's hid_recv_counts of `path`, null from a host without them.
  async counts(path) {
    const counts = this.call("hid_recv_counts", path);
    await this.call("version");
    return (await counts) ?? null;
  }
}

let host = null;
let pad = null;
let pagePort = null; // the content script's, in the benchmark's page
let relaying = false;
let pageRound = null; // the page's round (see sendForPage) whose answer is passed on

// The Pad answers output report 2 with input report 1: 1, the data's length
// (two bytes), its first six bytes. Each round's data starts with its own
// number, so that its answer is told from any other report.
function roundData(round) {
  return btoa(String.fromCharCode(round & 0xff, round >> 8, 2, 3, 4, 5, 6, 7));
}

// A round whose answer has not come by then failed (a lost report): said at
// once, rather than waiting on it for the rest of the run.
const ANSWER_MS = 10000;

function answers(round, report) {
  const bytes = atob(report);
  return bytes.charCodeAt(3) === (round & 0xff) && bytes.charCodeAt(4) === round >> 8;
}

const COMMANDS = {
  async open() {
    host = new Host();
    const listed = await host.call("hid_list", 0x1209, 5);
    pad = listed[0].path;
    if ((await host.call("hid_open_raw", pad)) !== true) throw new Error(`cannot open ${pad}`);
    await host.call("hid_recv_start", pad);
    return { path: pad, version: await host.call("version") };
  },
  async version({ rounds }) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      await host.call("version");
      times.push(performance.now() - start);
    }
    return times;
  },
  async report({ rounds, first = 0 }) {
    const times = [];
    for (let i = first; i < first + rounds; i++) {
      const answered = new Promise((resolve, reject) => {
        host.onReport = (report) => {
          if (answers(i, report)) resolve();
        };
        setTimeout(() => reject(new Error(`round ${i}: no answering input report in ${ANSWER_MS} ms`)), ANSWER_MS);
      });
      const start = performance.now();
      await host.call("hid_send_report", pad, 2, roundData(i));
      const written = performance.now();
      await answered;
      times.push([written - start, performance.now() - start]);
    }
    host.onReport = null;
    return times;
  },
  async listen({ relay = false }) {
    relaying = relay;
    host.heard = { count: 0, first: null, last: null };
    return host.counts(pad);
  },
  async heard({ expect, quietMs }) {
    const since = performance.now();
    while (host.heard.count < expect && performance.now() - (host.heard.last ?? since) < quietMs) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return { ...host.heard, host: await host.counts(pad) };
  },
  async quit() {
    await host.call("close", pad);
    host.port.disconnect();
    return true;
  },
};

// The page's round through this extension, as the WebHID extension's
// sendReport: the output report sent, its reply and then the answering input
// report passed on to the page, and no other report.
async function sendForPage(port, round) {
  pageRound = round;
  await host.call("hid_send_report", pad, 2, roundData(round));
  port.postMessage({ sent: round });
}

browser.runtime.onConnect.addListener((port) => {
  pagePort = port;
  port.onMessage.addListener((message) => {
    if (typeof message === "number") port.postMessage({ pong: message });
    else if (message && Number.isInteger(message.send)) sendForPage(port, message.send);
  });
});

// A fetch the browser failed (the harness busy, a connection dropped) is
// tried again: the harness keeps offering a command until its result comes,
// and `done` makes sure each runs once.
async function fetchRetrying(url, options) {
  for (;;) {
    try {
      const response = await fetch(url, options);
      if (response.ok) return response;
    } catch {
      // tried again below
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function main() {
  const config = await (await fetch(browser.runtime.getURL("config.json"))).json();
  const harness = `http://127.0.0.1:${config.port}/raw`;
  let done = 0;
  for (;;) {
    const command = await (await fetchRetrying(`${harness}/next?after=${done}`)).json();
    if (command.op === "idle" || command.seq <= done) continue;
    let result;
    try {
      result = { seq: command.seq, value: await COMMANDS[command.op](command) };
    } catch (error) {
      result = { seq: command.seq, error: String(error) };
    }
    done = command.seq;
    await fetchRetrying(`${harness}/result`, { method: "POST", body: JSON.stringify(result) });
    if (command.op === "quit") return;
  }
}

main();
