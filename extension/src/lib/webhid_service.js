// The background's WebHID service: one host connection for every page, the
// devices present, who may see which (grants, by origin) and who holds which
// open (one page at a time). Pages reach it as clients; a client is one
// document's channel, {origin, post(message)}, and its origin comes from the
// browser's own record of the sender, never from anything the page says.
//
// Requests from clients (see handle): getDevices, requestDevice, open,
// close, forget, sendReport, sendFeatureReport, receiveFeatureReport.
// Messages to clients (client.post):
//   {event: "connect" | "disconnect", device: DeviceInfo}   granted devices coming and going
//   {event: "closed", device: id, error: {name, message}}   an open device closed under the page
//   {event: "inputreport", device: id, reportId, data: base64, offset}
//                                                           data starts at byte `offset`
// DeviceInfo: {id, vendorId, productId, productName, collections}
//
// What the chooser and the grants page tell the user when something is
// missing (noticeFor, status), null when nothing is:
//   {problem: "host-missing", reason}   the host is not installed or does not start
//   {problem: "host-old"}               the host is older than this extension
//   {problem: "no-access", count}       count devices offered that this user may not open

import { isOfferable, visibleCollections } from "./blocklist.js";
import { DeviceTable } from "./device_table.js";
import { FairShare } from "./fair_share.js";
import { deviceMatches, sanitizeRequestOptions } from "./filters.js";
import { GrantStore } from "./grants.js";
import { HostConnection, HostGoneError, NoReplyError } from "./host_connection.js";
import { receiveFeatureReportRequest, sendReportRequest } from "./output_reports.js";
import { inputReportLayout } from "./reports.js";

export class PageError extends Error {
  constructor(name, message) {
    super(message);
    this.name = name;
  }
}

// Every failure a page can see, worded as Chromium words it.
export const FAILURES = {
  openFailed: ["NotAllowedError", "Failed to open the device."],
  openRequired: ["InvalidStateError", "The device must be opened first."],
  sendReport: ["NotAllowedError", "Failed to write the report."],
  sendFeatureReport: ["NotAllowedError", "Failed to write the feature report."],
  receiveFeatureReport: ["NotAllowedError", "Failed to receive the feature report."],
  unexpectedClose: ["InvalidStateError", "The device was closed unexpectedly."],
  hostGone: ["NetworkError", "The device host is not available."],
  userActivation: ["SecurityError", "Must be handling a user gesture to show a permission request."],
};

// Whether two clients are documents of one tab (a client without a tab is
// a tab of its own).
function sameTab(a, b) {
  return a === b || (a.tabId !== undefined && a.tabId === b.tabId);
}

function failure(which) {
  return new PageError(...FAILURES[which]);
}

function errorMessage(which) {
  const [name, message] = FAILURES[which];
  return { name, message };
}

// Collections for a path whose report descriptor the host cannot describe:
// its top-level usage from the listing, no reports.
function collectionsFromListing(info) {
  return [{
    usagePage: info.usage_page, usage: info.usage, type: 1,
    children: [], inputReports: [], outputReports: [], featureReports: [],
  }];
}

const GONE_DEVICES_KEPT = 256;

export class WebHidService {
  // openHostPort(): a new native-messaging port to the host; lastError():
  // the browser's reason for the last disconnect; choose(request): shows the
  // chooser, resolves with the chosen device id or null (see requestDevice);
  // persistent: grant storage (see GrantStore); reportLengthsExact: whether
  // (or a promise of whether) the host's collections give each report's
  // whole length, which they do not on Windows (see output_reports.js).
  constructor({ openHostPort, lastError, choose, persistent, reportLengthsExact = true }) {
    this.host = new HostConnection(openHostPort, {
      lastError,
      onEvent: (name, path, data) => this.hostEvent(name, path, data),
      onLost: (reason) => this.hostLost(reason),
    });
    this.share = new FairShare(this.host); // what pages send, each page its turn
    this.choose = choose;
    this.grants = new GrantStore(persistent);
    this.table = new DeviceTable();
    this.clients = new Set();
    this.choosers = new Set(); // open chooser requests, told when devices change
    this.gone = new Map();     // id -> device, for forget() on an unplugged device
    this.live = null;          // promise of a started host (watching, listed)
    this.watching = false;
    this.queue = Promise.resolve(); // device table changes, one after another
    this.missing = new Set();  // newer host commands this host does not answer
    this.answered = new Set(); // newer host commands this host has answered
    this.inputCounts = new Map(); // path -> what became of its input reports here (see countsOf)
    // Known long before a page can have a device open: opening takes the host.
    this.lengthsExact = true;
    Promise.resolve(reportLengthsExact).then((exact) => { this.lengthsExact = exact !== false; });
  }

