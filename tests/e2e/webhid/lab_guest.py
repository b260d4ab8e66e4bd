#!/usr/bin/env python3
"""The device lab's side of the WebHID browser test, run as the lab's job.

- Makes the test's HID devices through /dev/uhid and answers them like small
  firmware would (see DEVICES): output reports come back as input reports,
  feature reports are kept and read back.
- Starts the real host for each connection on the virtio port
  org.korvane.webhid, its standard input and output on the port, so that a
  browser on the machine talks to it through tests/e2e/webhid/lab_host_wrapper.py.
  A host still running after the machine side hung up is ended (SIGTERM,
  then SIGKILL), or the next one would find the devices held. A second port,
  org.korvane.webhid-raw, when the lab has one, serves a second connection
  the same way at the same time (the WebHID benchmark's bare extension).
- Takes commands, one line each, on the virtio port org.korvane.webhid-control
  and answers each with one line: "ready", "unplug NAME", "plug NAME",
  "input NAME HEX" (the device sends that input report), "burst NAME COUNT"
  (COUNT input reports, 1 ms apart), "flood NAME COUNT" (back to back),
  "threads" (where each running host's threads wait, and whether its input
  has bytes waiting), "quit". "burst" and "flood" answer "ok SENT SECONDS":
  the reports the device sent and how long that took.

Usage: lab_guest.py HOST_BINARY
"""
import os
import select
import signal
import struct
import subprocess
import sys
import threading
import time

UHID_DESTROY, UHID_START, UHID_OUTPUT = 1, 2, 6
UHID_GET_REPORT, UHID_GET_REPORT_REPLY, UHID_CREATE2, UHID_INPUT2 = 9, 10, 11, 12
UHID_SET_REPORT, UHID_SET_REPORT_REPLY = 13, 14
UHID_FEATURE_REPORT = 0
EVENT_SIZE = 4 + 4372  # struct uhid_event: type, then the largest request (create2)
BUS_USB = 3


def descriptor(text):
    return bytes.fromhex(text.replace(" ", ""))


# name -> (vendor, product, product string, serial number, report descriptor)
DEVICES = {
    # Vendor collection, numbered reports: input 1 (8 bytes), output 2 (256
    # bytes, past the old 64-byte limit), feature 3 (8 bytes).
    "pad": (0x1209, 0x0001, "Korvane Pad", "PAD-1", descriptor(
        "06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08"
        " 85 01 95 08 09 02 81 02"
        " 85 02 96 00 01 09 03 91 02"
        " 85 03 95 08 09 04 B1 02 C0")),
    # Vendor collection, no report IDs: input, output and feature of 4 bytes.
    "knob": (0x1209, 0x0002, "Korvane Knob", "", descriptor(
        "06 00 FF 09 02 A1 01 15 00 26 FF 00 75 08 95 04"
        " 09 01 81 02 09 02 91 02 09 03 B1 02 C0")),
    # A keyboard (report 1: keys in, LEDs out) with a vendor collection
    # (report 2, 8 bytes both ways) for its configurator.
    "keys": (0x1209, 0x0003, "Korvane Keys", "KEYS-1", descriptor(
        "05 01 09 06 A1 01 85 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02"
        " 95 01 75 08 81 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00"
        " 05 08 19 01 29 05 95 05 75 01 91 02 95 01 75 03 91 01 C0"
        " 06 00 FF 09 01 A1 01 85 02 15 00 26 FF 00 75 08 95 08 09 01 81 02 09 02 91 02 C0")),
    # A security key: never offered to pages.
    "fido": (0x1209, 0x0004, "Korvane Security Key", "FIDO-1", descriptor(
        "06 D0 F1 09 01 A1 01 09 20 15 00 26 FF 00 75 08 95 40 81 02 09 21 95 40 91 02 C0")),
}
# The Pad's twin, there only once plugged ("plug twin"): the WebHID
# benchmark's bare extension uses it while a page uses the Pad.
SPARE_DEVICES = {
    "twin": (0x1209, 0x0005, "Korvane Twin Pad", "TWIN-1", DEVICES["pad"][4]),
}
PADS = ("pad", "twin")
BURST_INTERVAL_S = 0.001


