#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the Windows build's
# tests (cmake/mingw-w64-x86_64.cmake), and a way to try the .exe by hand:
#   scripts/wine-run.sh build-windows/KorvaneDeviceHost.exe
# It uses $WINEPREFIX when set (scripts/test.sh sets a fresh copy per run),
# else .wine/dev in the source tree, and starts that prefix's server and
# services first when they are not running (see wine-prefix.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-${KORVANE_WINE_DIR:-$here/../.wine}/dev}
export WINEDEBUG=${WINEDEBUG:--all}
"$here/wine-prefix.sh" running "$WINEPREFIX" || "$here/wine-prefix.sh" start "$WINEPREFIX" >/dev/null
exec wine "$@"