  // --- clients ---------------------------------------------------------------

  attach(client) {
    client.owned = new Set(); // devices this client holds open
    this.clients.add(client);
  }

  // The client's document is gone (closed, reloaded, navigated): what it
  // opened is closed, its chooser goes away.
  detach(client) {
    this.clients.delete(client);
    this.share.drop(client);
    for (const request of this.choosers) {
      if (request.client === client) request.cancel();
    }
    for (const device of this.table.devices()) {
      if (device.owner === client) this.closeDevice(device).catch(() => {});
    }
  }

  // One request from a client; resolves with the result or rejects with a
  // PageError for the page.
  async handle(client, op, args = {}) {
    await this.grants.load();
    try {
      switch (op) {
        case "getDevices": return await this.getDevices(client);
        case "requestDevice": return await this.requestDevice(client, args.options);
        case "open": return await this.open(client, args.device);
        case "close": return await this.close(client, args.device);
        case "forget": return await this.forget(client, args.device);
        case "sendReport": return await this.sendReport(client, "output", args);
        case "sendFeatureReport": return await this.sendReport(client, "feature", args);
        case "receiveFeatureReport": return await this.receiveFeatureReport(client, args);
        default: throw new PageError("NotSupportedError", "Unknown operation.");
      }
    } catch (error) {
      if (error instanceof PageError) throw error;
      if (error instanceof HostGoneError) throw failure("hostGone");
      throw new PageError("NotAllowedError", String(error && error.message || error));
    }
  }

  // A page touched navigator.hid. When its origin holds grants, the host is
  // started, so that connect and disconnect reach the page before any call.
  async pageArrived(client) {
    await this.grants.load();
    if (this.grants.list().some((entry) => entry.origin === client.origin)) this.ready().catch(() => {});
  }

  deviceInfo(device) {
    return {
      id: device.id,
      vendorId: device.vendorId,
      productId: device.productId,
      productName: device.productName,
      collections: visibleCollections(device.collections),
    };
  }

  grantedTo(origin, device) {
    return isOfferable(device.collections) && this.grants.has(origin, device);
  }

  async getDevices(client) {
    await this.ready();
    if (!this.watching) await this.enqueue(() => this.refresh());
    return this.table.devices().filter((device) => this.grantedTo(client.origin, device))
      .map((device) => this.deviceInfo(device));
  }

  // The chooser gets {origin, client, candidates(), notice(), cancel(),
  // onChange, dispose}; candidates() lists what may be chosen now, [{id,
  // productName, vendorId, productId}]; notice() resolves with what the user
  // should be told (see above); onChange and dispose, set by the chooser, are
  // called when those may have changed and when the request has ended. The
  // choice is checked again here: only a device that is still a candidate is
  // granted. Without a host the chooser still opens, to say what to install;
  // the page then gets the NetworkError.
  async requestDevice(client, options) {
    const read = sanitizeRequestOptions(options);
    if (!read) throw new PageError("TypeError", "Invalid filters.");
    const missing = await this.hostMissing();
    const offered = () => (missing ? [] : this.table.devices().filter((device) =>
      isOfferable(device.collections) && deviceMatches(device, read)));
    let cancel;
    const cancelled = new Promise((resolve) => { cancel = () => resolve(null); });
    const request = {
      origin: client.origin,
      client,
      cancel,
      onChange: null,
      candidates: () => offered().map(({ id, productName, vendorId, productId }) =>
        ({ id, productName, vendorId, productId })),
      notice: () => (missing ? Promise.resolve(missing) : this.noticeFor(offered())),
    };
    // One chooser per tab: a new request from the tab or any of its frames
    // ends the one open (it resolves with no device) and takes its window.
    for (const open of this.choosers) {
      if (sameTab(open.client, client)) open.cancel();
    }
    this.choosers.add(request);
    let chosen;
    try {
      chosen = await Promise.race([this.choose(request), cancelled]);
    } finally {
      this.choosers.delete(request);
      if (request.dispose) request.dispose();
    }
    if (missing) throw failure("hostGone");
    const device = offered().find((item) => item.id === chosen);
    if (!device || !this.clients.has(client)) return [];
    await this.grants.grant(client.origin, device);
    return [this.deviceInfo(device)];
  }

