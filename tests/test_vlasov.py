# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""tarvex_vlasov as its users meet it: its parameter files, good and bad;
its table and its phase-space files, read back with VTK's own reader; the
growth and damping rates it measures, against the project's linear theory;
their convergence; what it conserves; and the plot."""

import json
import math
import os
import pty
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))
import linear_theory  # noqa: E402
import plot_vlasov  # noqa: E402

PROGRAM = os.environ["TARVEX_VLASOV"]
PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                    "plot_vlasov.py")

# The windows the rates are measured over (doc/vlasov.md).
TWO_STREAM_WINDOW = (20.0, 40.0)
LANDAU_WINDOW = (5.0, 40.0)


def parameter_file(sections):
    """A parameter file's text: {subsection: {entry: value}}."""
    lines = []
    for subsection, entries in sections.items():
        lines.append("subsection %s" % subsection)
        lines += ["  set %s = %s" % entry for entry in entries.items()]
        lines.append("end")
    return "\n".join(lines) + "\n"


def run(folder, sections=None):
    """Runs the program in folder with a parameter file of those sections,
    or with none; returns the completed process."""
    arguments = [PROGRAM]
    if sections is not None:
        with open(os.path.join(folder, "run.prm"), "w") as prm:
            prm.write(parameter_file(sections))
        arguments.append("run.prm")
    return subprocess.run(arguments, cwd=folder, capture_output=True,
                          text=True, timeout=300)


def rate_run(distribution, amplitude, cells_x=128, cells_v=256,
             time_step=0.1, final_time=40):
    """The diagnostics of a run of small amplitude, with f written only at
    the start."""
    with tempfile.TemporaryDirectory() as folder:
        process = run(folder, {
            "Initial state": {"Distribution": distribution,
                              "Amplitude": amplitude},
            "Phase space": {"Cells in x": cells_x, "Cells in v": cells_v},
            "Time stepping": {"Time step": time_step,
                              "Final time": final_time},
            "Output": {"Phase-space times": 0}})
        assert process.returncode == 0, process.stderr
        return plot_vlasov.read_diagnostics(folder)


class LinearTheory(unittest.TestCase):
    def test_classical_landau_root(self):
        # To the four digits the classical values are quoted with.
        omega = linear_theory.least_damped_root(0.5, "Maxwellian")
        self.assertAlmostEqual(omega.real, 1.4156, delta=1e-4)
        self.assertAlmostEqual(omega.imag, -0.1533, delta=1e-4)

    def test_two_stream_grows_without_oscillating(self):
        omega = linear_theory.least_damped_root(0.5, "two-stream")
        self.assertLess(abs(omega.real), 1e-10)
        self.assertGreater(omega.imag, 0.2)

    def test_integral_by_quadrature_above_the_axis(self):
        # Above the real axis Landau's contour is the real line, where the
        # integral can be summed directly; the Faddeeva form must agree.
        v = np.linspace(-12, 12, 200001)
        maxwellian = np.exp(-v**2 / 2) / np.sqrt(2 * np.pi)
        derivatives = {"Maxwellian": -v * maxwellian,
                       "two-stream": (2 * v - v**3) * maxwellian}
        for distribution, derivative in derivatives.items():
            for k, omega in ((0.5, 0.3 + 0.5j), (0.8, 1.7 + 0.05j)):
                with self.subTest(distribution=distribution, omega=omega):
                    integrand = derivative / (v - omega / k)
                    summed = 1 - np.sum(
                        (integrand[1:] + integrand[:-1]) / 2
                        * np.diff(v)) / k**2
                    self.assertAlmostEqual(
                        linear_theory.dispersion(omega, k, distribution),
                        summed, delta=1e-8)


def rate_error(distribution, amplitude, window, oscillating, *resolution):
    """The relative error of the rate measured in a run's |E1| against
    linear theory's."""
    gamma = linear_theory.least_damped_root(0.5, distribution).imag
    table = rate_run(distribution, amplitude, *resolution)
    measured = plot_vlasov.measured_rate(table["time"], table["E1_amplitude"],
                                         window, oscillating)
    return abs(measured / gamma - 1)


