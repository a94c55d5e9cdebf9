#!/usr/bin/env bash
# Set up, build and run tarvex_poisson; the result files land in the
# directory this is called from.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

# shellcheck disable=SC2046
install_missing $(program_packages)
configure_and_build -DTARVEX_POISSON_TESTS=OFF
"$build/tarvex_poisson"
