// The WebHID interface in the page's own world: navigator.hid, HIDDevice and
// the two event classes, built so that a page written for Chromium finds what
// it expects there (instanceof, class names, toString tags, which
// constructors throw, exceptions by name and wording).
//
// Nothing here decides anything. Every call goes to the relay in the
// extension's isolated world over a private MessageChannel, and from there to
// the background, which checks it against the browser's own record of who is
// asking. A page can call or replace anything in this file; it can only ever
// harm itself.
//
// Bundled by scripts/build-extension.sh with the ../lib modules it imports
// into one script without globals.

import { bufferSourceBytes, enforceRange, failedToExecute } from "../lib/idl.js";
import { readRequestOptions } from "../lib/filters.js";
import { bytesToBase64 } from "../lib/reports.js";

const CHANNEL = "korvane-webhid";

const K_CHANGE_IN_PROGRESS = "An operation that changes the device state is in progress.";
const K_FORGOTTEN = "The device is forgotten.";
const K_OPEN_REQUIRED = "The device must be opened first.";
const K_ALREADY_OPEN = "The device is already open.";
const K_CLOSED = "The device was closed.";

// Intrinsics as they are now, before any page script runs.
const { defineProperty, defineProperties, create, freeze, getOwnPropertyDescriptor, keys } = Object;
const { apply, construct } = Reflect;
const NativePromise = Promise;
const promiseThen = Promise.prototype.then;
const NativeTypeError = TypeError;
const NativeDOMException = DOMException;
const NativeEventTarget = EventTarget;
const NativeEvent = Event;
const NativeDataView = DataView;
const NativeMessageChannel = MessageChannel;
const NativeWeakMap = WeakMap;
const NativeMap = Map;
const NativeSet = Set;
const isArray = Array.isArray;
const addEventListener = EventTarget.prototype.addEventListener;
const dispatchEvent = EventTarget.prototype.dispatchEvent;
const preventDefault = Event.prototype.preventDefault;
const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
const postWindowMessage = window.postMessage;
const portPostMessage = MessagePort.prototype.postMessage;
const functionToString = Function.prototype.toString;
const weakMapGet = WeakMap.prototype.get;
const weakMapSet = WeakMap.prototype.set;
const weakMapHas = WeakMap.prototype.has;
const mapGet = Map.prototype.get;
const mapSet = Map.prototype.set;
const mapDelete = Map.prototype.delete;
const setAdd = Set.prototype.add;
const setDelete = Set.prototype.delete;
const setHas = Set.prototype.has;
const setValues = Set.prototype.values;
const sort = Array.prototype.sort;
const navigatorObject = navigator;
const documentOrigin = window.origin;

function shouldInstall() {
  if ("hid" in navigatorObject) return false; // the browser has its own
  if (!isSecureContext) return false;
  // An opaque origin (a sandboxed document) is no site's: no interface, as
  // in Chromium. Read before any page script runs, so it is the browser's.
  if (documentOrigin === "null") return false;
  try {
    // Top-level documents and frames of the top's origin only.
    return window.top === window || window.top.location.origin === location.origin;
  } catch {
    return false;
  }
}

if (shouldInstall()) install();

