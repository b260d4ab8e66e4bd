#!/usr/bin/env bash
# Builds the release a second time, from a clone of the same commit in
# another folder, later, and compares every artifact with DIST's (which
# scripts/release.sh built from this checkout's commit): the same bytes, or
# the names of those that differ.
#
# Usage: tests/packaging/reproducible.sh DIST
# The clone takes this checkout's prepared dependencies (jsoncpp for Linux
# and Windows, built once from Debian's source packages), as it takes the
# system's compilers and libraries: they are inputs of the build, and
# building them again would only cost CI minutes (release.sh records their
# paths as if they were inside the checkout).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: reproducible.sh DIST}" && pwd)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "reproducible: the checkout has uncommitted changes; the clone builds the commit without them" >&2

other=$(mktemp -d /tmp/korvane-release-XXXXXX)
trap 'rm -rf "$other"' EXIT
git clone -q --no-hardlinks "$repo" "$other/src"
git -C "$other/src" checkout -q "$(git -C "$repo" rev-parse HEAD)"
echo "reproducible: building the release again in $other/src"
KORVANE_LINUX_DEPS="$repo/.deps/linux" KORVANE_WINDOWS_DEPS="$repo/.deps/mingw64" \
  "$other/src/scripts/release.sh" "$other/dist" >"$other/release.log" 2>&1 ||
  { tail -30 "$other/release.log"; echo "reproducible: the second build failed (above)"; exit 1; }

if cmp -s "$dist/SHA256SUMS" "$other/dist/SHA256SUMS"; then
  echo "PASS  two builds of $(git -C "$repo" rev-parse --short HEAD) in two folders give the same bytes:"
  sed 's/^/        /' "$dist/SHA256SUMS"
  exit 0
fi
echo "FAIL  the second build differs:"
diff "$dist/SHA256SUMS" "$other/dist/SHA256SUMS" | sed 's/^/        /'
# Which files inside a differing .deb differ, and the second build kept for
# a closer look (diffoscope, say).
for deb in "$dist"/*.deb; do
  cmp -s "$deb" "$other/dist/$(basename "$deb")" && continue
  for side in first second; do
    rm -rf "${other:?}/$side"
    mkdir -p "$other/$side"
  done
  dpkg-deb -R "$deb" "$other/first/package"
  dpkg-deb -R "$other/dist/$(basename "$deb")" "$other/second/package"
  diff -rq "$other/first" "$other/second" | sed 's/^/        /' || true
done
rm -rf "${dist}-second"
cp -r "$other/dist" "${dist}-second"
echo "        the second build is kept in ${dist}-second"
exit 1
