// The bare extension's content script in the benchmark's page: what any
// extension pays to carry a message from a page to its background and back.
// The page posts {korvaneBenchPing: n} to its window; the answer comes back
// from the background as {korvaneBenchPong: n}.
"use strict";

const port = browser.runtime.connect({ name: "ping" });
port.onMessage.addListener((n) => window.postMessage({ korvaneBenchPong: n }, "*"));
window.addEventListener("message", (event) => {
  if (event.source === window && event.data && "korvaneBenchPing" in event.data) {
    port.postMessage(event.data.korvaneBenchPing);
  }
});
