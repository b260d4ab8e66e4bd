// requestDevice's options: reading them as the browser's bindings do, the
// validity rules of a filter, and which devices a set of filters selects.
// Shared by the page's world (so that a page gets its TypeError before any
// message leaves it) and the background (which trusts nothing it is sent).

import { enforceRange, readDictionary, readSequence } from "./idl.js";

const FILTER_MEMBERS = {
  productId: "unsigned short",
  usage: "unsigned short",
  usagePage: "unsigned short",
  vendorId: "unsigned long",
};

function readFilter(value, prefix, listName) {
  const members = {};
  for (const [name, type] of Object.entries(FILTER_MEMBERS)) {
    members[name] = (member) => enforceRange(member, type,
      `${prefix}Failed to read the '${listName}' property from 'HIDDeviceRequestOptions': ` +
      `Failed to read the '${name}' property from 'HIDDeviceFilter': `);
  }
  return readDictionary(value, members, prefix, "HIDDeviceFilter");
}

// HIDDeviceRequestOptions as the bindings convert it: a TypeError for
// anything that is not a dictionary, for filters that are absent (the member
// is required), and for a member that is not a number in range. Validity of
// the filters themselves is checked later (see requestOptionsError), after
// the user activation check, in the browser's order.
export function readRequestOptions(options, prefix = "") {
  if (options === undefined || options === null) options = {};
  if (typeof options !== "object" && typeof options !== "function") {
    throw new TypeError(`${prefix}The provided value is not of type 'HIDDeviceRequestOptions'.`);
  }
  // Members in lexicographic order: exclusionFilters before filters.
  const result = {};
  for (const name of ["exclusionFilters", "filters"]) {
    const value = options[name];
    if (value === undefined) continue;
    const listPrefix = `${prefix}Failed to read the '${name}' property from 'HIDDeviceRequestOptions': `;
    result[name] = readSequence(value, (item) => readFilter(item, prefix, name), listPrefix);
  }
  if (result.filters === undefined) {
    throw new TypeError(`${prefix}Failed to read the 'filters' property from 'HIDDeviceRequestOptions': ` +
                        "Required member is undefined.");
  }
  return result;
}

// Why a filter is not valid, or null when it is.
export function filterError(filter) {
  const has = (name) => filter[name] !== undefined;
  if (!has("vendorId") && !has("productId") && !has("usagePage") && !has("usage")) {
    return "A filter must provide a property to filter by.";
  }
  if (has("productId") && !has("vendorId")) {
    return "A filter containing a productId must also contain a vendorId.";
  }
  if (has("usage") && !has("usagePage")) {
    return "A filter containing a usage must also contain a usagePage.";
  }
  return null;
}

// Why read options cannot be used, or null: every filter must be valid, and
// exclusionFilters, when given, must hold at least one.
export function requestOptionsError({ filters, exclusionFilters }) {
  for (const filter of filters) {
    const error = filterError(filter);
    if (error) return error;
  }
  if (exclusionFilters !== undefined) {
    if (exclusionFilters.length === 0) {
      return "'exclusionFilters', if present, must contain at least one filter.";
    }
    for (const filter of exclusionFilters) {
      const error = filterError(filter);
      if (error) return error;
    }
  }
  return null;
}

// Options that came over a channel rather than from the page's own call:
// checked member by member, so that nothing but numbers in range survives.
export function sanitizeRequestOptions(options) {
  try {
    const read = readRequestOptions(options);
    return requestOptionsError(read) ? null : read;
  } catch {
    return null;
  }
}

function matchesIds(filter, device) {
  if (filter.vendorId === undefined) return true;
  if (filter.vendorId !== device.vendorId) return false;
  return filter.productId === undefined || filter.productId === device.productId;
}

function matchesCollection(filter, collection) {
  if (filter.usagePage === undefined) return true;
  if (filter.usagePage !== collection.usagePage) return false;
  return filter.usage === undefined || filter.usage === collection.usage;
}

function matchesFilter(filter, device) {
  return matchesIds(filter, device) &&
    (filter.usagePage === undefined ||
     device.collections.some((collection) => matchesCollection(filter, collection)));
}

// A device ({vendorId, productId, collections}) is offered when it matches
// some filter (any, when there are none) and no exclusion filter.
export function deviceMatches(device, { filters, exclusionFilters = [] }) {
  const included = filters.length === 0 || filters.some((filter) => matchesFilter(filter, device));
  return included && !exclusionFilters.some((filter) => matchesFilter(filter, device));
}
