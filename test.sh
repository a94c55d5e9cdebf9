#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Set up and build tarvex_poisson with its tests, and run the whole suite.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

plan "${python_modules[@]}" "${vlasov_modules[@]}"
set_up_build GTest
install_or_stop "${python_modules[@]}" "${vlasov_modules[@]}"
configure_and_build -DTARVEX_POISSON_TESTS=ON "-DPython3_EXECUTABLE=$python"
# A ctest that finds no tests fails rather than passing a suite that ran
# nothing.
cd "$build"
ctest --no-tests=error --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(available_cores)}"
