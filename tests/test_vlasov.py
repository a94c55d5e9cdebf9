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
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))
import convergence  # noqa: E402
import linear_theory  # noqa: E402
import plot_vlasov  # noqa: E402

PROGRAM = os.environ["TARVEX_VLASOV"]
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
PLOT = os.path.join(TOOLS, "plot_vlasov.py")
LINEAR_THEORY = os.path.join(TOOLS, "linear_theory.py")

# The time-step bound of the default parameters (doc/vlasov.md).
DEFAULT_BOUND = 0.688033

# The windows the rates are measured over (doc/vlasov.md).
TWO_STREAM_WINDOW = (20.0, 40.0)
LANDAU_WINDOW = (5.0, 40.0)


# g' of each distribution, written out apart from the linear theory's
# components: M(v) = exp(-v^2/2)/sqrt(2 pi); the drifting Maxwellians'
# (M(v - 2.4) + M(v + 2.4))/2; the bump-on-tail's 0.9 M(v) + 0.2 M((v -
# 4.5)/0.5).
def _maxwellian(u):
    return np.exp(-u**2 / 2) / np.sqrt(2 * np.pi)


DERIVATIVES = {
    "Maxwellian": lambda u: -u * _maxwellian(u),
    "two-stream": lambda u: (2 * u - u**3) * _maxwellian(u),
    "two drifting Maxwellians": lambda u: -((u - 2.4) * _maxwellian(u - 2.4)
                                            + (u + 2.4) * _maxwellian(u + 2.4)) / 2,
    "bump-on-tail": lambda u: (-0.9 * u * _maxwellian(u)
                               - 0.2 * (u - 4.5) / 0.25 * _maxwellian((u - 4.5) / 0.5)),
}


def demangled(node):
    """parameters.json's tree with its names as the program gives them:
    deal.II 9.4 and newer write them so, 9.3 with every byte of a name but
    letters and digits as _ and two hex digits (Initial_20state)."""
    if not isinstance(node, dict) or "value" in node:
        return node
    return {re.sub("_([0-9a-f]{2})", lambda byte: chr(int(byte.group(1), 16)), name):
            demangled(child) for name, child in node.items()}


def run_parameters(folder):
    """The parameters.json a run wrote, its names as the program gives them."""
    with open(os.path.join(folder, "parameters.json")) as used:
        return demangled(json.load(used))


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


