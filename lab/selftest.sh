#!/usr/bin/env bash
# Checks lab/run.sh's exit status contract on real boots (about four):
#   - a job's own failure is reported with its status, and the job runs once;
#   - a job that crashes the guest is reported (125), and is not run again;
#   - a guest that dies before its job is booted once more, then reported.
# The early death is made with KORVANE_LAB_KERNEL_ARGS=rdinit=/nonexistent:
# the kernel then never runs the lab's init, as when it panics early.
set -uo pipefail
cd "$(dirname "$0")/.."
failures=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# expect NAME STATUS RETRIED -- COMMAND...: RETRIED is yes or no.
expect() {
  local name=$1 want=$2 retried=$3
  shift 4
  "$@" > "$log" 2>&1
  local got=$?
  local saw=no
  grep -q 'booting once more' "$log" && saw=yes
  if [ "$got" = "$want" ] && [ "$saw" = "$retried" ]; then
    echo "ok: $name (status $got, booted again: $saw)"
  else
    echo "FAILED: $name: status $got (want $want), booted again: $saw (want $retried)"
    sed 's/^/  | /' "$log"
    failures=$((failures + 1))
  fi
}

expect "a failing job" 3 no -- lab/run.sh -- sh -c 'echo job ran; exit 3'
runs=$(grep -c '^job ran' "$log")
[ "$runs" = 1 ] || { echo "FAILED: the failing job ran $runs times"; failures=$((failures + 1)); }
expect "a job that crashes the guest" 125 no -- lab/run.sh -- sh -c 'echo c > /proc/sysrq-trigger; sleep 30'
expect "a guest that dies before its job" 125 yes -- env KORVANE_LAB_KERNEL_ARGS=rdinit=/nonexistent lab/run.sh -- true

echo "$((3 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
