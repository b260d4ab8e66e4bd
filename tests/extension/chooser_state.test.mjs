import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { CONNECT_DELAY_MS, ChooserState } from "../../extension/src/chooser/chooser_state.js";

const device = (id) => ({ id, productName: id, vendorId: 1, productId: 2 });

function chooser() {
  const clock = { now: 0 };
  const state = new ChooserState(() => clock.now);
  return { state, clock, ids: () => state.rows.map((row) => `${row.device.id}${row.gone ? " gone" : ""}`) };
}

describe("the chooser's Connect button", () => {
  it("waits a moment after the chooser shows a request, and after each selection", () => {
    const { state, clock } = chooser();
    state.show({ origin: "https://a.example", devices: [device("a"), device("b")], generation: 1 });
    assert.equal(state.connectWait(), Infinity, "nothing selected");
    clock.now = 200;
    state.select("a");
    assert.equal(state.connectWait(), CONNECT_DELAY_MS);
    clock.now += CONNECT_DELAY_MS;
    assert.equal(state.connectWait(), 0);
    state.select("b");
    assert.equal(state.connectWait(), CONNECT_DELAY_MS, "a new selection waits again");
  });

  it("waits again when a new request replaces the chooser's contents, or the window comes back", () => {
    const { state, clock } = chooser();
    state.show({ origin: "https://a.example", devices: [device("a")], generation: 1 });
    state.select("a");
    clock.now = 5000;
    state.show({ origin: "https://a.example", devices: [device("a")], generation: 2 });
    assert.equal(state.selected, null, "the new request's choice is the user's to make again");
    state.select("a");
    clock.now += CONNECT_DELAY_MS;
    state.focused();
    assert.equal(state.connectWait(), CONNECT_DELAY_MS);
  });
});

describe("the chooser's list", () => {
  it("never moves a row: newcomers at the end, devices gone keep their place and lose the selection", () => {
    const { state, ids } = chooser();
    state.show({ origin: "o", devices: [device("a"), device("b"), device("c")], generation: 1 });
    state.select("c");
    state.show({ origin: "o", devices: [device("n"), device("c"), device("b")], generation: 1 });
    assert.deepEqual(ids(), ["a gone", "b", "c", "n"]);
    assert.equal(state.selected, "c");
    state.select("a");
    assert.equal(state.selected, "c", "a device gone cannot be selected");
    state.show({ origin: "o", devices: [device("n")], generation: 1 });
    assert.deepEqual(ids(), ["a gone", "b gone", "c gone", "n"]);
    assert.equal(state.selected, null);
  });
});