def assert_refused(test, process, folder, *named):
    """The run refused its file: status 1, one line on standard error that
    names each of named, and nothing written beside run.prm."""
    test.assertEqual(process.returncode, 1, process.stderr)
    lines = process.stderr.splitlines()
    test.assertEqual(len(lines), 1, process.stderr)
    for name in named:
        test.assertIn(name, lines[0])
    test.assertEqual(os.listdir(folder), ["run.prm"])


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
        derivatives = {distribution: derivative(v)
                       for distribution, derivative in DERIVATIVES.items()}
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

    def test_least_damped_roots_for_every_wave_number(self):
        # Each root against D summed directly along Landau's contour: the
        # real line, plus 2 pi i g'(z) where it passes under the pole z =
        # omega/k; the trapezoid rule converges at the rate of the pole's
        # distance from the line (0.04 at k = 0.3), which 0.001 resolves.
        # The classical figures where they are quoted; at k = 0.6 the
        # sum's root is 1.5457 - 0.2641i (the 1.5359 - 0.2674i sometimes
        # given leaves D at 0.02). Small k: the Maxwellian's Bohm-Gross
        # frequency 1 + 3 k^2 / 2, its damping below round-off, and the
        # two-stream's growth 1.16 k; large k: roots far below the axis.
        v = np.linspace(-14, 14, 28001)
        derivatives = DERIVATIVES

        def summed(omega, k, distribution):
            z = omega / k
            derivative = derivatives[distribution]
            integral = np.trapz(derivative(v) / (v - z), v)
            if z.imag < 0:
                integral += 2j * np.pi * derivative(z)
            return 1 - integral / k**2

        cases = (("Maxwellian", 0.3, 1.1598 - 0.0126j, 1e-4),
                 ("Maxwellian", 0.4, 1.2850 - 0.0661j, 1e-4),
                 ("Maxwellian", 0.5, 1.4156 - 0.1533j, 1e-4),
                 ("Maxwellian", 0.6, 1.5457 - 0.2641j, 1e-4),
                 ("Maxwellian", 1e-3, 1 + 1.5e-6, 1e-8),
                 ("Maxwellian", 1e-6, 1.0, 1e-10),
                 ("Maxwellian", 2.0, None, None),
                 ("Maxwellian", 10.0, None, None),
                 ("two-stream", 1e-6, 1.1615e-6j, 1e-10),
                 ("two-stream", 0.5, 0.2593j, 1e-4),
                 ("two-stream", 5.0, None, None),
                 ("two-stream", 20.0, None, None),
                 # Growing below k = 0.5166, purely, as the beams are
                 # symmetric; damped above.
                 ("two drifting Maxwellians", 0.1, None, None),
                 ("two drifting Maxwellians", 0.2, 0.2258j, 1e-4),
                 ("two drifting Maxwellians", 0.4, None, None),
                 ("two drifting Maxwellians", 0.6, None, None),
                 ("two drifting Maxwellians", 2.0, None, None),
                 # A wave travelling with the beam, growing near k = 0.3.
                 ("bump-on-tail", 0.2, None, None),
                 ("bump-on-tail", 0.3, 1.0012 + 0.1981j, 1e-4),
                 ("bump-on-tail", 0.4, None, None),
                 ("bump-on-tail", 0.6, None, None),
                 ("bump-on-tail", 2.0, None, None))
        for distribution, k, expected, tolerance in cases:
            with self.subTest(distribution=distribution, k=k):
                omega = linear_theory.least_damped_root(k, distribution)
                if expected is not None:
                    self.assertLess(abs(omega - expected), tolerance, omega)
                # k^2 D, whose terms are of size 1 at small k, where D's are
                # 1/k^2; far below the axis the residue 2 pi i g'(z) is
                # large, and the sum's round-off with it.
                if abs(omega.imag / k) < 3:
                    self.assertLess(abs(summed(omega, k, distribution)) * min(k, 1)**2,
                                    1e-8, omega)
                self.assertLess(abs(linear_theory.dispersion(omega, k, distribution))
                                * min(k, 1)**2, 1e-8)
                # The least damped: the grid of starts around the root, in
                # omega/k, finds none above it.
                for start in omega + k * np.array([1, -1, 1j, -1j, 2 + 1j, 2 - 1j]):
                    root = linear_theory._root(start, k, distribution)
                    if root is not None and root.real >= 0:
                        self.assertLessEqual(root.imag, omega.imag + 1e-9 * k, root)

    def test_parameters_in_either_deal_ii_form(self):
        # deal.II 9.4 writes the names as they are; 9.3 mangles every byte
        # but letters and digits as _ and its hex digits.
        plain = {"Initial state": {"Distribution": {"value": "Maxwellian"},
                                   "Wave number": {"value": "0.4"}},
                 "Output": {"Phase-space times": {"value": "0, 5"}}}
        mangled = {"Initial_20state": {
            "Distribution": {"value": "Maxwellian", "default_value": "two-stream"},
            "Wave_20number": {"value": "0.4", "default_value": "0.5"}},
            "Output": {"Phase_2dspace_20times": {"value": "0, 5"}}}
        self.assertEqual(linear_theory.mangle("Phase-space times"),
                         "Phase_2dspace_20times")
        self.assertEqual(linear_theory.mangle("a_b"), "a_5fb")
        for form, parameters in (("9.4", plain), ("9.3", mangled)):
            with self.subTest(form), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "parameters.json"), "w") as used:
                    json.dump(parameters, used)
                self.assertEqual(linear_theory.run_parameters(folder),
                                 ("Maxwellian", 0.4))
                self.assertEqual(linear_theory.entry(
                    parameters, "Output", "Phase-space times"), "0, 5")
                process = subprocess.run(
                    [sys.executable, LINEAR_THEORY, folder], capture_output=True, text=True)
                self.assertEqual((process.returncode, process.stderr), (0, ""))
                self.assertIn("omega = 1.285057, gamma = -0.066128", process.stdout)

    def test_one_line_for_what_it_cannot_solve(self):
        good = {"Distribution": {"value": "Maxwellian"}, "Wave number": {"value": "0.5"}}
        cases = (("no folder", None, "parameters.json"),
                 ("no JSON", "{", "not JSON"),
                 ("JSON of another shape", "[1, 2]", "Initial state"),
                 ("an entry missing", {"Distribution": good["Distribution"]}, "Wave number"),
                 ("k = 0", dict(good, **{"Wave number": {"value": "0"}}), "wave number"),
                 ("k < 0", dict(good, **{"Wave number": {"value": "-0.5"}}), "wave number"),
                 ("k NaN", dict(good, **{"Wave number": {"value": "nan"}}), "wave number"),
                 ("k no number", dict(good, **{"Wave number": {"value": "half"}}), "half"),
                 ("another g", dict(good, **{"Distribution": {"value": "kappa"}}),
                  "kappa"))
        for case, content, named in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                if content is None:
                    folder = os.path.join(folder, "missing")
                else:
                    with open(os.path.join(folder, "parameters.json"), "w") as used:
                        used.write(content if isinstance(content, str)
                                   else json.dumps({"Initial state": content}))
                process = subprocess.run([sys.executable, LINEAR_THEORY, folder],
                                         capture_output=True, text=True)
                self.assertEqual((process.returncode, process.stdout), (1, ""))
                (line,) = process.stderr.splitlines()
                self.assertTrue(line.startswith("linear_theory: "), line)
                self.assertIn(named, line)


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

    def test_the_rate_and_frequency_command(self):
        # tools/measure_rate.py prints the rate the tests measure, over the
        # case's window or the one given, and for the standing Maxwellian
        # wave its frequency from its maxima, pi/omega apart: 1.41594 on
        # this coarse mesh and step against linear theory's 1.415662, 2e-4
        # of it, within 5e-4; a period for a half one would be twice off.
        command = [sys.executable, os.path.join(TOOLS, "measure_rate.py")]
        with tempfile.TemporaryDirectory() as folder:
            table = case_run(folder, "Maxwellian", 1e-3, final_time=20)
            for window in (LANDAU_WINDOW, (5.0, 15.0)):
                with self.subTest(window=window):
                    given = [] if window == LANDAU_WINDOW else ["5", "15"]
                    shown = subprocess.run(command + [folder] + given, capture_output=True,
                                           text=True, check=True).stdout
                    gamma = plot_vlasov.measured_rate(
                        table["time"], table["E1_amplitude"], (window[0], min(window[1], 20)),
                        True)
                    self.assertIn("gamma = %.6f, omega = " % gamma, shown)
                    omega = float(shown.split("omega = ")[1].split(";")[0])
                    self.assertAlmostEqual(omega, 1.415662, delta=5e-4 * 1.415662)
            # And a Python without the tools' modules (Debian's without its
            # site packages).
            tool = command[1:]
            for options, arguments, said in (
                    ([], [folder, "15", "5"], "the window [15, 5] is empty"),
                    ([], [folder + "-gone"], "No such file"),
                    (["-S"], [folder], "has no numpy, matplotlib, vtk, scipy")):
                with self.subTest(arguments=arguments, options=options):
                    refused = subprocess.run([sys.executable, *options, *tool, *arguments],
                                             capture_output=True, text=True)
                    self.assertEqual(refused.returncode, 1)
                    self.assertEqual(len(refused.stderr.splitlines()), 1, refused.stderr)
                    self.assertIn(said, refused.stderr)


def case_run(folder, distribution, amplitude, k=0.5, cells_x=32, cells_v=96,
             final_time=40, bound=8, wavelengths=1, times=""):
    """A run of one of the classical cases on a coarse mesh, with the step
    of 0.1; its table."""
    process = run(folder, {
        "Initial state": {"Distribution": distribution, "Amplitude": amplitude,
                          "Wave number": k},
        "Phase space": {"Wavelengths in x": wavelengths, "Cells in x": cells_x,
                        "Cells in v": cells_v, "Velocity bound": bound},
        "Time stepping": {"Final time": final_time},
        "Output": {"Phase-space times": times}})
    assert process.returncode == 0, process.stderr
    return plot_vlasov.read_diagnostics(folder)


