#!/usr/bin/env bash
# Makes a minimal root of this system's Debian release in DIR (default
# .deps/minroot in the source tree, or $KORVANE_MINIMAL_ROOT), for the test
# that starts the self-contained host where no C++ library is installed:
# debootstrap's smallest variant (minbase), from the mirror apt uses, with
# libstdc++ and libgcc_s then removed (apt needs them; the host must not).
# Nothing of jsoncpp or Boost is in such a root. Idempotent: a root made once
# is kept, so a second run only checks. Needs root and debootstrap
# (scripts/install-deps.sh build installs it). Prints nothing on success.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-${KORVANE_MINIMAL_ROOT:-$here/../.deps/minroot}}
mkdir -p "$(dirname "$root")"
root=$(cd "$(dirname "$root")" && pwd)/$(basename "$root")
exec 9>"$root.lock"
flock 9
[ -f "$root.done" ] && exit 0

# shellcheck disable=SC1091
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

# The first deb entry of apt's sources that carries the release itself (not
# its security or update suites).
mirror_of_apt() {
  local file line types="" uris="" suites=""
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas, a blank line between them.
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        Types:*) types=" ${line#Types:} " ;;
        URIs:*) uris=${line#URIs:} ;;
        Suites:*) suites=" ${line#Suites:} " ;;
        "") types="" uris="" suites="" ;;
      esac
      if [[ $types == *" deb "* ]] && [ -n "$uris" ] && [[ $suites == *" $suite "* ]]; then
        set -- $uris
        echo "$1"
        return 0
      fi
    done <"$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; found = 1; exit } END { exit !found }' \
      "$file" && return 0
  done
  return 1
}
mirror=$(mirror_of_apt) || { echo "prepare-minimal-root: no apt source for $suite" >&2; exit 1; }

rm -rf "$root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
  { echo "prepare-minimal-root: debootstrap failed; see $root.log" >&2; exit 1; }
chroot "$root" dpkg --purge --force-depends,remove-essential,remove-protected libstdc++6 libgcc-s1 >>"$root.log" 2>&1
rm -rf "$root/var/cache/apt/archives/"*.deb
touch "$root.done"
