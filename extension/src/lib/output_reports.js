// A page's output and feature reports, turned into the host requests that
// carry them. Nothing a page wrote reaches the host as it wrote it: the page
// world's base64 is the page's to forge (it can replace btoa, or take over
// the channel), so the data is decoded here, strictly, checked against what
// the device declares for that report (its number, its length), and encoded
// again here. Every request is then one this file built, a few tens of KiB at
// most, far below the 1 MiB frame past which the host ends for every page.
//
// A request is {path, command, args}: the interface it goes to, and the host
// command with its arguments. null means refused: the report is not one the
// device takes (the page sees "Failed to write the report." and the like).

import { reportList } from "./blocklist.js";
import { bytesToBase64 } from "./reports.js";

// The longest report data the host moves: it opens no device whose
// descriptor implies a report longer than 16 KiB, report number included.
export const LONGEST_REPORT_DATA = 16383;

// The older commands carry the report number inside the data, 64 bytes in
// all.
export const LEGACY_REPORT_BYTES = 64;

const COMMANDS = {
  output: { newer: "hid_send_report", legacy: "write_raw" },
  feature: { newer: "hid_send_feature_report", legacy: "send_feature_report_raw" },
};

// Canonical base64 only: the standard alphabet, no whitespace, padding only
// to a whole group. atob takes more (whitespace among it), which is how a
// short report's text once grew past the host's frame.
const STRICT_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// The bytes of `text`, or null when it is not strict base64 or would decode
// to more than `maxBytes`. The length is checked before anything is decoded.
export function strictBase64ToBytes(text, maxBytes) {
  if (typeof text !== "string" || text.length > Math.ceil(maxBytes / 3) * 4) return null;
  if (!STRICT_BASE64.test(text)) return null;
  const binary = atob(text);
  if (binary.length > maxBytes) return null;
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

// The data bytes (report number not counted) that an interface with these
// collections declares for report `reportId` of `type`, or null when it
// declares no such report. One report may have items in several
// collections: they all count.
export function declaredReportLength(collections, type, reportId) {
  const reports = [];
  const visit = (collection) => {
    reports.push(...reportList(collection, type).filter((report) => report.reportId === reportId));
    (collection.children || []).forEach(visit);
  };
  collections.forEach(visit);
  if (reports.length === 0) return null;
  const bits = reports.flatMap((report) => report.items || [])
    .reduce((sum, item) => sum + (item.reportSize || 0) * (item.reportCount || 0), 0);
  return Math.ceil(bits / 8);
}

// The interface of `device` that takes report `reportId` of `type`, and how
// long that report may be. An interface that declares the report takes it,
// at its declared length, when `lengthsExact`. On Windows the host describes
// reports from what the class driver parsed, which leaves out padding and the
// size of array items, so a declared report's items may add up to less than
// its real length: there only the host's own bound holds here, and the host
// checks the length against the one Windows moves the report at. Failing that, only an interface whose reports
// nobody could describe (the host gave no collections for it) is tried, at
// the longest length the host moves; on a device whose reports are known, a
// report number that none of its collections declares is refused, as the
// browsers refuse it.
function reportTarget(device, type, reportId, lengthsExact) {
  for (const item of device.interfaces) {
    const length = declaredReportLength(item.collections, type, reportId);
    if (length !== null) return { item, maxBytes: lengthsExact ? Math.min(length, LONGEST_REPORT_DATA) : LONGEST_REPORT_DATA };
  }
  const undescribed = device.interfaces.find((item) => item.numbered === null);
  return undescribed ? { item: undescribed, maxBytes: LONGEST_REPORT_DATA } : null;
}

// The request that sends a page's output or feature report `reportId` with
// data `base64` (the page's text) to `device`, with the newer commands or,
// when `legacy`, the older ones; null when refused. `lengthsExact`: the
// host's collections give every report's whole length (not on Windows).
export function sendReportRequest(device, type, reportId, base64, { legacy = false, lengthsExact = true } = {}) {
  const target = reportTarget(device, type, reportId, lengthsExact);
  if (!target || target.item.protectedIds[type].has(reportId)) return null;
  const maxBytes = legacy ? Math.min(target.maxBytes, LEGACY_REPORT_BYTES - 1) : target.maxBytes;
  const bytes = strictBase64ToBytes(base64, maxBytes);
  if (!bytes) return null;
  const { path } = target.item;
  if (!legacy) return { path, command: COMMANDS[type].newer, args: [path, reportId, bytesToBase64(bytes)] };
  const report = new Uint8Array(bytes.length + 1);
  report[0] = reportId;
  report.set(bytes, 1);
  return { path, command: COMMANDS[type].legacy, args: [path, bytesToBase64(report)] };
}

// The request that reads feature report `reportId` of `device`, with the
// bytes its reply may take (`replyBytes`); null when refused.
export function receiveFeatureReportRequest(device, reportId, { legacy = false, lengthsExact = true } = {}) {
  const target = reportTarget(device, "feature", reportId, lengthsExact);
  if (!target || target.item.protectedIds.feature.has(reportId)) return null;
  const { path } = target.item;
  // The reply: the report with its number, as base64.
  const reportBytes = (legacy ? Math.min(target.maxBytes, LEGACY_REPORT_BYTES - 1) : target.maxBytes) + 1;
  const replyBytes = Math.ceil(reportBytes / 3) * 4;
  if (!legacy) return { path, command: "hid_receive_feature_report", args: [path, reportId], replyBytes };
  return { path, command: "get_feature_report_raw", args: [path, LEGACY_REPORT_BYTES + 1, reportId], replyBytes };
}