class Device:
    """One uhid device and the thread that answers it."""

    def __init__(self, name):
        self.name = name
        vendor, product, product_name, serial, rdesc = DEVICES.get(name) or SPARE_DEVICES[name]
        self.numbered = name != "knob"
        self.features = {}
        self.fd = os.open("/dev/uhid", os.O_RDWR)
        request = struct.pack("<128s64s64sHHIIII4096s", product_name.encode(), b"korvane-lab",
                              serial.encode(), len(rdesc), BUS_USB, vendor, product, 0x100, 0, rdesc)
        self.write(UHID_CREATE2, request)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def write(self, kind, payload):
        event = struct.pack("<I", kind) + payload
        os.write(self.fd, event + bytes(EVENT_SIZE - len(event)))

    def input(self, data):
        self.write(UHID_INPUT2, struct.pack("<H", len(data)) + data.ljust(4096, b"\0"))

    def serve(self):
        while True:
            try:
                event = os.read(self.fd, EVENT_SIZE)
            except OSError:
                return
            if len(event) < 4:
                return
            kind = struct.unpack_from("<I", event)[0]
            if kind == UHID_OUTPUT:
                data, size = event[4:4 + 4096], struct.unpack_from("<H", event, 4 + 4096)[0]
                self.output(data[:size])
            elif kind == UHID_GET_REPORT:
                request_id, number, _kind = struct.unpack_from("<IBB", event, 4)
                stored = self.features.get(number, bytes([number]) + bytes(8 if self.numbered else 4))
                self.write(UHID_GET_REPORT_REPLY, struct.pack("<IHH", request_id, 0, len(stored)) + stored.ljust(4096, b"\0"))
            elif kind == UHID_SET_REPORT:
                request_id, number, _kind, size = struct.unpack_from("<IBBH", event, 4)
                data = event[4 + 8:4 + 8 + size]
                # Kept as a device would answer it: report number first.
                self.features[number] = data if self.numbered else bytes([0]) + data[-4:]
                self.write(UHID_SET_REPORT_REPLY, struct.pack("<IH", request_id, 0))

    def output(self, data):
        """Answers an output report with an input report."""
        if self.name in PADS and data[:1] == b"\x02":
            body = data[1:]
            self.input(bytes([1, len(body) & 0xFF, len(body) >> 8]) + body[:6].ljust(6, b"\0"))
        elif self.name == "knob":
            # The kernel keeps the leading 0 of an unnumbered report.
            body = data[1:5] if len(data) == 5 else data[:4]
            self.input(bytes(reversed(body)))
        elif self.name == "keys" and data[:1] == b"\x02":
            self.input(bytes([2]) + bytes(reversed(data[1:9])))

    def destroy(self):
        # Closing /dev/uhid would destroy the device too, but not while the
        # answering thread is blocked reading it: the read holds the file.
        self.write(UHID_DESTROY, b"")
        self.thread.join(2)
        os.close(self.fd)

    def send_numbered(self, count, interval_s):
        """`count` reports 1, n (two bytes), six zeros; never two closer than
        `interval_s`, as a device its USB host polls: a sender held up by
        the machine does not catch up in a burst. Returns the seconds taken."""
        start = due = time.monotonic()
        for sequence in range(count):
            if interval_s:
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                due = max(due, time.monotonic()) + interval_s
            self.input(bytes([1, sequence & 0xFF, (sequence >> 8) & 0xFF]) + bytes(6))
        return time.monotonic() - start


def find_port(name, required=True):
    for entry in os.listdir("/sys/class/virtio-ports"):
        try:
            with open(f"/sys/class/virtio-ports/{entry}/name") as label:
                if label.read().strip() == name:
                    return f"/dev/{entry}"
        except OSError:
            pass
    if required:
        sys.exit(f"lab_guest: no virtio port {name}")
    return None


DEBUGFS = "/sys/kernel/debug"


def mount_debugfs():
    if not os.path.isdir(f"{DEBUGFS}/virtio-ports"):
        subprocess.run(["mount", "-t", "debugfs", "debugfs", DEBUGFS], stderr=subprocess.DEVNULL, check=False)


def machine_side_connected(port):
    """Whether the machine side holds the virtio port open, from the
    driver's record in debugfs; None where that cannot be read."""
    try:
        with open(f"{DEBUGFS}/virtio-ports/{os.path.basename(os.path.realpath(port))}") as record:
            for line in record:
                if line.startswith("host_connected:"):
                    return line.split(":", 1)[1].strip() == "1"
    except OSError:
        pass
    return None


