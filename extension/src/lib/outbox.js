// Messages from the background to one page's relay. Each message to a page
// crosses to the page's process (the browser's parent routes it), and costs
// a wake-up and a copy in every process on the way: paid once per report, it
// bounds how many reports a second a page can take. So while a message is
// on its way, those posted after it wait here until the background has run
// the tasks already queued for it (the host's further events among them),
// then go on together as one {batch: [message, ...]}. A message posted when
// none waits goes at once: a lone report is never held back, only reports
// that come together travel together. The order is kept.

// A scheduler: later(callback) calls `callback` once the tasks already
// queued in this context have run. A message to itself through a
// MessageChannel queues behind them (a timer may wait longer, and a
// microtask would run before them). later.stop() closes its channel.
export function afterQueuedTasks() {
  const channel = new MessageChannel();
  const callbacks = [];
  channel.port1.onmessage = () => callbacks.shift()();
  const later = (callback) => {
    callbacks.push(callback);
    channel.port2.postMessage(null);
  };
  later.stop = () => channel.port1.close();
  return later;
}

let sharedScheduler = null;

export class Outbox {
  // send(message): posts one message to the page (its port's postMessage);
  // later(callback): runs callback after the tasks queued now (see
  // afterQueuedTasks, the default).
  constructor(send, later = null) {
    this.send = send;
    this.later = later || (sharedScheduler ??= afterQueuedTasks());
    this.waiting = null; // null: nothing on its way; else what waits for the next batch
  }

  post(message) {
    if (this.waiting) {
      this.waiting.push(message);
      return;
    }
    this.waiting = [];
    this.later(() => this.flush());
    this.send(message);
  }

  flush() {
    const batch = this.waiting;
    if (batch.length === 0) {
      this.waiting = null;
      return;
    }
    this.waiting = [];
    this.later(() => this.flush());
    this.send(batch.length === 1 ? batch[0] : { batch });
  }
}
