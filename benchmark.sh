#!/usr/bin/env bash
# Time whole runs against the cost floor of any program on deal.II, and one
# evaluation of the charge density.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

# shellcheck disable=SC2046
install_or_stop $(program_packages) $(plot_packages) $(test_packages)
configure_and_build -DTARVEX_POISSON_TESTS=ON
/usr/bin/python3 "$top/tools/benchmark_run.py" "$build/tarvex_poisson" "$build/tests/do_nothing"
"$build/tests/benchmark_compute_rho"