class Spawner(threading.Thread):
    """Starts the host once the machine side connects and sends, and ends it
    when the machine side hangs up."""

    def __init__(self, binary, port):
        super().__init__(daemon=True)
        self.binary = binary
        self.port = port
        self.host = None
        self.fd = None

    def run(self):
        while True:
            fd = self.fd = os.open(self.port, os.O_RDWR)
            poller = select.poll()
            poller.register(fd, select.POLLIN)
            # Until the machine side connects, poll says hang-up, and also
            # "readable" (a read would return end of file at once). Wait for
            # a connection with bytes on it.
            while not any(flags & select.POLLIN and not flags & select.POLLHUP
                          for _, flags in poller.poll(1000)):
                time.sleep(0.02)
            self.host = subprocess.Popen([self.binary], stdin=fd, stdout=fd, stderr=sys.stderr)
            while self.host.poll() is None:
                # Asked of the driver's record rather than by polling the
                # port: a poll here can take the port's next buffer in this
                # thread, and the host's read, asleep on the port, is then
                # not woken (seen: a host asleep in read, its input waiting).
                connected = machine_side_connected(self.port)
                if connected is None:
                    connected = not any(flags & select.POLLHUP for _, flags in poller.poll(50))
                else:
                    time.sleep(0.05)
                if not connected:
                    self.stop_host(grace=1.0)
            os.close(fd)

    def threads(self):
        """Where each thread of the running host waits: its name, kernel wait
        channel and system call (number and first argument), for a run that
        finds the host silent."""
        host = self.host
        if host is None or host.poll() is not None:
            return f"{os.path.basename(self.port)}: no host"
        parts = []
        for task in sorted(os.listdir(f"/proc/{host.pid}/task"), key=int):
            def read(name):
                try:
                    with open(f"/proc/{host.pid}/task/{task}/{name}") as file:
                        return file.read().strip()
                except OSError:
                    return "?"
            parts.append(f"{read('comm')}:{read('wchan')}:{' '.join(read('syscall').split()[:2])}")
        waiting = select.poll()
        waiting.register(self.fd, select.POLLIN)  # the host's own input (a port opens once)
        readable = any(flags & select.POLLIN for _, flags in waiting.poll(0))
        connected = machine_side_connected(self.port)
        return (f"{os.path.basename(self.port)} host {host.pid} (input {'waiting' if readable else 'none'},"
                f" machine side connected: {'unknown' if connected is None else connected}): "
                + ", ".join(parts))

    def stop_host(self, grace):
        host = self.host
        if host is None or host.poll() is not None:
            return
        deadline = time.monotonic() + grace
        while host.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if host.poll() is None:
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(2)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()


def main():
    binary = sys.argv[1]
    devices = {name: Device(name) for name in DEVICES}
    mount_debugfs()
    spawners = [Spawner(binary, port) for port in
                (find_port("org.korvane.webhid"), find_port("org.korvane.webhid-raw", required=False)) if port]
    for spawner in spawners:
        spawner.start()
    control = open(find_port("org.korvane.webhid-control"), "r+b", buffering=0)

    def answer(text):
        control.write(text.encode() + b"\n")

    pending = b""
    while True:
        chunk = control.read(4096)
        if not chunk:
            time.sleep(0.05)  # the machine side is not connected yet
            continue
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            words = line.decode().split()
            if not words:
                continue
            command, args = words[0], words[1:]
            if command == "ready":
                answer("ready " + ",".join(sorted(n for n in os.listdir("/dev") if n.startswith("hidraw"))))
            elif command == "unplug":
                devices.pop(args[0]).destroy()
                answer("ok")
            elif command == "plug":
                devices[args[0]] = Device(args[0])
                time.sleep(0.1)  # the node appears about 30 ms after creation
                answer("ok")
            elif command == "input":
                devices[args[0]].input(bytes.fromhex(args[1]))
                answer("ok")
            elif command in ("burst", "flood"):
                count = int(args[1])
                seconds = devices[args[0]].send_numbered(count, BURST_INTERVAL_S if command == "burst" else 0)
                answer(f"ok {count} {seconds:.6f}")
            elif command == "threads":
                answer(" | ".join(spawner.threads() for spawner in spawners))
            elif command == "quit":
                answer("ok")
                for spawner in spawners:
                    spawner.stop_host(grace=0)
                return 0
            else:
                answer(f"error unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())
