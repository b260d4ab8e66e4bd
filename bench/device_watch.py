#!/usr/bin/env python3
"""Devices plugged in and unplugged, as a watching page sees them through the
real binary ("device_watch_start"): how long after a virtual device is made
(or destroyed) its "hidAdded" (or "hidRemoved") arrives, against the moment
the kernel's own event reaches a bare netlink socket in this process (the
floor); and the round trips of "device_watch_start" (it lists the devices)
and "device_watch_stop" against that of "version".

Usage: lab/run.sh -- python3 bench/device_watch.py [BINARY] [DEVICES]
       (defaults: build/KorvaneDeviceHost, 30)

Needs /dev/uhid and root, so it runs in the device lab: one emulated CPU, so
compare the columns rather than the absolute figures. Prints one line per
measurement; no pass/fail.
"""
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hid_receive import DESCRIPTOR, UHID_CREATE2, UHID_DESTROY, UHID_EVENT_SIZE, Host  # noqa: E402

NETLINK_KOBJECT_UEVENT = 15


def kernel_events():
    """A socket on the kernel's uevent group, as the host has."""
    events = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_KOBJECT_UEVENT)
    events.bind((0, 1))
    return events


def hidraw_event(message):
    """(action, /dev path) of a hidraw add or remove; None for anything else."""
    fields = dict(part.split(b"=", 1) for part in message.split(b"\0")[1:] if b"=" in part)
    if fields.get(b"SUBSYSTEM") != b"hidraw" or fields.get(b"ACTION") not in (b"add", b"remove"):
        return None
    return fields[b"ACTION"].decode(), "/dev/" + fields[b"DEVNAME"].decode()


def wait_both(host, events, action, event_name, started):
    """Milliseconds from `started` to the kernel's event and to the host's."""
    kernel = watched = None
    path = None
    while kernel is None or watched is None:
        ready = select.select([events, host.output], [], [], 20)[0]
        if not ready:
            raise RuntimeError(f"no {event_name} within 20 s")
        now = time.monotonic_ns()
        if events in ready:
            seen = hidraw_event(events.recv(65536))
            if seen and seen[0] == action and kernel is None:
                kernel, path = (now - started) / 1e6, seen[1]
        if host.output in ready:
            host.pending += os.read(host.output, 1 << 16)
            while True:
                frame = host.frame(0)
                if frame is None:
                    break
                if frame[0] == event_name and watched is None:
                    watched = (now - started) / 1e6
    return kernel, watched, path


def plug_and_unplug(host, events, count):
    added, removed = [], []
    for index in range(count):
        fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
        create = struct.pack("<I128s64s64sHHIIII", UHID_CREATE2, b"Korvane Watch Bench", f"bench/{index}".encode(),
                             b"", len(DESCRIPTOR), 0x03, 0x1209, 0xBE01, 0x0100, 0)
        started = time.monotonic_ns()
        os.write(fd, (create + DESCRIPTOR).ljust(UHID_EVENT_SIZE, b"\0"))
        added.append(wait_both(host, events, "add", "hidAdded", started)[:2])
        started = time.monotonic_ns()
        os.write(fd, struct.pack("<I", UHID_DESTROY).ljust(UHID_EVENT_SIZE, b"\0"))
        removed.append(wait_both(host, events, "remove", "hidRemoved", started)[:2])
        os.close(fd)
    return added, removed


def spread(values):
    values = sorted(values)
    return (f"median {values[len(values) // 2]:.2f} ms, p90 {values[int(len(values) * 0.9)]:.2f} ms, "
            f"worst {values[-1]:.2f} ms")


def round_trips(host, rounds=20):
    times = {"version": [], "device_watch_stop": [], "device_watch_start": []}
    for _ in range(rounds):
        for call in times:
            started = time.monotonic_ns()
            host.call([call])
            times[call].append((time.monotonic_ns() - started) / 1e6)
    return "; ".join(f"{call} {spread(values)}" for call, values in times.items())


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/KorvaneDeviceHost")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    if not os.access("/dev/uhid", os.R_OK | os.W_OK):
        sys.exit("needs /dev/uhid and root: run it in the device lab (lab/run.sh)")
    events = kernel_events()
    host = Host(binary)
    assert host.call(["device_watch_start"]) is True
    added, removed = plug_and_unplug(host, events, count)
    for name, pairs in (("added", added), ("removed", removed)):
        print(f"{name:8} {count} devices: kernel event {spread([k for k, _ in pairs])}; "
              f"host's event {spread([w for _, w in pairs])}")
    print("calls    " + round_trips(host))
    host.end()


if __name__ == "__main__":
    main()
