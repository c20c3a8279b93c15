# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model), and runs what it builds under wine, so that ctest and
# gtest_discover_tests work as on the build machine:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XMLWRITER_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${XMLWRITER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XMLWRITER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XMLWRITER_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross tree and the folders given as
# CMAKE_FIND_ROOT_PATH (such as one that cmake/expat-for-windows.sh filled),
# never from the build machine; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${XMLWRITER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine-run.sh gives wine a prefix in a temporary folder and finds the
# compiler's runtime DLLs for programs linked against them.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
