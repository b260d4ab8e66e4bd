#!/usr/bin/env python3
"""Frames at the size limits through the real binary.

Usage: bench/large_frames.py [BINARY]   (default build/KorvaneDeviceHost)

Measures, over real pipes: the time to take in and answer a request padded to
the 1 MiB input limit, and the time to take in a request with a 1 MB id and
write out its 1 MB reply. Prints one line per measurement; no pass/fail.
Small requests, one at a time or back to back, are measured against a C
baseline by bench/run.sh.
"""
import os
import struct
import subprocess
import sys
import time


def frame(text):
    body = text.encode()
    return struct.pack("=I", len(body)) + body


def read_exactly(stream, count):
    """An unbuffered pipe gives what it has: read until `count` bytes came."""
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            raise EOFError("the host closed its output")
        data += chunk
    return data


def read_frame(stream):
    (length,) = struct.unpack("=I", read_exactly(stream, 4))
    return read_exactly(stream, length)


def seconds_for(host, request, rounds):
    """Sends `request` and reads its reply, one after the other, `rounds` times."""
    start = time.perf_counter()
    for _ in range(rounds):
        host.stdin.write(request)
        read_frame(host.stdout)
    return time.perf_counter() - start


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/KorvaneDeviceHost"
    host = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, bufsize=0)
    body = '["big",["version"]]'
    rounds = 50
    elapsed = seconds_for(host, frame(body + " " * (1048576 - len(body))), rounds)
    print(f"1 MiB requests: {elapsed / rounds * 1e3:.2f} ms each ({rounds / elapsed:.0f} MiB/s)")

    # The reply echoes the id: about 1 MB going out, in pieces of PIPE_BUF.
    elapsed = seconds_for(host, frame('["' + "x" * 1000000 + '",["version"]]'), rounds)
    print(f"1 MB replies: {elapsed / rounds * 1e3:.2f} ms each ({rounds / elapsed:.0f} MB/s)")

    host.stdin.close()
    host.wait()
    return 0


if __name__ == "__main__":
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    sys.exit(main())
