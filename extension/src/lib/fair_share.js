// Every page's requests share one host connection, which serves them in the
// order they reach it: a page that sends a flood of reports would stand its
// whole flood before another page's one report. So each page may have only a
// few bytes of requests on the connection at a time; the rest wait here, in
// that page's own queue, and the pages' queues are served in turn. A
// flooding page then slows itself: another page's request finds at most
// PAGE_BYTES_IN_FLIGHT, or PAGE_REQUESTS_ALWAYS requests, of each other
// page's ahead of it.
//
// A page is a tab: its frames share its queue (and its order), so frames do
// not multiply a tab's share. Within a tab, requests go out in the order they
// were made.

import { HostGoneError } from "./host_connection.js";

// Bytes of one page's requests (and the replies they wait for) on the
// connection at once. The host writes one report at a time, each costing the
// device a millisecond or more, so every report of one page's ahead of
// another page's is time the other waits: few are allowed.
export const PAGE_BYTES_IN_FLIGHT = 1024;

// Requests a page may always have on the connection, however large: with
// two, the host has the next one at hand when it is done with one, and a
// page sending large reports keeps the device busy.
export const PAGE_REQUESTS_ALWAYS = 2;

// Bytes of all pages' requests on the connection at once: when it is full,
// the page whose turn it is waits for room, and no other page takes it.
export const TOTAL_BYTES_IN_FLIGHT = 16384;

// What a request costs on top of its arguments: its frame, id, brackets and
// its reply's.
const REQUEST_OVERHEAD = 64;

// The bytes a request and its reply take on the connection, near enough:
// the text of its arguments, `replyBytes` for its reply's data.
export function requestCost(command, args, replyBytes = 0) {
  const argumentBytes = args.reduce((sum, arg) => sum + (typeof arg === "string" ? arg.length + 2 : 8), 0);
  return REQUEST_OVERHEAD + command.length + argumentBytes + replyBytes;
}

export class PageGoneError extends Error {
  constructor() {
    super("The page went away before its request was sent.");
    this.name = "PageGoneError";
  }
}

export class FairShare {
  // host: {call(command, ...args)} resolving with the reply (HostConnection).
  constructor(host, { pageBytes = PAGE_BYTES_IN_FLIGHT, totalBytes = TOTAL_BYTES_IN_FLIGHT } = {}) {
    this.host = host;
    this.pageBytes = pageBytes;
    this.totalBytes = totalBytes;
    this.pages = new Map(); // page key -> {queue: [entry], inFlight: bytes, requests}, in turn order
    this.turn = 0;          // index into the pages' order: whose turn is next
    this.inFlight = 0;
  }

  // Sends `command` for `client` (a page's document: {tabId}) when its turn
  // and its share allow; resolves with the host's reply. `replyBytes`: the
  // data its reply may carry.
  call(client, command, args, replyBytes = 0) {
    const key = client.tabId ?? client;
    if (!this.pages.has(key)) this.pages.set(key, { queue: [], inFlight: 0, requests: 0 });
    return new Promise((resolve, reject) => {
      const cost = requestCost(command, args, replyBytes);
      this.pages.get(key).queue.push({ client, command, args, cost, resolve, reject });
      this.pump();
    });
  }

  // The document went away: its requests not yet sent never will be.
  drop(client) {
    for (const page of this.pages.values()) {
      for (const entry of page.queue.filter((queued) => queued.client === client)) entry.reject(new PageGoneError());
      page.queue = page.queue.filter((queued) => queued.client !== client);
    }
    this.forgetIdlePages();
  }

  // The host went away: what was waiting was for devices it had open.
  hostLost(reason) {
    for (const page of this.pages.values()) {
      for (const entry of page.queue) entry.reject(new HostGoneError(reason));
      page.queue = [];
    }
    this.forgetIdlePages();
  }

  // Sends what the shares allow, the pages taking turns: a page waiting on
  // its own requests lets the next one go; a page held back only by the
  // total keeps its turn until there is room.
  pump() {
    for (;;) {
      const pages = [...this.pages.values()];
      let sent = false;
      for (let step = 0; step < pages.length && !sent; step++) {
        const index = (this.turn + step) % pages.length;
        const page = pages[index];
        const next = page.queue[0];
        if (!next || !this.pageMaySend(page, next.cost)) continue;
        if (this.inFlight > 0 && this.inFlight + next.cost > this.totalBytes) return;
        page.queue.shift();
        this.send(page, next);
        this.turn = index + 1;
        sent = true;
      }
      if (!sent) return;
    }
  }

  pageMaySend(page, cost) {
    return page.requests < PAGE_REQUESTS_ALWAYS || page.inFlight + cost <= this.pageBytes;
  }

  send(page, entry) {
    page.requests++;
    page.inFlight += entry.cost;
    this.inFlight += entry.cost;
    let reply;
    try {
      reply = Promise.resolve(this.host.call(entry.command, ...entry.args));
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.finally(() => {
      page.requests--;
      page.inFlight -= entry.cost;
      this.inFlight -= entry.cost;
      this.forgetIdlePages();
      this.pump();
    }).catch(() => {});
    reply.then(entry.resolve, entry.reject);
  }

  forgetIdlePages() {
    for (const [key, page] of this.pages) {
      if (page.queue.length === 0 && page.requests === 0) this.pages.delete(key);
    }
  }
}
