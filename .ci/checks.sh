# shellcheck shell=bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# The checks by which CI's lanes make sure they test what they say, each a
# function that says in one line on standard error what is wrong and
# returns 1: sourced by .ci/run, on the host and in the Debian roots, and
# by the tests (tests/test_build.py), with stand-ins.

# clang_configured LOG: the configuration's log names Clang in its deal.II
# line, as the tests' build prints it.
clang_configured() {
  grep -q ", compiled with Clang " "$1" && return 0
  echo "the clang lane's build is not clang's: its configuration names no Clang" >&2
  return 1
}

# debian_11_compiler COMPILER: the compiler is Debian 11's g++ 10.
debian_11_compiler() {
  local version
  version=$("$1" -dumpfullversion 2>/dev/null) || version=
  case $("$1" --version 2>/dev/null | head -n 1) in
    *"(Debian 10."*) [ "${version%%.*}" = 10 ] && return 0 ;;
  esac
  echo "the Debian 11 lane compiles with $1 ${version:-of no version}, not Debian 11's g++ 10" >&2
  return 1
}

# tests_configured BUILD: ctest finds tests in the build directory.
tests_configured() {
  local count
  count=$(cd "$1" && ctest -N | sed -n 's/^Total Tests: \([0-9]*\)$/\1/p')
  [ "${count:-0}" -gt 0 ] && { echo "$count tests configured"; return 0; }
  echo "ctest finds no tests configured in $1" >&2
  return 1
}

# ctest_without_tests_fails DIRECTORY: a ctest where there are no tests
# fails, for want of them; its output goes into a file that is read here,
# so that the lane's closing lines stay those of its tests.
ctest_without_tests_fails() {
  if (cd "$1" && ctest --no-tests=error >ctest.log 2>&1); then
    echo "a ctest without tests passed" >&2
    return 1
  fi
  grep -q "^No tests were found" "$1/ctest.log" && {
    echo "a ctest without tests fails, as it should"
    return 0
  }
  cat "$1/ctest.log" >&2
  echo "a ctest without tests failed otherwise than for want of tests" >&2
  return 1
}
