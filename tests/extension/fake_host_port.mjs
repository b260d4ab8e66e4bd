// A FAKE device host behind a fake native-messaging port, for the Node tests
// of the background logic, where no browser and no hidraw device exist. It
// answers the host's commands from a table of made-up devices, in request
// order, and gives no reply to a command it is told to lack (as the real host
// does for a command it does not know). The real host is exercised by the
// end-to-end suite in the device lab.

export class FakeHost {
  // absent: no host is installed (every port disconnects as the browser's
  // does); denied: paths this user may not open.
  constructor({ devices = [], missing = [], absent = false, denied = [] } = {}) {
    this.absent = absent;
    this.denied = new Set(denied);
    this.devices = new Map(); // path -> {info, collections, name, open, receiving, feature: {id: bytes}}
    this.missing = new Set(missing);
    this.calls = [];   // every request's call, in order
    this.written = []; // [command, path, reportId, base64]
    this.ports = [];   // every port opened, the live one last
    this.watching = false;
    for (const device of devices) this.add(device);
  }

  add({ path, vendorId = 0x1209, productId = 0x0001, product = "Pad", serial = "", usagePage = 0xff00,
        usage = 1, collections = null, name = path }) {
    const info = {
      path, vendor_id: vendorId, product_id: productId, serial_number: serial, release_number: 256,
      manufacturer_string: "Korvane", product_string: product, usage_page: usagePage, usage,
      interface_number: -1, locked: 0,
    };
    this.devices.set(path, { info, collections, name, open: false, receiving: false, feature: {} });
    return info;
  }

  // A new port, as runtime.connectNative gives one.
  openPort() {
    const port = new FakePort(this);
    this.ports.push(port);
    this.watching = false;
    for (const device of this.devices.values()) {
      device.open = device.receiving = false;
      device.sent = 0;
    }
    return port;
  }

  get port() {
    return this.ports[this.ports.length - 1];
  }

  plug(device) {
    const info = this.add(device);
    if (this.watching) this.port.send(["hidAdded", info.path, info]);
  }

  unplug(path) {
    const device = this.devices.get(path);
    this.devices.delete(path);
    if (device.receiving) this.port.send(["hidError", path, "Input/output error"]);
    if (this.watching) this.port.send(["hidRemoved", path, null]);
  }

  // An input report as the device sends it (report ID first when numbered).
  input(path, bytes) {
    const device = this.devices.get(path);
    if (!device || !device.receiving) return;
    device.sent = (device.sent || 0) + 1;
    this.port.send(["hidRecv", path, Buffer.from(bytes).toString("base64")]);
  }

  // The host process ends (crash, uninstall): the port disconnects.
  crash(message = "Native application tried to send a message of 1234567890 bytes") {
    this.port.drop(message);
  }

  answer(command, args) {
    const device = this.devices.get(args[0]);
    switch (command) {
      case "version": return "2.1.2.1";
      case "device_watch_start": this.watching = true; return true;
      case "device_watch_stop": this.watching = false; return true;
      case "hid_list": return [...this.devices.values()].map((item) => item.info);
      case "hid_collections": return device ? device.collections : null;
      case "hid_access":
        return Object.fromEntries([...this.devices.keys()].map((path) => [path, !this.denied.has(path)]));
      case "hid_device_ids": {
        const names = {};
        for (const [path, item] of this.devices) {
          if (item.info.vendor_id === args[0] && item.info.product_id === args[1]) names[path] = item.name;
        }
        return names;
      }
      case "hid_open_raw":
        if (!device) return false;
        if (device.open) return null;
        device.open = true;
        return true;
      case "hid_recv_start":
        if (!device || !device.open) return null;
        device.receiving = true;
        return true;
      case "close":
        if (device) device.open = device.receiving = false;
        return true;
      case "hid_recv_counts":
        return device && device.open ? { dropped: 0, read: device.sent || 0, sent: device.sent || 0 } : null;
      case "hid_send_report":
      case "hid_send_feature_report":
      case "write_raw":
      case "send_feature_report_raw": {
        if (!device || !device.open) return -100;
        this.written.push([command, ...args]);
        const data = Buffer.from(args[args.length - 1], "base64");
        if (command === "hid_send_feature_report") device.feature[args[1]] = data;
        return data.length;
      }
      case "hid_receive_feature_report":
      case "get_feature_report_raw": {
        if (!device || !device.open) return null;
        const reportId = command === "hid_receive_feature_report" ? args[1] : args[2];
        const data = device.feature[reportId];
        return data ? Buffer.concat([Buffer.of(reportId), data]).toString("base64") : "";
      }
      default:
        return undefined;
    }
  }
}

class Listeners {
  constructor() {
    this.list = [];
  }

  addListener(listener) {
    this.list.push(listener);
  }

  fire(...args) {
    for (const listener of this.list) listener(...args);
  }
}

class FakePort {
  constructor(host) {
    this.host = host;
    this.onMessage = new Listeners();
    this.onDisconnect = new Listeners();
    this.closed = false;
    this.error = null;
  }

  postMessage(message) {
    if (this.closed) throw new Error("Attempt to postMessage on disconnected port");
    const [id, [command, ...args]] = message;
    this.host.calls.push([command, ...args]);
    if (this.host.absent) {
      this.drop("Specified native messaging host not found.");
      return;
    }
    if (this.host.missing.has(command)) return;
    const result = this.host.answer(command, args);
    if (result !== undefined) this.send(["@", id, result]);
  }

  // Frames reach the extension asynchronously, in the order they were sent.
  send(frame) {
    const copy = JSON.parse(JSON.stringify(frame));
    setImmediate(() => {
      if (!this.closed) this.onMessage.fire(copy);
    });
  }

  drop(message) {
    setImmediate(() => {
      if (this.closed) return;
      this.closed = true;
      this.error = { message };
      this.onDisconnect.fire(this);
    });
  }

  disconnect() {
    this.closed = true;
  }
}
