# SPDX-License-Identifier: MIT
# xmlwriter_find_test_packages(): finds what the tests need, GoogleTest and
# expat, and sets XMLWRITER_MISSING_TEST_PACKAGES to the Debian packages of
# those not found, separated by spaces. A cross build can do without expat.
macro(xmlwriter_find_test_packages)
  find_package(GTest QUIET)
  find_package(EXPAT QUIET)
  set(XMLWRITER_MISSING_TEST_PACKAGES)
  if(NOT GTest_FOUND)
    list(APPEND XMLWRITER_MISSING_TEST_PACKAGES libgtest-dev)
  endif()
  if(NOT EXPAT_FOUND AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND XMLWRITER_MISSING_TEST_PACKAGES libexpat1-dev)
  endif()
  list(JOIN XMLWRITER_MISSING_TEST_PACKAGES " " XMLWRITER_MISSING_TEST_PACKAGES)
endmacro()
