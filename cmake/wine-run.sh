#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine64: in the prefix named by WINEPREFIX, or
# else in one of its own under the temporary folder, quietly, and with the
# mingw-w64 runtime DLLs (libstdc++, libgcc, winpthread) on its path.
set -e
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/xmlwriter-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
cxx=${XMLWRITER_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  dir=$(dirname "$($cxx -print-file-name=$dll)")
  WINEPATH="${WINEPATH:+$WINEPATH;}Z:$(cd "$dir" && pwd -P | tr / '\\')"
done
export WINEPATH
exec "$wine" "$@"
