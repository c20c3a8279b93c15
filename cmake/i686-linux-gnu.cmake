# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 32-bit x86 without SSE2, the baseline of
# Debian's i386, with Debian's g++-i686-linux-gnu, and runs the programs
# under qemu-i386 (Debian's qemu-user):
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
#
# The tests also need the target's GoogleTest: see CONTRIBUTING's Building
# for each platform.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(XMLWRITER_TRIPLET i686-linux-gnu)
set(XMLWRITER_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
