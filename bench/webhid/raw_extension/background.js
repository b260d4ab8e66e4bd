// The baseline of the WebHID benchmark: from an extension's background,
// straight over native messaging, (1) the round trip of "version", (2) an
// output report to the lab's Pad and its answering input report, as
// hid_send_report and the "hidRecv" event. Reports its times (ms) to the
// harness on 127.0.0.1 (port in config.json), then disconnects.
"use strict";

const ROUNDS = 300;

async function measure() {
  const port = browser.runtime.connectNative("com.korvane.device_host");
  const waiting = new Map();
  let onReport = null;
  let next = 1;
  port.onMessage.addListener((message) => {
    if (message[0] === "@") {
      waiting.get(message[1])(message[2]);
      waiting.delete(message[1]);
    } else if (message[0] === "hidRecv" && onReport) {
      onReport(message[2]);
    }
  });
  const call = (...command) => new Promise((resolve) => {
    const id = `b${next++}`;
    waiting.set(id, resolve);
    port.postMessage([id, command]);
  });
  const result = { version: [], report: [] };
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    await call("version");
    result.version.push(performance.now() - start);
  }
  const pad = (await call("hid_list", 0x1209, 1))[0].path;
  await call("hid_open_raw", pad);
  await call("hid_recv_start", pad);
  for (let i = 0; i < ROUNDS; i++) {
    const answered = new Promise((resolve) => { onReport = resolve; });
    const start = performance.now();
    await call("hid_send_report", pad, 2, "AAECAwQFBgc=");
    await answered;
    result.report.push(performance.now() - start);
  }
  await call("close", pad);
  port.disconnect();
  return result;
}

async function main() {
  const config = await (await fetch(browser.runtime.getURL("config.json"))).json();
  const result = await measure().catch((error) => ({ error: String(error) }));
  await fetch(`http://127.0.0.1:${config.port}/baseline`, { method: "POST", body: JSON.stringify(result) });
}

main();