  // Starts the host and lists its devices; the notice that it is missing
  // when it cannot be started, else null.
  async hostMissing() {
    try {
      await this.ready();
      if (!this.watching) await this.enqueue(() => this.refresh());
      return null;
    } catch (error) {
      if (error instanceof HostGoneError) return { problem: "host-missing", reason: error.reason };
      throw error;
    }
  }

  // What the user should be told about `devices`, the ones a chooser
  // offers: how many of them this user may not open (on Linux, a node that no
  // udev rule gives the user), or that the host is too old to say.
  async noticeFor(devices) {
    let access;
    try {
      access = this.missing.has("hid_access") ? undefined : await this.callNewer("hid_access", [0, 0]);
    } catch (error) {
      if (error instanceof HostGoneError) return { problem: "host-missing", reason: error.reason };
      throw error;
    }
    if (access === undefined) return { problem: "host-old" };
    if (!access || typeof access !== "object") return null;
    const count = devices.filter((device) => device.interfaces.some(({ path }) => access[path] === false)).length;
    return count > 0 ? { problem: "no-access", count } : null;
  }

  // The notice for the grants page: about the host, and every device a site
  // could be offered.
  async status() {
    const missing = await this.hostMissing();
    return missing || this.noticeFor(this.table.devices().filter((device) => isOfferable(device.collections)));
  }

  grantedDevice(client, id) {
    const device = typeof id === "string" ? this.table.byId(id) : null;
    return device && this.grantedTo(client.origin, device) ? device : null;
  }

  async open(client, id) {
    const device = this.grantedDevice(client, id);
    if (!device) throw failure("openFailed");
    if (device.owner === client) return true;
    if (device.owner || device.opening) throw failure("openFailed");
    device.opening = client;
    const opened = [];
    try {
      for (const { path } of device.interfaces) {
        // null: open already under this very name, which only this
        // extension can have done; the device table says nobody holds it.
        if ((await this.pageCall(client, "hid_open_raw", [path])) === false) throw failure("openFailed");
        opened.push(path);
        if ((await this.pageCall(client, "hid_recv_start", [path])) !== true) throw failure("openFailed");
      }
    } catch (error) {
      device.opening = null;
      for (const path of opened) this.host.call("close", path).catch(() => {});
      throw error;
    }
    device.opening = null;
    if (!this.clients.has(client) || this.table.byId(id) !== device) {
      await this.closeDevice(device);
      throw failure("openFailed");
    }
    device.owner = client;
    client.owned.add(device);
    return true;
  }

  // Closes the device for its owner. When the owner itself closes it, the
  // close waits its turn behind the reports it sent before.
  async closeDevice(device, byOwner = false) {
    const owner = device.owner;
    if (owner) owner.owned.delete(device);
    device.owner = null;
    const close = (path) => (byOwner ? this.pageCall(owner, "close", [path]) : this.host.call("close", path));
    await Promise.all(device.interfaces.map(({ path }) => close(path)));
  }

  async close(client, id) {
    const device = typeof id === "string" ? this.table.byId(id) : null;
    if (device && device.owner === client) await this.closeDevice(device, true);
    return true;
  }

  async forget(client, id) {
    const device = (typeof id === "string" && (this.table.byId(id) || this.gone.get(id))) || null;
    if (!device) return true;
    await this.revoke(client.origin, device, client);
    return true;
  }

  // Ends `origin`'s grant of `device` (a device, present or gone, or a grant
  // entry from the grants page): its open connections from that origin
  // close, and every page of the origin but `except` is told.
  async revoke(origin, device, except = null) {
    await this.grants.revoke(origin, device);
    for (const present of this.table.devices()) {
      const owner = present.owner;
      if (!owner || owner.origin !== origin || this.grants.has(origin, present)) continue;
      await this.closeDevice(present);
      if (owner !== except) {
        owner.post({ event: "closed", device: present.id, error: errorMessage("unexpectedClose") });
      }
    }
  }

  ownedDevice(client, id) {
    const device = typeof id === "string" ? this.table.byId(id) : null;
    return device && device.owner === client ? device : null;
  }

  async sendReport(client, type, { device: id, reportId, data }) {
    const failureName = type === "output" ? "sendReport" : "sendFeatureReport";
    const device = this.ownedDevice(client, id);
    if (!device) throw failure("openRequired");
    if (!Number.isInteger(reportId) || reportId < 0 || reportId > 255 || typeof data !== "string") {
      throw new PageError("TypeError", "Invalid report.");
    }
    const lengthsExact = this.lengthsExact;
    const sent = await this.callBuilt(client, (legacy) =>
      sendReportRequest(device, type, reportId, data, { legacy, lengthsExact }));
    if (typeof sent !== "number" || sent < 0) throw failure(failureName);
    return true;
  }

