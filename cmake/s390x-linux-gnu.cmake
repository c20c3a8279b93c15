# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 64-bit IBM Z (s390x), which is
# big-endian, with Debian's g++-s390x-linux-gnu, and runs the programs
# under qemu-s390x (Debian's qemu-user):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#
# The tests also need the target's GoogleTest: see CONTRIBUTING's Building
# for each platform.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(XMLWRITER_TRIPLET s390x-linux-gnu)
set(XMLWRITER_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
