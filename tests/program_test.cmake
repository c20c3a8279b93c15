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

# A ";", "[" or "]" in a document's line, which would split a list or hold
# it together, stands as a control byte of its own until the line is shown.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)

# document_lines(OUT TEXT): TEXT's lines as a list, each with the marks above.
function(document_lines out text)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# show_line(OUT LINE): the line as it is printed, its tabs and carriage
# returns as \t and \r.
function(show_line out line)
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  string(REPLACE "\t" "\\t" line "${line}")
  string(REPLACE "\r" "\\r" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# line_difference(OUT EXPECTED WRITTEN): the lines of the two texts as a
# diff does, "-" before a line only expected, "+" before one only written,
# two spaces before one in both, with up to two unchanged lines around each
# change. Past the first 200 lines of the written text, only their count is
# shown.
function(line_difference out expected written)
  document_lines(a "${expected}")
  document_lines(b "${written}")
  list(LENGTH a n)
  list(LENGTH b m)
  set(more 0)
  if(m GREATER 200)
    math(EXPR more "${m} - 200")
    list(SUBLIST b 0 200 b)
    set(m 200)
  endif()
  set(i 0)
  foreach(line IN LISTS a)
    set(a_${i} "${line}")
    math(EXPR i "${i} + 1")
  endforeach()
  set(j 0)
  foreach(line IN LISTS b)
    set(b_${j} "${line}")
    math(EXPR j "${j} + 1")
  endforeach()
  # The longest common run of lines from each pair of positions on.
  foreach(i RANGE ${n} 0 -1)
    foreach(j RANGE ${m} 0 -1)
      math(EXPR i1 "${i} + 1")
      math(EXPR j1 "${j} + 1")
      if(i EQUAL n OR j EQUAL m)
        set(common_${i}_${j} 0)
      elseif(a_${i} STREQUAL b_${j})
        math(EXPR common_${i}_${j} "${common_${i1}_${j1}} + 1")
      elseif(common_${i1}_${j} LESS common_${i}_${j1})
        set(common_${i}_${j} ${common_${i}_${j1}})
      else()
        set(common_${i}_${j} ${common_${i1}_${j}})
      endif()
    endforeach()
  endforeach()
  # The edits from the start: each line with its mark.
  set(i 0)
  set(j 0)
  set(count 0)
  while(i LESS n OR j LESS m)
    math(EXPR i1 "${i} + 1")
    math(EXPR j1 "${j} + 1")
    if(i LESS n AND j LESS m AND a_${i} STREQUAL b_${j})
      set(mark_${count} " ")
      set(text_${count} "${a_${i}}")
      set(i ${i1})
      set(j ${j1})
    elseif(j EQUAL m OR (i LESS n AND NOT common_${i1}_${j} LESS common_${i}_${j1}))
      set(mark_${count} "-")
      set(text_${count} "${a_${i}}")
      set(i ${i1})
    else()
      set(mark_${count} "+")
      set(text_${count} "${b_${j}}")
      set(j ${j1})
    endif()
    math(EXPR count "${count} + 1")
  endwhile()
  # Shown: the changes and two lines either side; "..." for the lines left out.
  set(report "")
  set(skipped NO)
  math(EXPR last "${count} - 1")
  foreach(k RANGE 0 ${last})
    set(near NO)
    foreach(d RANGE -2 2)
      math(EXPR other "${k} + ${d}")
      if(DEFINED mark_${other} AND NOT mark_${other} STREQUAL " ")
        set(near YES)
      endif()
    endforeach()
    if(near)
      show_line(line "${text_${k}}")
      string(APPEND report "${mark_${k}} ${line}\n")
      set(skipped NO)
    elseif(NOT skipped)
      string(APPEND report "  ...\n")
      set(skipped YES)
    endif()
  endforeach()
  if(more GREATER 0)
    string(APPEND report "+ ... and ${more} more lines written\n")
  endif()
  set(${out} "${report}" PARENT_SCOPE)
endfunction()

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
set(difference "")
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
    string(LENGTH "${written}" written_hex_digits)
    math(EXPR written_bytes "${written_hex_digits} / 2")
    list(APPEND failures "kelo.xml (${written_bytes} bytes) differs from ${GOLDEN} (294 bytes), \
line by line (- expected, + written):")
    file(READ "${GOLDEN}" golden_text)
    file(READ "${kelo}" written_text)
    line_difference(difference "${golden_text}" "${written_text}")
  endif()
  file(GLOB left RELATIVE "${work}" "${work}/*")
  if(NOT left STREQUAL expected_files)
    list(APPEND failures "the folder holds ${left}, expected ${expected_files}")
  endif()
endif()
file(REMOVE_RECURSE "${work}")

# message(FATAL_ERROR) sets a blank line between the lines it is given: the
# report is printed as it is, then the test fails.
if(failures)
  list(JOIN failures "\n" report)
  message(NOTICE "${CASE}: ${report}\n${difference}")
  message(FATAL_ERROR "${CASE} failed")
endif()
message(STATUS "${CASE}: ok")
