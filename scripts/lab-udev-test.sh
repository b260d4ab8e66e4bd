#!/usr/bin/env bash
# The udev helper of the package's hidraw rule under a real udev daemon in the
# device lab: the rule (packaging/udev/) naming BUILD_DIR's helper is put in
# the guest's /run/udev/rules.d, the daemon is started from Debian's udev
# package (unpacked, never installed: lab/prepare-udev.sh), and the helper's
# lab test then also checks what the daemon recorded for each node: the
# helper's properties, and the uaccess tag on the configurator's interface
# only. Usage: scripts/lab-udev-test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: lab-udev-test.sh BUILD_DIR}
scripts/install-deps.sh lab
udev=$(lab/prepare-udev.sh "${KORVANE_LAB_DIR:-.lab}")
exec lab/run.sh --rw "$dir" -- tests/udev/udevd_job.sh "$dir" "$udev" \
  ctest --test-dir "$dir" -R '^hidraw_seat_access_lab_tests$' --output-on-failure
