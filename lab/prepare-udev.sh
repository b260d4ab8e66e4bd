#!/usr/bin/env bash
# Fetches Debian's udev package and unpacks it (never installs it) into
# LAB_DIR/udev, once; prints that folder. The device lab's guest runs its
# daemon from there: see lab/start-udevd.sh.
set -euo pipefail
lab=${1:?usage: lab/prepare-udev.sh LAB_DIR}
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
      || { echo "lab/prepare-udev.sh: apt-get download udev failed" >&2; exit 1; }
    dpkg-deb -x "$udev"/fetch/udev_*.deb "$udev"
    rm -rf "$udev/fetch"
    touch "$udev/.done"
  fi
) 9>"$lab/.udev.lock"
echo "$udev"
