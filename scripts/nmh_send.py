#!/usr/bin/env python3
"""Send requests to a native-messaging host and print its replies.

Usage: nmh_send.py HOST_BINARY 'JSON' ['JSON' ...]
Each JSON argument is sent as one frame (4-byte native-order length, then the
text); every frame the host writes back is printed as text. The host's log
(its standard error) goes to this script's standard error. A HOST_BINARY
ending in .exe runs under Wine (scripts/wine-run.sh).
"""
import os
import struct
import subprocess
import sys


def frame(text):
    body = text.encode("utf-8")
    return struct.pack("=I", len(body)) + body


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    requests = b"".join(frame(text) for text in sys.argv[2:])
    command = [sys.argv[1]]
    if command[0].lower().endswith(".exe"):
        command.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run.sh"))
    result = subprocess.run(command, input=requests, stdout=subprocess.PIPE)
    out = result.stdout
    while len(out) >= 4:
        (length,) = struct.unpack("=I", out[:4])
        print(out[4:4 + length].decode("utf-8", "replace"), end="")
        out = out[4 + length:]
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
