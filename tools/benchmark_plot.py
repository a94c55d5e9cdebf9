#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""Times draws of a run of tarvex_poisson by tools/plot_fields.py against the
import of the tool's modules alone, in the same Python, and prints the median
of the wall-time ratios of paired runs. The draw's goal: at most 2.5 times
the import.

usage: benchmark_plot.py PROGRAM [PAIRS]
"""

import os
import subprocess
import sys
import tempfile

from benchmark_run import median_ratio

TOOLS = os.path.dirname(os.path.abspath(__file__))
GOAL = 2.5


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    program = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([program], cwd=directory, check=True)
        draw = [sys.executable, "-B", os.path.join(TOOLS, "plot_fields.py"), "--program",
                program, directory]
        imports = [sys.executable, "-B", "-c",
                   f"import sys; sys.path.insert(0, {TOOLS!r}); "
                   "import picture, process, program_constants, reading, result_files"]
        ratio, t_draw, t_import = median_ratio(draw, imports, pairs, dict(os.environ), directory)
    print(f"plot: draw / import of its modules: ratio {ratio:.2f} (goal at most {GOAL}; median "
          f"of {pairs} paired ratios; median times: draw {t_draw * 1e3:.0f} ms, import "
          f"{t_import * 1e3:.0f} ms)")


if __name__ == "__main__":
    main()
