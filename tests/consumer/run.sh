#!/usr/bin/env bash
# Installs the writer into a temporary prefix and checks what lands there,
# then builds and runs the consumer against it three ways: find_package,
# add_subdirectory and pkg-config.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
consumer_dir="$source_dir/tests/consumer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work/build" -DXMLWRITER_BUILD_TESTS=OFF -DXMLWRITER_BUILD_PROGRAM=OFF
cmake --build "$work/build" -j
cmake --install "$work/build" --prefix "$work/prefix"

echo "== the installed tree"
installed=$(cd "$work/prefix" && find . -type f | sort)
echo "$installed"
expected=$(printf '%s\n' ./include/xmlwriter.h ./lib/libxmlwriter.a \
  ./lib/cmake/xmlwriter/xmlwriterConfig.cmake \
  ./lib/cmake/xmlwriter/xmlwriterConfigVersion.cmake \
  ./lib/cmake/xmlwriter/xmlwriterTargets-noconfig.cmake \
  ./lib/cmake/xmlwriter/xmlwriterTargets.cmake \
  ./lib/pkgconfig/xmlwriter.pc | sort)
if [ "$installed" != "$expected" ]; then
  echo "the installed tree differs from the header, library, package and .pc file" >&2
  exit 1
fi

echo "== find_package"
cmake -S "$consumer_dir" -B "$work/installed" -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/installed"
"$work/installed/consumer" "$work/installed.xml"

echo "== add_subdirectory"
cmake -S "$consumer_dir" -B "$work/subdir" -DXMLWRITER_SOURCE_DIR="$source_dir"
cmake --build "$work/subdir"
"$work/subdir/consumer" "$work/subdir.xml"
for target in testxmlwriter xmlwriter_tests; do
  if cmake --build "$work/subdir" --target help | grep -qw "$target"; then
    echo "$target is built inside another project without being asked for" >&2
    exit 1
  fi
done

echo "== pkg-config"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
[ "$(pkg-config --modversion xmlwriter)" = 1.0.0 ]
# shellcheck disable=SC2046 # the flags are words
${CXX:-c++} -std=c++17 "$consumer_dir/consumer.cpp" -o "$work/pkgconfig-consumer" \
  $(pkg-config --cflags --libs xmlwriter)
"$work/pkgconfig-consumer" "$work/pkgconfig.xml"
echo "== the consumer works against the installed and the source tree"
