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
# The guest has one emulated CPU: a sanitizer build's whole lab suite on a
# loaded machine needs more than run.sh's default five minutes.
exec lab/run.sh --timeout "${KORVANE_LAB_TIMEOUT:-900}" --rw "$dir" -- ctest --test-dir "$dir" -L '^lab$' --output-on-failure "$@"
