#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Time whole runs against the cost floor of any program on deal.II, one
# evaluation of the charge density, a draw of a run against the import of
# the plot's modules, tarvex_vlasov against the same scheme in numpy, and a
# scan of eight new points against one.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

plan "${python_modules[@]}" "${vlasov_modules[@]}"
set_up_build GTest benchmark
install_or_stop "${python_modules[@]}" "${vlasov_modules[@]}"
configure_and_build -DTARVEX_POISSON_TESTS=ON "-DPython3_EXECUTABLE=$python"
build_targets do_nothing benchmark_compute_rho
"$python" "$top/tools/benchmark_run.py" "$build/tarvex_poisson" "$build/tests/do_nothing"
"$build/tests/benchmark_compute_rho"
"$python" "$top/tools/benchmark_plot.py" "$build/tarvex_poisson"
"$python" "$top/tools/benchmark_vlasov.py" "$build/tarvex_vlasov"
# A scan of eight new points against the build and run of one new point:
# constants new to the build (an EPS of this run's own), in folders and
# build directories removed afterwards. The scan's goal: at most 2.5 times
# the one point.
milliseconds() { echo $(($(date +%s%N) / 1000000)); }
scratch=$(mktemp -d)
before=$(ls "$build/constants" 2>/dev/null || true)
start=$(milliseconds)
(mkdir "$scratch/one" && cd "$scratch/one" && "$top/run.sh" "EPS=0.0$$9" >/dev/null 2>&1)
one=$(($(milliseconds) - start))
start=$(milliseconds)
(cd "$scratch" && "$top/scan.sh" "EPS=$(printf "0.0$$%s," 1 2 3 4 5 6 7 8 | sed 's/,$//')" >/dev/null)
eight=$(($(milliseconds) - start))
ratio=$((100 * eight / one))
echo "scan: eight new points / one new point: ratio $((ratio / 100)).$(printf %02d $((ratio % 100)))" \
  "(goal at most 2.5; eight points $((eight / 1000)) s, one $((one / 1000)) s)"
for name in $(ls "$build/constants"); do
  case $'\n'$before$'\n' in *$'\n'$name$'\n'*) ;; *) rm -rf "${build:?}/constants/$name" ;; esac
done
rm -rf "$scratch"
