#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Time whole runs against the cost floor of any program on deal.II, one
# evaluation of the charge density, and a draw of a run against the import
# of the plot's modules.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

set_up_build GTest benchmark
install_or_stop "${python_modules[@]}"
configure_and_build -DTARVEX_POISSON_TESTS=ON "-DPython3_EXECUTABLE=$python"
build_targets do_nothing benchmark_compute_rho
"$python" "$top/tools/benchmark_run.py" "$build/tarvex_poisson" "$build/tests/do_nothing"
"$build/tests/benchmark_compute_rho"
"$python" "$top/tools/benchmark_plot.py" "$build/tarvex_poisson"
