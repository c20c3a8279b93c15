# SPDX-License-Identifier: MIT
# Builds on this machine with clang++-16 and its own standard library,
# libc++ (Debian's clang-16, libc++-16-dev and libc++abi-16-dev):
#
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/libcxx.cmake
#
# A C++ library built against libstdc++, such as Debian's GoogleTest, cannot
# serve such a build: cmake/googletest.sh builds one with this file.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -stdlib=libc++)
endforeach()
