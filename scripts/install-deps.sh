#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it only checks. Usage: install-deps.sh [GROUP...]
# Groups: build (default), lab (the HID/serial test VM), browsers (end-to-end),
# windows (the mingw-w64 cross compilers and Wine; scripts/prepare-windows-deps.sh
# then prepares the libraries), fuzz (clang and its libFuzzer runtime),
# extension (Node.js for the browser extension's unit tests), packaging (the
# tools scripts/release.sh builds the .deb and the Windows installer with, and
# lintian to check the .deb).
set -euo pipefail

declare -A packages=(
  [build]="g++ cmake ninja-build pkg-config python3 libjsoncpp-dev libboost-dev libboost-system-dev libboost-thread-dev libutfcpp-dev libudev-dev libgtest-dev debootstrap"
  [lab]="qemu-system-x86 busybox-static kmod cpio xz-utils"
  [browsers]="chromium firefox-esr iproute2 openssl"
  [windows]="g++-mingw-w64-x86-64-posix wine wine64 libutfcpp-dev libboost-dev libgtest-dev cmake ninja-build"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [extension]="nodejs python3"
  [packaging]="dpkg-dev binutils nsis lintian"
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)

wanted=()
for group in "${groups[@]}"; do
  [ -n "${packages[$group]+set}" ] || { echo "unknown group: $group" >&2; exit 2; }
  # shellcheck disable=SC2206
  wanted+=(${packages[$group]})
done

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]} from Debian's packages (a minute or more)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "install-deps: installing ${missing[*]} needs root: run this as root, or install sudo" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq || ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "install-deps: apt could not install ${missing[*]} (its messages are above)." >&2
  echo "  Another apt may hold its lock (try again in a minute), or the package mirror is out of reach." >&2
  exit 1
fi
