# SPDX-License-Identifier: MIT
# Fedora's flags for a package's C++ build (its %optflags and %build_ldflags),
# but for its compiler plugins and specs (annobin, the hardening specs) and
# its -march and -mtune, which are the compiler's defaults here. As a
# toolchain file for a build on this machine (the fedora preset) it sets the
# flags a build starts with, after those in CXXFLAGS and LDFLAGS:
#
#   cmake -S . -B build-fedora -DCMAKE_TOOLCHAIN_FILE=cmake/fedora-flags.cmake
#
# Included (the benchmark builds the writer with them beside its own
# flags), it gives them as lists: XMLWRITER_FEDORA_CXXFLAGS for any
# compiler, XMLWRITER_FEDORA_LTO for g++, with which Fedora builds, and
# XMLWRITER_FEDORA_LDFLAGS.
set(XMLWRITER_FEDORA_CXXFLAGS
    -O2 -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security
    -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS
    -fstack-protector-strong -fasynchronous-unwind-tables -fstack-clash-protection
    -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer)
# Read as a toolchain file, the target is this machine, whose processor is
# all that is known yet.
if(CMAKE_SYSTEM_PROCESSOR)
  set(XMLWRITER_FEDORA_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
else()
  set(XMLWRITER_FEDORA_PROCESSOR ${CMAKE_HOST_SYSTEM_PROCESSOR})
endif()
if(XMLWRITER_FEDORA_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  list(APPEND XMLWRITER_FEDORA_CXXFLAGS -fcf-protection)
elseif(XMLWRITER_FEDORA_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND XMLWRITER_FEDORA_CXXFLAGS -mbranch-protection=standard)
endif()
set(XMLWRITER_FEDORA_LTO -flto=auto -ffat-lto-objects)
set(XMLWRITER_FEDORA_LDFLAGS -Wl,-z,relro -Wl,--as-needed -Wl,-z,now)

# What a build configured with this file starts with; once the compilers
# are set up, as where the file is included, these change nothing.
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${XMLWRITER_FEDORA_LTO} ${XMLWRITER_FEDORA_CXXFLAGS})
foreach(kind EXE SHARED MODULE)
  string(JOIN " " CMAKE_${kind}_LINKER_FLAGS_INIT ${XMLWRITER_FEDORA_LDFLAGS})
endforeach()
