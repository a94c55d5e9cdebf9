#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

# Set up, build and run tarvex_vlasov, which evolves the plasma from
# tarvex_poisson's initial state. Its files land in the directory this is
# called from, where tools/plot_vlasov.py then draws them as vlasov.png.
#
#   vlasov.sh                      the defaults: the two-stream instability
#   vlasov.sh FILE.prm             the parameters FILE.prm sets
#   vlasov.sh --print-parameters   the default parameter file, to edit
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

[ "${1:-}" = --print-parameters ] || plan_plot tools/plot_vlasov.py "${vlasov_modules[@]}"
set_up_build
plot_ready=''
[ "${1:-}" = --print-parameters ] || set_up_plot tools/plot_vlasov.py "${vlasov_modules[@]}"
# The program alone, and the build's account on standard error, so that
# the printed parameters are all there is on standard output.
configure_build -DTARVEX_POISSON_TESTS=OFF >&2
build_targets tarvex_vlasov >&2
"$build/tarvex_vlasov" "$@"
[ -z "$plot_ready" ] || "$python" "$top/tools/plot_vlasov.py"
