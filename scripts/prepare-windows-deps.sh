#!/usr/bin/env bash
# Prepares what the Windows build needs beyond the mingw-w64 compilers
# (scripts/install-deps.sh windows), in DIR (default .deps/mingw64 in the source
# tree, or $KORVANE_WINDOWS_DEPS). Idempotent: what is there is kept, so a
# second run only checks. Prints nothing on success.
#
#   DIR/include/boost      a link to the system's Boost headers: Asio, Bind,
#                          Function, SmartPtr, Exception and System are
#                          header-only and compile for Windows as they are
#   DIR/include/utf8*      links to the system's utfcpp (header-only)
#   DIR/include/json, DIR/lib/libjsoncpp.a
#                          jsoncpp, cross-built from Debian's source package
#   DIR/include/gtest, DIR/lib/libgtest*.a
#                          GoogleTest, cross-built from the sources that
#                          libgtest-dev ships in /usr/src/googletest
#
# Only links to single header folders go into DIR/include, so that no Linux
# system header can reach the Windows build. Debian's source package is
# fetched by scripts/debian-source.sh, which leaves the system's apt
# configuration, lists and caches untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deps=${KORVANE_WINDOWS_DEPS:-$here/../.deps/mingw64}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
exec 9>"$deps/.prepare.lock"
flock 9

toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
mkdir -p "$deps/include" "$deps/lib"
ln -sfn /usr/include/boost "$deps/include/boost"
ln -sfn /usr/include/utf8cpp/utf8.h "$deps/include/utf8.h"
ln -sfn /usr/include/utf8cpp/utf8 "$deps/include/utf8"

cross_build() {  # SOURCE_DIR BUILD_DIR CMAKE_ARGS...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  ninja -C "$build" --quiet install >/dev/null
}

if [ ! -f "$deps/.jsoncpp.done" ]; then
  echo "prepare-windows-deps: building jsoncpp for Windows from Debian's source package (once, about a minute)" >&2
  work="$deps/src/jsoncpp"
  source_dir=$("$here/debian-source.sh" "$deps/apt" libjsoncpp-dev "$work")
  cross_build "$source_dir" "$work/build" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF
  rm -rf "$work"
  touch "$deps/.jsoncpp.done"
fi

if [ ! -f "$deps/.googletest.done" ]; then
  echo "prepare-windows-deps: building GoogleTest for Windows (once, about a minute)" >&2
  work="$deps/src/googletest"
  rm -rf "$work"
  cross_build /usr/src/googletest "$work" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
  rm -rf "$work"
  touch "$deps/.googletest.done"
fi