  async receiveFeatureReport(client, { device: id, reportId }) {
    const device = this.ownedDevice(client, id);
    if (!device) throw failure("openRequired");
    if (!Number.isInteger(reportId) || reportId < 0 || reportId > 255) {
      throw new PageError("TypeError", "Invalid report ID.");
    }
    const lengthsExact = this.lengthsExact;
    const report = await this.callBuilt(client, (legacy) =>
      receiveFeatureReportRequest(device, reportId, { legacy, lengthsExact }));
    if (typeof report !== "string" || report === "") throw failure("receiveFeatureReport");
    return report;
  }

  // Sends for the page the request that `build(legacy)` makes
  // (output_reports.js): with the newer commands, or the older ones when this
  // host lacks those. null when `build` refuses it.
  async callBuilt(client, build) {
    const request = build(false);
    if (!request) return null;
    if (!this.missing.has(request.command)) {
      const reply = await this.callNewer(request.command, request.args, client, request.replyBytes);
      if (!this.missing.has(request.command)) return reply;
    }
    const legacy = build(true);
    return legacy ? this.pageCall(client, legacy.command, legacy.args, legacy.replyBytes) : null;
  }

  // A request a page makes, sent in its turn (see FairShare); `replyBytes`:
  // the data its reply may carry.
  pageCall(client, command, args, replyBytes = 0) {
    return this.share.call(client, command, args, replyBytes);
  }

  // A newer command, for the page `client` or (null) for the extension
  // itself; when the host does not answer it, it is remembered as missing
  // (the caller then falls back) and the result is undefined. Until the host
  // has answered it once, a "version" request follows it: its reply shows
  // whether this one got any (the host answers in order).
  async callNewer(command, args = [], client = null, replyBytes = 0) {
    const call = (name, list, bytes = 0) =>
      (client ? this.pageCall(client, name, list, bytes) : this.host.call(name, ...list));
    try {
      const result = call(command, args, replyBytes);
      if (!this.answered.has(command)) call("version", []).catch(() => {});
      const value = await result;
      this.answered.add(command);
      return value;
    } catch (error) {
      if (!(error instanceof NoReplyError)) throw error;
      this.missing.add(command);
      return undefined;
    }
  }

  // --- the host and its devices ---------------------------------------------

  ready() {
    if (!this.live) {
      const live = this.start();
      this.live = live;
      live.catch(() => {
        if (this.live === live) this.live = null;
      });
    }
    return this.live;
  }

  // Watch first, then list: together they miss nothing (the host's rule).
  async start() {
    const watching = await this.callNewer("device_watch_start");
    this.watching = watching === true;
    await this.enqueue(() => this.refresh());
  }

  // Runs `task` after every change queued before it. A task queued for a
  // host that has gone since does not run: it would start a new one.
  enqueue(task) {
    const generation = this.host.generation;
    const run = this.queue.then(() => (generation === this.host.generation && this.host.connected
      ? task() : undefined));
    this.queue = run.catch(() => {});
    return run;
  }

  // Brings the table up to the host's listing: removals first, then
  // additions, each announced to the pages it concerns.
  async refresh() {
    const listing = await this.host.call("hid_list", 0, 0);
    if (!Array.isArray(listing)) return;
    const present = new Set(listing.map((info) => info.path));
    for (const path of this.table.paths()) {
      if (!present.has(path)) this.pathRemoved(path);
    }
    const keys = new Map(); // "vendor:product" -> {path: name}
    for (const info of listing) {
      if (this.table.interfaceOf(info.path)) continue;
      const pair = `${info.vendor_id}:${info.product_id}`;
      if (!keys.has(pair)) keys.set(pair, await this.deviceNames(info));
      await this.pathAdded(info, keys.get(pair));
    }
  }

  // The host's names of the physical devices of this vendor and product, by
  // path; each path its own device when the host cannot say.
  async deviceNames(info) {
    const names = await this.callNewer("hid_device_ids", [info.vendor_id, info.product_id]);
    return names && typeof names === "object" ? names : {};
  }

  async pathAdded(info, names) {
    let collections = await this.callNewer("hid_collections", [info.path]);
    if (!Array.isArray(collections)) collections = collectionsFromListing(info);
    const key = typeof names[info.path] === "string" ? names[info.path] : `path:${info.path}`;
    const device = this.table.setPath(info.path, info, collections, key);
    if (device) this.announce("connect", device);
    this.devicesChanged();
  }

