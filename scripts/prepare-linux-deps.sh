#!/usr/bin/env bash
# Prepares what the self-contained Linux host links in beyond the system's
# static libraries (libstdc++.a, libgcc.a), in DIR (default .deps/linux in the
# source tree, or $KORVANE_LINUX_DEPS). Idempotent: what is there is kept, so
# a second run only checks. Prints nothing on success. CMake runs it when it
# configures a build that links the host statically (KORVANE_STATIC_HOST).
#
#   DIR/include/json, DIR/lib/libjsoncpp.a, DIR/lib/cmake/jsoncpp
#       jsoncpp built from Debian's source package (Debian ships only the
#       shared library), as position-independent code for the host's PIE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deps=${1:-${KORVANE_LINUX_DEPS:-$here/../.deps/linux}}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
exec 9>"$deps/.prepare.lock"
flock 9

# The stamp names the recipe: a folder prepared by an older one is built again.
if [ ! -f "$deps/.jsoncpp-2.done" ]; then
  echo "prepare-linux-deps: building a static jsoncpp from Debian's source package into $deps (once, about a minute)" >&2
  work="$deps/src/jsoncpp"
  source_dir=$("$here/debian-source.sh" "$deps/apt" libjsoncpp-dev "$work")
  # Two sources include <iostream> without using its streams (std::cerr only
  # where exceptions are off): with GCC 12 each include makes a static
  # initializer that sets up the standard streams and the C++ locale at every
  # start of the host, a sixth of its start-up instructions and a dozen page
  # faults. Streams made later (the sysfs readers') set up the locale then.
  sed -i 's|^#include <iostream>$|#include <ostream>|' "$source_dir/src/lib_json/json_reader.cpp" \
    "$source_dir/src/lib_json/json_value.cpp"
  cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF >/dev/null
  ninja -C "$work/build" --quiet install >/dev/null
  rm -rf "$work"
  rm -f "$deps/.jsoncpp.done"
  touch "$deps/.jsoncpp-2.done"
fi
