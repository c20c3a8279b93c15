# SPDX-License-Identifier: MIT
# Debian's flags for a package's C++ build: what dpkg-buildflags (Debian's
# dpkg-dev) gives, or where it is not installed, what it gives on Debian 12.
# As a toolchain file for a build on this machine (the debian preset, with
# the build type None that Debian's packages use) it sets the flags a build
# starts with, after those in CXXFLAGS and LDFLAGS:
#
#   cmake -S . -B build-debian -DCMAKE_TOOLCHAIN_FILE=cmake/debian-flags.cmake
#
# Included (the benchmark builds the writer with them beside its own
# flags), it gives them as lists: XMLWRITER_DEBIAN_CXXFLAGS (the
# preprocessor's flags with the compiler's) and XMLWRITER_DEBIAN_LDFLAGS.
find_program(XMLWRITER_DPKG_BUILDFLAGS dpkg-buildflags)
if(XMLWRITER_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${XMLWRITER_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE XMLWRITER_DEBIAN_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(XMLWRITER_DEBIAN_${kind} UNIX_COMMAND "${XMLWRITER_DEBIAN_${kind}}")
  endforeach()
else()
  set(XMLWRITER_DEBIAN_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
  set(XMLWRITER_DEBIAN_CXXFLAGS -g -O2 -fstack-protector-strong -Wformat -Werror=format-security)
  set(XMLWRITER_DEBIAN_LDFLAGS -Wl,-z,relro)
endif()
list(PREPEND XMLWRITER_DEBIAN_CXXFLAGS ${XMLWRITER_DEBIAN_CPPFLAGS})

# What a build configured with this file starts with; once the compilers
# are set up, as where the file is included, these change nothing.
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${XMLWRITER_DEBIAN_CXXFLAGS})
foreach(kind EXE SHARED MODULE)
  string(JOIN " " CMAKE_${kind}_LINKER_FLAGS_INIT ${XMLWRITER_DEBIAN_LDFLAGS})
endforeach()
