#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Set up, build and run tarvex_poisson; the result files land in the
# directory this is called from.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

set_up_build
# The plot is an extra: the program runs without it. It runs with the
# Python its #! line names.
plot="$top/tools/plot_fields.py"
python=$(sed -n '1s/^#!//p' "$plot")
python_way_on="or draw with one that has them: /path/to/python3 $(quoted "$plot")"
install_missing "${python_modules[@]}" ||
  echo "$script: tools/plot_fields.py will not work: $install_problem" >&2
configure_and_build -DTARVEX_POISSON_TESTS=OFF
"$build/tarvex_poisson"
