#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for SECONDS
# (default 25) from its seed corpus, tests/fuzz/corpus/<target>/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   Targets: fuzz_host_input fuzz_base64 fuzz_plain_json fuzz_report_descriptor fuzz_serial_options
#
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/ (the seeds
# in the repository are only read), so a later run goes on from there. A fault
# stops the run with the sanitizer's or the target's report and leaves the
# input as build-fuzz/crash-<target>-<hash>; run the target on that file alone
# to see it again with the target's own messages:
#   build-fuzz/tests/fuzz/fuzz_base64 build-fuzz/crash-fuzz_base64-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_host_input fuzz_base64 fuzz_plain_json fuzz_report_descriptor fuzz_serial_options)

scripts/install-deps.sh build fuzz
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DKORVANE_FUZZ=ON \
  -DKORVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$dir" --quiet "${targets[@]}"

for target in "${targets[@]}"; do
  echo "== fuzz: $target, $seconds s =="
  mkdir -p "$dir/corpus/$target"
  # -close_fd_mask=2 keeps the host's log (standard error) out of the
  # fuzzer's report; the sanitizers still report. Progress lines, the
  # recommended dictionary and start-up notes are left out of the output.
  "$dir/tests/fuzz/$target" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$dir/crash-$target-" "$dir/corpus/$target" "tests/fuzz/corpus/$target" 2>&1 \
    | { grep -Ev '^(#[0-9]|"|###### |INFO: |\s+NEW_FUNC)' || true; } \
    || { echo "fuzz: $target found a fault" >&2; exit 1; }
done
