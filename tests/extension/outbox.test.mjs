import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { afterQueuedTasks, Outbox } from "../../extension/src/lib/outbox.js";

// A scheduler the test runs by hand: what `later` was given runs on turn().
function manualTurns() {
  const queued = [];
  return {
    later: (callback) => queued.push(callback),
    turn: () => queued.splice(0).forEach((callback) => callback()),
    pending: () => queued.length,
  };
}

describe("the outbox to a page", () => {
  it("sends a lone message at once, and gathers what comes while one is on its way, in order", () => {
    const sent = [];
    const turns = manualTurns();
    const outbox = new Outbox((message) => sent.push(message), turns.later);
    outbox.post("r1");
    assert.deepEqual(sent, ["r1"], "nothing waits: at once");
    outbox.post("r2");
    outbox.post("reply");
    outbox.post("r3");
    assert.deepEqual(sent, ["r1"]);
    turns.turn();
    assert.deepEqual(sent, ["r1", { batch: ["r2", "reply", "r3"] }]);
    outbox.post("r4");
    turns.turn();
    assert.deepEqual(sent.at(-1), "r4", "a batch of one goes as itself");
    turns.turn();
    assert.equal(turns.pending(), 0, "a turn with nothing waiting ends the batching");
    outbox.post("r5");
    assert.deepEqual(sent.at(-1), "r5", "and the next lone message goes at once again");
  });

  it("keeps going after a send that throws (the page went away)", () => {
    const turns = manualTurns();
    const sent = [];
    let gone = true;
    const outbox = new Outbox((message) => {
      if (gone) throw new Error("disconnected");
      sent.push(message);
    }, turns.later);
    assert.throws(() => outbox.post("lost"));
    gone = false;
    turns.turn();
    outbox.post("next");
    assert.deepEqual(sent, ["next"]);
  });

  it("with the real scheduler, gathers the events queued behind a send and keeps every message in order", async () => {
    const sent = [];
    const later = afterQueuedTasks();
    const outbox = new Outbox((message) => sent.push(message), later);
    // As events reach the background: tasks already queued when the first
    // is sent, then one alone after a pause.
    const arrivals = Array.from({ length: 50 }, (_, n) => new Promise((resolve) => setImmediate(() => {
      outbox.post(n);
      resolve();
    })));
    await Promise.all(arrivals);
    await new Promise((resolve) => setTimeout(resolve, 20));
    outbox.post(50);
    await new Promise((resolve) => setTimeout(resolve, 20));
    later.stop();
    const flat = sent.flatMap((message) => (message.batch ? message.batch : [message]));
    assert.deepEqual(flat, Array.from({ length: 51 }, (_, n) => n));
    assert.ok(sent.length < 10, `${sent.length} messages for 50 events that came together`);
    assert.equal(sent.at(-1), 50, "a lone event after a pause goes alone");
  });
});
