#!/usr/bin/env bash
# Set up and build tarvex_poisson with its tests, and run the whole suite.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

# shellcheck disable=SC2046
install_or_stop $(program_packages) $(plot_packages) $(test_packages)
configure_and_build -DTARVEX_POISSON_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
