#!/usr/bin/env bash
# Wine prefixes for running KorvaneDeviceHost.exe and its tests. A template is
# prepared once (wineboot, winebus without SDL so that it reads hidraw
# devices); every run works in a copy of it.
#
# Usage: wine-prefix.sh start [DIR]   copy the template to DIR (default: a new
#                                     .wine/run.XXXXXX) unless DIR exists, start
#                                     its server and services, print DIR
#        wine-prefix.sh stop DIR      end DIR's server (wineserver -k) and, for
#                                     a run copy, delete DIR
#        wine-prefix.sh copy          a new run copy of the template, not
#                                     started (for the device lab's guest); print it
#        wine-prefix.sh running DIR   exit 0 when DIR's server runs
#        wine-prefix.sh boot DIR      start DIR's server and services (in the guest)
# KORVANE_WINE_DIR is where the template and run copies live (default .wine/
# in the source tree).
#
# Wine's services inherit the standard streams of the wine process that
# starts them, so a caller that reads a pipe to its end would wait for ever:
# they are started here with every stream on /dev/null. The services also map
# COM1, COM2, ... to this machine's own serial devices each time they start;
# those mappings are removed, so that no test can write to a real port.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=${KORVANE_WINE_DIR:-$here/../.wine}
mkdir -p "$base"
base=$(cd "$base" && pwd)
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Descriptor 8 (the template's lock) is closed for them too: a server that
# stays (the one scripts/wine-run.sh keeps for trying the .exe by hand) would
# otherwise hold the lock, and every later start would wait for it for ever.
quiet() { "$@" </dev/null >/dev/null 2>&1 8>&-; }

# Whether DIR's wineserver runs: its socket lives in a folder named after
# the prefix's device and inode, under /tmp/.wine-UID (Debian's build: a
# /tmp/wine-XXXXXX folder of its own).
server_runs() {
  local dir=$1 name socket
  name=$(printf 'server-%x-%x' "0x$(stat -c %D "$dir")" "$(stat -c %i "$dir")")
  for socket in "/tmp/.wine-$(id -u)/$name/socket" /tmp/wine-*/"$name/socket"; do
    [ -S "$socket" ] && return 0
  done
  return 1
}

unmap_real_ports() {
  local dir=$1 link
  for link in "$dir"/dosdevices/com[0-9]*; do
    [ -L "$link" ] || continue
    case $(readlink "$link") in
      /dev/pts/*) ;;
      *) rm -f "$link" ;;
    esac
  done
}

boot() {
  local dir=$1
  WINEPREFIX=$dir quiet wineserver -p
  WINEPREFIX=$dir quiet wine wineboot
  unmap_real_ports "$dir"
}

prepare_template() {
  exec 8>"$base/.template.lock"
  flock 8
  local template="$base/template"
  if [ ! -f "$template/.done" ]; then
    rm -rf "$template"
    mkdir -p "$template"
    boot "$template"
    # Wine 8 starts its hidraw backend only when SDL is not to be used.
    WINEPREFIX=$template quiet wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
      /v 'Enable SDL' /t REG_DWORD /d 0 /f
    settle "$template"
    touch "$template/.done"
  fi
  # The host makes a hidden top-level window (device changes and the end of
  # the session reach only those), which needs a display driver: without an
  # X display, Wine's null driver. Added to templates made before it too.
  if [ ! -f "$template/.null-display" ]; then
    boot "$template"
    WINEPREFIX=$template quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    settle "$template"
    touch "$template/.null-display"
  fi
  exec 8>&-
}

# Ends DIR's server, waits for it, and takes the services' port mappings out.
settle() {
  local dir=$1
  WINEPREFIX=$dir quiet wineserver -k
  WINEPREFIX=$dir quiet wineserver -w
  unmap_real_ports "$dir"
}

case ${1:-} in
  start)
    prepare_template
    dir=${2:-}
    if [ -z "$dir" ]; then dir=$(mktemp -d "$base/run.XXXXXX"); rmdir "$dir"; fi
    [ -d "$dir" ] || cp -a "$base/template" "$dir"
    dir=$(cd "$dir" && pwd)
    server_runs "$dir" || boot "$dir"
    echo "$dir"
    ;;
  copy)
    prepare_template
    dir=$(mktemp -d "$base/run.XXXXXX")
    rmdir "$dir"
    cp -a "$base/template" "$dir"
    echo "$dir"
    ;;
  boot)
    boot "${2:?usage: wine-prefix.sh boot DIR}"
    ;;
  stop)
    dir=${2:?usage: wine-prefix.sh stop DIR}
    [ -d "$dir" ] || exit 0
    WINEPREFIX=$dir quiet wineserver -k || true
    WINEPREFIX=$dir quiet wineserver -w || true
    case $(cd "$dir" && pwd) in
      "$base"/run.*) rm -rf "$dir" ;;
    esac
    ;;
  running)
    dir=${2:?usage: wine-prefix.sh running DIR}
    [ -d "$dir" ] && server_runs "$dir"
    ;;
  *)
    sed -n '2,16p' "$0" >&2
    exit 2
    ;;
esac