  pathRemoved(path) {
    const device = this.table.removePath(path);
    if (!device) return;
    if (device.owner) {
      const owner = device.owner;
      owner.owned.delete(device);
      device.owner = null;
      owner.post({ event: "closed", device: device.id, error: errorMessage("unexpectedClose") });
    }
    this.announce("disconnect", device);
    this.remember(device);
    this.grants.unplugged(device);
    this.devicesChanged();
  }

  remember(device) {
    this.gone.set(device.id, device);
    if (this.gone.size > GONE_DEVICES_KEPT) this.gone.delete(this.gone.keys().next().value);
  }

  announce(event, device) {
    for (const client of this.clients) {
      if (this.grantedTo(client.origin, device)) client.post({ event, device: this.deviceInfo(device) });
    }
  }

  devicesChanged() {
    for (const request of this.choosers) {
      if (request.onChange) request.onChange();
    }
  }

  hostEvent(name, path, data) {
    switch (name) {
      case "hidRecv": return this.inputReport(path, data);
      case "hidError": return this.deviceFailed(path);
      case "hidAdded":
        return this.enqueue(async () => {
          if (this.table.interfaceOf(path) || !data || typeof data !== "object") return;
          await this.pathAdded(data, await this.deviceNames(data));
        }).catch(() => {});
      case "hidRemoved":
        return this.enqueue(() => this.pathRemoved(path));
      case "deviceWatchError":
        // The host's watcher failed: start it again and catch up by listing.
        return this.enqueue(async () => {
          this.watching = (await this.host.call("device_watch_start")) === true;
          await this.refresh();
        }).catch(() => {});
      default:
        return undefined;
    }
  }

  // What became of a path's input reports here, since this host started:
  // received from the host, posted to the page that holds the device open,
  // and withheld (no page holds it open, a protected report, not a report).
  countsOf(path) {
    let counts = this.inputCounts.get(path);
    if (!counts) {
      counts = { received: 0, posted: 0, withheld: 0 };
      this.inputCounts.set(path, counts);
    }
    return counts;
  }

  inputReport(path, data) {
    const counts = this.countsOf(path);
    counts.received++;
    const device = this.table.byPath(path);
    const target = device && device.owner && device.interfaces.find((item) => item.path === path);
    const layout = target && typeof data === "string" && inputReportLayout(data, target.numbered === true);
    if (!layout || target.protectedIds.input.has(layout.reportId)) {
      counts.withheld++;
      return;
    }
    device.owner.post({ event: "inputreport", device: device.id, reportId: layout.reportId, data,
                        offset: layout.offset });
    counts.posted++;
  }

  // For the extension's own pages: each interface present, with what became
  // of its input reports here and in the host (its hid_recv_counts, null
  // when the host does not count or the path is not open).
  async inputReportCounts() {
    const entries = [];
    for (const device of this.table.devices()) {
      for (const { path } of device.interfaces) {
        let host = null;
        if (!this.missing.has("hid_recv_counts")) {
          host = (await this.callNewer("hid_recv_counts", [path]).catch(() => null)) ?? null;
        }
        entries.push({ productName: device.productName, path, background: { ...this.countsOf(path) }, host });
      }
    }
    return entries;
  }

  // Reading failed (the device was unplugged, most often): the host has
  // closed it for I/O; the page's connection ends.
  deviceFailed(path) {
    const device = this.table.byPath(path);
    if (!device || !device.owner) return;
    const owner = device.owner;
    this.closeDevice(device).catch(() => {});
    owner.post({ event: "closed", device: device.id, error: errorMessage("unexpectedClose") });
  }

  // The host went away: every device is gone for the pages (disconnect to
  // those granted, the open ones closed with a NetworkError); the next call
  // starts a new host, whose devices come back as new ones.
  hostLost(reason) {
    this.live = null;
    this.watching = false;
    this.missing.clear(); // the next host may be another build
    this.answered.clear();
    this.inputCounts.clear();
    this.share.hostLost(reason);
    const devices = this.table.devices();
    this.table = new DeviceTable();
    for (const device of devices) {
      if (device.owner) {
        device.owner.owned.delete(device);
        device.owner.post({ event: "closed", device: device.id, error: errorMessage("hostGone") });
        device.owner = null;
      }
      this.announce("disconnect", device);
      this.remember(device);
    }
    this.grants.hostGone(); // after the disconnects: they go to the pages these grants reached
    this.devicesChanged();
  }
}
