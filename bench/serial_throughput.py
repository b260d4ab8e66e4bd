#!/usr/bin/env python3
"""Serial throughput and close latency through the real binary.

Usage: bench/serial_throughput.py [BINARY] [MEBIBYTES]
       (defaults: build/KorvaneDeviceHost, 8)

A pseudo-terminal stands in for the port (no baud-rate pacing, so this
measures the host: reads, base64, events and the write queue). Prints one line
per measurement; no pass/fail. The reader here is Python, so the inbound
figure includes decoding every event on the browser's side. Up to 8 MiB may
wait to be written on one port: a larger MEBIBYTES can outrun the reader here
and have sends refused, and the outbound figure then never completes.
"""
import base64
import json
import os
import pty
import struct
import subprocess
import sys
import threading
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


def inbound(host, master, path, size):
    host.call(["serial_recv_start", path])
    data = os.urandom(size)
    writer = threading.Thread(target=lambda: os.write(master, data) and None)
    start = time.perf_counter()
    writer.start()
    got, events = 0, 0
    while got < size:
        frame = host.frame()
        if frame[0] == "serialRecv":
            got += len(base64.b64decode(frame[2]))
            events += 1
    elapsed = time.perf_counter() - start
    writer.join()
    return elapsed, events


def outbound(host, master, path, size):
    chunk = os.urandom(64 * 1024)
    text = base64.b64encode(chunk).decode()
    received = [0]

    def drain():
        while received[0] < size:
            received[0] += len(os.read(master, 65536))

    reader = threading.Thread(target=drain)
    start = time.perf_counter()
    reader.start()
    for _ in range(size // len(chunk)):
        host.post(["serial_send_raw", path, text])
    reader.join()
    return time.perf_counter() - start


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/KorvaneDeviceHost"
    size = (int(sys.argv[2]) if len(sys.argv) > 2 else 8) << 20
    host = Host(binary)
    master, path = open_port(host)

    elapsed, events = inbound(host, master, path, size)
    print(f"inbound:  {size >> 20} MiB in {elapsed:.3f} s = {size / elapsed / 1e6:.1f} MB/s ({events} events)")
    elapsed = outbound(host, master, path, size)
    print(f"outbound: {size >> 20} MiB in {elapsed:.3f} s = {size / elapsed / 1e6:.1f} MB/s (64 KiB sends)")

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
