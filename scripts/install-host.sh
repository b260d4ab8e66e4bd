#!/usr/bin/env bash
# Registers KorvaneDeviceHost as the native-messaging host "com.korvane.device_host"
# for the browsers on this machine, for the current user (default) or for all
# users (--system). Builds the host in build/ first (the build scripts/run.sh
# made, brought up to date) unless --binary names one.
#
#   scripts/install-host.sh [--chrome-extension ID_OR_ORIGIN...] [--firefox-extension ADDON_ID...]
#   scripts/install-host.sh --uninstall [--system] [--udev-rule]
#
# The host is always allowed to this repository's WebHID extension (extension/,
# see docs/webhid.md): Firefox add-on webhid@korvane.dev, Chromium extension
# pmgipppkleachgcilafchndkaedgoopl. The options below allow further ones.
#
# Options:
#   --chrome-extension X   also allow a Chromium-family extension: its 32-letter id
#                          or its origin chrome-extension://ID/ (repeatable)
#   --firefox-extension X  also allow a Firefox add-on id such as name@example.org (repeatable)
#   --browsers LIST        comma-separated, from: chrome chromium edge brave vivaldi firefox
#                          (default: all six)
#   --system               install for every user (root): binary under /usr/local/lib,
#                          manifests under /etc and /usr/lib/mozilla
#   --binary PATH          install this binary instead of building one (the udev
#                          rule's helper, korvane-hidraw-seat-access, is taken
#                          from beside it)
#   --udev-rule            also install the udev rule that lets the user at the
#                          seat open HID devices that are not keyboards, mice,
#                          system controls or security keys, and its helper.
#                          The rule is system-wide, for a per-user install too:
#                          run as a user, this part asks sudo. With --uninstall:
#                          remove the rule and its helper too.
#   --udev-rule-only       only the rule and its helper (root); with --uninstall,
#                          only their removal
#   --uninstall            remove everything an earlier install recorded
#
# The binary is run once with an empty input first; one that does not start
# here is refused. Every file and folder written is kept in a record next to
# the installed binary, so that --uninstall removes exactly those and nothing
# else. Running the same install twice changes nothing.
set -euo pipefail

readonly HOST_NAME=com.korvane.device_host
readonly BINARY_NAME=KorvaneDeviceHost
readonly UDEV_RULE=/etc/udev/rules.d/70-korvane-hidraw.rules
readonly HELPER_NAME=korvane-hidraw-seat-access
# The rule and its helper are the system's, whoever installs the host: udev
# runs the helper as root, so it must live where only root can change it.
readonly SYSTEM_DIR=/usr/local/lib/korvane-device-host
readonly ALL_BROWSERS="chrome chromium edge brave vivaldi firefox"
# This repository's WebHID extension (extension/manifest.*.json).
readonly WEBHID_CHROME_ID=pmgipppkleachgcilafchndkaedgoopl
readonly WEBHID_FIREFOX_ID=webhid@korvane.dev
repo=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "install-host: $*" >&2; exit 2; }

chrome_origins=("$WEBHID_CHROME_ID")
firefox_ids=("$WEBHID_FIREFOX_ID")
browsers=""
system=false
binary=""
udev_rule=false
udev_only=false
uninstall=false

while [ $# -gt 0 ]; do
  case $1 in
    --chrome-extension) [ $# -ge 2 ] || die "$1 needs a value"; chrome_origins+=("$2"); shift 2 ;;
    --firefox-extension) [ $# -ge 2 ] || die "$1 needs a value"; firefox_ids+=("$2"); shift 2 ;;
    --browsers) [ $# -ge 2 ] || die "$1 needs a value"; browsers=${2//,/ }; shift 2 ;;
    --system) system=true; shift ;;
    --binary) [ $# -ge 2 ] || die "$1 needs a value"; binary=$2; shift 2 ;;
    --udev-rule) udev_rule=true; shift ;;
    --udev-rule-only) udev_rule=true; udev_only=true; shift ;;
    --uninstall) uninstall=true; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done

