// Who is asking, from the browser's own record of a message's sender (a
// runtime.Port's `sender`), never from what the message says.

// Origins that WebHID is for: secure ones, as browsers count them (https,
// and plain http only on this machine's loopback names).
export function isTrustworthyOrigin(origin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  if (url.protocol !== "http:") return false;
  const host = url.hostname;
  return host === "localhost" || host.endsWith(".localhost") || /^127(\.\d{1,3}){3}$/.test(host) ||
    host === "[::1]";
}

function originOf(url) {
  try {
    const origin = new URL(url).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}

// The origin the browser gives the sender's document. A document with an
// opaque origin (a sandboxed frame, a page served with a CSP sandbox, a
// data: document) is "null" there, whatever its URL says: such a document
// is no site's and speaks for none. Only a browser that does not say
// (sender.origin missing) leaves the URL to tell.
function senderOrigin(sender) {
  if (sender.origin === undefined) return originOf(sender.url);
  return typeof sender.origin === "string" && sender.origin !== "null" ? sender.origin : null;
}

// The origin a page's request speaks for, or null when it must not be
// served: a document of a secure, non-opaque origin, in the top frame of its
// tab or in a frame of the top's own origin. `extensionOrigin` is this
// extension's, whose own pages are not web pages.
export function pageOrigin(sender, extensionOrigin) {
  if (!sender || !sender.tab || typeof sender.url !== "string") return null;
  const origin = senderOrigin(sender);
  if (!origin || origin === extensionOrigin || !isTrustworthyOrigin(origin)) return null;
  if (sender.frameId !== 0) {
    if (typeof sender.tab.url !== "string" || originOf(sender.tab.url) !== origin) return null;
  }
  return origin;
}

// True when `sender` is the extension page at `pageUrl` (the chooser, the
// grants page) and not a web page or a content script.
export function isExtensionPage(sender, pageUrl) {
  return Boolean(sender && typeof sender.url === "string" && sender.url.split("#")[0] === pageUrl);
}
