#!/usr/bin/env bash
# Boots the device lab once and runs COMMAND inside it, chrooted into a
# read-only view of this machine's /, in the current directory. Its output
# comes back on standard output and its exit status becomes ours (125 when the
# guest gave none: boot failure, crash or timeout).
#
# Usage: lab/run.sh [--rw DIR]... [--timeout SECONDS] [--] COMMAND [ARG...]
#   --rw DIR      make DIR (and what is under it) writable in the guest, at the
#                 same path; the current directory is not writable otherwise.
#                 The guest's /tmp and /run are its own (empty tmpfs): a host
#                 directory under them is seen only when given with --rw.
#   --timeout S   power the guest off after S seconds (default 300).
# Variables ASAN_*, UBSAN_*, LSAN_*, TSAN_*, GTEST_* and CTEST_* are passed on.
#
# The guest (QEMU pc, TCG, 1 CPU, 256 MB, Debian's kernel) has /dev/uhid for
# virtual HID devices, a USB keyboard (id kbd, serial KBD-1) and mouse (id
# mouse, serial MOUSE-1) on an xHCI bus, a 16550A UART on ttyS1 and an FTDI
# usb-serial adapter on ttyUSB0 (id usbserial). The job's environment names them:
#   KORVANE_LAB=1
#   KORVANE_LAB_UART=/dev/ttyS1          KORVANE_LAB_UART_PEER=/dev/vportNpM
#   KORVANE_LAB_USB_SERIAL=/dev/ttyUSB0  KORVANE_LAB_USB_SERIAL_PEER=/dev/vportNpM
#   KORVANE_LAB_MONITOR=/dev/vportNpM
# Each *_PEER is the other end of a cable to that port: bytes the job writes to
# ttyS1 are read from KORVANE_LAB_UART_PEER and the other way round. The
# MONITOR port is a QEMU monitor (readline mode): write "device_del kbd\n" to
# unplug the keyboard, "device_add usb-kbd,bus=xhci.0,id=kbd,serial=KBD-1\n" to
# plug it back. With KORVANE_LAB_KEEP=1 the run directory is printed at the
# start and kept; while the guest runs, its monitor.sock is a second monitor
# for host-side scripts. (The serial lines' sockets are taken by the cables.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lab=${KORVANE_LAB_DIR:-$here/../.lab}
timeout_s=300
rw_dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    --rw) rw_dirs+=("$(cd "$2" && pwd)"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "lab/run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { sed -n '7,13p' "$0" >&2; exit 2; }

"$here/prepare.sh"
lab=$(cd "$lab" && pwd)
run=$(mktemp -d "$lab/run.XXXXXX")
[ "${KORVANE_LAB_KEEP:-0}" != 1 ] || echo "lab: run directory: $run" >&2
relay_pid=""
cleanup() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  if [ "${KORVANE_LAB_KEEP:-0}" = 1 ]; then echo "lab: run directory kept: $run" >&2; else rm -rf "$run"; fi
}
trap cleanup EXIT

{
  echo "cd $(printf '%q' "$PWD") || exit 126"
  echo "export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp TMPDIR=/tmp GTEST_COLOR=no"
  # Settings of sanitizers and test runners reach the job unchanged.
  for name in $(compgen -e); do
    case $name in
      ASAN_*|UBSAN_*|LSAN_*|TSAN_*|GTEST_*|CTEST_*) echo "export $name=$(printf '%q' "${!name}")" ;;
    esac
  done
  printf 'exec'; printf ' %q' "$@"; echo
} > "$run/job.sh"

rw_list=$run
shares=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap,id=hostroot"
        -virtfs "local,path=$run,mount_tag=rw0,security_model=none,id=rw0")
i=1
for dir in "${rw_dirs[@]}"; do
  shares+=(-virtfs "local,path=$dir,mount_tag=rw$i,security_model=none,id=rw$i")
  rw_list+=",$dir"
  i=$((i + 1))
done

socket() { echo "-chardev socket,id=$1,path=$run/$1.sock,server=on,wait=off"; }
# no_timer_check: under TCG the kernel's check of the IO-APIC timer sometimes
# fails on a loaded machine and panics the boot ("IO-APIC + timer doesn't work").
# shellcheck disable=SC2046
timeout -k 5 "$timeout_s" qemu-system-x86_64 \
  -nodefaults -no-user-config -display none -machine pc -accel tcg -cpu max -smp 1 -m 256 -no-reboot \
  -kernel "$lab/vmlinux" -initrd "$lab/initrd.cpio" \
  -append "console=ttyS0 panic=-1 quiet no_timer_check korvane.job=$run/job.sh korvane.rw=$rw_list" \
  -chardev file,id=console,path=/dev/stdout -serial chardev:console \
  "${shares[@]}" \
  -device qemu-xhci,id=xhci,p2=8,p3=8 \
  -device usb-kbd,bus=xhci.0,id=kbd,serial=KBD-1 \
  -device usb-mouse,bus=xhci.0,id=mouse,serial=MOUSE-1 \
  $(socket uart) -device isa-serial,chardev=uart,index=1 \
  $(socket usbser) -device usb-serial,bus=xhci.0,id=usbserial,chardev=usbser,always-plugged=on \
  -monitor "unix:$run/monitor.sock,server=on,wait=off" \
  $(socket gmon) -mon chardev=gmon,mode=readline \
  -device virtio-serial-pci,id=vser \
  $(socket monport) -device virtserialport,bus=vser.0,chardev=monport,name=org.korvane.monitor \
  $(socket uartpeer) -device virtserialport,bus=vser.0,chardev=uartpeer,name=org.korvane.uart-peer \
  $(socket usbserpeer) -device virtserialport,bus=vser.0,chardev=usbserpeer,name=org.korvane.usb-serial-peer \
  < /dev/null | tr -d '\r' &
qemu_pid=$!
python3 "$here/relay.py" "$run/gmon.sock" "$run/monport.sock" "$run/uart.sock" "$run/uartpeer.sock" \
  "$run/usbser.sock" "$run/usbserpeer.sock" &
relay_pid=$!
wait "$qemu_pid" || true

if [ -f "$run/status" ]; then
  exit "$(cat "$run/status")"
fi
echo "lab: the guest gave no exit status (boot failure, crash or timeout)" >&2
exit 125
