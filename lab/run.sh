#!/usr/bin/env bash
# Boots the device lab and runs COMMAND inside it, chrooted into a read-only
# view of this machine's /, in the current directory. Its output comes back on
# standard output and its exit status becomes ours.
#
# Exit status: the job's own status when it ran to its end; 125 when the
# guest gave none. A guest that dies before it starts the job (an early
# kernel panic under emulation, say) is booted once more; only when the second
# boot dies too is that reported (125). A job that started and then gave no
# status (it crashed the guest, or the timeout struck) is reported at once
# (125), never run again: a failing job must show as a failure.
#
# Usage: lab/run.sh [--rw DIR]... [--port NAME=SOCKET]... [--timeout SECONDS] [--] COMMAND [ARG...]
#   --rw DIR      make DIR (and what is under it) writable in the guest, at the
#                 same path; the current directory is not writable otherwise.
#                 The guest's /tmp and /run are its own (empty tmpfs): a host
#                 directory under them is seen only when given with --rw.
#   --port NAME=SOCKET  a virtio port named org.korvane.NAME in the guest
#                 (/dev/vportNpM; /sys/class/virtio-ports/*/name names it)
#                 whose other end is a unix socket that QEMU serves at SOCKET
#                 on this machine, for a program here to talk to the job.
#   --timeout S   power the guest off after S seconds (default 300).
#   --memory MB   the guest's memory (default 256; Wine's services need 2048).
# Variables ASAN_*, UBSAN_*, LSAN_*, TSAN_*, GTEST_* and CTEST_* are passed on.
# KORVANE_LAB_KERNEL_ARGS adds arguments to the guest kernel's command line.
#
# The guest (QEMU pc, TCG, 1 CPU, 256 MB, Debian's kernel) has /dev/uhid for
# virtual HID devices, a USB keyboard (id kbd, serial KBD-1) and mouse (id
# mouse, serial MOUSE-1) on an xHCI bus, a 16550A UART on ttyS1 and an FTDI
# usb-serial adapter on ttyUSB0 (id usbserial, serial USBSER-1). The job's
# environment names them:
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
memory_mb=256
rw_dirs=()
extra_ports=()
while [ $# -gt 0 ]; do
  case $1 in
    --rw) rw_dirs+=("$(cd "$2" && pwd)"); shift 2 ;;
    --port)
      [[ $2 == [A-Za-z0-9]*=/* ]] || { echo "lab/run.sh: --port needs NAME=/absolute/socket/path" >&2; exit 2; }
      extra_ports+=(-chardev "socket,id=port_${2%%=*},path=${2#*=},server=on,wait=off"
                    -device "virtserialport,bus=vser.0,chardev=port_${2%%=*},name=org.korvane.${2%%=*}")
      shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory_mb=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "lab/run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { sed -n '13,25p' "$0" >&2; exit 2; }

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

# One boot: the console goes to our standard output and to console.log, where
# the guest's "KORVANE-LAB-READY" line tells that it got as far as the job.
# no_timer_check: under QEMU's emulation the kernel's IO-APIC timer check
# fails in about one boot in twenty ("IO-APIC + timer doesn't work") and
# panics; the emulated timer works, so the check is skipped.
boot() {
  rm -f "$run/status" "$run/console.log"
  [ -z "$relay_pid" ] || { kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; }
  rm -f "$run"/*.sock
  # shellcheck disable=SC2046
  timeout -k 5 "$timeout_s" qemu-system-x86_64 \
  -nodefaults -no-user-config -display none -machine pc -accel tcg -cpu max -smp 1 -m "$memory_mb" -no-reboot \
  -kernel "$lab/vmlinux" -initrd "$lab/initrd.cpio" \
  -append "console=ttyS0 panic=-1 no_timer_check quiet korvane.job=$run/job.sh korvane.rw=$rw_list ${KORVANE_LAB_KERNEL_ARGS:-}" \
  -chardev file,id=console,path=/dev/stdout -serial chardev:console \
  "${shares[@]}" \
  -device qemu-xhci,id=xhci,p2=8,p3=8 \
  -device usb-kbd,bus=xhci.0,id=kbd,serial=KBD-1 \
  -device usb-mouse,bus=xhci.0,id=mouse,serial=MOUSE-1 \
  $(socket uart) -device isa-serial,chardev=uart,index=1 \
  $(socket usbser) -device usb-serial,bus=xhci.0,id=usbserial,serial=USBSER-1,chardev=usbser,always-plugged=on \
  -monitor "unix:$run/monitor.sock,server=on,wait=off" \
  $(socket gmon) -mon chardev=gmon,mode=readline \
  -device virtio-serial-pci,id=vser \
  $(socket monport) -device virtserialport,bus=vser.0,chardev=monport,name=org.korvane.monitor \
  $(socket uartpeer) -device virtserialport,bus=vser.0,chardev=uartpeer,name=org.korvane.uart-peer \
  $(socket usbserpeer) -device virtserialport,bus=vser.0,chardev=usbserpeer,name=org.korvane.usb-serial-peer \
  "${extra_ports[@]}" \
  < /dev/null | tr -d '\r' | tee "$run/console.log" &
  local qemu_pid=$!
  python3 "$here/relay.py" "$run/gmon.sock" "$run/monport.sock" "$run/uart.sock" "$run/uartpeer.sock" \
    "$run/usbser.sock" "$run/usbserpeer.sock" &
  relay_pid=$!
  wait "$qemu_pid" || true
}

for attempt in 1 2; do
  boot
  if [ -f "$run/status" ]; then
    exit "$(cat "$run/status")"
  fi
  if grep -q 'KORVANE-LAB-READY' "$run/console.log" 2>/dev/null; then
    echo "lab: the job started but the guest gave no exit status (the job crashed the guest, or timed out after ${timeout_s} s)" >&2
    exit 125
  fi
  if [ "$attempt" = 1 ]; then
    echo "lab: the guest died before running its job; booting once more" >&2
  fi
done
echo "lab: the guest died before running its job, twice" >&2
exit 125
