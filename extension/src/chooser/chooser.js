// The chooser: lists the devices the background offers for one requestDevice
// and tells it what the user picked. Two steps, so that one stray click
// grants nothing: select a device, then Connect; Connect waits a moment
// after anything changes under the user (see chooser_state.js). Above the
// list, what is missing when something is (the host, the rights to open a
// device).

import { ChooserState } from "./chooser_state.js";
import { noticeText } from "../lib/notices.js";

const extension = globalThis.browser ?? globalThis.chrome;
const list = document.getElementById("devices");
const connect = document.getElementById("connect");
const empty = document.getElementById("empty");
const state = new ChooserState();
const rows = new Map(); // device id -> its element, kept while the request is shown
let shownGeneration = null;
let enableTimer = null;

const hex = (value) => value.toString(16).padStart(4, "0");

function rowFor(device) {
  const option = document.createElement("div");
  option.setAttribute("role", "option");
  option.dataset.id = device.id;
  const name = document.createElement("span");
  const ids = document.createElement("span");
  ids.className = "ids";
  option.append(name, " ", ids);
  option.addEventListener("click", () => {
    state.select(device.id);
    render();
  });
  return option;
}

function render() {
  if (state.generation !== shownGeneration) {
    shownGeneration = state.generation;
    rows.clear();
    list.replaceChildren();
  }
  for (const { device, gone } of state.rows) {
    let option = rows.get(device.id);
    if (!option) {
      option = rowFor(device);
      rows.set(device.id, option);
      list.append(option);
    }
    option.firstChild.textContent = device.productName || "Unknown device";
    option.lastChild.textContent = `(${hex(device.vendorId)}:${hex(device.productId)})${gone ? " unplugged" : ""}`;
    option.setAttribute("aria-selected", String(device.id === state.selected));
    option.setAttribute("aria-disabled", String(gone));
  }
  document.getElementById("title").textContent = `${state.origin} wants to connect to a HID device`;
  empty.hidden = state.rows.length > 0;
  updateConnect();
}

// Connect follows the state's wait: disabled now, enabled when it runs out.
function updateConnect() {
  clearTimeout(enableTimer);
  const wait = state.connectWait();
  connect.disabled = wait > 0;
  if (wait > 0 && wait !== Infinity) enableTimer = setTimeout(updateConnect, wait);
}

const port = extension.runtime.connect({ name: "chooser" });
function showNotice(notice) {
  const text = noticeText(notice, extension.runtime.getManifest().version);
  const shown = document.getElementById("notice");
  shown.textContent = text;
  shown.hidden = text === "";
}

port.onMessage.addListener((message) => {
  if ("notice" in message) {
    if (message.generation === state.generation) showNotice(message.notice);
    return;
  }
  state.show(message);
  render();
});
port.onDisconnect.addListener(() => window.close());

window.addEventListener("focus", () => {
  state.focused();
  updateConnect();
});

connect.addEventListener("click", () => {
  if (state.connectWait() === 0) port.postMessage({ choose: state.selected, generation: state.generation });
});
document.getElementById("cancel").addEventListener("click", () => port.postMessage({ cancel: true }));