class GrowthRate(unittest.TestCase):
    def test_rates_against_linear_theory(self):
        for distribution, amplitude, window, oscillating, tolerance in (
                ("two-stream", 1e-6, TWO_STREAM_WINDOW, False, 0.005),
                ("Maxwellian", 1e-3, LANDAU_WINDOW, True, 0.01)):
            with self.subTest(distribution):
                self.assertLess(rate_error(distribution, amplitude, window,
                                           oscillating), tolerance)


class RateMeasurement(unittest.TestCase):
    def test_the_window_holds_exactly(self):
        # A wave of known rate inside the window and constant outside it:
        # a sample or a maximum from outside would flatten the slope.
        time = 0.1 * np.arange(501)
        envelope = np.exp(-0.15 * np.clip(time, *LANDAU_WINDOW))
        for oscillating, wave in ((False, 1.0), (True, np.abs(np.cos(1.4 * time)))):
            with self.subTest(oscillating=oscillating):
                amplitude = envelope * wave
                measured = plot_vlasov.measured_rate(time, amplitude, LANDAU_WINDOW,
                                                     oscillating)
                self.assertAlmostEqual(measured, -0.15, delta=1e-4)


class Convergence(unittest.TestCase):
    def test_rate_converges_as_mesh_and_step_are_refined(self):
        errors = [rate_error("two-stream", 1e-6, TWO_STREAM_WINDOW, False,
                             *resolution)
                  for resolution in ((32, 64, 0.4), (64, 128, 0.2),
                                     (128, 256, 0.1))]
        # Second order in the step: each halving divides the error by about
        # four; three is asked.
        for coarse, fine in zip(errors, errors[1:]):
            self.assertLess(fine, coarse / 3, errors)


