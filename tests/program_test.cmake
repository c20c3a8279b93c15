# SPDX-License-Identifier: MIT
# Runs the sample program in a fresh folder, in the run's scratch folder
# (XMLWRITER_TEST_SCRATCH in the environment) else in the system's temporary
# one, and checks its exit status, what it printed and the kelo.xml it
# left, byte for byte. Run by CTest as
#
#   cmake -DPROGRAM=... -DGOLDEN=... -DCASE=... [-DEMULATOR=...] [-DBOUND_FILE_SIZE=ON]
#         -P program_test.cmake
#
# CASE is one of:
#   sample     a first run: status 0, "See kelo.xml for output", the golden file
#   rerun      over a longer kelo.xml, which is emptied first
#   directory  kelo.xml is a directory: status 1, "Unable to open output file"
#   disk-full  kelo.xml is a link to /dev/full: status 1, "Unable to write
#              output file" (POSIX systems only)
#   directory-gone
#              the folder is removed just before the program starts in it:
#              status 1, "Unable to open output file" (POSIX systems only)
#
# The folder is removed whatever the outcome. BOUND_FILE_SIZE, on a POSIX
# system, bounds the size of the files the program writes.
cmake_minimum_required(VERSION 3.16)

foreach(variable PROGRAM GOLDEN CASE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "program_test.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${GOLDEN}" golden HEX)
# The fixture's size is part of the document: a fixture that an editor or a
# checkout rewrote with CR LF line ends or a final line break would
# otherwise pass for it, and so would a program that writes the same.
string(LENGTH "${golden}" golden_hex_digits)
if(NOT golden_hex_digits EQUAL 588)
  message(FATAL_ERROR "${GOLDEN} is not the 294-byte sample document")
endif()

if(NOT CASE MATCHES "^(sample|rerun|directory|disk-full|directory-gone)$")
  message(FATAL_ERROR "unknown CASE ${CASE}")
endif()

if(DEFINED ENV{XMLWRITER_TEST_SCRATCH})
  set(temp "$ENV{XMLWRITER_TEST_SCRATCH}")
elseif(DEFINED ENV{TMPDIR})
  set(temp "$ENV{TMPDIR}")
else()
  set(temp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(work "${temp}/xmlwriter-program-${suffix}")
file(MAKE_DIRECTORY "${work}")
set(kelo "${work}/kelo.xml")

# From here on a failure is noted, not raised, so that the folder is removed
# before the test fails; a program that hangs is stopped first, before CTest
# would stop this script.
set(failures)
set(command ${EMULATOR} "${PROGRAM}")
set(expected_status 0)
set(expected_out "See kelo.xml for output")
set(expected_files "kelo.xml")
if(CASE STREQUAL "rerun")
  file(READ "${GOLDEN}" golden_text)
  file(WRITE "${kelo}" "${golden_text}${golden_text}trailing")
elseif(CASE STREQUAL "directory")
  file(MAKE_DIRECTORY "${kelo}")
  set(expected_status 1)
  set(expected_out "Unable to open output file")
elseif(CASE STREQUAL "disk-full")
  file(CREATE_LINK /dev/full "${kelo}" RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    list(APPEND failures "cannot link kelo.xml to /dev/full: ${linked}")
  endif()
  set(expected_status 1)
  set(expected_out "Unable to write output file")
elseif(CASE STREQUAL "directory-gone")
  # A shell in the folder removes it, then becomes the program; its lines
  # are apart without a ";", which would split the list.
  set(command /bin/sh -c "rmdir -- \"$0\" || exit 125\nexec \"$@\"" "${work}" ${command})
  set(expected_status 1)
  set(expected_out "Unable to open output file")
endif()

# The document is a few hundred bytes: a file past a megabyte or two is a
# write that ran away, which SIGXFSZ then ends within a second instead of at
# the timeout with the disk full. ulimit -f counts blocks of 512 bytes in a
# POSIX shell (of 1024 in bash outside its POSIX mode); a bound already lower
# is kept.
if(BOUND_FILE_SIZE)
  set(bound [[
blocks=$(ulimit -f)
if [ "$blocks" = unlimited ] || [ "$blocks" -gt 2048 ]
then ulimit -f 2048 || exit 125
fi
exec "$@"]])
  set(command /bin/sh -c "${bound}" sh ${command})
endif()

set(status "not run")
set(out "")
if(NOT failures)
  execute_process(COMMAND ${command}
    WORKING_DIRECTORY "${work}"
    TIMEOUT 240
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out)
endif()

if(NOT status STREQUAL expected_status)
  list(APPEND failures "exit status ${status}, expected ${expected_status}")
endif()
if(NOT out STREQUAL expected_out)
  list(APPEND failures "printed \"${out}\", expected \"${expected_out}\"")
endif()
if(expected_status EQUAL 0)
  set(written "")
  if(EXISTS "${kelo}")
    file(READ "${kelo}" written HEX)
  endif()
  if(NOT EXISTS "${kelo}")
    list(APPEND failures "no kelo.xml was written")
  elseif(NOT written STREQUAL golden)
    file(READ "${kelo}" written_text)
    list(APPEND failures "kelo.xml differs from ${GOLDEN}; it holds:\n${written_text}")
  endif()
  file(GLOB left RELATIVE "${work}" "${work}/*")
  if(NOT left STREQUAL expected_files)
    list(APPEND failures "the folder holds ${left}, expected ${expected_files}")
  endif()
endif()
file(REMOVE_RECURSE "${work}")

if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${CASE}: ${report}")
endif()
message(STATUS "${CASE}: ok")
