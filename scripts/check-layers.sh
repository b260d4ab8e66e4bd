#!/usr/bin/env bash
# Fails when a room of the program includes a room above it (or a room beside
# it). The rooms, from the bottom: codec and platform; channel; hid and
# serial; watch; host, and beside it the udev helper (udev). A room may
# include its own files and those of the rooms below it. Tests, benchmarks and
# the fuzz targets stand above everything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A level=([codec]=0 [platform]=0 [channel]=1 [hid]=2 [serial]=2 [watch]=3 [host]=4 [udev]=4)

status=0
for room in "${!level[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"$hit")
    [ -n "${level[$included]+set}" ] || continue
    if [ "$included" != "$room" ] && [ "${level[$included]}" -ge "${level[$room]}" ]; then
      echo "check-layers: $file (${room}) includes ${included}/, which is not below it: ${hit#*:}" >&2
      status=1
    fi
  done < <(grep -HE '^[[:space:]]*#[[:space:]]*include "[a-z_]+/' "$room"/*.cpp "$room"/*.h 2>/dev/null || true)
done
[ $status -eq 0 ] && echo "check-layers: every include runs downward"
exit $status
