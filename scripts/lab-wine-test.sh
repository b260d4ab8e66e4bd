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
udev=$(lab/prepare-udev.sh "${KORVANE_LAB_DIR:-.lab}")

prefix=$(scripts/wine-prefix.sh copy)
trap 'rm -rf "$prefix"' EXIT
# clearcpuid=308 hides SMAP from the guest kernel. Wine returns to Windows
# code with iretq in user mode; QEMU's emulation (TCG) reads that frame from
# the user stack as a supervisor access, which SMAP forbids, and the guest
# kernel then oopses and kills every Wine process as it starts.
KORVANE_LAB_KERNEL_ARGS="clearcpuid=308 ${KORVANE_LAB_KERNEL_ARGS:-}" \
lab/run.sh --memory 2048 --timeout 900 --rw "$dir" --rw "$prefix" -- \
  scripts/lab-wine-job.sh "$prefix" "$udev" ctest --test-dir "$dir" -L '^winelab$' --output-on-failure "$@"