class Cases(unittest.TestCase):
    """The classical cases beyond the default's, each against linear theory
    or the published figure, on meshes as coarse as the figure allows."""

    def test_rates_against_linear_theory(self):
        # Over the plot's windows, after the damped modes' transient: the
        # drifting Maxwellians (k = 0.2, V = 10) +0.04 % (dt = 0.2: +0.13 %,
        # past the tolerance of 0.1 %), the bump-on-tail (k = 0.3) -0.10 %,
        # the same with three wavelengths in x, in the mode k's own
        # amplitude (on 16 cells a wavelength: -0.19 %, past 0.15 %).
        for distribution, k, amplitude, final_time, bound, wavelengths, tolerance in (
                ("two drifting Maxwellians", 0.2, 1e-8, 60, 10, 1, 1e-3),
                ("bump-on-tail", 0.3, 1e-6, 40, 8, 1, 1.5e-3),
                ("bump-on-tail", 0.3, 1e-6, 40, 8, 3, 1.5e-3)):
            with self.subTest(distribution=distribution, wavelengths=wavelengths), \
                    tempfile.TemporaryDirectory() as folder:
                table = case_run(folder, distribution, amplitude, k, 32 * wavelengths,
                                 final_time=final_time, bound=bound,
                                 wavelengths=wavelengths)
                omega = linear_theory.least_damped_root(k, distribution)
                self.assertGreater(omega.imag, 0.19)
                measured = plot_vlasov.measured_rate(
                    table["time"], table["E1_amplitude"],
                    plot_vlasov.WINDOWS[distribution], False)
                self.assertLess(abs(measured / omega.imag - 1), tolerance,
                                (measured, omega))
                # The picture measures the same, over the same window: the
                # wave travels, and |E1| has no maxima to fit.
                self.assertIn("measured γ = %.4f over t ∈ [%g, %g]"
                              % ((measured,) + plot_vlasov.WINDOWS[distribution]),
                              plot_vlasov.figure_of(folder).axes[0].get_title())

    def test_nonlinear_landau_damping(self):
        # Maxwellian, eps = 0.5, k = 0.5: the maxima of |E1| fall at -0.287
        # over t in [0, 12], the first four, then grow at +0.082 over [20,
        # 40] (Cheng and Knorr 1976; Filbet and Sonnendrücker 2003). Here
        # -0.2868 and +0.0806, as on finer meshes and steps; Nv = 128
        # leaves the growth at +0.0867, past the tolerance of 0.002.
        with tempfile.TemporaryDirectory() as folder:
            table = case_run(folder, "Maxwellian", 0.5, cells_v=256)
            rates = [plot_vlasov.measured_rate(table["time"], table["E1_amplitude"],
                                               window, True)
                     for window in plot_vlasov.NONLINEAR_WINDOWS]
            for rate, published in zip(rates, (-0.287, 0.082)):
                self.assertAlmostEqual(rate, published, delta=0.002, msg=rates)
            title = plot_vlasov.figure_of(folder).axes[0].get_title()
            self.assertIn("nonlinear Landau damping: Maxwellian, eps = 0.5, k = 0.5", title)
            self.assertIn("%+.4f over t ∈ [0, 12], then %+.4f over t ∈ [20, 40]"
                          % tuple(rates), title)

    def test_several_wavelengths(self):
        # m wavelengths in x on m times the cells: the mode k's amplitude as
        # with one, to the field solve's tolerance, and the mass and the
        # energies m times; f over phase space spans 2 pi m/k.
        tables = {}
        for wavelengths in (1, 2, 3):
            with tempfile.TemporaryDirectory() as folder:
                tables[wavelengths] = case_run(
                    folder, "two-stream", 1e-3, cells_x=16 * wavelengths, cells_v=64,
                    final_time=10, wavelengths=wavelengths, times="0")
                run_read = plot_vlasov.read_run(folder)
                (_, x, _, _), = run_read["snapshots"]
                self.assertAlmostEqual(x[-1] - x[0], 4 * np.pi * wavelengths, delta=1e-4)
        for wavelengths in (2, 3):
            with self.subTest(wavelengths=wavelengths):
                one, many = tables[1], tables[wavelengths]
                np.testing.assert_allclose(many["E1_amplitude"], one["E1_amplitude"],
                                           rtol=1e-6)
                for column, tolerance in (("mass", 1e-12), ("kinetic_energy", 1e-12),
                                          ("electric_energy", 1e-6)):
                    np.testing.assert_allclose(many[column], wavelengths * one[column],
                                               rtol=tolerance, err_msg=column)

    def test_velocity_grid_holds_new_g(self):
        # f0's mass beyond +-V, a component's erfc((V -+ u)/(s sqrt 2))/2,
        # and the grid's sum against its integral, each within 1e-12: the
        # last bound and number of cells that hold it run, just past them
        # the run is refused.
        for distribution, entry, within, past, bound in (
                ("two drifting Maxwellians", "Velocity bound", 9.4344838 * (1 + 1e-6),
                 9.4344838 * (1 - 1e-6), None),
                ("bump-on-tail", "Velocity bound", 7.8532783 * (1 + 1e-6),
                 7.8532783 * (1 - 1e-6), None),
                ("two drifting Maxwellians", "Cells in v", 23, 22, 10),
                ("bump-on-tail", "Cells in v", 24, 23, 8)):
            for value, status in ((within, 0), (past, 1)):
                entries = {entry: value}
                if bound is not None:
                    entries["Velocity bound"] = bound
                with self.subTest(distribution=distribution, entry=entry, value=value), \
                        tempfile.TemporaryDirectory() as folder:
                    process = run(folder, {
                        "Initial state": {"Distribution": distribution},
                        "Phase space": entries,
                        "Time stepping": {"Final time": 0},
                        "Output": {"Phase-space times": 0}})
                    self.assertEqual(process.returncode, status, process.stderr)
                    if status:
                        self.assertIn(entry, process.stderr)
                        self.assertEqual(os.listdir(folder), ["run.prm"])

    def test_case_named_in_the_table_and_the_picture(self):
        # The second line of the table, under the columns' header, names
        # the case; the picture's title begins with it; f at t = 0 is the
        # plot's own f0 of the distribution.
        columns = ("# time electric_energy kinetic_energy total_energy mass L2_norm "
                   "E1_amplitude L1_norm entropy minimum")
        for distribution, amplitude, k, bound, wavelengths, named in (
                ("Maxwellian", 0.01, 0.5, 8, 1, "linear Landau damping: Maxwellian, "
                 "eps = 0.01, k = 0.5, 1 wavelength in x"),
                ("Maxwellian", -0.0101, 0.5, 8, 1, "nonlinear Landau damping"),
                ("two-stream", 0.01, 0.5, 8, 2, "two-stream instability of v^2 M: "
                 "two-stream, eps = 0.01, k = 0.5, 2 wavelengths in x"),
                ("two drifting Maxwellians", 1e-3, 0.2, 10, 1, "two-stream instability of "
                 "two Maxwellians drifting at +-2.4: two drifting Maxwellians, "
                 "eps = 0.001, k = 0.2"),
                ("bump-on-tail", 0.04, 0.3, 8, 1, "bump-on-tail instability: "
                 "bump-on-tail, eps = 0.04, k = 0.3")):
            with self.subTest(distribution=distribution, amplitude=amplitude), \
                    tempfile.TemporaryDirectory() as folder:
                case_run(folder, distribution, amplitude, k, 16 * wavelengths, 64,
                         final_time=0.2, bound=bound, wavelengths=wavelengths, times="0")
                with open(os.path.join(folder, "diagnostics.txt")) as table:
                    first, second = table.readline(), table.readline()
                self.assertEqual(first, columns + "\n")
                self.assertTrue(second.startswith("# case: " + named), second)
                title = plot_vlasov.figure_of(folder).axes[0].get_title()
                self.assertEqual(title.splitlines()[0], second[len("# case: "):].strip())


