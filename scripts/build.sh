#!/usr/bin/env bash
# Configures and builds into DIR (default build/). Extra arguments go to cmake,
# for example: scripts/build.sh build-asan -DKORVANE_SANITIZE=address,undefined
# KORVANE_BUILD_TARGETS names the targets to build (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  echo "build.sh: configuring $dir (the first build of a checkout also builds jsoncpp, about a minute)"
fi
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null ||
  { echo "build.sh: configuring $dir failed (above); scripts/install-deps.sh build installs what the build needs" >&2; exit 1; }
# ninja's own progress line is left out of logs; one line says what is going on.
# shellcheck disable=SC2086
if ninja -C "$dir" -n ${KORVANE_BUILD_TARGETS:-} 2>/dev/null | grep '^\[' >/dev/null; then
  echo "build.sh: building $dir (a few minutes from scratch on two cores)"
fi
# shellcheck disable=SC2086
ninja -C "$dir" --quiet ${KORVANE_BUILD_TARGETS:-} ||
  { echo "build.sh: building $dir failed (the compiler's messages are above)" >&2; exit 1; }
