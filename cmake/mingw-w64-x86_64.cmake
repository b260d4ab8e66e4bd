# Cross-builds KorvaneDeviceHost.exe for 64-bit Windows with Debian's
# mingw-w64, and runs its test programs under Wine.
#
#   scripts/prepare-windows-deps.sh            # jsoncpp, GoogleTest, header links
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# KORVANE_WINDOWS_DEPS names the folder prepare-windows-deps.sh filled
# (default: .deps/mingw64 in the source tree).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers by full name: once the -win32 variant is installed too,
# the short names lead to it, and its thread model has no std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_korvane_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(DEFINED ENV{KORVANE_WINDOWS_DEPS})
  set(KORVANE_WINDOWS_DEPS "$ENV{KORVANE_WINDOWS_DEPS}" CACHE PATH "Prepared Windows dependencies")
else()
  set(KORVANE_WINDOWS_DEPS "${_korvane_source_dir}/.deps/mingw64" CACHE PATH "Prepared Windows dependencies")
endif()

# Search the compiler's own tree and the prepared dependencies only: never a
# Linux header or library of this machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads linked in: the .exe then needs nothing
# but the system's own DLLs (Wine exits 53 when a runtime DLL is missing).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs through Wine, in the prefix scripts/wine-prefix.sh prepared.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_korvane_source_dir}/scripts/wine-run.sh")