def linear_field(times, k, distribution, amplitude, step=0.0025):
    """|E1| at the times by linear theory's initial value problem for f0 =
    (1 + eps cos k x) g(v). Linearised, f's mode cos k x streams freely
    from eps g and is driven by the field through g'; its density n obeys
    n(t) = eps G(k t) - int_0^t (t - s) G(k (t - s)) n(s) ds, with G(q) =
    int g(v) cos(q v) dv, and |E1| = |n|/k. The Volterra equation is
    solved by the trapezoid rule, to 1e-6 of eps/k at this step."""
    s = np.arange(0, times[-1] + step / 2, step)
    q = k * s
    G = np.exp(-q**2 / 2) * (1 - q**2 if distribution == "two-stream" else 1)
    kernel = s * G
    n = amplitude * G
    for m in range(1, len(s)):
        n[m] -= step * (kernel[m] * n[0] / 2 + np.dot(kernel[m - 1:0:-1], n[1:m]))
    return np.interp(times, s, np.abs(n) / k)


class LinearResponse(unittest.TestCase):
    def test_field_of_the_initial_value_problem(self):
        # |E1|(t) itself, its phase and its scale, not only its rate, over
        # the first oscillations and the transient of the damped modes, at
        # an amplitude small enough to be linear; the Maxwellian's passes
        # near zero at each half period. On 32 x 64 cells and steps of 0.1,
        # the run and the theory agree to 8e-4 (Maxwellian; the step's
        # error, a quarter of it at half the step) and 1.3e-3 (two-stream;
        # the grid's) of eps/k; a field of half the size, or a time a step
        # off, misses by a tenth.
        for distribution in ("Maxwellian", "two-stream"):
            with self.subTest(distribution), tempfile.TemporaryDirectory() as folder:
                small_run(folder, distribution, amplitude=1e-4, final_time=10, times="")
                table = plot_vlasov.read_diagnostics(folder)
                expected = linear_field(table["time"], 0.5, distribution, 1e-4)
                self.assertAlmostEqual(expected[0], 1e-4 / 0.5, delta=1e-18)
                self.assertLess(np.max(np.abs(table["E1_amplitude"] - expected)),
                                2e-3 * 1e-4 / 0.5)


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

    def test_the_window_to_the_sample(self):
        # ln A = a t^2 + b t^3: over samples u about their middle m,
        # symmetric, the least-squares slope is 2 a m + b (3 m^2 + sum u^4 /
        # sum u^2), so that a sample gained or lost at either end, or at
        # both, moves it by 1e-4 or more. The window counts half a step
        # beyond its ends, and no more: the samples are moved to just
        # within that slack at one end and just past it at the other; first
        # and last are the samples counted.
        a, b = -0.15 / 45, 1e-4
        for offset, first, last in ((0, 50, 400),
                                    (0.05 * (1 - 1e-6), 50, 400),
                                    (0.05 * (1 + 1e-6), 49, 399),
                                    (-0.05 * (1 - 1e-6), 50, 400),
                                    (-0.05 * (1 + 1e-6), 51, 401)):
            with self.subTest(offset=offset):
                time = 0.1 * np.arange(501) + offset
                measured = plot_vlasov.measured_rate(
                    time, np.exp(a * time**2 + b * time**3), LANDAU_WINDOW, False)
                middle = (time[first] + time[last]) / 2
                u = time[first:last + 1] - middle
                self.assertAlmostEqual(
                    measured, 2 * a * middle + b * (3 * middle**2 + np.sum(u**4) / np.sum(u**2)),
                    delta=1e-9)

    def test_maxima_exactly(self):
        # |cos| of period 2.2, 22 samples: every maximum has the same
        # samples around it, the parabolas place them all alike, and the
        # slope through them is the envelope's rate to round-off; constant
        # outside the window, as a maximum from there would flatten it.
        time = 0.1 * np.arange(501)
        for rate in (-0.15, 0.26):
            with self.subTest(rate=rate):
                amplitude = (np.exp(rate * np.clip(time, *LANDAU_WINDOW))
                             * np.abs(np.cos(math.pi / 2.2 * time)))
                measured = plot_vlasov.measured_rate(time, amplitude, LANDAU_WINDOW, True)
                self.assertAlmostEqual(measured, rate, delta=1e-9)


