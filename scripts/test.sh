#!/usr/bin/env bash
# The whole test suite: installs what it needs, then runs the tests in a plain
# build and again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the serial tests under ThreadSanitizer, the fuzz targets for a short while,
# the device lab and the browsers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

# No room of the program includes a room above it.
scripts/check-layers.sh

# The browser extension's logic, in Node without a browser (seconds).
scripts/install-deps.sh extension
echo "== extension: node --test =="
node --test tests/extension/

run_suite() {
  local dir=$1; shift
  echo "== $dir =="
  scripts/build.sh "$dir" -DBUILD_TESTING=ON "$@"
  ctest --test-dir "$dir" --output-on-failure -LE 'lab|wine' -j2 ${CTEST_FILTER:-}
}

run_suite build
# The benchmark against its C baselines, briefly: that it builds and prints
# every figure. Its goals are for people to read; nothing here checks them.
echo "== bench smoke =="
bench/run.sh --smoke --spread
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DKORVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
# The serial ports' own I/O threads, under ThreadSanitizer: the serial tests,
# the standard streams and termination signals that they share, and the
# device watcher's thread (its commands; its devices are in the lab, below).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" CTEST_FILTER="-R serial|host_stream|device_watch" \
  run_suite build-tsan -DKORVANE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug

# libFuzzer targets (clang, ASan+UBSan), each for a short fixed time so that a
# regression shows; scripts/fuzz.sh SECONDS runs them longer.
echo "== fuzzing =="
scripts/fuzz.sh 25

# The Windows program, cross-built and run under Wine in a fresh copy of a
# prepared prefix: its own test programs, then the protocol, HID, serial and
# installer tests against the .exe, driven from the Linux build.
windows_start=$SECONDS
scripts/install-deps.sh windows
scripts/prepare-windows-deps.sh
echo "== windows: build-windows under Wine =="
scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=ON
WINEPREFIX=$(scripts/wine-prefix.sh start)
export WINEPREFIX
trap 'scripts/wine-prefix.sh stop "$WINEPREFIX"' EXIT
ctest --test-dir build-windows --output-on-failure
echo "== windows: KorvaneDeviceHost.exe from the Linux build =="
scripts/build.sh build -DBUILD_TESTING=ON -DKORVANE_WINDOWS_HOST="$PWD/build-windows/KorvaneDeviceHost.exe"
ctest --test-dir build --output-on-failure -L '^wine$' -j2
scripts/wine-prefix.sh stop "$WINEPREFIX"
trap - EXIT
unset WINEPREFIX
echo "== windows suites took $((SECONDS - windows_start)) s =="

# Tests against real devices (labelled "lab") run in the device lab, one boot
# per build, after a check of the lab's own exit status contract.
scripts/install-deps.sh lab
echo "== device lab: lab/run.sh exit status =="
lab/selftest.sh
echo "== device lab: build =="
scripts/lab-test.sh build
echo "== device lab: build-asan =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 scripts/lab-test.sh build-asan
# KorvaneDeviceHost.exe under Wine in the guest (build was configured with it
# above): uhid devices through Wine's HID bus, the lab's UART as a COM port.
echo "== device lab: KorvaneDeviceHost.exe under Wine =="
wine_lab_start=$SECONDS
scripts/lab-wine-test.sh build
echo "== device lab under Wine took $((SECONDS - wine_lab_start)) s =="
# The threads of receiving HID devices and the device watcher's thread,
# under ThreadSanitizer: their tests need hidraw devices, so they run here
# rather than with the serial tests. The serial ports' control signals too,
# on drivers that take them (the UART, the USB adapter).
echo "== device lab: build-tsan (HID receiving, device watching, serial ports) =="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" scripts/lab-test.sh build-tsan -R 'hid_recv|device_watch|serial_lab'

# The host through real browsers; its last line is "N passed, M failed".
echo "== end-to-end: Chromium and Firefox =="
scripts/install-deps.sh browsers
python3 tests/e2e/run_e2e.py --host build/KorvaneDeviceHost
# The WebHID extension in Firefox against uhid devices in the device lab (the
# host runs there), and Chromium keeping its own navigator.hid.
echo "== end-to-end: the WebHID extension =="
python3 tests/e2e/run_webhid.py --host build/KorvaneDeviceHost
