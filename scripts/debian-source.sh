#!/usr/bin/env bash
# Fetches Debian's source package of PACKAGE (the version of this system's
# release) and unpacks its upstream tarball into WORK_DIR; prints the path of
# the unpacked folder. Used by prepare-windows-deps.sh and
# prepare-linux-deps.sh to build jsoncpp from the same sources as Debian's.
#
#   scripts/debian-source.sh APT_DIR PACKAGE WORK_DIR
#
# The source package is fetched through a private apt configuration in
# APT_DIR (a deb-src entry for each of the system's own deb entries); the
# system's apt configuration, lists and caches stay untouched. WORK_DIR is
# emptied first.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 APT_DIR PACKAGE WORK_DIR" >&2; exit 2; }
apt=$1 package=$2 work=$3

mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
: > "$apt/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$apt/sources.list"
fi
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$file" > "$apt/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >> "$apt/sources.list"
done
apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
             -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)

rm -rf "$work"
mkdir -p "$work"
apt-get "${apt_options[@]}" update -qq >/dev/null
(cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "$package" >/dev/null)
tar -xf "$work"/*.orig.tar.* -C "$work"
find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1
