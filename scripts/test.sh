#!/usr/bin/env bash
# The whole test suite: installs what it needs, then runs the tests in a plain
# build and again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the serial tests under ThreadSanitizer, the fuzz targets for a short while,
# the Windows program under Wine, the device lab, the browsers, and the
# packages a user installs (built, installed for real, removed).
#
# Each stage runs to its end whatever the others did; a stage that needs
# another that did not pass is not run. The last lines are a summary of every
# stage (passed, failed, not run); the exit status is 1 when any stage failed.
#
#   scripts/test.sh              every stage (about 45 minutes here)
#   scripts/test.sh STAGE...     only these, whatever they need (its builds
#                                are taken as they are)
set -uo pipefail
cd "$(dirname "$0")/.."

STAGES=(deps layers extension build bench asan tsan fuzz windows windows-host
        lab-selftest lab lab-asan lab-wine lab-tsan e2e webhid packages package-install)
declare -A result=() took=() asked=()
for name in "$@"; do
  [[ " ${STAGES[*]} " == *" $name "* ]] || { echo "test.sh: no stage '$name' (stages: ${STAGES[*]})" >&2; exit 2; }
  asked[$name]=1
done
suite_start=$SECONDS

summary() {
  echo
  echo "== summary ($(((SECONDS - suite_start) / 60)) min) =="
  local name failed=0
  for name in "${STAGES[@]}"; do
    printf '  %-16s %s%s\n' "$name" "${result[$name]:-not run}" "${took[$name]:+ (${took[$name]} s)}"
    [[ ${result[$name]:-} == failed ]] && failed=1
  done
  [ $failed -eq 0 ] || echo "Failed stages: their output is above, under their '== name ==' line."
}
trap summary EXIT

# stage NAME [NEEDED_STAGE...] -- COMMAND...: runs COMMAND (a function of
# this script) in a subshell of its own that stops at its first failure.
stage() {
  local name=$1 needed=()
  shift
  while [ "$1" != "--" ]; do needed+=("$1"); shift; done
  shift
  if [ ${#asked[@]} -gt 0 ]; then
    [ -n "${asked[$name]:-}" ] || return 0
    needed=()
  fi
  local need
  for need in ${needed[@]+"${needed[@]}"}; do
    if [[ ${result[$need]:-} != passed ]]; then
      result[$name]="not run ($need ${result[$need]:-not run})"
      return 0
    fi
  done
  echo "== $name =="
  local start=$SECONDS status
  (set -euo pipefail; "$@")
  status=$?
  took[$name]=$((SECONDS - start))
  if [ $status -eq 0 ]; then result[$name]=passed; else result[$name]=failed; fi
}

run_suite() {
  local dir=$1; shift
  scripts/build.sh "$dir" -DBUILD_TESTING=ON "$@"
  ctest --test-dir "$dir" --output-on-failure -LE 'lab|wine' -j2 ${CTEST_FILTER:-}
}

# No room of the program includes a room above it.
layers() { scripts/check-layers.sh; }

# The browser extension's logic, in Node without a browser (seconds).
extension() {
  scripts/install-deps.sh extension
  node --test tests/extension/
}

# The benchmark against its C baselines, briefly: that it builds and prints
# every figure. Its goals are for people to read; nothing here checks them.
bench() { bench/run.sh --smoke --spread; }

asan() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan -DKORVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
}

# The serial ports' own I/O threads, under ThreadSanitizer: the serial tests,
# the standard streams and termination signals that they share, and the
# device watcher's thread (its commands; its devices are in the lab, below).
tsan() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" CTEST_FILTER="-R serial|host_stream|device_watch" \
    run_suite build-tsan -DKORVANE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
}

# libFuzzer targets (clang, ASan+UBSan), each for a short fixed time so that a
# regression shows; scripts/fuzz.sh SECONDS runs them longer.
fuzz() { scripts/fuzz.sh 25; }

# The Windows program, cross-built and run under Wine in a fresh copy of a
# prepared prefix: its own test programs.
windows() {
  scripts/install-deps.sh windows
  scripts/prepare-windows-deps.sh
  scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=ON
  with_wine_prefix ctest --test-dir build-windows --output-on-failure
}

# Then the protocol, HID, serial and installer tests against the .exe, driven
# from the Linux build (which the lab's Wine tests below use too).
windows_host() {
  scripts/build.sh build -DBUILD_TESTING=ON -DKORVANE_WINDOWS_HOST="$PWD/build-windows/KorvaneDeviceHost.exe"
  with_wine_prefix ctest --test-dir build --output-on-failure -L '^wine$' -j2
}

with_wine_prefix() {
  WINEPREFIX=$(scripts/wine-prefix.sh start)
  export WINEPREFIX
  trap 'scripts/wine-prefix.sh stop "$WINEPREFIX"' EXIT
  "$@"
}

# Tests against real devices (labelled "lab") run in the device lab, one boot
# per build, after a check of the lab's own exit status contract.
lab_selftest() {
  scripts/install-deps.sh lab
  lab/selftest.sh
}
# The udev helper of the package's rule, once more under a udev daemon.
lab_plain() {
  local status=0
  scripts/lab-test.sh build || status=1
  scripts/lab-udev-test.sh build || status=1
  return $status
}
lab_asan() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 scripts/lab-test.sh build-asan; }
# KorvaneDeviceHost.exe under Wine in the guest (build was configured with it
# above): uhid devices through Wine's HID bus, the lab's UART as a COM port.
lab_wine() { scripts/lab-wine-test.sh build; }
# The threads of receiving HID devices and the device watcher's thread,
# under ThreadSanitizer: their tests need hidraw devices, so they run here
# rather than with the serial tests. The serial ports' control signals too,
# on drivers that take them (the UART, the USB adapter).
lab_tsan() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" scripts/lab-test.sh build-tsan -R 'hid_recv|device_watch|serial_lab'
}

# The host through real browsers; its last line is "N passed, M failed".
e2e() {
  scripts/install-deps.sh browsers
  python3 tests/e2e/run_e2e.py --host build/KorvaneDeviceHost
}
# The WebHID extension in Firefox against uhid devices in the device lab (the
# host runs there), and Chromium keeping its own navigator.hid.
webhid() {
  scripts/install-deps.sh browsers lab
  python3 tests/e2e/run_webhid.py --host build/KorvaneDeviceHost
}

# What a user downloads, built by scripts/release.sh into dist/: lintian on
# the .deb, the .deb in a fresh Debian root, the udev helper on real
# descriptors, the Windows installer under Wine, and a second build of the
# same commit elsewhere that must give the same bytes.
packages() { tests/packaging/run.sh; }
# The .deb installed on this machine, the browsers and the device lab against
# what it installed (no install-host.sh), then purged.
package_install() { tests/packaging/installed.sh dist; }

stage deps -- scripts/install-deps.sh build
stage layers deps -- layers
stage extension -- extension
stage build deps -- run_suite build
stage bench deps -- bench
stage asan deps -- asan
stage tsan deps -- tsan
stage fuzz deps -- fuzz
stage windows -- windows
stage windows-host build windows -- windows_host
stage lab-selftest -- lab_selftest
stage lab build lab-selftest -- lab_plain
stage lab-asan asan lab-selftest -- lab_asan
stage lab-wine windows-host lab-selftest -- lab_wine
stage lab-tsan tsan lab-selftest -- lab_tsan
stage e2e build -- e2e
stage webhid build lab-selftest -- webhid
stage packages deps -- packages
stage package-install packages -- package_install

for name in "${STAGES[@]}"; do
  [[ ${result[$name]:-} != failed ]] || exit 1
done
exit 0
