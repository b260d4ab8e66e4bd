#!/usr/bin/env bash
# The whole test suite: installs what it needs, then runs the tests in a plain
# build and again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

run_suite() {
  local dir=$1; shift
  echo "== $dir =="
  scripts/build.sh "$dir" -DBUILD_TESTING=ON "$@"
  ctest --test-dir "$dir" --output-on-failure -LE lab -j2 ${CTEST_FILTER:-}
}

run_suite build
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DKORVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
# The serial ports' own I/O threads, under ThreadSanitizer: the serial tests only.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" CTEST_FILTER="-R serial" \
  run_suite build-tsan -DKORVANE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug

# Tests against real devices (labelled "lab") run in the device lab, one boot
# per build.
scripts/install-deps.sh lab
echo "== device lab: build =="
scripts/lab-test.sh build
echo "== device lab: build-asan =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 scripts/lab-test.sh build-asan
# The threads of receiving HID devices, under ThreadSanitizer: their tests
# need hidraw devices, so they run here rather than with the serial tests.
echo "== device lab: build-tsan (HID receiving) =="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" scripts/lab-test.sh build-tsan -R hid_recv

# The host through real browsers; its last line is "N passed, M failed".
echo "== end-to-end: Chromium and Firefox =="
scripts/install-deps.sh browsers
python3 tests/e2e/run_e2e.py --host build/KorvaneDeviceHost
