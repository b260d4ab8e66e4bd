#!/bin/sh
# The Windows installer under Wine's cmd: installs the .exe, writes both
# manifests, registers them for the five browsers, and the installed host
# answers through the path its manifest names; the uninstall removes every
# key and file again. Usage: installer_test.sh SOURCE_DIR HOST_EXE
set -eu
source_dir=$1
exe=$2
run() { "$source_dir/scripts/wine-run.sh" "$@" 2>&1 | tr -d '\r'; }
fail() { echo "FAIL: $*"; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$source_dir/.wine/dev} WINEDEBUG=-all
"$source_dir/scripts/wine-prefix.sh" running "$WINEPREFIX" || "$source_dir/scripts/wine-prefix.sh" start "$WINEPREFIX" >/dev/null

bat=$(winepath -w "$source_dir/scripts/install-host-windows.bat")
host=com.korvane.device_host
keys="Google\\Chrome Chromium Microsoft\\Edge BraveSoftware\\Brave-Browser Mozilla"

# Refused before anything is written.
run cmd /c "$bat" /chrome not-an-id /exe "$(winepath -w "$exe")" | grep -q "not an extension id" || fail "a bad id was taken"
run cmd /c "$bat" /exe "$(winepath -w "$exe")" | grep -q "name the extensions" || fail "no extension named, yet installed"

for round in 1 2; do  # twice: a second install changes nothing
  run cmd /c "$bat" /chrome abcdefghijklmnopabcdefghijklmnop /firefox devices@example.org /exe "$(winepath -w "$exe")" >"$WINEPREFIX/install.log"
  grep -q "^done" "$WINEPREFIX/install.log" || { cat "$WINEPREFIX/install.log"; fail "install $round"; }
done

for key in $keys; do
  manifest=$(run reg query "HKCU\\Software\\$key\\NativeMessagingHosts\\$host" /ve | sed -n 's/.*REG_SZ[[:space:]]*//p')
  [ -n "$manifest" ] || fail "no key for $key"
  file=$(winepath -u "$manifest")
  [ -f "$file" ] || fail "$key names $manifest, which is missing"
  python3 - "$file" "$key" <<'PY' || fail "manifest of $key"
import json, sys
manifest = json.load(open(sys.argv[1]))
firefox = sys.argv[2] == "Mozilla"
assert manifest["name"] == "com.korvane.device_host", manifest
assert manifest["type"] == "stdio", manifest
assert manifest["path"].endswith("\\KorvaneDeviceHost\\KorvaneDeviceHost.exe"), manifest
if firefox:
    assert manifest["allowed_extensions"] == ["devices@example.org"], manifest
else:
    assert manifest["allowed_origins"] == ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"], manifest
PY
  installed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["path"])' "$file")
done

# The host the manifest names answers as a browser would start it.
reply=$(python3 - "$source_dir/scripts/wine-run.sh" "$installed" <<'PY'
import struct, subprocess, sys
body = b'["1",["version"]]'
out = subprocess.run(sys.argv[1:], input=struct.pack("=I", len(body)) + body, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, timeout=60).stdout
print(out[4:].decode())
PY
)
[ "$reply" = '["@","1","2.1.2.1"]' ] || fail "installed host answered: $reply"

run cmd /c "$bat" /uninstall >/dev/null
for key in $keys; do
  if run reg query "HKCU\\Software\\$key\\NativeMessagingHosts\\$host" /ve | grep -q REG_SZ; then fail "$key kept its key"; fi
done
[ ! -e "$(winepath -u "$installed")" ] || fail "the host is still installed"
[ ! -e "$(dirname "$(winepath -u "$installed")")" ] || fail "the install folder is left"
echo "1 passed, 0 failed"
