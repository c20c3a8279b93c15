# SPDX-License-Identifier: MIT
# xmlwriter_find_test_packages(): finds what the tests need, GoogleTest and
# expat, and sets XMLWRITER_MISSING_TEST_PACKAGES to the Debian packages of
# those not found, separated by spaces, and XMLWRITER_MISSING_TEST_NAMES to
# their names ("GoogleTest", "expat", "GoogleTest and expat"). A cross build
# can do without expat.
macro(xmlwriter_find_test_packages)
  find_package(GTest QUIET)
  find_package(EXPAT QUIET)
  set(XMLWRITER_MISSING_TEST_PACKAGES)
  set(XMLWRITER_MISSING_TEST_NAMES)
  if(NOT GTest_FOUND)
    list(APPEND XMLWRITER_MISSING_TEST_PACKAGES libgtest-dev)
    list(APPEND XMLWRITER_MISSING_TEST_NAMES GoogleTest)
  endif()
  if(NOT EXPAT_FOUND AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND XMLWRITER_MISSING_TEST_PACKAGES libexpat1-dev)
    list(APPEND XMLWRITER_MISSING_TEST_NAMES expat)
  endif()
  list(JOIN XMLWRITER_MISSING_TEST_PACKAGES " " XMLWRITER_MISSING_TEST_PACKAGES)
  list(JOIN XMLWRITER_MISSING_TEST_NAMES " and " XMLWRITER_MISSING_TEST_NAMES)
endmacro()
