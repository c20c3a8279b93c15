# SPDX-License-Identifier: MIT
# Builds for this x86-64 Linux with its own compilers, and runs the programs
# under qemu-x86_64 as a processor without SSSE3 (qemu64), so that the scan
# which such a processor takes, chosen at run time, runs end to end:
#
#   cmake -S . -B build-no-ssse3 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-without-ssse3.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu qemu64)
