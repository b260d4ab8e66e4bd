// The chooser: lists the devices the background offers for one requestDevice
// and tells it what the user picked. Two steps, so that one stray click
// grants nothing: select a device, then Connect. Above the list, what is
// missing when something is (the host, the rights to open a device).

import { noticeText } from "../lib/notices.js";

const extension = globalThis.browser ?? globalThis.chrome;
const list = document.getElementById("devices");
const connect = document.getElementById("connect");
const empty = document.getElementById("empty");
let selected = null;

const hex = (value) => value.toString(16).padStart(4, "0");

function render(devices) {
  if (!devices.some((device) => device.id === selected)) selected = null;
  list.replaceChildren(...devices.map((device) => {
    const option = document.createElement("div");
    option.setAttribute("role", "option");
    option.dataset.id = device.id;
    option.setAttribute("aria-selected", String(device.id === selected));
    option.append(device.productName || "Unknown device");
    const ids = document.createElement("span");
    ids.className = "ids";
    ids.textContent = `(${hex(device.vendorId)}:${hex(device.productId)})`;
    option.append(" ", ids);
    option.addEventListener("click", () => {
      selected = device.id;
      render(devices);
    });
    return option;
  }));
  empty.hidden = devices.length > 0;
  connect.disabled = selected === null;
}

const port = extension.runtime.connect({ name: "chooser" });
port.onMessage.addListener(({ origin, devices, notice }) => {
  document.getElementById("title").textContent = `${origin} wants to connect to a HID device`;
  const text = noticeText(notice, extension.runtime.getManifest().version);
  const shown = document.getElementById("notice");
  shown.textContent = text;
  shown.hidden = text === "";
  render(devices);
});
port.onDisconnect.addListener(() => window.close());

connect.addEventListener("click", () => {
  if (selected !== null) port.postMessage({ choose: selected });
});
document.getElementById("cancel").addEventListener("click", () => port.postMessage({ cancel: true }));
