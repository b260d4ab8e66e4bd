#!/bin/sh
# In the device lab's guest: starts the udev daemon of the package that
# lab/prepare-udev.sh unpacked into UDEV_DIR. It reads its rules from
# /run/udev/rules.d (the guest's own tmpfs) and the machine's /etc and /lib.
# Usage: lab/start-udevd.sh UDEV_DIR
udev=${1:?usage: lab/start-udevd.sh UDEV_DIR}
# The package links systemd-udevd to /bin/udevadm, which this machine may
# lack; udevadm acts as the daemon when called by that name.
mkdir -p /run/udev/rules.d /dev/shm
mountpoint -q /dev/shm || mount -t tmpfs tmpfs /dev/shm
ln -sf "$udev/bin/udevadm" /tmp/systemd-udevd
/tmp/systemd-udevd --daemon </dev/null >/dev/null 2>&1 || { echo "start-udevd: no udev daemon" >&2; exit 1; }
