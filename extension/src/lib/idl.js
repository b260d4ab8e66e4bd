// Argument conversions as the browser's own bindings make them for the WebHID
// interface: [EnforceRange] integers, BufferSource, dictionaries. Errors are
// TypeErrors of the realm this file runs in, worded as Chromium words them,
// so that a page sees the same exception whichever browser it runs in.
//
// Runs in the page's own world too: it reads only intrinsics captured when it
// loads, never what a page may have replaced since.

const arrayBufferByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const typedArrayBuffer = Object.getOwnPropertyDescriptor(typedArrayPrototype, "buffer").get;
const typedArrayByteOffset = Object.getOwnPropertyDescriptor(typedArrayPrototype, "byteOffset").get;
const typedArrayByteLength = Object.getOwnPropertyDescriptor(typedArrayPrototype, "byteLength").get;
const dataViewBuffer = Object.getOwnPropertyDescriptor(DataView.prototype, "buffer").get;
const dataViewByteOffset = Object.getOwnPropertyDescriptor(DataView.prototype, "byteOffset").get;
const dataViewByteLength = Object.getOwnPropertyDescriptor(DataView.prototype, "byteLength").get;
const isView = ArrayBuffer.isView;
const apply = Reflect.apply;
const TypedArraySlice = Uint8Array.prototype.slice;

// The WebIDL integer types that the interface uses, with their bounds.
export const INTEGER_TYPES = {
  octet: [0, 0xff],
  "unsigned short": [0, 0xffff],
  "unsigned long": [0, 0xffffffff],
};

export function failedToExecute(operation, interfaceName, message) {
  return `Failed to execute '${operation}' on '${interfaceName}': ${message}`;
}

// ToNumber, then the [EnforceRange] steps: not finite or out of range is a
// TypeError, fractions are truncated. Throws the TypeError with `prefix`.
export function enforceRange(value, type, prefix) {
  const [low, high] = INTEGER_TYPES[type];
  const number = +value; // throws a TypeError itself for symbols and BigInts
  if (!Number.isFinite(number)) {
    throw new TypeError(`${prefix}Value is not a finite number.`);
  }
  const integer = Math.trunc(number) + 0; // + 0 turns -0 into 0
  if (integer < low || integer > high) {
    throw new TypeError(`${prefix}Value is outside the '${type}' value range.`);
  }
  return integer;
}

// True for an ArrayBuffer of any realm that is not shared.
function isArrayBuffer(value) {
  try {
    apply(arrayBufferByteLength, value, []);
    return true;
  } catch {
    return false;
  }
}

// A copy of the bytes of a BufferSource (ArrayBuffer, typed array or
// DataView, of any realm; never a SharedArrayBuffer), or a TypeError. A
// detached buffer reads as no bytes, as in the browser's own bindings.
export function bufferSourceBytes(value, prefix) {
  if (isArrayBuffer(value)) {
    return copyBytes(value, 0, apply(arrayBufferByteLength, value, []));
  }
  if (value !== null && typeof value === "object" && isView(value)) {
    let buffer, offset, length;
    try {
      buffer = apply(typedArrayBuffer, value, []);
      offset = apply(typedArrayByteOffset, value, []);
      length = apply(typedArrayByteLength, value, []);
    } catch {
      buffer = apply(dataViewBuffer, value, []);
      try {
        offset = apply(dataViewByteOffset, value, []);
        length = apply(dataViewByteLength, value, []);
      } catch {
        offset = length = 0; // a DataView over a detached buffer
      }
    }
    if (isArrayBuffer(buffer)) {
      return copyBytes(buffer, offset, length);
    }
  }
  throw new TypeError(`${prefix}The provided value is not of type '(ArrayBuffer or ArrayBufferView)'.`);
}

// A detached buffer has length 0 and cannot be viewed at all.
function copyBytes(buffer, offset, length) {
  if (length === 0) return new Uint8Array(0);
  return apply(TypedArraySlice, new Uint8Array(buffer, offset, length), []);
}

// Reads dictionary `value` (undefined and null are the empty dictionary) as
// WebIDL does: members in lexicographic order, each converted by its own
// function when present (not undefined). Anything else than an object is a
// TypeError.
export function readDictionary(value, members, prefix, dictionaryName) {
  if (value === undefined || value === null) value = {};
  if (typeof value !== "object" && typeof value !== "function") {
    throw new TypeError(`${prefix}The provided value is not of type '${dictionaryName}'.`);
  }
  const result = {};
  for (const name of Object.keys(members).sort()) {
    const member = value[name];
    if (member !== undefined) result[name] = members[name](member);
  }
  return result;
}

// A WebIDL sequence: any iterable object (not a string), converted item by
// item.
export function readSequence(value, convertItem, prefix, typeName) {
  if (value === null || (typeof value !== "object" && typeof value !== "function") ||
      typeof value[Symbol.iterator] !== "function") {
    throw new TypeError(`${prefix}The provided value cannot be converted to a sequence.`);
  }
  const items = [];
  for (const item of value) items.push(convertItem(item, typeName));
  return items;
}
