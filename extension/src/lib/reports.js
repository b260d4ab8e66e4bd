// Report bytes between the host (base64, report ID first on devices with
// numbered reports) and a page (report ID apart, data without it).

import { REPORT_TYPES, reportsWithin } from "./blocklist.js";

const fromCharCode = String.fromCharCode;

export function bytesToBase64(bytes) {
  let text = "";
  // In slices: fromCharCode takes its bytes as arguments, and arguments are
  // limited in number.
  for (let start = 0; start < bytes.length; start += 0x8000) {
    text += fromCharCode(...bytes.subarray(start, start + 0x8000));
  }
  return btoa(text);
}

// The bytes of base64 `text`, or null when it is not base64.
export function base64ToBytes(text) {
  let binary;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

// The first byte of base64 `text` (its first four characters hold it), or
// -1 for no bytes.
export function firstByteOfBase64(text) {
  const head = base64ToBytes(text.slice(0, 4));
  return head && head.length > 0 ? head[0] : -1;
}

// Whether an interface with these collections numbers its reports: then
// every report on the wire starts with its ID, and ID 0 is not used.
export function usesReportIds(collections) {
  return collections.some((collection) =>
    REPORT_TYPES.some((type) => reportsWithin(collection, type).some((report) => report.reportId !== 0)));
}

// An input report as the host gives it, split for the page's event:
// {reportId, offset} where the data starts at byte `offset` of the report.
// Without numbered reports the ID is 0 and every byte is data.
export function inputReportLayout(base64, numbered) {
  if (!numbered) return { reportId: 0, offset: 0 };
  const reportId = firstByteOfBase64(base64);
  return reportId < 0 ? null : { reportId, offset: 1 };
}

// The page's view of an input report's data: the bytes after the report ID,
// in a buffer of their own (a page may keep or transfer it).
export function inputReportView(bytes, offset) {
  return new DataView(bytes.slice(offset).buffer);
}

// receiveFeatureReport's answer: the whole report, its byte 0 the report ID
// (0 on a device without numbered reports), as Chromium gives it.
export function featureReportView(bytes) {
  return new DataView(bytes.slice().buffer);
}
