#!/usr/bin/env bash
# The packages a user downloads, built by scripts/release.sh into dist/ and
# tested: the .deb (lintian, a fresh Debian root, an upgrade, the purge), the
# Windows installer under Wine in a fresh prefix, and a second build of the
# same commit in another folder that must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/release.sh dist
version=$(tr -d '[:space:]' <VERSION)
status=0
echo "== packages: the .deb =="
python3 tests/packaging/deb_test.py "dist/korvane-device-host_${version}_amd64.deb" build-release-linux || status=1
echo "== packages: the Windows installer under Wine =="
python3 tests/packaging/windows_installer_test.py "dist/korvane-device-host-${version}-setup.exe" \
  build-release-windows || status=1
echo "== packages: reproducible =="
tests/packaging/reproducible.sh dist || status=1
exit $status
