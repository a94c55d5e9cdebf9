# shellcheck shell=bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# The checks by which CI's lanes make sure they test what they say, each a
# function that says in one line on standard error what is wrong and
# returns 1: sourced by .ci/run, on the host and in the Debian roots, and
# by the tests (tests/test_ci.py), with stand-ins.

# clang_configured LOG: the configuration's log names Clang in the
# project's deal.II line ("..., compiled with Clang 14.0.6
# (/usr/bin/clang++)"), not merely somewhere: the lane's own path names it
# whichever compiler ran, and CMake's line is not the build's account.
clang_configured() {
  grep -q ", compiled with Clang " "$1" && return 0
  echo "the clang lane's build is not clang's: its configuration names no Clang in its deal.II line" >&2
  return 1
}

# debian_11_compiler COMPILER: the compiler is Debian 11's g++ 10, by the
# first line of its --version ("g++ (Debian 10.2.1-6) 10.2.1 20210110";
# "c++" where it is called so).
debian_11_compiler() {
  local version
  version=$("$1" --version 2>/dev/null | head -n 1) || version=
  case $version in
    *" (Debian 10."*) return 0 ;;
  esac
  echo "the Debian 11 lane compiles with $1 (${version:-no version}), not Debian 11's g++ 10" >&2
  return 1
}

# host_builds_present SOURCE BUILD...: each of the host's builds that the
# Debian 11 lane draws holds the list of its programs and runs
# (tests/plot_fields_environment), and each file that list names: its
# programs are built.
host_builds_present() {
  local source=$1 build name path
  shift
  for build in "$@"; do
    if [ ! -e "$source/$build/tests/plot_fields_environment" ]; then
      echo "the Debian 11 lane draws the host's builds, and $build has none: run the host and clang lanes first" >&2
      return 1
    fi
    while IFS='=' read -r name path; do
      if [ ! -e "$path" ]; then
        echo "the Debian 11 lane draws the host's builds, and $build has no $name ($path): run the host and clang lanes first" >&2
        return 1
      fi
    done <"$source/$build/tests/plot_fields_environment"
  done
}

# plot_written FILE: the plot wrote its picture, and something in it.
plot_written() {
  [ -s "$1" ] && return 0
  if [ -e "$1" ]; then
    echo "the plot wrote an empty $1" >&2
  else
    echo "the plot wrote no $1" >&2
  fi
  return 1
}

# submitted_job: the number of the job that sbatch's line on standard
# input ("Submitted batch job 7") names.
submitted_job() {
  local job
  job=$(sed -n 's/^Submitted batch job \([0-9][0-9]*\)$/\1/p')
  [ -n "$job" ] && { echo "$job"; return 0; }
  echo "the scan was not submitted" >&2
  return 1
}

# nothing_mounted_under ROOT [MOUNTS]: no file system is mounted inside
# the root (by /proc/mounts, or the file named), which is about to be
# removed: a /dev bound there would go with it.
nothing_mounted_under() {
  local root=$1 mounts=${2:-/proc/mounts} point
  while read -r _ point _; do
    case $point in
      "$root"/*)
        echo "file systems are still mounted under $root ($point); unmount them first" >&2
        return 1 ;;
    esac
  done <"$mounts"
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