if $udev_only; then
  install_dir=$SYSTEM_DIR
  record=$install_dir/udev-record
elif $system; then
  install_dir=$SYSTEM_DIR
  record=$install_dir/install-record
else
  [ -n "${HOME:-}" ] || die "HOME is not set"
  install_dir=${XDG_DATA_HOME:-$HOME/.local/share}/korvane-device-host
  record=$install_dir/install-record
fi

# The folder where each browser looks for host manifests.
manifest_dir() {
  local config=${XDG_CONFIG_HOME:-${HOME:-}/.config}
  if $system; then
    case $1 in
      chrome) echo /etc/opt/chrome/native-messaging-hosts ;;
      chromium) echo /etc/chromium/native-messaging-hosts ;;
      edge) echo /etc/opt/edge/native-messaging-hosts ;;
      # Brave and Vivaldi have no system folder of their own: Brave reads
      # Chrome's, Vivaldi Chromium's.
      brave) echo /etc/opt/chrome/native-messaging-hosts ;;
      vivaldi) echo /etc/chromium/native-messaging-hosts ;;
      firefox) echo /usr/lib/mozilla/native-messaging-hosts ;;
    esac
  else
    case $1 in
      chrome) echo "$config/google-chrome/NativeMessagingHosts" ;;
      chromium) echo "$config/chromium/NativeMessagingHosts" ;;
      edge) echo "$config/microsoft-edge/NativeMessagingHosts" ;;
      brave) echo "$config/BraveSoftware/Brave-Browser/NativeMessagingHosts" ;;
      vivaldi) echo "$config/vivaldi/NativeMessagingHosts" ;;
      firefox) echo "$HOME/.mozilla/native-messaging-hosts" ;;
    esac
  fi
}

# --- the record: lines "file PATH" and "dir PATH" -------------------------

recorded=()
load_record() {
  recorded=()
  [ -f "$record" ] || return 0
  local line
  while IFS= read -r line; do
    [ -n "$line" ] && recorded+=("$line")
  done <"$record"
}

remember() {
  local entry
  for entry in "${recorded[@]}"; do [ "$entry" = "$1" ] && return 0; done
  recorded+=("$1")
}

save_record() {
  printf '%s\n' "${recorded[@]}" >"$record.tmp"
  mv -f "$record.tmp" "$record"
}

# Creates a folder and its missing parents, remembering each one created.
make_dir() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do missing=("$dir" "${missing[@]}"); dir=$(dirname "$dir"); done
  for dir in "${missing[@]}"; do
    mkdir -m 0755 "$dir"
    remember "dir $dir"
  done
}

# Puts CONTENT_FILE at TARGET unless TARGET already holds the same bytes; the
# rename keeps a running host's binary intact and the file never half-written.
place_file() {
  local source=$1 target=$2 mode=$3
  make_dir "$(dirname "$target")"
  remember "file $target"
  if [ -f "$target" ] && cmp -s "$source" "$target"; then
    echo "unchanged  $target"
    return 0
  fi
  cp "$source" "$target.tmp.$$"
  chmod "$mode" "$target.tmp.$$"
  mv -f "$target.tmp.$$" "$target"
  echo "wrote      $target"
}

# --- uninstall --------------------------------------------------------------

do_uninstall() {
  load_record
  if [ ${#recorded[@]} -eq 0 ]; then
    echo "nothing to remove: no record at $record"
    return 0
  fi
  local entry dirs=()
  for entry in "${recorded[@]}"; do
    case $entry in
      "file "*) if [ -e "${entry#file }" ]; then rm -f "${entry#file }"; echo "removed    ${entry#file }"; fi ;;
      "dir "*) dirs=("${entry#dir }" "${dirs[@]}") ;;
    esac
  done
  rm -f "$record"
  if printf '%s\n' "${recorded[@]}" | grep -qxF "file $UDEV_RULE"; then reload_udev; fi
  # Folders go last, deepest first, and only when nothing else lives in them.
  for entry in "$install_dir" "${dirs[@]}"; do
    if [ -d "$entry" ] && rmdir "$entry" 2>/dev/null; then echo "removed    $entry/"; fi
  done
}

