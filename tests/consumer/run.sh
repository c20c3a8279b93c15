#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the writer into temporary prefixes and checks what lands there,
# then builds and runs the consumer against it: through find_package (with
# two build types and library folders), pkg-config, add_subdirectory and
# FetchContent (from this repository's committed HEAD, no network). The
# consumer installs a library of its own that links the writer's; from the
# source tree it installs the writer's too. Last, a .pc file made with
# absolute install folders is checked.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
consumer_dir="$source_dir/tests/consumer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# install NAME BUILD_TYPE LIBDIR: configures, builds and installs only the
# library into $work/NAME, and checks the installed files.
install() {
  local name=$1 build_type=$2 libdir=$3 config
  cmake -S "$source_dir" -B "$work/$name-build" -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_INSTALL_LIBDIR="$libdir" -DXMLWRITER_BUILD_TESTS=OFF -DXMLWRITER_BUILD_PROGRAM=OFF
  cmake --build "$work/$name-build" -j
  cmake --install "$work/$name-build" --prefix "$work/$name"
  config=$(echo "${build_type:-noconfig}" | tr '[:upper:]' '[:lower:]')
  echo "== the installed tree ($build_type, $libdir)"
  local installed expected
  installed=$(cd "$work/$name" && find . -type f | sort)
  echo "$installed"
  expected=$(printf '%s\n' ./include/xmlwriter.h "./$libdir/libxmlwriter.a" \
    ./share/doc/xmlwriter/LICENSE \
    "./$libdir/cmake/xmlwriter/xmlwriterConfig.cmake" \
    "./$libdir/cmake/xmlwriter/xmlwriterConfigVersion.cmake" \
    "./$libdir/cmake/xmlwriter/xmlwriterTargets-$config.cmake" \
    "./$libdir/cmake/xmlwriter/xmlwriterTargets.cmake" \
    "./$libdir/pkgconfig/xmlwriter.pc" | sort)
  if [ "$installed" != "$expected" ]; then
    echo "the installed tree differs from the header, library, package, .pc file and license" >&2
    exit 1
  fi
  grep -qx "License: MIT" "$work/$name/$libdir/pkgconfig/xmlwriter.pc"
}

# consume NAME CMAKE_ARGS...: builds the consumer with those arguments, runs
# it and installs it into $work/consumer-NAME-installed.
consume() {
  local name=$1
  shift
  echo "== consumer: $name"
  cmake -S "$consumer_dir" -B "$work/consumer-$name" "$@"
  cmake --build "$work/consumer-$name"
  "$work/consumer-$name/consumer" "$work/$name.xml"
  cmake --install "$work/consumer-$name" --prefix "$work/consumer-$name-installed"
  [ -f "$work/consumer-$name-installed/lib/liborder.a" ]
  [ -f "$work/consumer-$name-installed/lib/cmake/order/orderTargets.cmake" ]
}

install release Release lib
install debug Debug lib64
consume find-package-release -DCMAKE_PREFIX_PATH="$work/release"
# Debian's CMake does not search lib64 under a prefix; systems that install
# there do.
consume find-package-debug -Dxmlwriter_DIR="$work/debug/lib64/cmake/xmlwriter" \
  -DCMAKE_BUILD_TYPE=Debug

echo "== consumer: pkg-config"
version=$(sed -n 's/^project(xmlwriter VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for prefix in release debug; do
  libdir=lib
  [ "$prefix" = debug ] && libdir=lib64
  export PKG_CONFIG_PATH="$work/$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion xmlwriter)" = "$version" ]
  # shellcheck disable=SC2046 # the flags are words
  ${CXX:-c++} -std=c++17 "$consumer_dir/consumer.cpp" "$consumer_dir/order.cpp" \
    -o "$work/pkgconfig-$prefix" \
    $(pkg-config --cflags --libs xmlwriter)
  "$work/pkgconfig-$prefix" "$work/pkgconfig-$prefix.xml"
done

consume add-subdirectory -DXMLWRITER_SOURCE_DIR="$source_dir"
consume fetch-content -DXMLWRITER_GIT_REPOSITORY="$source_dir" \
  -DXMLWRITER_GIT_TAG="$(git -C "$source_dir" rev-parse HEAD)"
for name in add-subdirectory fetch-content; do
  installed="$work/consumer-$name-installed"
  for file in lib/libxmlwriter.a lib/cmake/xmlwriter/xmlwriterTargets.cmake \
    share/doc/xmlwriter/LICENSE include/xmlwriter.h; do
    if [ ! -f "$installed/$file" ]; then
      echo "the consumer's install from the source tree ($name) lacks $file" >&2
      exit 1
    fi
  done
  for target in testxmlwriter xmlwriter_tests xmlwriter_limits_tests xmlwriter_memory_tests \
    xmlwriter_failure_tests; do
    if cmake --build "$work/consumer-$name" --target help | grep -qw "$target"; then
      echo "$target is built inside another project ($name) without being asked for" >&2
      exit 1
    fi
  done
done

echo "== the .pc file with absolute install folders"
cmake -S "$source_dir" -B "$work/absolute-build" -DXMLWRITER_BUILD_TESTS=OFF \
  -DXMLWRITER_BUILD_PROGRAM=OFF -DCMAKE_INSTALL_PREFIX="$work/absolute" \
  -DCMAKE_INSTALL_LIBDIR="$work/absolute/libs" \
  -DCMAKE_INSTALL_INCLUDEDIR="$work/absolute/headers"
cmake --build "$work/absolute-build" -j
cmake --install "$work/absolute-build"
export PKG_CONFIG_PATH="$work/absolute/libs/pkgconfig"
[ "$(pkg-config --variable=libdir xmlwriter)" = "$work/absolute/libs" ]
[ "$(pkg-config --variable=includedir xmlwriter)" = "$work/absolute/headers" ]
[ -f "$work/absolute/headers/xmlwriter.h" ] && [ -f "$work/absolute/libs/libxmlwriter.a" ]
# The README's examples, verbatim: each C++ block is a program, built with
# the installed library and run in a folder of its own; what it prints, or
# else the one file it writes, must be the XML block that follows it.
echo "== the README's examples"
mkdir "$work/readme"
awk -v dir="$work/readme" '
  /^```cpp$/ { n++; out = dir "/" n ".cpp"; next }
  /^```xml$/ { out = dir "/" n ".expected"; next }
  /^```$/ { out = ""; next }
  out != "" { print > out }
' "$source_dir/README.md"
export PKG_CONFIG_PATH="$work/release/lib/pkgconfig"
for program in "$work"/readme/*.cpp; do
  example=${program%.cpp}
  # shellcheck disable=SC2046 # the flags are words
  ${CXX:-c++} -std=c++17 "$program" -o "$example" $(pkg-config --cflags --libs xmlwriter)
  mkdir "$example.run"
  (cd "$example.run" && "$example" >"$example.printed")
  # The blocks end with a line break, which a document does not.
  if [ -s "$example.printed" ]; then
    cp "$example.printed" "$example.got"
  else
    { cat "$(find "$example.run" -type f)"; echo; } >"$example.got"
  fi
  if ! diff "$example.got" "$example.expected"; then
    echo "the README's example $(basename "$program") does not give the output shown" >&2
    exit 1
  fi
done
echo "$(find "$work/readme" -name '*.cpp' | wc -l) examples built and gave their output"

echo "== the consumer works against the installed and the source tree"
