#!/usr/bin/env python3
"""How long closing takes through the real binary: "serial_close" with a read
pending, and the host's exit with ports open.

Usage: bench/serial_close.py [BINARY]   (default build/KorvaneDeviceHost)

A pseudo-terminal stands in for the port. Prints one line per measurement;
no pass/fail. Serial throughput both ways is measured against a C baseline by
bench/run.sh.
"""
import json
import os
import pty
import struct
import subprocess
import sys
import time


class Host:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.next_id = 0

    def post(self, call):
        self.next_id += 1
        body = json.dumps([str(self.next_id), call]).encode()
        self.process.stdin.write(struct.pack("=I", len(body)) + body)
        self.process.stdin.flush()

    def frame(self):
        (length,) = struct.unpack("=I", self.process.stdout.read(4))
        return json.loads(self.process.stdout.read(length))

    def call(self, call):
        self.post(call)
        while True:  # skips events and the replies to earlier posts
            frame = self.frame()
            if frame[0] == "@" and frame[1] == str(self.next_id):
                return frame[2]


def open_port(host):
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    assert host.call(["serial_open_raw", path, {"ctsFlowControl": 0}]) is True
    return master, path


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/KorvaneDeviceHost"
    host = Host(binary)
    master, path = open_port(host)
    host.call(["serial_recv_start", path])

    closes = []
    for _ in range(20):
        start = time.perf_counter()
        host.call(["serial_close", path])
        closes.append(time.perf_counter() - start)
        assert host.call(["serial_open_raw", path, {"ctsFlowControl": 0}]) is True
        host.call(["serial_recv_start", path])
    closes.sort()
    print(f"serial_close with a read pending: median {closes[10] * 1e3:.2f} ms, worst {closes[-1] * 1e3:.2f} ms")

    others = [open_port(host) for _ in range(3)]
    start = time.perf_counter()
    host.process.stdin.close()
    host.process.wait()
    print(f"exit with 4 ports open: {(time.perf_counter() - start) * 1e3:.1f} ms")
    for fd, _ in others + [(master, path)]:
        os.close(fd)


if __name__ == "__main__":
    main()
