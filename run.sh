#!/usr/bin/env bash
# Set up, build and run tarvex_poisson; the result files land in the
# directory this is called from.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

# shellcheck disable=SC2046
install_or_stop $(program_packages)
# The plot is an extra: the program runs without it.
# shellcheck disable=SC2046
install_missing $(plot_packages) ||
  echo "run.sh: tools/plot_fields.py will not work until $not_installed is installed: $install_problem" >&2
configure_and_build -DTARVEX_POISSON_TESTS=OFF
"$build/tarvex_poisson"
