#!/usr/bin/env bash
# Packs korvane-device-host_VERSION_amd64.deb into DIST from a release build
# (scripts/release.sh), in Debian's layout for a native-messaging host shipped
# with its extension:
#
#   /usr/lib/korvane-device-host/            the host and the udev rule's helper
#   /usr/lib/udev/rules.d/70-korvane-hidraw.rules
#   /usr/lib/mozilla/native-messaging-hosts/ the host manifest for Firefox
#   /etc/chromium/native-messaging-hosts/    ... for Chromium (and Vivaldi)
#   /etc/opt/chrome/native-messaging-hosts/  ... for Google Chrome (and Brave), and
#   /etc/opt/edge/native-messaging-hosts/    ... for Microsoft Edge: links that the
#                                            maintainer scripts make and remove, to
#                                            the manifest in /usr/lib/korvane-device-host
#   /usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/webhid@korvane.dev/
#                                            the WebHID extension, unpacked, for
#                                            every Firefox profile (system scope)
#
# Usage: build-deb.sh VERSION BUILD_DIR WORK_DIR DIST
# BUILD_DIR holds KorvaneDeviceHost, korvane-hidraw-seat-access and
# extension/firefox. Reproducible with SOURCE_DATE_EPOCH set: fixed modes,
# owners and times, files in one order (dpkg-deb sorts them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 build=$2 work=$3 dist=$4
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH}"

readonly PACKAGE=korvane-device-host
readonly HOST_NAME=com.korvane.device_host
readonly LIB=/usr/lib/$PACKAGE
readonly FIREFOX_APP_ID="{ec8030f7-c20a-464f-9b0e-13a3a9e97384}"
readonly ADDON_ID=webhid@korvane.dev
readonly CHROMIUM_ORIGIN=chrome-extension://pmgipppkleachgcilafchndkaedgoopl/

root=$work/root
rm -rf "$work"
mkdir -p "$root/DEBIAN"

put() {  # SOURCE TARGET MODE
  install -D -m "$3" "$1" "$root$2"
}

# The host manifest for one browser family: KEY is allowed_extensions
# (Firefox) or allowed_origins (the Chromium family).
manifest() {  # KEY ALLOWED TARGET
  mkdir -p "$(dirname "$root$3")"
  cat >"$root$3" <<JSON
{
  "name": "$HOST_NAME",
  "description": "Korvane device host: HID devices and serial ports for web pages",
  "path": "$LIB/KorvaneDeviceHost",
  "type": "stdio",
  "$1": ["$2"]
}
JSON
}

put "$build/KorvaneDeviceHost" "$LIB/KorvaneDeviceHost" 0755
put "$build/korvane-hidraw-seat-access" "$LIB/korvane-hidraw-seat-access" 0755
# As Debian's own packaging strips them; the build id stays.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root$LIB"/*

mkdir -p "$root/usr/lib/udev/rules.d"
sed "s|@HELPER@|$LIB/korvane-hidraw-seat-access|" "$here/../udev/70-korvane-hidraw.rules.in" \
  >"$root/usr/lib/udev/rules.d/70-korvane-hidraw.rules"

manifest allowed_extensions "$ADDON_ID" "/usr/lib/mozilla/native-messaging-hosts/$HOST_NAME.json"
manifest allowed_origins "$CHROMIUM_ORIGIN" "/etc/chromium/native-messaging-hosts/$HOST_NAME.json"
# /etc/opt belongs to no package (base-files makes it): were dpkg to own
# files below it, removing the package would remove /etc/opt with them.
manifest allowed_origins "$CHROMIUM_ORIGIN" "$LIB/native-messaging-hosts/$HOST_NAME.json"

extension=$root/usr/share/mozilla/extensions/$FIREFOX_APP_ID/$ADDON_ID
mkdir -p "$(dirname "$extension")"
cp -r "$build/extension/firefox" "$extension"

doc=$root/usr/share/doc/$PACKAGE
mkdir -p "$doc" "$root/usr/share/lintian/overrides"
cp "$here/copyright" "$doc/copyright"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -R -d "@$SOURCE_DATE_EPOCH")/" "$here/changelog.in" |
  gzip -9n >"$doc/changelog.gz"
cp "$here/lintian-overrides" "$root/usr/share/lintian/overrides/$PACKAGE"

# Owners, modes and times as a package must have them, whatever the checkout's.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root$LIB/KorvaneDeviceHost" "$root$LIB/korvane-hidraw-seat-access"
put "$here/postinst" /DEBIAN/postinst 0755
put "$here/postrm" /DEBIAN/postrm 0755
echo "/etc/chromium/native-messaging-hosts/$HOST_NAME.json" >"$root/DEBIAN/conffiles"

# What the programs need, as dpkg-shlibdeps reads it from their ELF headers,
# and libudev1, which the host loads when it first lists HID devices.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$PACKAGE" "$PACKAGE" >"$work/shlibs/debian/control"
needs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root$LIB/KorvaneDeviceHost" "$root$LIB/korvane-hidraw-seat-access" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$needs" ] || { echo "build-deb: dpkg-shlibdeps found no dependency" >&2; exit 1; }

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/conffiles"
size=$(du -s -k --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$needs, libudev1/" \
  "$here/control.in" >"$root/DEBIAN/control"

find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group --build "$root" "$dist/${PACKAGE}_${version}_amd64.deb" >/dev/null
