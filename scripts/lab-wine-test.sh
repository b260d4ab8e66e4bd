#!/usr/bin/env bash
# Runs the tests labelled "winelab" of a Linux build configured with
# -DKORVANE_WINDOWS_HOST=...exe inside the device lab, where Wine runs the
# .exe against the lab's uhid devices and UART. Usage:
#   lab-wine-test.sh BUILD_DIR [CTEST ARGS...]
# The guest gets 2 GB of memory (Wine's services need it), a fresh copy of the
# prepared Wine prefix (writable, deleted afterwards) and a udev daemon, which
# Wine's HID bus needs to see devices plugged in or out after it started. The
# daemon comes from Debian's udev package, unpacked into the lab directory,
# never installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: lab-wine-test.sh BUILD_DIR [CTEST ARGS...]}
shift
scripts/install-deps.sh lab windows
lab=${KORVANE_LAB_DIR:-.lab}
mkdir -p "$lab"
lab=$(cd "$lab" && pwd)

udev="$lab/udev"
(
  flock 9
  if [ ! -f "$udev/.done" ]; then
    rm -rf "$udev"
    mkdir -p "$udev/fetch"
    (cd "$udev/fetch" && apt-get download -q udev >/dev/null 2>&1) \
      || (apt-get update -qq >/dev/null 2>&1; cd "$udev/fetch" && apt-get download -q udev >/dev/null 2>&1) \
      || { echo "lab-wine-test: apt-get download udev failed" >&2; exit 1; }
    dpkg-deb -x "$udev"/fetch/udev_*.deb "$udev"
    rm -rf "$udev/fetch"
    touch "$udev/.done"
  fi
) 9>"$lab/.udev.lock"

prefix=$(scripts/wine-prefix.sh copy)
trap 'rm -rf "$prefix"' EXIT
# clearcpuid=308 hides SMAP from the guest kernel. Wine returns to Windows
# code with iretq in user mode; QEMU's emulation (TCG) reads that frame from
# the user stack as a supervisor access, which SMAP forbids, and the guest
# kernel then oopses and kills every Wine process as it starts.
KORVANE_LAB_KERNEL_ARGS="clearcpuid=308 ${KORVANE_LAB_KERNEL_ARGS:-}" \
lab/run.sh --memory 2048 --timeout 900 --rw "$dir" --rw "$prefix" -- \
  scripts/lab-wine-job.sh "$prefix" "$udev" ctest --test-dir "$dir" -L '^winelab$' --output-on-failure "$@"
