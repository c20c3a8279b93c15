#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the configure step without GoogleTest and expat (cmake/test-packages.cmake
# and XMLWRITER_BUILD_TESTS), in FOLDER and FOLDER-tests, which it makes:
#
#   cmake/check-without-test-packages.sh FOLDER
#
# A plain build works, the tests off, and asking for the tests names both
# packages. Each configure of the folder chooses again: it names the one
# missing, builds the tests once both are found (as after installing them),
# and keeps an explicit OFF.
set -euo pipefail
bare=$(realpath -m "$1")
log=$bare.log
cd "$(dirname "$0")/.."
without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON)
fail() {
  cat "$log"
  echo "$*" >&2
  exit 1
}
# again TESTS SAYS ARGUMENT...: configures the folder again; its output must
# say SAYS (or nothing off, where empty) and the tests be built or not
# (TESTS: yes or no).
again() {
  cmake -S . -B "$bare" "${@:3}" >"$log" 2>&1 || fail "the configure step with ${*:3} failed"
  if [ -n "$2" ]; then grep -qF "$2" "$log"; else ! grep "Tests off" "$log"; fi ||
    fail "the configure step with ${*:3} did not say \"${2:-nothing off}\""
  cmake --build "$bare" --target help >"$log.targets"
  local built=yes
  grep -qw xmlwriter_tests "$log.targets" || built=no
  [ "$built" = "$1" ] || fail "with ${*:3}, the tests built: $built"
}
again no "Tests off: GoogleTest and expat not found (on Debian: apt-get install libgtest-dev libexpat1-dev;" \
  "${without[@]}"
cmake --build "$bare"
(cd "$(dirname "$bare")" && "$bare/testxmlwriter")
echo
if cmake -S . -B "$bare-tests" -DXMLWRITER_BUILD_TESTS=ON "${without[@]}" >"$log" 2>&1; then
  fail "the test build configured without GoogleTest and expat"
fi
# CMake wraps the message's lines.
tr -s ' \n' '  ' <"$log" | grep -q "apt-get install libgtest-dev libexpat1-dev.*XMLWRITER_BUILD_TESTS=OFF" ||
  fail "the test build did not name both packages and the way round them"
again no "Tests off: expat not found (on Debian: apt-get install libexpat1-dev;" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF
again no "Tests off: GoogleTest not found (on Debian: apt-get install libgtest-dev;" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=OFF
again yes "" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF
again no "" -DXMLWRITER_BUILD_TESTS=OFF
again no ""
echo "built without GoogleTest and expat; each configure step named what was missing"
