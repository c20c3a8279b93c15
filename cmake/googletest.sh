#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds GoogleTest from Debian's sources (/usr/src/googletest, package
# googletest) with a toolchain file and installs it into a folder, for the
# builds that cannot take the build machine's own GoogleTest: those for
# another system (cmake/mingw-w64.cmake) or with another standard library
# (cmake/libcxx.cmake).
#
#   cmake/googletest.sh TOOLCHAIN_FILE FOLDER
#
# GoogleTest's own warnings are not this project's: CXXFLAGS, CFLAGS and
# LDFLAGS are left out. CMAKE_BUILD_PARALLEL_LEVEL gives the jobs.
set -eu
toolchain=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
folder=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! {
  env -u CXXFLAGS -u CFLAGS -u LDFLAGS cmake -S /usr/src/googletest -B "$work/build" \
    -DBUILD_GMOCK=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" &&
    cmake --build "$work/build" && cmake --install "$work/build" --prefix "$folder"
} >"$work/log" 2>&1; then
  cat "$work/log" >&2
  exit 1
fi
echo "GoogleTest built with $(basename "$toolchain") in $folder"
