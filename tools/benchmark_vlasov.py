#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""Times tarvex_vlasov's default run against the same scheme in numpy
(vlasov_numpy.py), both on one core: the whole runs, and their time steps
alone, each side's run to t = 40 less its run to t = 0 (the start of the
library or of the interpreter, the set-up and the first output).

usage: benchmark_vlasov.py PROGRAM [PAIRS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

NUMPY_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "vlasov_numpy.py")
# The program's defaults, but for the final time.
PARAMETERS = """subsection Time stepping
  set Final time = %g
end
subsection Output
  set Phase-space times = %s
end
"""


def wall_time(command, folder, environment):
    start = time.perf_counter()
    subprocess.run(command, cwd=folder, env=environment, check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    program = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    # One core, and one thread on it for every library that would start
    # more.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    environment = dict(os.environ, DEAL_II_NUM_THREADS="1",
                       OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    with tempfile.TemporaryDirectory() as folder:
        for final_time, times in ((40, "0, 20, 30, 40"), (0, "0")):
            with open(os.path.join(folder, "t%g.prm" % final_time), "w") as prm:
                prm.write(PARAMETERS % (final_time, times))
        commands = {
            ("program", 40): [program, "t40.prm"],
            ("program", 0): [program, "t0.prm"],
            ("numpy", 40): [sys.executable, NUMPY_SCRIPT, ".", "40"],
            ("numpy", 0): [sys.executable, NUMPY_SCRIPT, ".", "0"],
        }
        for command in commands.values():  # warm the page cache
            wall_time(command, folder, environment)
        samples = {key: [] for key in commands}
        for _ in range(pairs):
            for key, command in commands.items():
                samples[key].append(wall_time(command, folder, environment))
    median = {key: statistics.median(values) for key, values in samples.items()}
    whole = median[("numpy", 40)] / median[("program", 40)]
    steps = ((median[("numpy", 40)] - median[("numpy", 0)])
             / (median[("program", 40)] - median[("program", 0)]))
    print("tarvex_vlasov, default run (128 x 256, 400 steps), one core: "
          "%.2f s against numpy's %.2f s, %.1f times faster; its time steps "
          "alone %.1f times faster (goal at least 10: %.3f s against %.3f s)"
          % (median[("program", 40)], median[("numpy", 40)], whole, steps,
             median[("program", 40)] - median[("program", 0)],
             median[("numpy", 40)] - median[("numpy", 0)]))


if __name__ == "__main__":
    main()