class Convergence(unittest.TestCase):
    """The orders of the scheme, each resolution refined alone by halving,
    on meshes small enough for a quick test; the orders are log2 of the
    ratios of successive differences (tools/convergence.py)."""

    def test_initial_field_is_fourth_order_in_x(self):
        # At t = 0 only the field has an error: |E1| of eps cos(kx) is eps/k
        # up to it. Linear elements with their interpolated density, or a
        # linear density in any element, give order 2.
        # (One step: the table's first row is t = 0.)
        amplitudes = [convergence.run(PROGRAM, {"nx": cells, "nv": 64},
                                      amplitude=0.01, final_time=0.1)
                      ["E1_amplitude"][0] for cells in (8, 16, 32, 64)]
        for order in convergence.orders(amplitudes)[1]:
            self.assertAlmostEqual(order, 4, delta=0.3, msg=amplitudes)
        self.assertAlmostEqual(amplitudes[-1], 0.02, delta=1e-6)

    def test_rate_orders_in_the_step_and_in_v(self):
        for variable, fixed, values, expected in (
                ("dt", {"nx": 32, "nv": 64}, (0.4, 0.2, 0.1), 2),
                ("nv", {"nx": 64, "dt": 0.2}, (48, 96, 192), 4)):
            with self.subTest(variable):
                rates = []
                for value in values:
                    table = convergence.run(PROGRAM,
                                            dict(fixed, **{variable: value}))
                    rates.append(plot_vlasov.measured_rate(
                        table["time"], table["E1_amplitude"],
                        TWO_STREAM_WINDOW, False))
                (order,) = convergence.orders(rates)[1]
                self.assertAlmostEqual(order, expected, delta=0.5, msg=rates)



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

    def test_symmetric_in_phase_space(self):
        # f0 is even in x and in v, and so is the exact f at every time:
        # f(x, v, t) = f(-x, -v, t), or, on the files' grid with x = L for
        # x = 0, f[v_j, x_i] = f[v_Nv-j, x_Nx-i]. The splitting's shifts
        # keep it but for their round-off, to the files' single precision
        # (5e-8 of f's peak) through saturation. f moved by a cell each
        # half step in x, which no energy sees, breaks it by as much as f's
        # peak.
        for time, path in plot_vlasov.read_distributions(self.folder.name):
            with self.subTest(time=time):
                _, _, f = plot_vlasov.read_distribution(path)
                self.assertLess(np.max(np.abs(f - f[::-1, ::-1])), 1e-6 * np.max(f))

    def test_initial_field_amplitude(self):
        # |E1| of eps cos(k x) is eps/k, here to the fourth-order field's
        # error on 128 cells, 1.2e-8 of it.
        self.assertAlmostEqual(self.table["E1_amplitude"][0] / 0.02, 1, delta=2e-8)

    def test_parameters_used(self):
        parameters = run_parameters(self.folder.name)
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
        self.assertEqual(len(entries), 11)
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
        # The defaults' bound (Stability below): the two-stream g's marginal
        # harmonic 2k = 1, which the scheme lets grow at 0.034 dt^2, past
        # a factor of 2 in the 40 of the run.
        bound = DEFAULT_BOUND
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
             {"Initial state": {"Distribution": "kappa"}},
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
             {"Time stepping": {"Time step": bound * (1 + 1e-5)}},
             "Time step"),
            ("a step past the Maxwellian's bound",
             {"Initial state": {"Distribution": "Maxwellian"},
              "Time stepping": {"Time step": 1.74}}, "Time step"),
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
                assert_refused(self, process, folder, "run.prm", entry)

    def test_steps_counted_to_their_bound(self):
        # 4294967294 steps are the most a run counts, a final time of
        # that many steps of 0.5 passes their check, half a step more does
        # not. An output time past the end then refuses either file before
        # its first step: the entry named tells which check refused it. (The
        # Maxwellian, whose time-step bound does not fall with the run's
        # length, as the two-stream g's marginal mode makes its own.)
        for final_time, entry in (("2147483647", "<Phase-space times>"),
                                  ("2147483647.25", "<Final time>")):
            with self.subTest(final_time=final_time), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {
                    "Initial state": {"Distribution": "Maxwellian"},
                    "Time stepping": {"Time step": 0.5, "Final time": final_time},
                    "Output": {"Phase-space times": "3e9"}})
                assert_refused(self, process, folder, entry)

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
        for distribution, bound in (("two-stream", DEFAULT_BOUND),
                                    ("Maxwellian", 1.73448)):
            with self.subTest(distribution), \
                    tempfile.TemporaryDirectory() as folder:
                process = run(folder, {
                    "Initial state": {"Distribution": distribution},
                    "Time stepping": {"Time step": bound * (1 - 1e-5)},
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
                if status == 0:
                    self.assertEqual(process.returncode, 0, process.stderr)
                else:
                    assert_refused(self, process, folder, "run.prm", named)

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
                assert_refused(self, process, folder, "run.prm", *named)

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


def stability_run(folder, distribution, wave_number, time_step, final_time,
                  cells_v=128, velocity_bound=8):
    return run(folder, {
        "Initial state": {"Distribution": distribution, "Amplitude": 1e-3,
                          "Wave number": wave_number},
        "Phase space": {"Cells in x": 32, "Cells in v": cells_v,
                        "Velocity bound": velocity_bound},
        "Time stepping": {"Time step": time_step, "Final time": final_time},
        "Output": {"Phase-space times": 0}})


def stated_bound(distribution, wave_number, final_time, velocity_bound=8):
    """The bound the refusal of a step of 4 states, at 32 cells in x."""
    with tempfile.TemporaryDirectory() as folder:
        process = stability_run(folder, distribution, wave_number, 4,
                                final_time, velocity_bound=velocity_bound)
        assert process.returncode == 1, process.stderr
        text = process.stderr.split("stable only for time steps below ")[1]
        return float(text.split()[0])


class Stability(unittest.TestCase):
    """The time-step bound against runs: at 0.99 of the bound nothing grows
    that linear theory has decaying, and steps that grow are refused (doc/vlasov.md, the scheme's stability)."""

    def test_bounds_over_wave_numbers(self):
        # 32 x 128 cells, to t = 40, before the recurrence time 50/k. The
        # Maxwellian and the two-stream g at k >= 1 decay: the electric
        # energy over the run's last quarter stays below its start. The
        # bounds: the Maxwellian's harmonic kappa = 0.7 binds at k = 0.1 and
        # 0.7, the two-stream g's marginal kappa = 1 wherever it is a
        # harmonic; at k = 1 the Maxwellian's none does below 4.
        expected = {("Maxwellian", 0.1): 1.63328, ("Maxwellian", 0.5): 1.73448,
                    ("Maxwellian", 0.7): 1.63328, ("Maxwellian", 1.0): 4,
                    ("two-stream", 0.5): 0.688033, ("two-stream", 1.0): 0.688033,
                    ("two-stream", 0.3): 1.3692}
        for (distribution, k), value in expected.items():
            with self.subTest(distribution=distribution, k=k), \
                    tempfile.TemporaryDirectory() as folder:
                bound = stated_bound(distribution, k, 40)
                self.assertAlmostEqual(bound, value, delta=1e-5)
                if distribution == "two-stream" and k < 1:
                    continue
                process = stability_run(folder, distribution, k,
                                        0.99 * bound, 40)
                self.assertEqual(process.returncode, 0, process.stderr)
                energy = plot_vlasov.read_diagnostics(folder)[
                    "electric_energy"]
                self.assertLess(max(energy[3 * len(energy) // 4:]), energy[0])

    def test_each_distribution_its_own_bound(self):
        # Each g's own transform and Penrose count of growing modes: the
        # drifting Maxwellians' and the bump-on-tail's bounds are not the
        # Maxwellian's at the same k, whose transform and count (none) a
        # check by name alone would take for theirs.
        # At 32 cells, t = 40, the Maxwellian's is 1.66079 at both k.
        for distribution, k, velocity_bound, value in (
                ("two drifting Maxwellians", 0.2, 10, 1.36033),
                ("bump-on-tail", 0.3, 8, 1.25268)):
            with self.subTest(distribution):
                bound = stated_bound(distribution, k, 40, velocity_bound)
                self.assertAlmostEqual(bound, value, delta=1e-5)
                self.assertGreater(abs(bound - stated_bound("Maxwellian", k, 40)), 0.2)

    def test_where_the_bound_binds(self):
        # Maxwellian, k = 0.1, t = 400 (the recurrence time is 502): at 1.7,
        # below the fundamental's 2/omega_BG = 1.97, the harmonic 0.7 grows
        # the energy 62 times; it is refused, and 0.99 of the bound decays.
        bound = stated_bound("Maxwellian", 0.1, 400)
        self.assertLess(bound, 1.7)
        for time_step, status in ((1.7, 1), (0.99 * bound, 0)):
            with tempfile.TemporaryDirectory() as folder:
                process = stability_run(folder, "Maxwellian", 0.1, time_step,
                                        400)
                if status:
                    assert_refused(self, process, folder, "Time step")
                    continue
                self.assertEqual(process.returncode, 0, process.stderr)
                energy = plot_vlasov.read_diagnostics(folder)[
                    "electric_energy"]
                self.assertLess(max(energy[len(energy) // 2:]), energy[0])
        # Two-stream, k = 1: linear theory's mode is marginal, and the
        # scheme's grows at 0.034 dt^2 (the program's at 0.0028, 0.013 and
        # 0.032 at dt = 0.3, 0.6 and 1). To t = 190 (the recurrence time is
        # 201 at 512 cells in v) the bound is 0.3279; 0.99 of it grows by
        # less than sqrt 2 over the run's second half (1.409: the bound is
        # tight), and 0.6, below 2/omega_BG = 0.632, which grows 3.4 times
        # there, is refused.
        with tempfile.TemporaryDirectory() as folder:
            process = stability_run(folder, "two-stream", 1, 4, 190, 512)
            self.assertIn("below 0.327851 ", process.stderr)
        for time_step, status in ((0.6, 1), (0.99 * 0.327851, 0)):
            with tempfile.TemporaryDirectory() as folder:
                process = stability_run(folder, "two-stream", 1, time_step,
                                        190, 512)
                self.assertEqual(process.returncode, status, process.stderr)
                if status:
                    continue
                amplitude = plot_vlasov.read_diagnostics(folder)[
                    "E1_amplitude"]
                self.assertLess(amplitude[-1] / amplitude[len(amplitude) // 2],
                                math.sqrt(2))
        # At k = 0.5, 1.7, past 2/omega_BG = 1.51, runs and decays.
        with tempfile.TemporaryDirectory() as folder:
            process = stability_run(folder, "Maxwellian", 0.5, 1.7, 40)
            self.assertEqual(process.returncode, 0, process.stderr)
            energy = plot_vlasov.read_diagnostics(folder)["electric_energy"]
            self.assertLess(max(energy[len(energy) // 2:]), energy[0])


def long_run_file(folder, times):
    """long.prm in folder: a run of a few seconds, long enough to show its
    progress."""
    with open(os.path.join(folder, "long.prm"), "w") as prm:
        prm.write(parameter_file({
            "Phase space": {"Cells in x": 256, "Cells in v": 512},
            "Time stepping": {"Final time": 100},
            "Output": {"Phase-space times": times}}))


class Progress(unittest.TestCase):
    def test_progress_on_a_terminal(self):
        # A run of a few seconds, its output a terminal.
        with tempfile.TemporaryDirectory() as folder:
            long_run_file(folder, 0)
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

    def test_progress_on_standard_output_alone(self):
        # The line is standard output's, and shown where that is a
        # terminal: with standard output a terminal, standard error stays
        # empty; with standard error the terminal and standard output a
        # pipe, neither shows anything. The two runs side by side.
        import select
        with tempfile.TemporaryDirectory() as folder:
            long_run_file(folder, "")
            runs = []
            for terminal_is in ("stdout", "stderr"):
                os.mkdir(os.path.join(folder, terminal_is))
                shutil.copy(os.path.join(folder, "long.prm"), os.path.join(folder, terminal_is))
                controller, terminal = pty.openpty()
                streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE,
                           terminal_is: terminal}
                process = subprocess.Popen([PROGRAM, "long.prm"],
                                           cwd=os.path.join(folder, terminal_is), **streams)
                os.close(terminal)
                runs.append((terminal_is, process, controller))
            shown = {}
            open_controllers = {controller: terminal_is for terminal_is, _, controller in runs}
            while open_controllers:
                ready, _, _ = select.select(list(open_controllers), [], [])
                for controller in ready:
                    try:
                        chunk = os.read(controller, 1024)
                    except OSError:
                        chunk = b""
                    terminal_is = open_controllers[controller]
                    shown[terminal_is] = shown.get(terminal_is, b"") + chunk
                    if not chunk:
                        os.close(controller)
                        del open_controllers[controller]
            for terminal_is, process, _ in runs:
                other = process.stderr if terminal_is == "stdout" else process.stdout
                piped = other.read()
                other.close()
                self.assertEqual(process.wait(timeout=300), 0)
                with self.subTest(terminal_is=terminal_is):
                    if terminal_is == "stdout":
                        self.assertIn(b" of 100.0", shown[terminal_is])
                        self.assertEqual(piped, b"")
                    else:
                        self.assertEqual((shown[terminal_is], piped), (b"", b""))


def small_run(folder, distribution="Maxwellian", amplitude=1e-3, final_time=2,
              times="0, 1", time_step=0.1):
    """A run on a coarse mesh, quick enough to make for each test."""
    process = run(folder, {
        "Initial state": {"Distribution": distribution, "Amplitude": amplitude},
        "Phase space": {"Cells in x": 32, "Cells in v": 64},
        "Time stepping": {"Time step": time_step, "Final time": final_time},
        "Output": {"Phase-space times": times}})
    assert process.returncode == 0, process.stderr


def plot(folder):
    return subprocess.run([sys.executable, PLOT, folder], capture_output=True, text=True)


class NumpyScheme(unittest.TestCase):
    def test_numpy_scheme_against_the_program(self):
        # tools/vlasov_numpy.py, the same scheme through Fourier transforms,
        # against the program's table over ten steps of the default mesh:
        # each column to 1e-11 of its largest value (round-off leaves
        # 2e-13); a field of the other sign, or another spline, is off by
        # far more.
        with tempfile.TemporaryDirectory() as program, \
                tempfile.TemporaryDirectory() as scheme:
            process = run(program, {"Time stepping": {"Final time": 1},
                                    "Output": {"Phase-space times": 0}})
            self.assertEqual(process.returncode, 0, process.stderr)
            subprocess.run([sys.executable, os.path.join(TOOLS, "vlasov_numpy.py"), scheme, "1"],
                           check=True, timeout=300)
            expected = plot_vlasov.read_diagnostics(program)
            computed = plot_vlasov.read_diagnostics(scheme)
            for column in plot_vlasov.COLUMNS:
                # f's minimum is round-off around 0 early on: to 1e-11 of
                # f's own scale, its peak of about 0.2.
                scale = 0.2 if column == "minimum" else np.max(np.abs(expected[column]))
                with self.subTest(column):
                    self.assertEqual(len(computed[column]), 11)
                    np.testing.assert_allclose(computed[column], expected[column], rtol=0,
                                               atol=1e-11 * scale)


class Picture(unittest.TestCase):
    def test_energy_alone_without_phase_space_times(self):
        # A stale record of another run beside it is no part of this one.
        with tempfile.TemporaryDirectory() as folder:
            small_run(folder, times="")
            with open(os.path.join(folder, "distribution.pvd"), "w") as stale:
                stale.write("<VTKFile")
            process = plot(folder)
            self.assertEqual((process.returncode, process.stderr), (0, ""))
            self.assertTrue(os.path.exists(os.path.join(folder, "vlasov.png")))
            figure = plot_vlasov.figure_of(folder)
            self.assertEqual(len(figure.axes), 1)

    def test_parameters_in_either_deal_ii_form(self):
        # The run's parameters.json with its subsections' and entries'
        # names as deal.II 9.4 and newer write them and as 9.3 does, whichever
        # wrote the run: the same picture's parts.
        def mangled(node):
            if not isinstance(node, dict) or "value" in node:
                return node
            return {linear_theory.mangle(name): mangled(child) for name, child in node.items()}

        # What deal.II 9.3.2 writes, read back as the program's names.
        self.assertEqual(demangled({"Phase_20space": {"Cells_20in_20x": {"value": "32"}},
                                    "Output": {"Phase_2dspace_20times": {"value": "0, 1"}}}),
                         {"Phase space": {"Cells in x": {"value": "32"}},
                          "Output": {"Phase-space times": {"value": "0, 1"}}})
        with tempfile.TemporaryDirectory() as folder:
            small_run(folder)
            parameters = run_parameters(folder)
            self.assertIn("Initial state", parameters)
            path = os.path.join(folder, "parameters.json")
            for form, written, name in (("9.4", parameters, "Phase-space times"),
                                        ("9.3", mangled(parameters), "Phase_2dspace_20times")):
                with self.subTest(form):
                    with open(path, "w") as used:
                        json.dump(written, used)
                    with open(path) as used:
                        self.assertIn(name, used.read())
                    process = plot(folder)
                    self.assertEqual((process.returncode, process.stderr), (0, ""))
                    figure = plot_vlasov.figure_of(folder)
                    self.assertEqual(len([axis for axis in figure.axes
                                          if axis.get_title().startswith("f at")]), 2)

    def test_theory_line_where_the_run_is_linear(self):
        # The dashed line's slope is 2 gamma, over the linear part of the
        # window alone, at the offset of the least-squares fit to the
        # energy (to its maxima, for the oscillating Maxwellian); with a
        # large amplitude, or a run that ends before the window, no line,
        # and no rate measured, which would be the saturation's.
        cases = (("Maxwellian", 1e-3, 12, (5, 12), (5, 12)),
                 ("two-stream", 1e-6, 24, (20, 24), (20, 24)),
                 ("Maxwellian", 0.05, 12, None, None),
                 ("two-stream", 1e-6, 10, None, None))
        for distribution, amplitude, final_time, window, drawn in cases:
            with self.subTest(distribution=distribution, amplitude=amplitude,
                              final_time=final_time), \
                    tempfile.TemporaryDirectory() as folder:
                small_run(folder, distribution, amplitude, final_time, times="", time_step=0.2)
                figure = plot_vlasov.figure_of(folder)
                (axis,) = figure.axes
                gamma = linear_theory.least_damped_root(0.5, distribution).imag
                dashed = [line for line in axis.get_lines() if line.get_linestyle() == "--"]
                title = axis.get_title()
                table = plot_vlasov.read_diagnostics(folder)
                oscillating = distribution == "Maxwellian"
                if window is None:
                    # No window past the run's end named.
                    self.assertIn("no measured γ", title)
                    self.assertNotIn("[20, 10]", title)
                else:
                    measured = plot_vlasov.measured_rate(
                        table["time"], table["E1_amplitude"], window, oscillating)
                    self.assertIn("measured γ = %.4f over t ∈ [%g, %g]"
                                  % ((measured,) + window), title)
                if drawn is None:
                    self.assertEqual(dashed, [])
                    self.assertIn("2γ = %.4f, not drawn" % (2 * gamma), title)
                    continue
                (line,) = dashed
                t, energy = line.get_xdata(), line.get_ydata()
                self.assertAlmostEqual(t[0], drawn[0], delta=1e-9)
                self.assertAlmostEqual(t[-1], drawn[1], delta=1e-9)
                np.testing.assert_allclose(np.diff(np.log(energy)) / np.diff(t), 2 * gamma,
                                           rtol=1e-9)
                points, logarithm = plot_vlasov._envelope(
                    table["time"], table["electric_energy"], oscillating)
                inside = (points >= drawn[0] - 0.1) & (points <= drawn[1] + 0.1)
                offset = np.log(energy[0]) - 2 * gamma * t[0]
                self.assertAlmostEqual(np.mean(logarithm[inside] - 2 * gamma * points[inside]
                                               - offset), 0, delta=1e-9)

    def test_many_panels_share_their_scales_and_stay_legible(self):
        with tempfile.TemporaryDirectory() as folder:
            small_run(folder, "two-stream", 0.05, 11, ", ".join(str(t) for t in range(12)))
            figure = plot_vlasov.figure_of(folder)
            panels = [axis for axis in figure.axes if axis.get_title().startswith("f at")]
            self.assertEqual(len(panels), 12)
            self.assertEqual({axis.images[0].get_clim() if axis.images else
                              axis.collections[0].get_clim() for axis in panels},
                             {panels[0].collections[0].get_clim()})
            self.assertEqual({axis.get_ylim() for axis in panels}, {panels[0].get_ylim()})
            # Each at least 2 inches wide and high, the energy's panel above
            # them all, and the panels apart.
            width, height = figure.get_size_inches()
            boxes = [axis.get_position() for axis in panels]
            for box in boxes:
                self.assertGreater(box.width * width, 2)
                self.assertGreater(box.height * height, 2)
            for n, box in enumerate(boxes):
                for other in boxes[n + 1:]:
                    self.assertFalse(box.overlaps(other))


class PlotRefusal(unittest.TestCase):
    def test_parts_of_the_folder_that_disagree(self):
        # A run whose files are each altered: one line, status 1, no
        # picture.
        def edit(name, old, new):
            def change(folder):
                path = os.path.join(folder, name)
                with open(path) as original:
                    text = original.read()
                assert old in text, (name, old)
                with open(path, "w") as changed:
                    changed.write(text.replace(old, new, 1))
            return change

        def value(section, entry, new):
            def change(folder):
                parameters = run_parameters(folder)
                parameters[section][entry]["value"] = new
                with open(os.path.join(folder, "parameters.json"), "w") as changed:
                    json.dump(parameters, changed)
            return change

        def dump(folder, content):
            with open(os.path.join(folder, "parameters.json"), "w") as parameters:
                parameters.write(content)

        def header_alone(folder):
            path = os.path.join(folder, "diagnostics.txt")
            with open(path) as table:
                header = table.readline()
            with open(path, "w") as table:
                table.write(header)

        cases = (
            ("a header alone", header_alone, "fewer than two rows"),
            ("a column missing", edit("diagnostics.txt", " mass", ""), "no column mass"),
            ("parameters.json of another shape", lambda folder: dump(folder, "[1]"),
             "Initial state"),
            ("parameters.json no JSON", lambda folder: dump(folder, "{"), "not JSON"),
            ("k = 0", value("Initial state", "Wave number", "0"), "wave number"),
            ("another k", value("Initial state", "Wave number", "0.2"), "2 pi/k"),
            ("another amplitude", value("Initial state", "Amplitude", "0.5"), "f at t = 0"),
            ("another step", value("Time stepping", "Time step", "0.2"), "steps of"),
            ("other cells", value("Phase space", "Cells in x", "64"), "cells"),
            ("another velocity bound", value("Phase space", "Velocity bound", "6"), "[-6, 6]"),
            ("another distribution", value("Initial state", "Distribution", "two-stream"),
             "f at t = 0"),
            ("a file's time not the record's", edit("distribution.pvd", "00010.vtu",
                                                     "00000.vtu"), "holds t = 0"),
            ("other phase-space times", value("Output", "Phase-space times", "0.5, 1"), "asks for"),
            ("a damaged record", edit("distribution.pvd", "</Collection>", ""), "PVD"),
            ("a record's time not the table's", edit("distribution.pvd", 'timestep="1"',
                                                      'timestep="9"'), "asks for"),
            ("no record", lambda folder: os.unlink(os.path.join(folder, "distribution.pvd")),
             "distribution.pvd"),
        )
        with tempfile.TemporaryDirectory() as run_folder:
            small_run(run_folder)
            for case, change, named in cases:
                with self.subTest(case), tempfile.TemporaryDirectory() as top:
                    folder = os.path.join(top, "run")
                    shutil.copytree(run_folder, folder)
                    change(folder)
                    process = plot(folder)
                    self.assertEqual(process.returncode, 1)
                    (line,) = process.stderr.splitlines()
                    self.assertTrue(line.startswith("plot_vlasov: "), line)
                    self.assertIn(named, line)
                    self.assertFalse(os.path.exists(os.path.join(folder, "vlasov.png")))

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
