import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { isExtensionPage, pageOrigin } from "../../extension/src/lib/senders.js";

const EXTENSION = "moz-extension://8c1d4f0e-0000-4000-8000-000000000000";
const tab = (url) => ({ id: 3, url });

describe("the origin a request speaks for comes from the sender", () => {
  const cases = [
    ["a top-level https page", { tab: tab("https://pad.example/x"), frameId: 0, url: "https://pad.example/x" }, "https://pad.example"],
    ["Chromium's sender.origin wins over the URL", { tab: tab("https://a.example/"), frameId: 0, url: "https://a.example/", origin: "https://a.example" }, "https://a.example"],
    ["http on localhost with a port", { tab: tab("http://localhost:8080/"), frameId: 0, url: "http://localhost:8080/t" }, "http://localhost:8080"],
    ["http on 127.0.0.1", { tab: tab("http://127.0.0.1:9/"), frameId: 0, url: "http://127.0.0.1:9/" }, "http://127.0.0.1:9"],
    ["plain http elsewhere", { tab: tab("http://pad.example/"), frameId: 0, url: "http://pad.example/" }, null],
    ["a same-origin frame", { tab: tab("https://pad.example/"), frameId: 5, url: "https://pad.example/frame" }, "https://pad.example"],
    ["a cross-origin frame", { tab: tab("https://pad.example/"), frameId: 5, url: "https://evil.example/" }, null],
    ["a frame whose top is unknown", { tab: { id: 3 }, frameId: 5, url: "https://pad.example/" }, null],
    ["no tab: not a content script", { frameId: 0, url: "https://pad.example/" }, null],
    ["an extension page", { tab: tab(`${EXTENSION}/chooser/chooser.html`), frameId: 0, url: `${EXTENSION}/chooser/chooser.html` }, null],
    ["a file", { tab: tab("file:///tmp/x.html"), frameId: 0, url: "file:///tmp/x.html" }, null],
    ["an opaque origin", { tab: tab("https://pad.example/"), frameId: 0, url: "about:blank", origin: "null" }, null],
    // Opaque origins, whatever the URL says: the browser's origin decides.
    ["a page served with a CSP sandbox", { tab: tab("https://pad.example/u"), frameId: 0, url: "https://pad.example/u", origin: "null" }, null],
    ["a sandboxed frame of the top's URL origin", { tab: tab("https://pad.example/"), frameId: 2, url: "https://pad.example/f", origin: "null" }, null],
    ["a data: frame", { tab: tab("https://pad.example/"), frameId: 2, url: "data:text/html,x", origin: "null" }, null],
    ["an origin that is not text", { tab: tab("https://pad.example/"), frameId: 0, url: "https://pad.example/", origin: 7 }, null],
    ["an about:blank frame of the top's origin", { tab: tab("https://pad.example/"), frameId: 2, url: "about:blank", origin: "https://pad.example" }, "https://pad.example"],
  ];
  for (const [what, sender, expected] of cases) {
    it(what, () => assert.equal(pageOrigin(sender, EXTENSION), expected));
  }
});

describe("extension pages", () => {
  it("are known by their exact URL, whatever the hash", () => {
    const chooser = `${EXTENSION}/chooser/chooser.html`;
    assert.equal(isExtensionPage({ url: `${chooser}#token` }, chooser), true);
    assert.equal(isExtensionPage({ url: "https://evil.example/chooser/chooser.html" }, chooser), false);
    assert.equal(isExtensionPage({ url: `${chooser}?x#y` }, chooser), false);
  });
});
