// What the chooser shows and whether Connect may be pressed, apart from the
// page's elements so that it can be tested on its own.
//
// Against click-jacking (a page that opens or refills the chooser right
// under a click the user meant for the page), Connect is enabled only
// CONNECT_DELAY_MS after the chooser shows a request, after a device is
// selected and after the window comes back to the front, as browsers delay
// their own permission buttons. And the list never moves under the pointer:
// a device that comes is added at the end, one that goes leaves its row in
// place, marked as gone and no longer selectable.

export const CONNECT_DELAY_MS = 1000;

export class ChooserState {
  constructor(now = () => performance.now()) {
    this.now = now;
    this.generation = null;
    this.origin = "";
    this.rows = [];         // [{device, gone}], in the order first shown
    this.selected = null;   // a device id
    this.armedAt = -Infinity;
  }

  // The background's message: a new request (new generation) starts afresh,
  // a new list for the same one keeps every row where it was.
  show({ origin, devices, generation }) {
    if (generation !== this.generation) {
      this.generation = generation;
      this.origin = origin;
      this.rows = devices.map((device) => ({ device, gone: false }));
      this.selected = null;
      this.arm();
      return;
    }
    const present = new Map(devices.map((device) => [device.id, device]));
    for (const row of this.rows) {
      row.gone = !present.has(row.device.id);
      if (!row.gone) row.device = present.get(row.device.id);
      present.delete(row.device.id);
    }
    this.rows.push(...[...present.values()].map((device) => ({ device, gone: false })));
    if (this.rows.some((row) => row.gone && row.device.id === this.selected)) this.selected = null;
  }

  select(id) {
    const row = this.rows.find((each) => each.device.id === id);
    if (!row || row.gone || this.selected === id) return;
    this.selected = id;
    this.arm();
  }

  // The window came to the front again.
  focused() {
    this.arm();
  }

  arm() {
    this.armedAt = this.now();
  }

  // Milliseconds until Connect may be pressed; 0 when it may now, Infinity
  // when nothing is selected.
  connectWait() {
    if (this.selected === null) return Infinity;
    return Math.max(0, this.armedAt + CONNECT_DELAY_MS - this.now());
  }
}