class DefaultRun(unittest.TestCase):
    """The run without a parameter file: the two-stream instability to
    t = 40, f written at t = 0, 20, 30 and 40."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.process = run(cls.folder.name)
        cls.table = plot_vlasov.read_diagnostics(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_silent_without_a_terminal(self):
        self.assertEqual((self.process.returncode, self.process.stdout,
                          self.process.stderr), (0, "", ""))

    def test_a_row_a_step(self):
        np.testing.assert_allclose(self.table["time"],
                                   0.1 * np.arange(401), atol=1e-12)

    def test_mass_to_round_off(self):
        # f is below round-off at |v| = 8, and both shifts keep the sum.
        mass = self.table["mass"]
        self.assertLess(np.max(np.abs(mass / mass[0] - 1)), 1e-12)
        self.assertAlmostEqual(mass[0], 4 * math.pi, delta=1e-12)

    def test_energies(self):
        # Through saturation the total energy drifts by about 2e-5 of
        # itself (doc/vlasov.md); the electric one grows by a factor of
        # hundreds meanwhile.
        table = self.table
        np.testing.assert_allclose(
            table["total_energy"],
            table["electric_energy"] + table["kinetic_energy"], rtol=1e-15)
        total = table["total_energy"]
        self.assertLess(np.max(np.abs(total / total[0] - 1)), 5e-5)
        self.assertGreater(table["electric_energy"].max(),
                           300 * table["electric_energy"][0])

    def test_l1_norm_entropy_and_minimum(self):
        # f0 is non-negative, zero at v = 0: its L1 norm is its mass to the
        # bit, its minimum 0, and its entropy -int f0 ln f0 that of the
        # grid's values. Later the splines undershoot where f is steep:
        # f dips below zero, by about 4e-4 (doc/vlasov.md), the L1 norm
        # exceeds the mass by twice the negative part, and the entropy
        # rises by about 1 % as the filaments are smoothed.
        table = self.table
        self.assertEqual(table["L1_norm"][0], table["mass"][0])
        self.assertEqual(table["minimum"][0], 0)
        x = np.arange(128) * 4 * math.pi / 128
        v = -8 + np.arange(257) / 16
        f0 = ((1 + 0.01 * np.cos(0.5 * x))[None, :]
              * (v**2 * np.exp(-v**2 / 2) / np.sqrt(2 * np.pi))[:, None])
        f0 = f0[f0 > 0]
        self.assertAlmostEqual(table["entropy"][0],
                               -np.sum(f0 * np.log(f0)) * math.pi / 512,
                               delta=1e-12)
        self.assertTrue(-1e-3 < table["minimum"][-1] < -1e-4)
        negative_part = (table["L1_norm"][-1] - table["mass"][-1]) / 2
        self.assertTrue(1e-6 < negative_part < 1e-4, negative_part)
        self.assertTrue(0.005 < table["entropy"][-1] / table["entropy"][0]
                        - 1 < 0.02)

    def test_phase_space_files(self):
        snapshots = plot_vlasov.read_distributions(self.folder.name)
        self.assertEqual([time for time, _ in snapshots],
                         [0.0, 20.0, 30.0, 40.0])
        x, v, f = plot_vlasov.read_distribution(snapshots[0][1])
        self.assertEqual((len(x), len(v)), (129, 257))
        # The file holds the grid and f0 itself, in single precision, or
        # to six digits where deal.II has no zlib and writes them as text.
        np.testing.assert_allclose(x, np.linspace(0, 4 * math.pi, 129),
                                   rtol=5e-6, atol=1e-12)
        f0 = ((1 + 0.01 * np.cos(0.5 * x))[None, :]
              * (v**2 * np.exp(-v**2 / 2) / np.sqrt(2 * np.pi))[:, None])
        np.testing.assert_allclose(f, f0, rtol=1e-5, atol=1e-12)
        # Later, the wave has trapped particles: f at v = 0, empty at
        # first, is filled in the vortex.
        _, _, f_late = plot_vlasov.read_distribution(snapshots[-1][1])
        self.assertGreater(f_late[len(v) // 2].max(), 0.1)

    def test_parameters_used(self):
        with open(os.path.join(self.folder.name, "parameters.json")) as used:
            parameters = json.load(used)
        self.assertEqual(
            parameters["Phase space"]["Cells in x"]["value"], "128")
        self.assertEqual(
            parameters["Output"]["Print timing"]["value"], "false")
        self.assertEqual(linear_theory.run_parameters(self.folder.name),
                         ("two-stream", 0.5))

    def test_plot(self):
        subprocess.run([sys.executable, PLOT, self.folder.name], check=True,
                       timeout=300)
        import matplotlib.image
        picture = matplotlib.image.imread(
            os.path.join(self.folder.name, "vlasov.png"))
        self.assertEqual(picture.shape[:2], (800, 1200))


class Parameters(unittest.TestCase):
    def test_printed_defaults_run_as_the_defaults(self):
        printed = subprocess.run([PROGRAM, "--print-parameters"],
                                 capture_output=True, text=True, check=True)
        self.assertRegex(printed.stdout, r"\n  set Print timing += false\n")
        # The printed file documents itself: the units once, at its top,
        # and a comment above every entry.
        self.assertIn("time in 1/omega_p,\n# lengths in Debye lengths, "
                      "velocities in thermal speeds.", printed.stdout)
        lines = printed.stdout.splitlines()
        entries = [n for n, line in enumerate(lines)
                   if line.lstrip().startswith("set ")]
        self.assertEqual(len(entries), 10)
        for n in entries:
            self.assertTrue(lines[n - 1].lstrip().startswith("#"), lines[n])
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "defaults.prm"), "w") as prm:
                prm.write(printed.stdout.replace(
                    "set Final time = 40", "set Final time = 2").replace(
                    "0, 20, 30, 40", "0"))
            process = subprocess.run([PROGRAM, "defaults.prm"], cwd=folder,
                                     capture_output=True, text=True)
            self.assertEqual(process.returncode, 0, process.stderr)
            self.assertEqual(linear_theory.run_parameters(folder),
                             ("two-stream", 0.5))

    def test_refusals(self):
        # Each bad file ends the run with one line naming the file and the
        # entry, status 1, and nothing written.
        bound = 2 / math.sqrt(1 + 3 * 0.5**2 * 3)
        cases = [
            ("unknown entry", {"Phase space": {"Cells in y": 4}},
             "Cells in y"),
            ("negative resolution", {"Phase space": {"Cells in x": -128}},
             "Cells in x"),
            ("too few cells for the periodic spline",
             {"Phase space": {"Cells in x": 2}}, "Cells in x"),
            ("a resolution that is no number",
             {"Phase space": {"Cells in v": "many"}}, "Cells in v"),
            ("an amplitude that makes f negative",
             {"Initial state": {"Amplitude": 1.5}}, "Amplitude"),
            ("no distribution of the program's",
             {"Initial state": {"Distribution": "bump-on-tail"}},
             "Distribution"),
            ("zero wave number", {"Initial state": {"Wave number": 0}},
             "Wave number"),
            ("zero velocity bound", {"Phase space": {"Velocity bound": 0}},
             "Velocity bound"),
            ("a velocity bound that leaves a quarter of f0 outside",
             {"Phase space": {"Velocity bound": 2}}, "Velocity bound"),
            ("a velocity grid of one cell, which holds no f0",
             {"Phase space": {"Cells in v": 1}}, "Cells in v"),
            ("zero time step", {"Time stepping": {"Time step": 0}},
             "Time step"),
            ("a step just past the stable bound",
             {"Time stepping": {"Time step": bound * (1 + 1e-9)}},
             "Time step"),
            ("a step past the Maxwellian's bound",
             {"Initial state": {"Distribution": "Maxwellian"},
              "Time stepping": {"Time step": 1.52}}, "Time step"),
            ("an output time past the end",
             {"Time stepping": {"Final time": 10}}, "Phase-space times"),
            ("a step past the 4294967294 a run counts",
             {"Time stepping": {"Time step": 1e-9,
                                "Final time": 4.294967295},
              "Output": {"Phase-space times": 0}}, "Final time"),
            ("a timing request that is no Boolean",
             {"Output": {"Print timing": "sometimes"}}, "Print timing"),
        ]
        for name, sections, entry in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                process = run(folder, sections)
                self.assertEqual(process.returncode, 1)
                lines = process.stderr.splitlines()
                self.assertEqual(len(lines), 1, process.stderr)
                self.assertIn("run.prm", lines[0])
                self.assertIn(entry, lines[0])
                self.assertEqual(os.listdir(folder), ["run.prm"])

    def test_velocity_grid_holds_f0(self):
        # f0's mass beyond +-V (erfc(V/sqrt 2), and 2 V M(V) more for the
        # two-stream g) and the grid's sum of it against its integral, each
        # within 1e-12 of the mass: the last bound and the last number of
        # cells (V = 8) that hold it run, just past them the run is refused.
        for distribution, entry, within, past in (
                ("two-stream", "Velocity bound", 7.6759205 * (1 + 1e-6),
                 7.6759205 * (1 - 1e-6)),
                ("Maxwellian", "Velocity bound", 7.1305068 * (1 + 1e-6),
                 7.1305068 * (1 - 1e-6)),
                ("two-stream", "Cells in v", 21, 20),
                ("Maxwellian", "Cells in v", 20, 19)):
            for value, status in ((within, 0), (past, 1)):
                with self.subTest(distribution=distribution, entry=entry,
                                  value=value), \
                        tempfile.TemporaryDirectory() as folder:
                    process = run(folder, {
                        "Initial state": {"Distribution": distribution},
                        "Phase space": {entry: value},
                        "Time stepping": {"Final time": 0},
                        "Output": {"Phase-space times": 0}})
                    self.assertEqual(process.returncode, status,
                                     process.stderr)
                    if status:
                        self.assertIn(entry, process.stderr)
                        self.assertEqual(os.listdir(folder), ["run.prm"])

    def test_recurrence_warned(self):
        # With 32 cells of 0.5 in v at k = 0.5, f0's perturbation recurs at
        # T_R = 2 pi/(k dv) = 25.13: a run to just before it is silent, one
        # a step past it warns in one line, with T_R, and runs on.
        for final_time, warned in ((25.1, False), (25.2, True)):
            with self.subTest(final_time=final_time), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {
                    "Phase space": {"Cells in x": 16, "Cells in v": 32},
                    "Time stepping": {"Final time": final_time},
                    "Output": {"Phase-space times": 0}})
                self.assertEqual(process.returncode, 0, process.stderr)
                lines = process.stderr.splitlines()
                self.assertEqual(len(lines), int(warned), process.stderr)
                if warned:
                    self.assertIn("run.prm", lines[0])
                    self.assertIn("recurrence time 2 pi/(k dv) = 25.1",
                                  lines[0])
                self.assertEqual(
                    len(plot_vlasov.read_diagnostics(folder)["time"]),
                    round(final_time / 0.1) + 1)

    def test_steps_within_the_bound_run(self):
        for distribution, bound in (
                ("two-stream", 2 / math.sqrt(1 + 3 * 0.25 * 3)),
                ("Maxwellian", 2 / math.sqrt(1 + 3 * 0.25))):
            with self.subTest(distribution), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {
                    "Initial state": {"Distribution": distribution},
                    "Time stepping": {"Time step": bound * (1 - 1e-9),
                                      "Final time": 0},
                    "Output": {"Phase-space times": 0}})
                self.assertEqual(process.returncode, 0, process.stderr)

    def test_timing_summary_on_request(self):
        # TimerOutput's summary of the run's parts, on standard output at
        # the end with Print timing on, and nothing without. Its sections,
        # with their calls in a run of 10 steps that writes f once: two half
        # steps in x and one step in v a step, the field and the table once
        # more than the steps, and the output's table opened, f written and
        # the table closed.
        sections = {"setup": 1, "advection in x": 20, "advection in v": 10,
                    "field solve": 21, "diagnostics": 11, "output": 3}
        for print_timing in ("true", "false", None):
            output = {"Phase-space times": 0}
            if print_timing is not None:
                output["Print timing"] = print_timing
            with self.subTest(print_timing=print_timing), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {"Time stepping": {"Final time": 1},
                                       "Output": output})
                self.assertEqual((process.returncode, process.stderr),
                                 (0, ""))
                if print_timing != "true":
                    self.assertEqual(process.stdout, "")
                    continue
                self.assertIn("Total wallclock time elapsed since start",
                              process.stdout)
                # A row a section: | name | calls | wall time | % of total |
                calls = {}
                for line in process.stdout.splitlines():
                    cells = [cell.strip() for cell in line.split("|")]
                    if len(cells) == 6 and cells[2].isdigit():
                        calls[cells[1]] = int(cells[2])
                self.assertEqual(calls, sections, process.stdout)

    def test_hostile_files(self):
        # Files no editor of parameters writes on purpose, each refused in
        # one line that names the file and what is wrong, with status 1 and
        # nothing written: lines ended by a carriage return alone (read as
        # one comment line, the defaults ran), a NUL byte (which cut the
        # message short), numbers below the smallest normal double (which
        # the pattern admits and the conversion refused with a stack
        # trace), and a wave so long that its electrons oscillate beyond V
        # (k = 1e-18: the field's solve failed after the files were
        # written). The wave's bound |eps|/k < V binds at k = eps/V.
        printed = subprocess.run([PROGRAM, "--print-parameters"],
                                 capture_output=True, text=True,
                                 check=True).stdout
        short = parameter_file({"Time stepping": {"Final time": 0},
                                "Output": {"Phase-space times": 0}})
        cases = [("carriage returns alone",
                  printed.replace("\n", "\r").encode(), 1,
                  "carriage return"),
                 ("a NUL byte in a value",
                  short.replace("= 0\n", "= 0\0 1\n", 1).encode(), 1,
                  "NUL")]
        for subsection, entry in (("Initial state", "Amplitude"),
                                  ("Initial state", "Wave number"),
                                  ("Phase space", "Velocity bound"),
                                  ("Time stepping", "Time step"),
                                  ("Time stepping", "Final time"),
                                  ("Output", "Phase-space times")):
            sections = {"Time stepping": {"Final time": 0},
                        "Output": {"Phase-space times": 0}}
            sections.setdefault(subsection, {})[entry] = "1e-320"
            cases.append(("subnormal " + entry,
                          parameter_file(sections).encode(), 1, entry))
        for k, status in ((1e-18, 1), (0.01 / 8 * (1 - 1e-9), 1),
                          (0.01 / 8 * (1 + 1e-9), 0)):
            cases.append(("wave number %r" % k, parameter_file({
                "Initial state": {"Wave number": repr(k)},
                "Time stepping": {"Final time": 0},
                "Output": {"Phase-space times": 0}}).encode(), status,
                "Wave number"))
        for name, text, status, named in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "run.prm"), "wb") as prm:
                    prm.write(text)
                process = subprocess.run([PROGRAM, "run.prm"], cwd=folder,
                                         capture_output=True, text=True)
                self.assertEqual(process.returncode, status, process.stderr)
                if status == 0:
                    continue
                lines = process.stderr.splitlines()
                self.assertEqual(len(lines), 1, process.stderr)
                self.assertIn("run.prm", lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(os.listdir(folder), ["run.prm"])

    def test_a_fifo_read_once(self):
        # The file was opened twice, to check it and to parse it, and a
        # FIFO's writer gives its text only once: the run waited for ever.
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "run.prm")
            os.mkfifo(fifo)
            process = subprocess.Popen([PROGRAM, "run.prm"], cwd=folder,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            try:
                with open(fifo, "w") as writer:
                    writer.write(parameter_file({
                        "Time stepping": {"Final time": 1},
                        "Output": {"Phase-space times": 0}}))
                _, errors = process.communicate(timeout=60)
            finally:
                process.kill()
                process.wait()
            self.assertEqual((process.returncode, errors), (0, ""))
            self.assertEqual(
                len(plot_vlasov.read_diagnostics(folder)["time"]), 11)

    def test_memory_asked_named(self):
        # Within 2 GB of address space, grids that do not fit: the one line
        # names the entries, their values and the memory f asks, where it
        # said std::bad_alloc alone. The phase-space mesh's vertices are
        # counted in unsigned int: 65537 x 65535 of them are the most, and
        # a cell more in v is refused as such (its index would wrap).
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        for cells_x, cells_v, named in (
                (20000, 20000, ["<Cells in x> 20000", "<Cells in v> 20000",
                                "4e+08 grid points", "6.4 GB"]),
                (65536, 65534, ["<Cells in x> 65536", "<Cells in v> 65534",
                                "4.29e+09 grid points", "68.7 GB"]),
                (65536, 65535, ["<Cells in v>", "is 65535",
                                "<Cells in x> 65536", "4294967295"])):
            with self.subTest(cells_x=cells_x, cells_v=cells_v), \
                    tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "run.prm"), "w") as prm:
                    prm.write(parameter_file({"Phase space": {
                        "Cells in x": cells_x, "Cells in v": cells_v}}))
                process = subprocess.run([PROGRAM, "run.prm"], cwd=folder,
                                         capture_output=True, text=True,
                                         preexec_fn=limit)
                self.assertEqual(process.returncode, 1)
                (line,) = process.stderr.splitlines()
                for name in ["run.prm"] + named:
                    self.assertIn(name, line)
                self.assertEqual(os.listdir(folder), ["run.prm"])

    def test_steps_rounded(self):
        # The final time and each output time go to the nearest whole step,
        # a half step up: at 0.3, a final time of 1 ends at 0.9, and at 0.4
        # it ends at 1.2; 0.15 and 0.5 are written at steps 1 and 2.
        for time_step, rows, steps in ((0.3, 4, [1, 2, 3]),
                                       (0.4, 4, [0, 1, 3])):
            with self.subTest(time_step=time_step), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {
                    "Phase space": {"Cells in x": 16, "Cells in v": 32},
                    "Time stepping": {"Time step": time_step,
                                      "Final time": 1},
                    "Output": {"Phase-space times": "0.15, 0.5, 1"}})
                self.assertEqual(process.returncode, 0, process.stderr)
                table = plot_vlasov.read_diagnostics(folder)
                np.testing.assert_allclose(
                    table["time"], time_step * np.arange(rows), rtol=1e-15)
                self.assertEqual(
                    sorted(name for name in os.listdir(folder)
                           if name.endswith(".vtu")),
                    ["distribution-%05d.vtu" % step for step in steps])

    def test_unreadable_file_and_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "directory.prm"))
            for arguments, named in ((["missing.prm"], "missing.prm"),
                                     (["directory.prm"], "directory.prm"),
                                     ([""], "name is empty"),
                                     (["a.prm", "b.prm"], "usage"),
                                     (["--parameters"], "usage")):
                with self.subTest(arguments):
                    process = subprocess.run([PROGRAM] + arguments,
                                             cwd=folder, capture_output=True,
                                             text=True)
                    self.assertEqual(process.returncode, 1)
                    self.assertEqual(len(process.stderr.splitlines()), 1)
                    self.assertIn(named, process.stderr)
                    self.assertEqual(os.listdir(folder), ["directory.prm"])


class Progress(unittest.TestCase):
    def test_progress_on_a_terminal(self):
        # A run of a few seconds, its output a terminal.
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "long.prm"), "w") as prm:
                prm.write(parameter_file({
                    "Phase space": {"Cells in x": 256, "Cells in v": 512},
                    "Time stepping": {"Final time": 100},
                    "Output": {"Phase-space times": 0}}))
            controller, terminal = pty.openpty()
            process = subprocess.Popen([PROGRAM, "long.prm"], cwd=folder,
                                       stdout=terminal, stderr=terminal)
            os.close(terminal)
            shown = b""
            while True:
                try:
                    chunk = os.read(controller, 1024)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(controller)
            self.assertEqual(process.wait(timeout=300), 0)
        self.assertIn(b" of 100.0", shown)


class PlotRefusal(unittest.TestCase):
    def test_one_line_for_what_it_cannot_draw(self):
        # A folder without a run; a run whose phase-space file is gone, or
        # damaged; and a Python without the plot's modules (Debian's
        # without its site packages).
        with tempfile.TemporaryDirectory() as empty, \
                tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run(folder, {
                "Time stepping": {"Final time": 1},
                "Output": {"Phase-space times": "0, 1"}}).returncode, 0)
            snapshot = os.path.join(folder, "distribution-00010.vtu")
            for case, prepare, options, named in (
                    ("no run", None, [], os.path.join(empty, "diagnostics.txt")),
                    ("a file gone", lambda: os.unlink(snapshot), [], snapshot),
                    ("a file damaged", lambda: open(snapshot, "w").close(), [], snapshot),
                    ("no modules", None, ["-S"], "has no numpy, matplotlib, vtk, scipy")):
                with self.subTest(case):
                    if prepare:
                        prepare()
                    directory = empty if case == "no run" else folder
                    process = subprocess.run([sys.executable, *options, PLOT, directory],
                                             capture_output=True, text=True)
                    self.assertEqual(process.returncode, 1)
                    (line,) = process.stderr.splitlines()
                    self.assertTrue(line.startswith("plot_vlasov: "), line)
                    self.assertIn(named, line)
                    self.assertFalse(os.path.exists(os.path.join(directory, "vlasov.png")))


if __name__ == "__main__":
    unittest.main()
