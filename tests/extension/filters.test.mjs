import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { deviceMatches, readRequestOptions, requestOptionsError } from "../../extension/src/lib/filters.js";
import { collection } from "./collections.mjs";

describe("requestDevice options as the bindings read them", () => {
  const typeErrors = [
    ["no options at all", undefined, /'filters'.*Required member is undefined/],
    ["an empty dictionary", {}, /Required member is undefined/],
    ["a number for options", 5, /not of type 'HIDDeviceRequestOptions'/],
    ["a string for filters", { filters: "abc" }, /cannot be converted to a sequence/],
    ["an object that is not iterable", { filters: { vendorId: 1 } }, /cannot be converted to a sequence/],
    ["a filter that is a number", { filters: [7] }, /not of type 'HIDDeviceFilter'/],
    ["vendorId above unsigned long", { filters: [{ vendorId: 2 ** 32 }] }, /'vendorId'.*outside the 'unsigned long'/],
    ["productId above unsigned short", { filters: [{ vendorId: 1, productId: 0x10000 }] }, /'productId'.*unsigned short/],
    ["a negative usagePage", { filters: [{ usagePage: -1 }] }, /'usagePage'.*value range/],
    ["usage NaN", { filters: [{ usagePage: 1, usage: "x" }] }, /'usage'.*not a finite number/],
    ["Infinity in exclusionFilters", { filters: [], exclusionFilters: [{ vendorId: Infinity }] }, /'exclusionFilters'/],
  ];
  for (const [what, options, message] of typeErrors) {
    it(`rejects ${what} with a TypeError`, () => {
      assert.throws(() => readRequestOptions(options), (error) =>
        error instanceof TypeError && message.test(error.message));
    });
  }

  it("converts members as numbers, truncating fractions, and keeps only the four members", () => {
    const read = readRequestOptions({ filters: new Set([{ vendorId: "4617", productId: 1.9, extra: 1 }]) });
    assert.deepEqual(read, { filters: [{ vendorId: 4617, productId: 1 }] });
  });

  it("reads members in the bindings' order: exclusionFilters before filters", () => {
    const seen = [];
    const options = {
      get filters() { seen.push("filters"); return []; },
      get exclusionFilters() { seen.push("exclusionFilters"); return [{ vendorId: 1 }]; },
    };
    readRequestOptions(options);
    assert.deepEqual(seen, ["exclusionFilters", "filters"]);
  });
});

describe("which filters are valid", () => {
  const cases = [
    [{ filters: [] }, null],
    [{ filters: [{ vendorId: 1 }, { usagePage: 0xff00, usage: 1 }] }, null],
    [{ filters: [{}] }, "A filter must provide a property to filter by."],
    [{ filters: [{ productId: 1 }] }, "A filter containing a productId must also contain a vendorId."],
    [{ filters: [{ usage: 1 }] }, "A filter containing a usage must also contain a usagePage."],
    [{ filters: [], exclusionFilters: [] }, "'exclusionFilters', if present, must contain at least one filter."],
    [{ filters: [], exclusionFilters: [{ usage: 2 }] }, "A filter containing a usage must also contain a usagePage."],
  ];
  for (const [options, expected] of cases) {
    it(`${JSON.stringify(options)} -> ${expected}`, () => {
      assert.equal(requestOptionsError(options), expected);
    });
  }
});

describe("which devices the filters select", () => {
  const pad = { vendorId: 0x1209, productId: 0x0001, collections: [collection(0xff00, 1), collection(0x0c, 1)] };
  const cases = [
    ["no filters select every device", { filters: [] }, true],
    ["the vendor", { filters: [{ vendorId: 0x1209 }] }, true],
    ["another vendor", { filters: [{ vendorId: 0x1208 }] }, false],
    ["vendor and product", { filters: [{ vendorId: 0x1209, productId: 1 }] }, true],
    ["vendor and another product", { filters: [{ vendorId: 0x1209, productId: 2 }] }, false],
    ["the usage page of the second collection", { filters: [{ usagePage: 0x0c }] }, true],
    ["page and usage of one collection", { filters: [{ usagePage: 0x0c, usage: 1 }] }, true],
    ["page of one collection, usage of another", { filters: [{ usagePage: 0x0c, usage: 2 }] }, false],
    ["ids and usage must both hold", { filters: [{ vendorId: 0x1208, usagePage: 0xff00 }] }, false],
    ["any filter is enough", { filters: [{ vendorId: 0x1208 }, { usagePage: 0xff00 }] }, true],
    ["an exclusion filter removes it", { filters: [], exclusionFilters: [{ vendorId: 0x1209, productId: 1 }] }, false],
    ["an exclusion filter that does not match", { filters: [{ vendorId: 0x1209 }], exclusionFilters: [{ usagePage: 1 }] }, true],
  ];
  for (const [what, options, expected] of cases) {
    it(what, () => assert.equal(deviceMatches(pad, options), expected));
  }
});
