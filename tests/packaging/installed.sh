#!/usr/bin/env bash
# The .deb installed on this machine as a user installs it (apt, one
# command), then what a user does with it, with no install-host.sh: the
# browser suite against the installed host (both browsers), Firefox ESR's
# fresh profile started twice with the package's extension active, and the
# WebHID suite with the package's extension in Firefox and the package's
# host running in the device lab (whose guest sees this machine's files).
# Then apt purge, and nothing of the package may be left. The machine is left
# as found: the package is purged at the end whatever happened, and a
# machine that has the package installed already is not touched, unless a
# run of this script that was killed before its purge left it there (the
# stamp below says so).
#
# Usage: tests/packaging/installed.sh DIST   (root: apt, the lab)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: installed.sh DIST}" && pwd)
version=$(tr -d '[:space:]' <"$repo/VERSION")
deb=$dist/korvane-device-host_${version}_amd64.deb
readonly PACKAGE=korvane-device-host
readonly STAMP=/var/tmp/korvane-package-install-test.stamp

purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$PACKAGE" >/dev/null 2>&1 || true
  rm -f "$STAMP"
}
installed() { dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q installed; }

[ -f "$deb" ] || { echo "installed: no $deb (scripts/release.sh builds it)"; exit 1; }
if [ -e "$STAMP" ]; then
  echo "installed: an earlier run ended before its purge; purging what it installed"
  purge
fi
if installed; then
  echo "installed: $PACKAGE is installed on this machine already; it is left alone and nothing runs"
  exit 1
fi
"$repo/scripts/install-deps.sh" browsers lab

failures=0
check() {  # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "PASS  $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}
trap purge EXIT

# Every path the package and its maintainer scripts make that is not here
# now must be gone again after the purge.
new_paths=()
while IFS= read -r path; do
  path=${path#.}
  path=${path%/}
  [ -n "$path" ] && [ ! -e "$path" ] && new_paths+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t; for browser in chrome edge; do
           echo "/etc/opt/$browser"
           echo "/etc/opt/$browser/native-messaging-hosts"
           echo "/etc/opt/$browser/native-messaging-hosts/com.korvane.device_host.json"
         done)

# Only what the package needs: its Recommends (udev) would stay on the
# machine after the purge.
touch "$STAMP"
check "apt installs the .deb" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "$deb"

echo "== the browser suite against the installed host =="
check "the browser suite, Chromium and Firefox, against the installed host" \
  python3 "$repo/tests/e2e/run_e2e.py" --installed
echo "== Firefox ESR with the package's extension =="
check "Firefox ESR: a fresh profile, started twice, has the extension and reaches the host" \
  python3 "$repo/tests/packaging/firefox_system_addon_test.py"
echo "== the WebHID suite with the package's extension and host, devices in the lab =="
check "the WebHID suite with the installed extension and host" \
  python3 "$repo/tests/e2e/run_webhid.py" --installed

check "apt purges the package" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$PACKAGE"
installed || rm -f "$STAMP"
left=()
for path in "${new_paths[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
check "nothing of the package is left (${#new_paths[@]} paths it made)" test ${#left[@]} -eq 0
[ ${#left[@]} -eq 0 ] || printf '  left: %s\n' "${left[@]}"
echo "$failures failed"
[ "$failures" -eq 0 ]
