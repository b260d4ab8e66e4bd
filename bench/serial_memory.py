#!/usr/bin/env python3
"""Peak memory of the host while a page sends faster than a port writes.

Usage: bench/serial_memory.py [BINARY] [SENDS] [PORTS]
       (defaults: build/KorvaneDeviceHost, 1030, 1)

Opens PORTS pseudo-terminals whose far ends never read, sends SENDS payloads
of 780,000 bytes (about the most one request frame carries) spread over them,
and prints the host's peak resident memory (VmHWM) and how many sends were
refused. No pass/fail.
"""
import base64
import json
import os
import pty
import struct
import subprocess
import sys
import threading

PAYLOAD = 780_000


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/KorvaneDeviceHost"
    sends = int(sys.argv[2]) if len(sys.argv) > 2 else 1030
    ports = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    host = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    counts = {"replies": 0, "refused": 0}

    def read_frames():
        while True:
            head = host.stdout.read(4)
            if len(head) < 4:
                return
            frame = json.loads(host.stdout.read(struct.unpack("=I", head)[0]))
            if frame[0] == "@":
                counts["replies"] += 1
            elif frame[0] == "serialError" and frame[2].startswith("Write queue full"):
                counts["refused"] += 1

    def post(number, call):
        body = json.dumps([str(number), call]).encode()
        host.stdin.write(struct.pack("=I", len(body)) + body)

    reader = threading.Thread(target=read_frames)
    reader.start()
    masters, names = [], []
    for i in range(ports):
        master, slave = pty.openpty()
        names.append(os.ttyname(slave))
        os.close(slave)
        masters.append(master)
        post(i, ["serial_open_raw", names[-1], {"ctsFlowControl": 0}])
    text = base64.b64encode(os.urandom(PAYLOAD)).decode()
    for i in range(sends):
        post(ports + i, ["serial_send_raw", names[i % ports], text])
    post(ports + sends, ["version"])
    host.stdin.flush()
    while counts["replies"] < ports + sends + 1:
        threading.Event().wait(0.05)
    with open(f"/proc/{host.pid}/status") as status:
        peak = next(line.split()[1] for line in status if line.startswith("VmHWM"))
    print(f"{sends} sends of {PAYLOAD} bytes to {ports} port(s) that do not read: "
          f"peak RSS {int(peak) / 1024:.0f} MiB, {counts['refused']} sends refused")
    for master in masters:
        os.close(master)  # the host's writes fail and its ports close
    host.stdin.close()
    host.wait()
    reader.join()


if __name__ == "__main__":
    main()
