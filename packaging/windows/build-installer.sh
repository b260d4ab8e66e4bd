#!/usr/bin/env bash
# Builds korvane-device-host-VERSION-setup.exe into DIST from a release build
# of the Windows host (scripts/release.sh), with Debian's makensis.
#
# Usage: build-installer.sh VERSION BUILD_DIR WORK_DIR DIST
# Reproducible with SOURCE_DATE_EPOCH set: the installer stores each file's
# time, so the host it packs carries that time; the host itself is stripped
# and was linked without a time stamp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 build=$2 work=$3 dist=$4
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH}"

rm -rf "$work"
mkdir -p "$work"
x86_64-w64-mingw32-strip --strip-unneeded -o "$work/KorvaneDeviceHost.exe" "$build/KorvaneDeviceHost.exe"
touch -d "@$SOURCE_DATE_EPOCH" "$work/KorvaneDeviceHost.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DHOST_EXE="$work/KorvaneDeviceHost.exe" \
  -DOUTFILE="$dist/korvane-device-host-$version-setup.exe" "$here/installer.nsi" >"$work/makensis.log" ||
  { cat "$work/makensis.log" >&2; echo "build-installer: makensis failed (above)" >&2; exit 1; }