reload_udev() {
  command -v udevadm >/dev/null || return 0
  udevadm control --reload-rules 2>/dev/null &&
    udevadm trigger --subsystem-match=hidraw --action=change 2>/dev/null ||
    echo "note: udev did not reload its rules; they apply after the next boot"
}

# --- install ----------------------------------------------------------------

check_origin() {
  case $1 in
    chrome-extension://*/) [[ $1 =~ ^chrome-extension://[a-p]{32}/$ ]] ;;
    *) [[ $1 =~ ^[a-p]{32}$ ]] ;;
  esac || die "not an extension id or origin: '$1' (32 letters a-p, or chrome-extension://ID/ with the final slash)"
}

check_addon_id() {
  [[ $1 =~ ^[A-Za-z0-9._+-]*@[A-Za-z0-9._-]+$ || $1 =~ ^\{[0-9A-Fa-f-]{36}\}$ ]] ||
    die "not a Firefox add-on id: '$1' (name@domain or {GUID})"
}

json_list() {
  local first=true item
  printf '['
  for item in "$@"; do
    $first || printf ', '
    first=false
    printf '"%s"' "$item"
  done
  printf ']'
}

write_manifest() {
  local browser=$1 key list
  if [ "$browser" = firefox ]; then
    key=allowed_extensions
    list=$(json_list "${firefox_ids[@]}")
  else
    key=allowed_origins
    list=$(json_list "${origins[@]}")
  fi
  local escaped_path=${installed_binary//\\/\\\\}
  escaped_path=${escaped_path//\"/\\\"}
  cat >"$scratch/manifest.json" <<EOF
{
  "name": "$HOST_NAME",
  "description": "Korvane device host: HID devices and serial ports for web pages",
  "path": "$escaped_path",
  "type": "stdio",
  "$key": $list
}
EOF
  place_file "$scratch/manifest.json" "$(manifest_dir "$browser")/$HOST_NAME.json" 0644
}

find_binary() {
  if [ -n "$binary" ]; then
    [ -x "$binary" ] || die "no executable at $binary"
    return 0
  fi
  "$repo/scripts/install-deps.sh" build
  # The build scripts/run.sh made, as it was configured; a new one without tests.
  local configure=()
  [ -f "$repo/build/build.ninja" ] || configure=(-DBUILD_TESTING=OFF)
  echo "install-host: building $BINARY_NAME in $repo/build (a few minutes the first time)"
  KORVANE_BUILD_TARGETS="$BINARY_NAME $HELPER_NAME" "$repo/scripts/build.sh" build ${configure[@]+"${configure[@]}"} ||
    die "the build failed (see above); or install a host you built with --binary PATH"
  binary=$repo/build/$BINARY_NAME
}

# The udev rule's helper beside the binary.
helper_of() {
  local helper
  helper=$(dirname "$1")/$HELPER_NAME
  [ -x "$helper" ] || die "no $HELPER_NAME beside $1: build it (scripts/build.sh), or leave out --binary"
  echo "$helper"
}

# Runs the host once with an empty input, as a browser would start it: it
# must log its start and its end and exit with 0. A host that cannot start
# here (a shared library missing, a C library older than the build's) is
# refused before anything is written, rather than left for the browser,
# which would only say that the host exited.
check_starts() {
  local log status=0 program=$binary
  [[ $program == */* ]] || program=./$program
  log=$(timeout 10 "$program" </dev/null 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 0 ] || [[ $log != *"Korvane Device NMH startup"* ]] ||
     [[ $log != *"Korvane Device NMH shutdown"* ]]; then
    printf '%s\n' "$log" | sed 's/^/  /' >&2
    die "$binary does not start on this machine (exit status $status); nothing installed"
  fi
}

do_install() {
  origins=()
  local item
  for item in "${chrome_origins[@]}"; do
    check_origin "$item"
    case $item in chrome-extension://*) item=${item#chrome-extension://}; item=${item%/} ;; esac
    # Named twice (the extension's own id given again): allowed once.
    [[ " ${origins[*]} " == *" chrome-extension://$item/ "* ]] || origins+=("chrome-extension://$item/")
  done
  local unique=() id
  for id in "${firefox_ids[@]}"; do
    [[ " ${unique[*]} " == *" $id "* ]] || unique+=("$id")
  done
  firefox_ids=("${unique[@]}")
  for item in "${firefox_ids[@]}"; do check_addon_id "$item"; done

  if [ -z "$browsers" ]; then
    [ ${#origins[@]} -gt 0 ] && browsers="chrome chromium edge brave vivaldi"
    [ ${#firefox_ids[@]} -gt 0 ] && browsers="$browsers firefox"
  fi
  [ -n "${browsers// /}" ] || die "name the extensions to allow: --chrome-extension ID and/or --firefox-extension ID (see --help)"
  for item in $browsers; do
    [[ " $ALL_BROWSERS " == *" $item "* ]] || die "unknown browser: $item (one of: $ALL_BROWSERS)"
    if [ "$item" = firefox ]; then
      [ ${#firefox_ids[@]} -gt 0 ] || die "firefox needs --firefox-extension ADDON_ID"
    else
      [ ${#origins[@]} -gt 0 ] || die "$item needs --chrome-extension ID"
    fi
  done
  if $system; then [ "$(id -u)" -eq 0 ] || die "--system needs root (sudo scripts/install-host.sh --system ...)"; fi

  find_binary
  check_starts
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  load_record
  make_dir "$install_dir"
  installed_binary=$install_dir/$BINARY_NAME
  place_file "$binary" "$installed_binary" 0755
  for item in $browsers; do write_manifest "$item"; done
  save_record
  echo "record     $record (scripts/install-host.sh --uninstall$($system && echo ' --system') removes all of the above)"
  if $udev_rule; then as_root --udev-rule-only --binary "$binary"; fi
}

# Runs this script again with ARGS as root: at once when we are root, through
# sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$0" "$@"
  elif command -v sudo >/dev/null; then
    echo "install-host: the udev rule is system-wide: asking sudo"
    sudo -- "$0" "$@"
  else
    die "the udev rule needs root: run $0 $* as root"
  fi
}

# The rule (packaging/udev/), naming the helper where it is installed.
do_install_udev_rule() {
  [ "$(id -u)" -eq 0 ] || die "--udev-rule-only needs root"
  local helper status=0
  helper=$(helper_of "$binary")
  # Without an argument it only says how it is used: a helper that cannot
  # start here fails otherwise.
  "$helper" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || die "$helper does not start on this machine (exit status $status); nothing installed"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  load_record
  make_dir "$install_dir"
  place_file "$helper" "$install_dir/$HELPER_NAME" 0755
  sed "s|@HELPER@|$install_dir/$HELPER_NAME|" "$repo/packaging/udev/70-korvane-hidraw.rules.in" >"$scratch/udev.rules"
  place_file "$scratch/udev.rules" "$UDEV_RULE" 0644
  save_record
  reload_udev
  echo "record     $record (scripts/install-host.sh --uninstall --udev-rule removes the rule and its helper)"
}

if $uninstall; then
  if $udev_only; then
    [ "$(id -u)" -eq 0 ] || die "--udev-rule-only needs root"
  fi
  do_uninstall
  if $udev_rule && ! $udev_only; then
    as_root --uninstall --udev-rule-only
  elif ! $udev_only && [ -f "$SYSTEM_DIR/udev-record" ]; then
    echo "note: the udev rule stays (it is system-wide); scripts/install-host.sh --uninstall --udev-rule-only removes it (root)"
  fi
elif $udev_only; then
  [ -n "$binary" ] || find_binary
  do_install_udev_rule
else
  do_install
fi
