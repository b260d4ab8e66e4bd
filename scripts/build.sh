#!/usr/bin/env bash
# Configures and builds into DIR (default build/). Extra arguments go to cmake,
# for example: scripts/build.sh build-asan -DKORVANE_SANITIZE=address,undefined
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" --quiet
