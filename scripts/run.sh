#!/usr/bin/env bash
# Installs what is needed, builds, and shows the host at work: a few requests
# go through the real binary over its pipes, and the replies and the log print.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== installing what the build needs, then building (a few minutes the first time) =="
scripts/install-deps.sh build
scripts/build.sh build -DBUILD_TESTING=OFF
echo "== replies (standard output, one frame per line) =="
python3 scripts/nmh_send.py build/KorvaneDeviceHost \
  '["1",["version"]]' \
  '["2",["reset"]]' \
  '["3","not a call"]' \
  '["4",["version"]]' \
  2> build/demo.log
echo "== log (standard error) =="
cat build/demo.log
