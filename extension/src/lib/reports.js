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

// Each base64 digit's value by its character code, -1 for other characters.
const DIGIT_VALUES = new Int8Array(128).fill(-1);
[..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"]
  .forEach((digit, value) => { DIGIT_VALUES[digit.charCodeAt(0)] = value; });

function digitValue(text, index) {
  const code = text.charCodeAt(index); // NaN past the end
  return code < 128 ? DIGIT_VALUES[code] : -1;
}

// The first byte of base64 `text` (its first two digits hold it), or -1 for
// no bytes or text that is not base64 there. Read from the digits
// themselves, decoding nothing: this runs for every input report.
export function firstByteOfBase64(text) {
  const high = digitValue(text, 0);
  const low = digitValue(text, 1);
  return high < 0 || low < 0 ? -1 : (high << 2) | (low >> 4);
}

// The bytes of base64 `text` from byte `offset` on, in a buffer of their
// own (the page may keep or transfer it), or null when it is not base64.
// Decoded once, straight into that buffer.
export function reportData(text, offset) {
  let binary;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(Math.max(0, binary.length - offset));
  for (let index = 0; index < bytes.length; index++) bytes[index] = binary.charCodeAt(index + offset);
  return bytes.buffer;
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

// receiveFeatureReport's answer: the whole report, its byte 0 the report ID
// (0 on a device without numbered reports), as Chromium gives it.
export function featureReportView(bytes) {
  return new DataView(bytes.slice().buffer);
}
