#!/usr/bin/env bash
# The host against C baselines, every figure in one run: builds the host
# (Release, no sanitizers, into build-bench/) and the C programs of bench/,
# then runs bench/compare.py, which prints one line per figure.
#
#   bench/run.sh               5 alternating rounds per figure
#   bench/run.sh --rounds 9    more rounds on a noisy machine
#   bench/run.sh --only serial the figures whose name holds "serial" (--only
#                              HID: the HID figures and start-up)
#   bench/run.sh --smoke       tiny sizes, one round: does every figure run?
#   bench/run.sh --spread      also each baseline against itself, to see how
#                              far the benchmark moves on this machine
#   bench/run.sh --lab         also the HID figures, in the device lab
#                              (export KORVANE_LAB_DIR=... to share its kernel)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
if [[ " $* " == *" --lab "* ]]; then scripts/install-deps.sh lab; fi
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
mkdir -p build-bench/bench
for program in baselines/frame_echo baselines/pty_relay baselines/event_relay baselines/hid_event_relay read_raw_poll driver; do
  cc -O2 -Wall -Wextra -Werror -pthread -o "build-bench/bench/$(basename "$program")" "bench/$program.c"
done
exec python3 bench/compare.py --bin build-bench "$@"
