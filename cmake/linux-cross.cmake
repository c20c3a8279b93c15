# SPDX-License-Identifier: MIT
# Shared by the Linux cross toolchain files: builds with Debian's
# XMLWRITER_TRIPLET-g++ and runs what it builds under qemu-user
# (XMLWRITER_QEMU), with the target's C and C++ libraries from
# /usr/XMLWRITER_TRIPLET, so that ctest and gtest_discover_tests work as on
# the build machine. Libraries and packages for the target are searched in
# /usr/XMLWRITER_TRIPLET and in the folders given as CMAKE_FIND_ROOT_PATH,
# such as one that cmake/target-packages.sh filled.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${XMLWRITER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${XMLWRITER_TRIPLET}-g++)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${XMLWRITER_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${XMLWRITER_QEMU} -L /usr/${XMLWRITER_TRIPLET})
