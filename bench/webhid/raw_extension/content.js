// The bare extension's content script in the benchmark's page: what any
// extension pays to carry messages between a page and its background.
// - The page posts {korvaneBenchPing: n} to its window; the answer comes
//   back from the background as {korvaneBenchPong: n}.
// - The page posts {korvaneBenchSend: n}: the background sends output report
//   n to the Twin Pad, and the page gets {korvaneBenchSent: n} at its reply
//   and then the answering input report.
// - Input reports the background passes on ({report: base64}) reach the page
//   as {korvaneBenchReport: ArrayBuffer}, decoded here, one message each, as
//   the WebHID extension's relay passes them to its page world.
"use strict";

const port = browser.runtime.connect({ name: "ping" });
port.onMessage.addListener((message) => {
  if ("pong" in message) {
    window.postMessage({ korvaneBenchPong: message.pong }, "*");
    return;
  }
  if ("sent" in message) {
    window.postMessage({ korvaneBenchSent: message.sent }, "*");
    return;
  }
  const binary = atob(message.report);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  window.postMessage({ korvaneBenchReport: bytes.buffer }, "*", [bytes.buffer]);
});
window.addEventListener("message", (event) => {
  if (event.source !== window || !event.data) return;
  if ("korvaneBenchPing" in event.data) port.postMessage(event.data.korvaneBenchPing);
  if ("korvaneBenchSend" in event.data) port.postMessage({ send: event.data.korvaneBenchSend });
});
