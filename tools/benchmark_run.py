#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""Times whole runs of tarvex_poisson against a do-nothing program linked the
same way against the same deal.II, and prints the median of the wall-time
ratios of paired runs, once with the library's default threading and once with
DEAL_II_NUM_THREADS=1.

usage: benchmark_run.py PROGRAM DO_NOTHING [PAIRS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def wall_time(command, directory, env):
    start = time.perf_counter()
    subprocess.run(command, cwd=directory, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def median_ratio(command, floor, pairs, env, directory):
    """The median of the ratios of the wall times of the two commands (each
    an argument list), run in pairs back to back in the directory, and
    their median times."""
    ratios, times = [], []
    for _ in range(3):  # warm the page cache
        wall_time(command, directory, env)
        wall_time(floor, directory, env)
    for i in range(pairs):
        # Alternate the order, so that neither side always runs second.
        if i % 2:
            t_floor = wall_time(floor, directory, env)
            t_command = wall_time(command, directory, env)
        else:
            t_command = wall_time(command, directory, env)
            t_floor = wall_time(floor, directory, env)
        ratios.append(t_command / t_floor)
        times.append((t_command, t_floor))
    return (statistics.median(ratios),
            statistics.median(t for t, _ in times),
            statistics.median(t for _, t in times))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    program, floor = (os.path.abspath(p) for p in sys.argv[1:3])
    pairs = int(sys.argv[3]) if len(sys.argv) == 4 else 30

    for label, threads in (("default threading", None), ("DEAL_II_NUM_THREADS=1", "1")):
        env = dict(os.environ)
        env.pop("DEAL_II_NUM_THREADS", None)
        if threads:
            env["DEAL_II_NUM_THREADS"] = threads
        with tempfile.TemporaryDirectory() as directory:
            ratio, t_program, t_floor = median_ratio([program], [floor], pairs, env, directory)
        # The median of the paired ratios, not the ratio of the medians: each
        # pair ran back to back, under the same load.
        print(f"{label:24s} ratio {ratio:.3f} (median of {pairs} paired ratios; "
              f"median times: run {t_program * 1e3:.0f} ms, do-nothing {t_floor * 1e3:.0f} ms)")


if __name__ == "__main__":
    main()
