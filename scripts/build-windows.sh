#!/usr/bin/env bash
# Builds KorvaneDeviceHost.exe for 64-bit Windows into DIR (default
# build-windows/): installs the cross compilers and Wine, prepares the
# libraries (scripts/prepare-windows-deps.sh) and cross-builds. Extra
# arguments go to cmake, for example -DBUILD_TESTING=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
scripts/install-deps.sh windows
scripts/prepare-windows-deps.sh
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
echo "$dir/KorvaneDeviceHost.exe"
