# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # sourced by .ci/run
# A user's strictest warnings, which the library's own sources must build
# without, with g++ and clang++ in every standard (the strict-warnings stage
# of .ci/run). Sourced by bash; add them to a build of your own as
#
#   g++ "${strict_warnings[@]}" ...
#   clang++ "${strict_warnings[@]}" "${strict_warnings_clang[@]}" ...
strict_warnings=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wold-style-cast -Wcast-align -Wnull-dereference -Wformat=2 -Werror)
# clang++ adds -Weverything but for its groups of C++98 compatibility and
# padding, which warn of every C++11 feature and every padded struct.
strict_warnings_clang=(-Weverything -Wno-c++98-compat -Wno-c++98-compat-pedantic -Wno-padded)
