#!/bin/sh
# /init of the lab's initramfs. Loads the modules, mounts the host's / read-only
# (9p tag "hostroot"), its own tmpfs on /tmp and /run, the read-only shares
# ro0, ro1, ... of host directories under those, then the writable shares rw0,
# rw1, ... over it all at the same paths, and runs the job that lab/run.sh
# wrote, chrooted into that view, so the binaries built on the host run
# unchanged with the host's libraries.
# Console markers: "KORVANE-LAB-READY" before the job, "KORVANE-LAB-EXIT n" after.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
  insmod "/modules/$module" || echo "lab: insmod $module failed"
done < /modules/order

arg() { sed -n "s/.*korvane\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
job=$(arg job)
rw_paths=$(arg rw | sed 's/,/ /g')
ro_paths=$(arg ro | sed 's/,/ /g')

opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$opts,ro,cache=loose" hostroot /host || echo "lab: cannot mount the host's /"
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -o bind /dev /host/dev
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
i=0
for path in $ro_paths; do
  # Under the guest's own /tmp or /run: its mount point is made there.
  mkdir -p "/host$path" 2>/dev/null
  mount -t 9p -o "$opts,ro,cache=loose" "ro$i" "/host$path" || echo "lab: cannot mount $path"
  i=$((i + 1))
done
i=0
for path in $rw_paths; do
  # A directory under the guest's own /tmp or /run needs its mount point made.
  mkdir -p "/host$path" 2>/dev/null
  mount -t 9p -o "$opts" "rw$i" "/host$path" || echo "lab: cannot mount $path"
  i=$((i + 1))
done

# Named virtio ports (see lab/run.sh) appear as /dev/vportNpM; export each
# under its name so jobs need not know the numbering.
for port in /sys/class/virtio-ports/*; do
  [ -e "$port/name" ] || continue
  case $(cat "$port/name") in
    org.korvane.monitor) export KORVANE_LAB_MONITOR="/dev/${port##*/}" ;;
    org.korvane.uart-peer) export KORVANE_LAB_UART_PEER="/dev/${port##*/}" ;;
    org.korvane.usb-serial-peer) export KORVANE_LAB_USB_SERIAL_PEER="/dev/${port##*/}" ;;
  esac
done
export KORVANE_LAB=1 KORVANE_LAB_UART=/dev/ttyS1 KORVANE_LAB_USB_SERIAL=/dev/ttyUSB0

echo "KORVANE-LAB-READY"
# Through a pipe, the job's output is no terminal: tools print plain text, as in CI.
set -o pipefail
chroot /host /bin/sh "$job" 2>&1 < /dev/null | cat
status=$?
echo "$status" > "/host${job%/*}/status"
echo "KORVANE-LAB-EXIT $status"
sync
poweroff -f
