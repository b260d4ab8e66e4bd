#!/usr/bin/env bash
# Builds everything a user downloads into DIST (default dist/):
#
#   korvane-device-host_VERSION_amd64.deb        Debian 12 and later, Ubuntu
#   korvane-device-host-VERSION-setup.exe        Windows (per user, or all users when elevated)
#   korvane-webhid-VERSION.xpi                   the WebHID extension for Firefox
#   korvane-webhid-VERSION-chromium.zip          the same for the Chromium family
#   SHA256SUMS
#
# VERSION comes from the file VERSION, the one place it is kept. The builds
# are reproducible: the same commit gives the same bytes in any folder at any
# time. Every timestamp is SOURCE_DATE_EPOCH (the commit's time unless set),
# build paths are mapped away (-ffile-prefix-map), Windows programs carry no
# link time (--no-insert-timestamp), and archives list their files in one
# order with fixed owners, modes and times.
#
# Usage: scripts/release.sh [DIST]
# Builds in build-release-linux/ and build-release-windows/; installs what the
# builds need (scripts/install-deps.sh build windows packaging).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
dist=${1:-dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

step() { echo "release: $*"; }
fail() { echo "release: $*" >&2; exit 1; }

version=$(tr -d '[:space:]' <VERSION)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "VERSION holds '$version', not MAJOR.MINOR.PATCH"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "no commit to take the time from: set SOURCE_DATE_EPOCH (seconds since 1970)"
fi
export SOURCE_DATE_EPOCH
# Whatever this machine's settings, the tools write the same text.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

step "installing what the builds need"
scripts/install-deps.sh build windows packaging

# The prepared dependencies' headers may live outside the checkout (a
# second checkout may take the first one's): they are recorded as if inside.
linux_deps=${KORVANE_LINUX_DEPS:-$repo/.deps/linux}
windows_deps=${KORVANE_WINDOWS_DEPS:-$repo/.deps/mingw64}

step "building the Linux host and the udev helper (build-release-linux; a few minutes from scratch)"
# Debian's hardening and its mapping of this folder to "." in every path the
# compiler records (the last mapping that matches a path wins).
(
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  maps="-ffile-prefix-map=$linux_deps=./.deps/linux"
  CXXFLAGS="$CPPFLAGS $CXXFLAGS $maps -DNDEBUG" CFLAGS="$CPPFLAGS $CFLAGS $maps -DNDEBUG" \
    KORVANE_BUILD_TARGETS="KorvaneDeviceHost korvane-hidraw-seat-access" \
    scripts/build.sh build-release-linux -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF
)

step "building the Windows host (build-release-windows; a few minutes from scratch)"
scripts/prepare-windows-deps.sh
maps="-ffile-prefix-map=$repo=. -ffile-prefix-map=$windows_deps=./.deps/mingw64"
CXXFLAGS="-O2 -DNDEBUG $maps" CFLAGS="-O2 -DNDEBUG $maps" \
  LDFLAGS="-Wl,--no-insert-timestamp" KORVANE_BUILD_TARGETS=KorvaneDeviceHost \
  scripts/build.sh build-release-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF

step "building the extension"
scripts/build-extension.sh build-release-linux/extension >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$dist"/korvane-* "$dist/SHA256SUMS"

step "packing the .deb"
packaging/debian/build-deb.sh "$version" build-release-linux "$work/deb" "$dist"

step "packing the Windows installer"
packaging/windows/build-installer.sh "$version" build-release-windows "$work/exe" "$dist"

cp build-release-linux/extension/korvane-webhid-firefox.xpi "$dist/korvane-webhid-$version.xpi"
cp build-release-linux/extension/korvane-webhid-chromium.zip "$dist/korvane-webhid-$version-chromium.zip"
touch -h -d "@$SOURCE_DATE_EPOCH" "$dist"/korvane-*
(cd "$dist" && sha256sum korvane-* >SHA256SUMS)
step "done: $dist"
sed 's/^/  /' "$dist/SHA256SUMS"
