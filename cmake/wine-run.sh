#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine64: in the prefix named by WINEPREFIX, or
# else in one of its own under the temporary folder
# (${TMPDIR:-/tmp}/xmlwriter-wine-UID; remove it with rm -rf when done),
# quietly, and with the mingw-w64 runtime DLLs (libstdc++, libgcc,
# winpthread) on its path.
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
# The first run sets the prefix up (about 700 MB), one run at a time. Setting
# up says what it does, and that it failed to start the 32-bit rundll32.exe,
# which a 64-bit wine does not have; none of it matters, so none is shown.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi
exec 9>&-
# A program's output ends only once every process holding it has gone, and
# a wine server that a program starts holds it for the seconds the server
# outlives its last program, which each test would wait out. Started here
# first, on /dev/null, it holds none; where one runs, this one just ends.
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$server" </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
