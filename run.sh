#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Set up, build and run tarvex_poisson; the result files land in the
# directory this is called from.
#
#   run.sh                     the program as its source has it, built in build/
#   run.sh NAME=VALUE ...      the program with those constants, built once for
#                              them in build/constants/
#
# Either way the program is left beside its files, so that the folder is
# drawn as it was built.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

constants=''
[ $# -eq 0 ] || constants_given "$@"
# What is missing is asked for at once, before set_up_build installs any.
plan_plot
[ -z "$constants" ] || plan command:flock
set_up_build
set_up_plot
if [ -z "$constants" ]; then
  configure_build -DTARVEX_POISSON_TESTS=OFF
  build_targets tarvex_poisson
else
  # One build of these constants at a time: another run.sh of the same
  # ones waits for it, and then finds its program built. The lock lies in
  # the build directory, and goes with it.
  install_or_stop command:flock
  mkdir -p "$build"
  exec 9>"$build/.lock"
  flock 9
  configure_build -DTARVEX_POISSON_TESTS=OFF "-DTARVEX_POISSON_CONSTANTS=$constants"
  build_targets tarvex_poisson
fi
"$build/tarvex_poisson"
# The program that wrote the files stays beside them, whichever it is.
leave_program
