#!/usr/bin/env bash
# Set up and build tarvex_poisson with its tests, and run the whole suite.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

set_up_build GTest
install_or_stop "${python_modules[@]}"
configure_and_build -DTARVEX_POISSON_TESTS=ON "-DPython3_EXECUTABLE=$python"
ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
