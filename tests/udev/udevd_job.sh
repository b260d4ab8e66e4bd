#!/bin/sh
# In the device lab's guest: the package's hidraw rule, naming this build's
# helper, under a real udev daemon; then COMMAND, which finds the daemon's
# udevadm in KORVANE_LAB_UDEVADM. Run by scripts/lab-udev-test.sh.
# Usage: udevd_job.sh BUILD_DIR UDEV_DIR COMMAND [ARG...]
set -u
build=$(cd "$1" && pwd)
udev=$2
shift 2
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p /run/udev/rules.d
sed "s|@HELPER@|$build/korvane-hidraw-seat-access|" "$repo/packaging/udev/70-korvane-hidraw.rules.in" \
  >/run/udev/rules.d/70-korvane-hidraw.rules
"$repo/lab/start-udevd.sh" "$udev" || exit 1
export KORVANE_LAB_UDEVADM="$udev/bin/udevadm"
# The nodes that were there before the daemon (QEMU's USB keyboard and mouse)
# go through the rules as at boot. (udevadm trigger refuses to run in a
# chroot; the kernel repeats a device's event when asked through sysfs.)
for event in /sys/class/hidraw/*/uevent; do
  [ -e "$event" ] && echo add >"$event"
done
"$KORVANE_LAB_UDEVADM" settle --timeout=10
"$@"