function install() {
  // --- looking native ---------------------------------------------------------

  const disguised = new NativeWeakMap(); // function -> its name as the browser prints it
  const disguise = (fn) => {
    apply(weakMapSet, disguised, [fn, fn.name]);
    return fn;
  };
  const toString = new Proxy(functionToString, {
    apply(target, self, args) {
      if (apply(weakMapHas, disguised, [self])) {
        return `function ${apply(weakMapGet, disguised, [self])}() { [native code] }`;
      }
      return apply(target, self, args);
    },
  });
  disguise(toString);
  apply(weakMapSet, disguised, [toString, "toString"]);
  defineProperty(Function.prototype, "toString", { ...getOwnPropertyDescriptor(Function.prototype, "toString"),
                                                   value: toString });

  // An interface object: not callable, constructible only where `construct`
  // says how, with the prototype chain and property attributes of WebIDL.
  function defineInterface(name, parent, constructor, members) {
    defineProperty(constructor, "name", { value: name });
    Object.setPrototypeOf(constructor, parent);
    const prototype = create(parent.prototype);
    defineProperty(constructor, "prototype", { value: prototype, writable: false, enumerable: false,
                                               configurable: false });
    defineProperty(prototype, "constructor", { value: constructor, writable: true, enumerable: false,
                                               configurable: true });
    defineProperty(prototype, Symbol.toStringTag, { value: name, writable: false, enumerable: false,
                                                    configurable: true });
    for (const key of keys(members)) {
      const descriptor = getOwnPropertyDescriptor(members, key);
      if (descriptor.get) {
        disguise(descriptor.get);
        if (descriptor.set) disguise(descriptor.set);
        defineProperty(prototype, key, { get: descriptor.get, set: descriptor.set, enumerable: true,
                                         configurable: true });
      } else {
        disguise(descriptor.value);
        defineProperty(prototype, key, { value: descriptor.value, writable: true, enumerable: true,
                                         configurable: true });
      }
    }
    disguise(constructor);
    defineProperty(window, name, { value: constructor, writable: true, enumerable: false, configurable: true });
    return prototype;
  }

  function illegalConstructor(name) {
    return function () {
      if (!new.target) {
        throw new NativeTypeError(`Failed to construct '${name}': Please use the 'new' operator, ` +
                                  "this DOM object constructor cannot be called as a function.");
      }
      throw new NativeTypeError("Illegal constructor");
    };
  }

  const rejected = (error) => new NativePromise((_, reject) => reject(error));
  const domError = (name, message) => new NativeDOMException(message, name);
  const pageError = ({ name, message }) =>
    (name === "TypeError" ? new NativeTypeError(message) : domError(name, message));

  // Internal state of each object, out of the page's reach.
  const slots = new NativeWeakMap();
  const slotsOf = (object) => apply(weakMapGet, slots, [object]);

  function argumentsRequired(operation, interfaceName, needed, given) {
    return new NativeTypeError(failedToExecute(operation, interfaceName,
      `${needed} argument${needed > 1 ? "s" : ""} required, but only ${given} present.`));
  }

  // An event handler IDL attribute (onconnect and the like): the handler runs
  // from a listener added when it is first set, as HTML defines.
  function eventHandler(type) {
    return {
      get() {
        const state = slotsOf(this);
        if (!state || !state.handlers) throw new NativeTypeError("Illegal invocation");
        return apply(mapGet, state.handlers, [type]) ?? null;
      },
      set(value) {
        const state = slotsOf(this);
        if (!state || !state.handlers) throw new NativeTypeError("Illegal invocation");
        const handler = typeof value === "function" || (typeof value === "object" && value !== null)
          ? value : null;
        apply(mapSet, state.handlers, [type, handler]);
        if (handler && !apply(setHas, state.listening, [type])) {
          apply(setAdd, state.listening, [type]);
          const target = this;
          apply(addEventListener, target, [type, (event) => {
            const current = apply(mapGet, state.handlers, [type]);
            if (typeof current === "function" && apply(current, target, [event]) === false) {
              apply(preventDefault, event, []);
            }
          }]);
        }
      },
    };
  }
  const onInputReport = eventHandler("inputreport");
  const onConnect = eventHandler("connect");
  const onDisconnect = eventHandler("disconnect");

  // --- the channel to the relay -------------------------------------------------

  const pending = new NativeMap(); // request id -> {resolve, reject}
  let nextId = 1;
  let channelPort = null; // the port the relay accepted
  const queued = [];

  function offerChannel() {
    const channel = new NativeMessageChannel();
    channel.port1.onmessage = (event) => {
      if (event.data && event.data.accepted) {
        if (!channelPort) {
          channelPort = channel.port1;
          for (const message of queued.splice(0)) apply(portPostMessage, channelPort, [message]);
        }
        return;
      }
      if (channelPort === channel.port1) receive(event.data);
    };
    apply(postWindowMessage, window, [{ [CHANNEL]: "channel" }, "*", [channel.port2]]);
  }

  apply(addEventListener, window, ["message", (event) => {
    if (event.source !== window || !event.data || event.data[CHANNEL] !== "relay-ready") return;
    apply(stopImmediatePropagation, event, []);
    if (!channelPort) offerChannel();
  }, true]);
  offerChannel();

  function send(message) {
    if (channelPort) apply(portPostMessage, channelPort, [message]);
    else queued.push(message);
  }

  function request(op, args) {
    const id = nextId++;
    return new NativePromise((resolve, reject) => {
      apply(mapSet, pending, [id, { resolve, reject }]);
      send({ id, op, args });
    });
  }

  function receive(message) {
    if (!message) return;
    if (message.id !== undefined) {
      const waiter = apply(mapGet, pending, [message.id]);
      if (!waiter) return;
      apply(mapDelete, pending, [message.id]);
      if (message.ok) waiter.resolve(message.value);
      else waiter.reject(pageError(message.error));
      return;
    }
    switch (message.event) {
      case "connect":
      case "disconnect":
        return connectionChanged(message.event, message.device);
      case "inputreport":
        return inputReport(message);
      case "closed":
        return closedUnderPage(message.device, message.error);
      case "backgroundgone":
        for (const id of [...devices.keys()]) {
          closedUnderPage(id, { name: "NetworkError", message: "The device host is not available." });
        }
        return undefined;
      default:
        return undefined;
    }
  }

  // --- HIDDevice ---------------------------------------------------------------

  const HIDDevice = illegalConstructor("HIDDevice");
  const devices = new NativeMap(); // id -> HIDDevice

  // WebIDL dictionaries reach the page with their members in lexicographic
  // order; collections are plain objects in a frozen array.
  function dictionary(value) {
    if (isArray(value)) return value.map(dictionary);
    if (value === null || typeof value !== "object") return value;
    const result = {};
    for (const key of apply(sort, keys(value), [])) result[key] = dictionary(value[key]);
    return result;
  }

  function deviceFor(info) {
    let device = apply(mapGet, devices, [info.id]);
    if (device) return device;
    device = construct(NativeEventTarget, [], HIDDevice);
    const state = {
      id: info.id,
      vendorId: info.vendorId,
      productId: info.productId,
      productName: info.productName,
      collections: freeze(dictionary(info.collections)),
      opened: false,
      changing: false,
      forgotten: false,
      requests: new NativeSet(), // rejecters of the calls in flight
      handlers: new NativeMap(),
      listening: new NativeSet(),
    };
    apply(weakMapSet, slots, [device, state]);
    apply(mapSet, devices, [info.id, device]);
    return device;
  }

  // The state of `self` as a HIDDevice, or null.
  function deviceState(self) {
    const state = slotsOf(self);
    return state && state.collections ? state : null;
  }

  // Runs a request for the device, remembering it so that a close under the
  // page can fail it.
  function deviceRequest(state, op, args, settle = (value) => value) {
    return new NativePromise((resolve, reject) => {
      const entry = { reject };
      apply(setAdd, state.requests, [entry]);
      apply(promiseThen, request(op, { device: state.id, ...args }), [
        (value) => {
          if (!apply(setDelete, state.requests, [entry])) return;
          try {
            resolve(settle(value));
          } catch (error) {
            reject(error);
          }
        },
        (error) => {
          if (apply(setDelete, state.requests, [entry])) reject(error);
        },
      ]);
    });
  }

  function failRequests(state, error) {
    const entries = [...apply(setValues, state.requests, [])];
    state.requests.clear();
    for (const entry of entries) entry.reject(error);
  }

  // The checks every method but forget() makes first, in Chromium's order.
  function stateError(state, { needsOpen }) {
    if (state.changing) return domError("InvalidStateError", K_CHANGE_IN_PROGRESS);
    if (state.forgotten) return domError("InvalidStateError", K_FORGOTTEN);
    if (needsOpen && !state.opened) return domError("InvalidStateError", K_OPEN_REQUIRED);
    return null;
  }

  // sendReport and sendFeatureReport: a method (not constructible, named as
  // the operation) that converts its arguments as the bindings do.
  function sendReportMethod(operation) {
    return {
      [operation](reportId, data) {
        const state = deviceState(this);
        if (!state) return rejected(new NativeTypeError("Illegal invocation"));
        const prefix = failedToExecute(operation, "HIDDevice", "");
        if (arguments.length < 2) return rejected(argumentsRequired(operation, "HIDDevice", 2, arguments.length));
        let id, bytes;
        try {
          id = enforceRange(reportId, "octet", prefix);
          bytes = bufferSourceBytes(data, prefix);
        } catch (error) {
          return rejected(error);
        }
        const error = stateError(state, { needsOpen: true });
        if (error) return rejected(error);
        return deviceRequest(state, operation, { reportId: id, data: bytesToBase64(bytes) }, () => undefined);
      },
    }[operation];
  }

  defineInterface("HIDDevice", NativeEventTarget, HIDDevice, {
    get oninputreport() { return apply(onInputReport.get, this, []); },
    set oninputreport(value) { apply(onInputReport.set, this, [value]); },
    get opened() {
      const state = deviceState(this);
      if (!state) throw new NativeTypeError("Illegal invocation");
      return state.opened;
    },
    get vendorId() {
      const state = deviceState(this);
      if (!state) throw new NativeTypeError("Illegal invocation");
      return state.vendorId;
    },
    get productId() {
      const state = deviceState(this);
      if (!state) throw new NativeTypeError("Illegal invocation");
      return state.productId;
    },
    get productName() {
      const state = deviceState(this);
      if (!state) throw new NativeTypeError("Illegal invocation");
      return state.productName;
    },
    get collections() {
      const state = deviceState(this);
      if (!state) throw new NativeTypeError("Illegal invocation");
      return state.collections;
    },
    open() {
      const state = deviceState(this);
      if (!state) return rejected(new NativeTypeError("Illegal invocation"));
      const error = stateError(state, { needsOpen: false }) ||
        (state.opened ? domError("InvalidStateError", K_ALREADY_OPEN) : null);
      if (error) return rejected(error);
      state.changing = true;
      return apply(promiseThen, deviceRequest(state, "open", {}), [() => {
        state.changing = false;
        state.opened = true;
      }, (failure) => {
        state.changing = false;
        throw failure;
      }]);
    },
    close() {
      const state = deviceState(this);
      if (!state) return rejected(new NativeTypeError("Illegal invocation"));
      const error = stateError(state, { needsOpen: false });
      if (error) return rejected(error);
      state.opened = false;
      failRequests(state, domError("AbortError", K_CLOSED));
      return apply(promiseThen, request("close", { device: state.id }), [() => undefined]);
    },
    forget() {
      const state = deviceState(this);
      if (!state) return rejected(new NativeTypeError("Illegal invocation"));
      if (state.changing) return rejected(domError("InvalidStateError", K_CHANGE_IN_PROGRESS));
      state.changing = true;
      return apply(promiseThen, request("forget", { device: state.id }), [() => {
        state.changing = false;
        state.forgotten = true;
        state.opened = false;
        failRequests(state, domError("AbortError", K_CLOSED));
      }, (failure) => {
        state.changing = false;
        throw failure;
      }]);
    },
    sendReport: sendReportMethod("sendReport"),
    sendFeatureReport: sendReportMethod("sendFeatureReport"),
    receiveFeatureReport(reportId) {
      const state = deviceState(this);
      if (!state) return rejected(new NativeTypeError("Illegal invocation"));
      const prefix = failedToExecute("receiveFeatureReport", "HIDDevice", "");
      if (arguments.length < 1) return rejected(argumentsRequired("receiveFeatureReport", "HIDDevice", 1, 0));
      let id;
      try {
        id = enforceRange(reportId, "octet", prefix);
      } catch (error) {
        return rejected(error);
      }
      const error = stateError(state, { needsOpen: true });
      if (error) return rejected(error);
      // The relay gives the report's own buffer, report ID in byte 0.
      return deviceRequest(state, "receiveFeatureReport", { reportId: id }, (buffer) => new NativeDataView(buffer));
    },
  });

  function closedUnderPage(id, error) {
    const device = apply(mapGet, devices, [id]);
    if (!device) return;
    const state = slotsOf(device);
    state.opened = false;
    failRequests(state, pageError(error));
  }

  // --- the events ----------------------------------------------------------------

  function eventInit(interfaceName, init, members) {
    if (init === undefined || init === null) init = {};
    if (typeof init !== "object" && typeof init !== "function") {
      throw new NativeTypeError(`Failed to construct '${interfaceName}': The provided value is not of type ` +
                                `'${interfaceName}Init'.`);
    }
    const read = {};
    for (const [name, convert] of members) {
      const value = init[name];
      if (value === undefined) {
        throw new NativeTypeError(`Failed to construct '${interfaceName}': Failed to read the '${name}' ` +
          `property from '${interfaceName}Init': Required member is undefined.`);
      }
      read[name] = convert(value, `Failed to construct '${interfaceName}': Failed to read the '${name}' ` +
                                  `property from '${interfaceName}Init': `);
    }
    return read;
  }

  const toDevice = (value, prefix) => {
    if (!deviceState(value)) throw new NativeTypeError(`${prefix}Failed to convert value to 'HIDDevice'.`);
    return value;
  };
  const toDataView = (value, prefix) => {
    if (!(value instanceof NativeDataView)) throw new NativeTypeError(`${prefix}Failed to convert value to 'DataView'.`);
    return value;
  };
  const toOctet = (value) => (+value) & 0xff; // plain octet: modulo, no range check

  function eventConstructor(interfaceName, members) {
    return function (type, init) {
      if (!new.target) {
        throw new NativeTypeError(`Failed to construct '${interfaceName}': Please use the 'new' operator, ` +
                                  "this DOM object constructor cannot be called as a function.");
      }
      if (arguments.length < 2) {
        throw new NativeTypeError(`Failed to construct '${interfaceName}': 2 arguments required, but only ` +
                                  `${arguments.length} present.`);
      }
      const read = eventInit(interfaceName, init, members);
      const event = construct(NativeEvent, [type, init], new.target);
      apply(weakMapSet, slots, [event, read]);
      return event;
    };
  }

  const eventGetter = (member) => function () {
    const state = slotsOf(this);
    if (!state || !(member in state)) throw new NativeTypeError("Illegal invocation");
    return state[member];
  };

  const HIDConnectionEvent = eventConstructor("HIDConnectionEvent", [["device", toDevice]]);
  defineInterface("HIDConnectionEvent", NativeEvent, HIDConnectionEvent, {
    get device() { return apply(eventGetter("device"), this, []); },
  });
  defineProperty(HIDConnectionEvent, "length", { value: 2 });

  const HIDInputReportEvent = eventConstructor("HIDInputReportEvent",
    [["data", toDataView], ["device", toDevice], ["reportId", toOctet]]);
  defineInterface("HIDInputReportEvent", NativeEvent, HIDInputReportEvent, {
    get device() { return apply(eventGetter("device"), this, []); },
    get reportId() { return apply(eventGetter("reportId"), this, []); },
    get data() { return apply(eventGetter("data"), this, []); },
  });
  defineProperty(HIDInputReportEvent, "length", { value: 2 });

  function inputReport({ device: id, reportId, data }) {
    const device = apply(mapGet, devices, [id]);
    if (!device || !slotsOf(device).opened) return;
    // Made as `new HIDInputReportEvent` makes it, without converting an init
    // dictionary that is right by construction: this runs for every report.
    // `data` is a buffer of the report's data alone, made for this event.
    const event = construct(NativeEvent, ["inputreport"], HIDInputReportEvent);
    apply(weakMapSet, slots, [event, { data: new NativeDataView(data), device, reportId }]);
    apply(dispatchEvent, device, [event]);
  }

  // --- HID ---------------------------------------------------------------------

  const HID = illegalConstructor("HID");
  let hid = null; // made once its interface is complete, below
  const isHid = (self) => self !== null && self === hid;

  const devicesFrom = (infos) => infos.map(deviceFor);
  // A device chosen again is no longer forgotten (getDevices leaves that be).
  const chosenFrom = (infos) => infos.map((info) => {
    const device = deviceFor(info);
    slotsOf(device).forgotten = false;
    return device;
  });

  defineInterface("HID", NativeEventTarget, HID, {
    get onconnect() { return apply(onConnect.get, this, []); },
    set onconnect(value) { apply(onConnect.set, this, [value]); },
    get ondisconnect() { return apply(onDisconnect.get, this, []); },
    set ondisconnect(value) { apply(onDisconnect.set, this, [value]); },
    getDevices() {
      if (!isHid(this)) return rejected(new NativeTypeError("Illegal invocation"));
      return apply(promiseThen, request("getDevices", {}), [devicesFrom]);
    },
    requestDevice(options) {
      if (!isHid(this)) return rejected(new NativeTypeError("Illegal invocation"));
      const prefix = failedToExecute("requestDevice", "HID", "");
      if (arguments.length < 1) return rejected(argumentsRequired("requestDevice", "HID", 1, 0));
      let read;
      try {
        read = readRequestOptions(options, prefix);
      } catch (error) {
        return rejected(error);
      }
      return apply(promiseThen, request("requestDevice", { options: read }), [chosenFrom]);
    },
  });

  hid = construct(NativeEventTarget, [], HID);
  apply(weakMapSet, slots, [hid, { handlers: new NativeMap(), listening: new NativeSet() }]);

  function connectionChanged(type, info) {
    const device = deviceFor(info);
    if (type === "disconnect") closedUnderPage(info.id, { name: "InvalidStateError",
                                                          message: "The device was closed unexpectedly." });
    apply(dispatchEvent, hid, [new HIDConnectionEvent(type, { device })]);
  }

  // navigator.hid: the same object every time. Touching it tells the
  // background that this document may want devices (so that connect and
  // disconnect events reach it without any call first).
  let announced = false;
  const hidGetter = disguise(getOwnPropertyDescriptor({
    get hid() {
      if (this !== navigatorObject) throw new NativeTypeError("Illegal invocation");
      if (!announced) {
        announced = true;
        send({ hello: true });
      }
      return hid;
    },
  }, "hid").get);
  defineProperty(Navigator.prototype, "hid", { get: hidGetter, enumerable: true, configurable: true });
}
