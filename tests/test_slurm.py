# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""A scan run as a Slurm job array, checked once the array has ended: CI's
Slurm lane (.ci/run) starts a one-node cluster, submits

    scan.sh --slurm EPS=0.015,0.025,0.035

from the directory TARVEX_POISSON_SCAN names, waits for its tasks, and runs
these tests there. Not a test of the build's: ctest does not run it."""

import os
import re
import subprocess
import sys
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(TOP, "tools"))
import program_constants  # noqa: E402

SCAN = os.environ.get("TARVEX_POISSON_SCAN", "")
POINTS = {"EPS=0.015": 0.015, "EPS=0.025": 0.025, "EPS=0.035": 0.035}


@unittest.skipUnless(SCAN, "TARVEX_POISSON_SCAN names no scan run on Slurm")
class SlurmScan(unittest.TestCase):
    def test_the_array_asks_for_one_point_a_task(self):
        with open(os.path.join(SCAN, "tarvex_poisson_scan.sbatch")) as f:
            script = f.read()
        for line in ("#SBATCH --array=1-3", "#SBATCH --ntasks=1", "#SBATCH --cpus-per-task=1",
                     "#SBATCH --mem=1500M"):
            self.assertIn(line + "\n", script)

    def test_each_task_ran_its_point(self):
        for k, folder in enumerate(POINTS, start=1):
            with self.subTest(folder):
                with open(os.path.join(SCAN, f"tarvex_poisson_scan-{k}.out")) as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], rf"^\[{k}/3\] {re.escape(folder)}: (built|reused), "
                                           r"[0-9]+ s, status 0$")

    def test_each_folder_is_drawn_as_it_was_built(self):
        # Its files, and beside them the program that wrote them, compiled
        # with the folder's constants, which the plot draws them against.
        for folder, eps in POINTS.items():
            with self.subTest(folder):
                d = os.path.join(SCAN, folder)
                self.assertTrue({"density.vtk", "electric_field.vtk", "tarvex_poisson",
                                 "run.log"} <= set(os.listdir(d)), os.listdir(d))
                program = os.path.join(d, "tarvex_poisson")
                self.assertEqual(program_constants.program_configuration(program).eps, eps)
                drawn = subprocess.run([sys.executable, os.path.join(TOP, "tools",
                                                                     "plot_fields.py"), d],
                                       capture_output=True, text=True, timeout=300)
                self.assertEqual((drawn.returncode, drawn.stdout, drawn.stderr), (0, "", ""))
                self.assertIn("fields.png", os.listdir(d))


if __name__ == "__main__":
    unittest.main()
