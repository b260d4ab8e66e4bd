#!/usr/bin/env bash
# Checks lab/run.sh's exit status contract on real boots (about four):
#   - a job's own failure is reported with its status, and the job runs once;
#   - a job that crashes the guest is reported (125), and is not run again;
#   - a guest that dies before its job is booted once more, then reported.
#   - a checkout under /tmp (which the guest mounts a tmpfs of its own over)
#     is seen by the job, and a writable directory inside it is writable.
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

# A fresh clone under /tmp with the lab as it is here (committed or not),
# sharing this checkout's prepared lab directory.
clone=$(mktemp -d /tmp/korvane-selftest-clone.XXXXXX)
trap 'rm -f "$log"; rm -rf "$clone"' EXIT
git clone -q --shared . "$clone/checkout"
cp lab/*.sh lab/*.py "$clone/checkout/lab/"
mkdir "$clone/checkout/out"
lab_dir=$(mkdir -p "${KORVANE_LAB_DIR:-.lab}" && cd "${KORVANE_LAB_DIR:-.lab}" && pwd)
expect "a checkout under /tmp" 0 no -- sh -c "cd '$clone/checkout' && KORVANE_LAB_DIR='$lab_dir' \
  lab/run.sh --rw out -- sh -c 'test -x scripts/lab-wine-job.sh && echo seen > out/job'"
[ "$(cat "$clone/checkout/out/job" 2>/dev/null)" = seen ] \
  || { echo "FAILED: the job in a checkout under /tmp could not write its writable directory"; failures=$((failures + 1)); }

echo "$((4 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
