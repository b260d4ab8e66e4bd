#!/bin/sh
# The job lab-wine-test.sh runs in the device lab's guest: starts a udev daemon
# and the Wine prefix's server and services, runs the command, and ends the
# prefix's server. Usage: lab-wine-job.sh PREFIX UDEV_DIR COMMAND [ARG...]
set -u
prefix=$1
udev=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all HOME=/tmp
"$here/../lab/start-udevd.sh" "$udev" || echo "lab-wine-job: no udev daemon"
"$here/wine-prefix.sh" boot "$prefix"
"$@"
status=$?
wineserver -k </dev/null >/dev/null 2>&1
exit $status
