#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds expat for 64-bit Windows from Debian's source package, with the
# mingw-w64 toolchain, and installs it (a static library) into a folder,
# for a Windows build of the tests to find it there:
#
#   cmake/expat-for-windows.sh FOLDER
#   cmake ... -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_FIND_ROOT_PATH=FOLDER
#
# Needs root the first time, to add the source lines of the system's
# Debian entries (deb-src) and fetch their lists (apt-get update), and
# Debian's dpkg-dev to unpack the package. CMAKE_BUILD_PARALLEL_LEVEL gives
# the jobs.
set -eu
mkdir -p "$1"
folder=$(cd "$1" && pwd)
toolchain="$(cd "$(dirname "$0")" && pwd)/mingw-w64.cmake"
if ! apt-cache showsrc expat 2>/dev/null | grep -q '^Package: expat$'; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/debian-src.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
  fi
  apt-get update -qq
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user, which needs to write there.
chmod 777 "$work"
# The newest version that can be fetched: a mirror may list a version whose
# files it does not hold.
fetched=
for version in $(apt-cache showsrc expat | sed -n 's/^Version: //p' | sort -r -V); do
  if (cd "$work" && apt-get source -qq "expat=$version" >"$work/source.log" 2>&1); then
    fetched=$version
    break
  fi
  rm -rf "$work"/expat*
done
if [ -z "$fetched" ]; then
  cat "$work/source.log" >&2
  echo "no version of Debian's expat source package could be fetched" >&2
  exit 1
fi
# Debian's package holds expat's repository, the library's sources in its
# folder expat.
source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'expat-*')/expat
# Debian builds it with its Autotools files, which define XML_DTD as 1, and
# its own fixes test that value; the CMake build defines it empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$source/expat_config.h.cmake"
# The library alone, without its tools, examples, tests and manual.
CFLAGS= cmake -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_PKGCONFIG=OFF -DCMAKE_INSTALL_PREFIX="$folder" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
cmake --build "$work/build" >>"$work/build.log" 2>&1 &&
  cmake --install "$work/build" >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
echo "expat $fetched built for Windows in $folder"
