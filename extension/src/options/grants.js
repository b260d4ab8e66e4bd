// The grants page: every site's devices, each with a button that revokes it,
// and above them what is missing when something is (the host, the rights to
// open a device).

import { noticeText } from "../lib/notices.js";

const extension = globalThis.browser ?? globalThis.chrome;
const sites = document.getElementById("sites");
const hex = (value) => value.toString(16).padStart(4, "0");
const port = extension.runtime.connect({ name: "grants" });

function deviceLine(origin, device) {
  const item = document.createElement("li");
  item.append(device.productName || "Unknown device");
  const note = document.createElement("span");
  note.className = "note";
  note.textContent = `${hex(device.vendorId)}:${hex(device.productId)}` +
    (device.persistent ? `, serial number ${device.serialNumber}` : ", until it is unplugged");
  const revoke = document.createElement("button");
  revoke.type = "button";
  revoke.textContent = "Revoke";
  revoke.addEventListener("click", () => port.postMessage({ revoke: { origin, device } }));
  item.append(note, revoke);
  return item;
}

port.onMessage.addListener(({ grants, notice }) => {
  const text = noticeText(notice, extension.runtime.getManifest().version);
  const shown = document.getElementById("notice");
  shown.textContent = text;
  shown.hidden = text === "";
  document.getElementById("none").hidden = grants.length > 0;
  sites.replaceChildren(...grants.map(({ origin, devices }) => {
    const section = document.createElement("section");
    const heading = document.createElement("h2");
    heading.textContent = origin;
    const items = document.createElement("ul");
    items.append(...devices.map((device) => deviceLine(origin, device)));
    section.append(heading, items);
    return section;
  }));
});
