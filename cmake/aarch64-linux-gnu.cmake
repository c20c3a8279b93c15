# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 64-bit ARM (AArch64), where char is
# unsigned, with Debian's g++-aarch64-linux-gnu, and runs the programs
# under qemu-aarch64 (Debian's qemu-user):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The tests also need the target's GoogleTest: see CONTRIBUTING's Building
# for each platform.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(XMLWRITER_TRIPLET aarch64-linux-gnu)
set(XMLWRITER_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
