#!/usr/bin/env python3
"""The self-contained host in a minimal Debian root: no jsoncpp, no Boost, no
libstdc++ and no libgcc_s there (scripts/prepare-minimal-root.sh makes the
root once, with debootstrap). The host built here is copied in, started with
chroot over pipes, asked for its version, and must answer and end as usual.

Usage: minimal_root_test.py REPO HOST_BINARY
Exit status 77 (skipped) when the root cannot be made here: not root, or no
debootstrap.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIPPED = 77


def frame(text):
    body = text.encode()
    return struct.pack("=I", len(body)) + body


def frames(data):
    bodies = []
    while len(data) >= 4:
        (length,) = struct.unpack("=I", data[:4])
        bodies.append(data[4:4 + length])
        data = data[4 + length:]
    return bodies, data


def main():
    repo, host = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0 or shutil.which("debootstrap") is None:
        print("skipped: making the minimal root needs root and debootstrap (scripts/install-deps.sh build)")
        return SKIPPED
    root = os.environ.get("KORVANE_MINIMAL_ROOT", os.path.join(repo, ".deps", "minroot"))
    subprocess.run([os.path.join(repo, "scripts", "prepare-minimal-root.sh"), root], check=True)

    # The root must lack what the host links in, or the test shows nothing.
    for pattern in ("libstdc++.so", "libgcc_s.so", "libjsoncpp", "libboost"):
        found = subprocess.run(["find", root, "-xdev", "-name", pattern + "*"], capture_output=True,
                               text=True).stdout.strip()
        if found:
            print(f"FAIL: the minimal root holds {found}")
            return 1

    inside = tempfile.mkdtemp(prefix="korvane-", dir=os.path.join(root, "tmp"))
    try:
        shutil.copy2(host, os.path.join(inside, "KorvaneDeviceHost"))
        program = "/tmp/" + os.path.basename(inside) + "/KorvaneDeviceHost"
        requests = frame('["1",["version"]]') + frame('["2",["serial_is_open","/dev/ttyNONE"]]') + frame("")
        result = subprocess.run(["chroot", root, program], input=requests, capture_output=True, timeout=30)
    finally:
        shutil.rmtree(inside)

    log = result.stderr.decode(errors="replace")
    bodies, rest = frames(result.stdout)
    expected = [b'["@","1","2.1.2.1"]\n', b'["@","2",false]\n']
    expected_log = ["Korvane Device NMH startup", "Exiting due to empty message.", "Korvane Device NMH shutdown"]
    failures = []
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}")
    if bodies != expected or rest:
        failures.append(f"replies {bodies!r} (and {rest!r} left over), expected {expected!r}")
    if log.splitlines() != expected_log:
        failures.append(f"log {log!r}, expected the lines {expected_log!r}")
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the host answered in the minimal root")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
