#!/usr/bin/env bash
# scripts/install-host.sh with the host that this build made, into a fresh
# HOME: the installed binary needs only the C library and the loader (when
# the build links the host self-contained), and a binary that does not start
# is refused before anything is written.
#
#   install_host_test.sh REPO HOST_BINARY static|shared
set -euo pipefail
repo=$1 host=$2 linkage=$3
readonly EXTENSION=abcdefghijklmnopabcdefghijklmnop
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

install_host() {  # HOME_DIR ARGS...; the installer's output in $work/out
  local home=$1
  shift
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" \
    "$repo/scripts/install-host.sh" --browsers chrome --chrome-extension "$EXTENSION" "$@" >"$work/out" 2>&1
}

# Every shared object ldd names is the C library, the loader, or the kernel's
# vdso (which is no file).
check_only_c_library() {  # BINARY
  local line others=""
  while IFS= read -r line; do
    line=${line#"${line%%[![:space:]]*}"}
    case $line in
      linux-vdso.so.*|linux-gate.so.*) ;;
      "libc.so.6 => "*) ;;
      /*/ld-linux*.so.*|ld-linux*.so.*) ;;
      *) others+="    $line"$'\n' ;;
    esac
  done < <(ldd "$1")
  [ -z "$others" ] || fail "$1 needs more than the C library and the loader:"$'\n'"$others"
}

# --- the real host --------------------------------------------------------
home=$work/home
mkdir -p "$home"
if install_host "$home" --binary "$host"; then
  installed=$home/.local/share/korvane-device-host/KorvaneDeviceHost
  cmp -s "$host" "$installed" || fail "the installed binary is not the one given"
  if [ "$linkage" = static ]; then
    check_only_c_library "$host"
    check_only_c_library "$installed"
  fi
  install_host "$home" --uninstall || fail "uninstall failed: $(cat "$work/out")"
else
  fail "installing $host failed: $(cat "$work/out")"
fi

# --- binaries that do not start -------------------------------------------
# A real program whose shared library is gone: the loader refuses it (127).
printf 'int gone(void) { return 0; }\n' >"$work/gone.c"
printf 'int gone(void);\nint main(void) { return gone(); }\n' >"$work/needs_gone.c"
cc -shared -fPIC -o "$work/libgone.so" "$work/gone.c"
cc -o "$work/needs_gone" "$work/needs_gone.c" -L"$work" -lgone
rm "$work/libgone.so"
# Stand-ins for a host that starts but fails: a program that ends at once
# without its log records, and one that logs them but exits with 1.
printf '#!/bin/sh\nexit 0\n' >"$work/silent"
printf '#!/bin/sh\necho "Korvane Device NMH startup" >&2\necho "Korvane Device NMH shutdown" >&2\nexit 1\n' \
  >"$work/exits_1"
chmod +x "$work/silent" "$work/exits_1"

for refused in needs_gone silent exits_1; do
  home=$work/home-$refused
  mkdir -p "$home"
  status=0
  install_host "$home" --binary "$work/$refused" || status=$?
  [ "$status" -eq 2 ] || fail "$refused: the installer's exit status is $status, not 2"
  grep -q "does not start on this machine" "$work/out" || fail "$refused: no word of the refusal: $(cat "$work/out")"
  written=$(find "$home" -mindepth 1)
  [ -z "$written" ] || fail "$refused: the refused install wrote: $written"
done

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
