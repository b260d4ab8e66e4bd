#!/usr/bin/env bash
# Runs the tests labelled "lab" of an existing build inside the device lab, in
# one boot, and exits with ctest's status. Usage: lab-test.sh BUILD_DIR [CTEST ARGS...]
# The build directory is writable in the guest (ctest's logs land there).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: lab-test.sh BUILD_DIR [CTEST ARGS...]}
shift
scripts/install-deps.sh lab
# (Exactly "lab": the Windows program's tests in the lab carry "winelab" and
# need Wine running in the guest, see lab-wine-test.sh.)
exec lab/run.sh --rw "$dir" -- ctest --test-dir "$dir" -L '^lab$' --output-on-failure "$@"
