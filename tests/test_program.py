# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The program as its users meet it: the executable and its result files,
read back with VTK's own reader and compared with the exact solution; and the
test driver, which runs the same code with another element degree or with a
failure injected."""

import dataclasses
import decimal
import math
import os
import re
import subprocess
import tempfile
import unittest

import numpy as np

from specified import SPECIFIED

# The plot's modules, on the path specified.py gives.
import program_constants  # noqa: E402
import reading  # noqa: E402
import result_files  # noqa: E402
import solutions  # noqa: E402

PROGRAM = os.environ["TARVEX_POISSON"]
DRIVER = os.environ["TARVEX_POISSON_DRIVER"]

NV = SPECIFIED.Nv
N_CELLS = SPECIFIED.n_cells
H = SPECIFIED.h
# Each cell's two end points, cell by cell, as the files list them.
X = np.repeat(np.arange(N_CELLS), 2) * H
X[1::2] += H

DIGITS = result_files.DIGITS
EXACT = solutions.ExactSolution(SPECIFIED)


def run_in(directory, *command):
    return subprocess.run(command, cwd=directory, capture_output=True, timeout=600)


def holds_numbers(line):
    try:
        return [float(word) for word in line.split()] != []
    except ValueError:
        return False


REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference")


def differences_from_reference(path, reference):
    """Where a result file differs from the stored one, token by token, line 2
    (the time of the run) aside. Numbers of the data sets are printed with
    the writer's default 6 significant digits and may differ by one unit in
    the last of them: the last bits of rho follow the platform's cos and exp,
    and a printed digit follows the bits where a value lies next to a
    rounding boundary. The potential and the field may differ by 1e-12 as
    well: the solution is the first CG iterate whose residual is below the
    absolute tolerance 1e-12, so other last bits of rho give another iterate.
    Measured: the same files on deal.II 9.4.1 with g++ 12 at -O2 and at -O0
    and with clang 14; on deal.II 9.6.2 with g++ 14 (192 CG steps, not 193),
    E at x = 12, about 1.6e-8, is -1.6382e-08, not -1.63822e-08, 2e-13 off.
    The mesh, the cells and every word must be equal as printed."""
    with open(path) as f:
        written = f.read().split("\n")
    with open(reference) as f:
        stored = f.read().split("\n")
    if len(written) != len(stored):
        return [f"{len(written)} lines, not {len(stored)}"]
    differences = []
    data_set = None
    for number, (line, expected) in enumerate(zip(written, stored), start=1):
        if number == 2:
            continue
        words, expected_words = line.split(), expected.split()
        if expected_words and expected_words[0] in ("SCALARS", "VECTORS"):
            data_set = expected_words[1]
        if line == expected:
            continue
        if len(words) != len(expected_words) or data_set is None or \
                not all(map(holds_numbers, (line, expected))):
            differences.append(f"line {number}: {line[:60]!r}, not {expected[:60]!r}")
            continue
        solver = 1e-12 if data_set in ("potential", "electric_field") else 0.0
        for word, expected_word in zip(words, expected_words):
            value, reference_value = decimal.Decimal(word), decimal.Decimal(expected_word)
            digits = len(value.normalize().as_tuple().digits)
            unit = 0.0 if reference_value.is_zero() else 10.0 ** (reference_value.adjusted() - 5)
            if digits > 6 or abs(float(value) - float(reference_value)) > unit * 1.001 + solver:
                differences.append(f"line {number} ({data_set}): {word}, not {expected_word}")
    return differences


def body(path):
    """A result file without its second line, which holds the time of the run."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    return b"\n".join(lines[:1] + lines[2:])


class OwnConstants(unittest.TestCase):
    def test_a_run_is_silent_and_its_files_hold_the_solution_of_its_constants(self):
        # Whatever the constants it was compiled with: the reader checks
        # the layout, the mesh, the density and the field against them.
        configuration = program_constants.program_configuration(PROGRAM)
        with tempfile.TemporaryDirectory() as d:
            result = run_in(d, PROGRAM)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            self.assertEqual(sorted(os.listdir(d)), ["density.vtk", "electric_field.vtk"])
            result_files.read(os.path.join(d, "density.vtk"), result_files.DENSITY, configuration)
            result_files.read(os.path.join(d, "electric_field.vtk"), result_files.ELECTRIC_FIELD,
                              configuration)
        

class Run(unittest.TestCase):
    """One run of the program in an empty directory, shared by the checks
    of the specified configuration."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.result = run_in(cls.directory.name, PROGRAM)
        cls.field = result_files.read(os.path.join(cls.directory.name, "electric_field.vtk"),
                                      result_files.ELECTRIC_FIELD, SPECIFIED)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def assert_close(self, computed, exact, absolute=0.0):
        error = np.abs(computed - exact)
        bound = DIGITS * np.abs(exact) + absolute
        worst = int(np.argmax(error - bound))
        self.assertTrue(np.all(error <= bound),
                        f"at x = {X[worst]}: {computed[worst]!r} against {exact[worst]!r}")

    def test_potential_and_field_are_the_exact_solution(self):
        phi = self.field.data["potential"]
        E = self.field.data["electric_field"]
        self.assertEqual(phi[0], 0.0)
        self.assert_close(phi, EXACT.potential(X))
        # The cubic element's own error in E is about 1e-8 at the vertices.
        self.assert_close(E, EXACT.electric_field(X), absolute=5e-8)
        self.assertAlmostEqual(phi[-1], 6.87e-2, delta=1e-4)
        self.assertAlmostEqual(E[0], -5.59e-3, delta=1e-5)

    def test_field_meets_the_natural_condition_and_is_nearly_continuous(self):
        E = self.field.data["electric_field"]
        self.assertLess(abs(E[-1]), 1e-6)
        # Cell j ends where cell j + 1 starts; each gives its own value there.
        jumps = np.abs(E[1:-1:2] - E[2::2])
        self.assertEqual(len(jumps), N_CELLS - 1)
        self.assertLess(jumps.max(), 1e-6)

    def test_the_files_as_written_are_the_stored_ones(self):
        # As deal.II's own testsuite compares each test's output with a stored
        # file. The stored files are what this program writes; regenerating
        # them is a deliberate step (doc/testing.md). Word by word and line
        # by line, this is also the files' layout: the header, the order of
        # the data sets (VTK's reader takes a file's first scalar data set as
        # the active one) and the writer's flags.
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        for name in ("density.vtk", "electric_field.vtk"):
            with self.subTest(name):
                self.assertEqual(
                    differences_from_reference(os.path.join(self.directory.name, name),
                                               os.path.join(REFERENCE, name))[:10], [])


class Rerun(unittest.TestCase):
    def test_arguments_are_ignored_and_a_second_run_replaces_both_files(self):
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as d:
            self.assertEqual(run_in(first, PROGRAM).returncode, 0)
            for name in ("density.vtk", "electric_field.vtk"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(b"stale\n" * 100000)
            for arguments in (["--help"], ["-v", "density.vtk", "x" * 1000], []):
                with self.subTest(arguments=arguments):
                    result = run_in(d, PROGRAM, *arguments)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""))
                    for name in ("density.vtk", "electric_field.vtk"):
                        self.assertEqual(body(os.path.join(d, name)),
                                         body(os.path.join(first, name)), name)


class OtherDegrees(unittest.TestCase):
    def test_error_of_the_field_falls_with_the_degree(self):
        errors = {}
        for degree in (1, 2, 3, 4):
            with tempfile.TemporaryDirectory() as d:
                result = run_in(d, DRIVER, "degree", str(degree))
                self.assertEqual(result.returncode, 0, result.stderr)
                field = result_files.read(os.path.join(d, "electric_field.vtk"),
                                          result_files.ELECTRIC_FIELD,
                                          dataclasses.replace(SPECIFIED, degree=degree))
            # In 1D the potential is exact at the vertices for every degree.
            phi_error = np.abs(field.data["potential"] - EXACT.potential(X))
            self.assertTrue(np.all(phi_error <= DIGITS * np.abs(EXACT.potential(X)) + 1e-9),
                            f"degree {degree}")
            errors[degree] = np.max(np.abs(field.data["electric_field"]
                                           - EXACT.electric_field(X)))

        # Linear elements: E is the secant slope, off by h/2 |phi''| = h/2 |rho|
        # at the cell ends, to leading order.
        self.assertAlmostEqual(errors[1] / (H / 2 * np.max(np.abs(EXACT.density(X)))),
                               1.0, delta=0.02)
        # Each degree gains at least the factor 1/h of its convergence order,
        # until the 6 printed digits (about 1.3e-7 here) hide the rest.
        self.assertGreater(errors[1] / errors[2], 1 / H)
        self.assertGreater(errors[2] / errors[3], 1 / H)
        limit = DIGITS * np.max(np.abs(EXACT.electric_field(X))) + 5e-8
        self.assertLess(errors[3], limit)
        self.assertLess(errors[4], limit)
        self.assertLessEqual(errors[4], errors[3])


class SetNv(unittest.TestCase):
    def test_the_density_and_the_field_are_those_of_the_velocity_cells_set(self):
        ten_cells = dataclasses.replace(SPECIFIED, Nv=10)
        exact = solutions.ExactSolution(ten_cells)
        with tempfile.TemporaryDirectory() as d:
            result = run_in(d, DRIVER, "set-Nv", "10")
            self.assertEqual(result.returncode, 0, result.stderr)
            # The reader refuses a density of other constants than its own.
            with self.assertRaises(reading.ReadError):
                result_files.read(os.path.join(d, "density.vtk"), result_files.DENSITY, SPECIFIED)
            density = result_files.read(os.path.join(d, "density.vtk"), result_files.DENSITY,
                                        ten_cells)
            field = result_files.read(os.path.join(d, "electric_field.vtk"),
                                      result_files.ELECTRIC_FIELD, ten_cells)
        rho = density.data["density"]
        self.assertTrue(np.all(np.abs(rho - exact.density(X)) <= DIGITS * np.abs(exact.density(X))))
        # Ten cells move rho(0) by about 0.6 % from that of the program's 1000.
        self.assertGreater(abs(rho[0] / EXACT.density(0.0) - 1), 0.005)
        phi = field.data["potential"]
        self.assertTrue(np.all(np.abs(phi - exact.potential(X))
                               <= DIGITS * np.abs(exact.potential(X)) + 1e-9))


def f0(x, v, eps=0.01, k=0.5):
    """The initial distribution, every operation rounded on its own in the
    program's order, with the C library's cos and exp (Python's math calls
    them)."""
    prefactor = 1.0 + math.cos(k * x) * eps
    profile = v * v / math.sqrt(2 * math.pi)
    gaussian = math.exp(v * -0.5 * v) * profile
    return prefactor * gaussian


def compute_rho(x, Nv):
    """1 - the midpoint sum over [-6, 6], ascending from 0.0."""
    dv = abs(-6.0 - 6.0) / Nv
    integral = 0.0
    for i in range(Nv):
        v = (i + 0.5) * dv + -6.0
        integral = f0(x, v) * dv + integral
    return 1.0 - integral


class KineticModelBits(unittest.TestCase):
    """f0 and compute_rho of the program, through the driver, against the same
    arithmetic done here: equal to the last bit."""

    def test_f0_and_rho_to_the_last_bit(self):
        # x at 0, at vertices and at 4-point Gauss points of some cells.
        gauss = [(1 + s * math.sqrt(3 / 7 + t * 2 / 7 * math.sqrt(6 / 5))) / 2
                 for s in (-1, 1) for t in (-1, 1)]
        xs = [0.0] + [H * j for j in (1, 37, 64, 127, 128)] + \
             [H * j + H * g for j, g in ((0, gauss[0]), (5, gauss[3]), (100, gauss[1]))]
        # v at cell centres of 1000 cells near -6, 0 and 6, and of 10 cells.
        vs = [(i + 0.5) * 0.012 + -6.0 for i in (0, 1, 499, 500, 998, 999)] + \
             [(i + 0.5) * 1.2 + -6.0 for i in (0, 4, 9)]
        queries = [("f0", x, v) for x in xs for v in vs] + \
                  [("rho", x, Nv) for x in xs for Nv in (1, 2, 10, 1000)]
        lines = "".join(f"{what} {x.hex()} {second.hex() if what == 'f0' else second}\n"
                        for what, x, second in queries)
        result = subprocess.run([DRIVER, "kinetic"], input=lines.encode(),
                                capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        computed = [float.fromhex(value) for value in result.stdout.decode().split()]
        self.assertEqual(len(computed), len(queries))

        mismatches = []
        for (what, x, second), value in zip(queries, computed):
            expected = f0(x, second) if what == "f0" else compute_rho(x, second)
            if value.hex() != expected.hex():
                mismatches.append(f"{what}({x!r}, {second!r}) = {value!r}, not {expected!r}")
        self.assertEqual(mismatches, [])


class Observed(unittest.TestCase):
    """A run through the driver, which prints the constraints as the program
    closes them, its sparsity pattern as it is copied, the settings of its
    solver control, the solver's history from the library's log stream, and
    each evaluation of rho as the C library's cos and exp see it."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as clean:
            cls.result = run_in(d, DRIVER, "observe")
            run_in(clean, PROGRAM)
            cls.same_files = all(body(os.path.join(d, name)) == body(os.path.join(clean, name))
                                 for name in ("density.vtk", "electric_field.vtk"))
        cls.lines = cls.result.stdout.decode().splitlines()

    def test_observing_changes_nothing(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertTrue(self.same_files)

    def test_one_constraint_and_the_stored_entries(self):
        self.assertIn("constraints 1", self.lines)
        # The DoF at x = 0 (the first one) equals 0 and depends on no other.
        self.assertIn("constrained 0 value 0 entries 0", self.lines)
        (pattern,) = [line for line in self.lines if line.startswith("pattern ")]
        match = re.fullmatch(r"pattern 385 x 385 entries (\d+) rows of length ([\d ]+)", pattern)
        self.assertIsNotNone(match, pattern[:80])
        rows = [int(n) for n in match.group(2).split()]
        self.assertEqual(int(match.group(1)), 1921)
        # The constrained row keeps its couplings: 4 entries, not just the diagonal.
        self.assertEqual(rows[0], 4)

    def test_rho_is_evaluated_at_each_quadrature_point_and_support_point_once(self):
        # The driver prints each evaluation of rho as it sees it through the C
        # library: the argument k x of cos (k = 1/2, so x is twice it,
        # exactly), the calls of cos (one, or one per velocity cell where the
        # compiler leaves cos(k x) in the loop) and of exp (one per velocity
        # cell). Assembly runs between the copy of the sparsity pattern and
        # the solver control, the output after the constraint is applied to
        # the solution.
        x = {"setup": [], "assembly": [], "solve": [], "output": []}
        calls = set()
        step = "setup"
        for line in self.lines:
            if line.startswith("pattern "):
                step = "assembly"
            elif line.startswith("solver control "):
                step = "solve"
            elif line.startswith("solution "):
                step = "output"
            elif line.startswith("rho "):
                _, argument, _, cos_calls, _, exp_calls = line.split()
                x[step].append(2 * float.fromhex(argument))
                calls.add((int(cos_calls), int(exp_calls)))
        self.assertEqual((x["setup"], x["solve"]), ([], []))
        # The run's own velocity cells, set by main: 1000 at every evaluation.
        self.assertLessEqual(calls, {(1, NV), (NV, NV)})
        self.assertEqual(len(calls), 1)

        # Where, not in which order: the order in which the library visits
        # cells and points is its own.
        cells = np.arange(N_CELLS)[:, None] * H
        # Assembly: the 4-point Gauss-Legendre rule in every cell.
        gauss, _ = np.polynomial.legendre.leggauss(4)
        self.assertEqual(len(x["assembly"]), 4 * N_CELLS)
        np.testing.assert_allclose(np.sort(x["assembly"]),
                                   np.sort((cells + H * (1 + gauss) / 2).ravel()),
                                   rtol=0, atol=1e-14)
        # Output: the interpolation evaluates each cell's support points, its
        # two vertices (each inner one from both of its cells) and its two
        # interior Gauss-Lobatto points.
        lobatto = np.polynomial.legendre.Legendre.basis(3).deriv().roots()
        support = np.concatenate([[0.0, 1.0], (1 + lobatto) / 2])
        self.assertEqual(len(x["output"]), 4 * N_CELLS)
        np.testing.assert_allclose(np.sort(x["output"]), np.sort((cells + H * support).ravel()),
                                   rtol=0, atol=1e-14)

    def test_cg_starts_from_zero_and_converges_below_the_tolerance(self):
        # At most 1000 steps, absolute tolerance 1e-12, only the result logged.
        self.assertIn("solver control 1000 1e-12 0 1", self.lines)
        checks = [re.fullmatch(r"DEAL:cg::Check (\d+)\t(\S+)", line) for line in self.lines]
        residuals = [float(m.group(2)) for m in checks if m]
        self.assertEqual([int(m.group(1)) for m in checks if m], list(range(len(residuals))))
        # Starting from the zero vector, the first residual is |b|.
        self.assertAlmostEqual(residuals[0], 0.00448694, delta=5e-9)

        (convergence,) = [line for line in self.lines if "Convergence step" in line]
        match = re.fullmatch(r"DEAL:cg::Convergence step (\d+) value (\S+)", convergence)
        steps, final = int(match.group(1)), float(match.group(2))
        self.assertEqual(steps, len(residuals) - 1)
        self.assertLess(final, 1e-12)
        # 193 steps with deal.II 9.4.1, 192 with 9.6.2; a last bit of rho
        # that another C library rounds otherwise moves it by about one.
        self.assertGreaterEqual(steps, 190)
        self.assertLessEqual(steps, 196)

        # The constraint applied after the solve: phi(0) exactly 0.
        (solution,) = [line.split()[1:] for line in self.lines if line.startswith("solution ")]
        self.assertEqual(len(solution), 385)
        self.assertEqual(solution[0], "0x0p+0")


class Failures(unittest.TestCase):
    def assert_failed(self, result, description):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(description, result.stderr)
        # The description and one newline, nothing after it.
        self.assertTrue(result.stderr.endswith(b"-\n\n"), result.stderr[-80:])

    def test_a_standard_exception_is_reported_with_status_1(self):
        cases = {
            "construction-fails": b"std::bad_alloc\n",
            "run-fails": b"injected failure\nwith a second line\n",
        }
        for failure, report in cases.items():
            with self.subTest(failure=failure), tempfile.TemporaryDirectory() as d:
                result = run_in(d, DRIVER, failure)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, report)
                self.assertEqual(os.listdir(d), [])

    def test_a_command_the_driver_does_not_know_is_refused(self):
        # A misspelt command, or a known one with a wrong argument count:
        # status 2, and no run.
        for arguments in (("run-fail",), ("degree",), ("degree", "2", "3"), ("observes",)):
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as d:
                result = run_in(d, DRIVER, *arguments)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(os.listdir(d), [])

    def test_the_driver_without_a_command_runs_the_unit_tests(self):
        # As ctest's discovery and a developer run it; one test here.
        with tempfile.TemporaryDirectory() as d:
            result = subprocess.run([DRIVER], cwd=d, capture_output=True, timeout=600,
                                    env=dict(os.environ, GTEST_FILTER="InitialDistribution.*"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"[  PASSED  ] 2 tests.", result.stdout)
            self.assertEqual(os.listdir(d), [])

    def test_any_other_exception_ends_the_process_abnormally(self):
        with tempfile.TemporaryDirectory() as d:
            result = run_in(d, DRIVER, "run-throws-int")
            self.assertLess(result.returncode, 0)  # killed by a signal
            self.assertEqual(result.stdout, b"")
            self.assertNotIn(b"42", result.stderr)

    def test_a_solver_that_does_not_converge_writes_no_file(self):
        with tempfile.TemporaryDirectory() as d:
            result = run_in(d, DRIVER, "no-convergence")
            self.assert_failed(result, b"Iterative method reported convergence failure in step 1.")
            self.assertIn(b"The residual\n    in the last step was", result.stderr)
            self.assertEqual(os.listdir(d), [])

    def test_a_file_that_cannot_be_written_is_reported(self):
        def directory_in_place_of(name):
            return lambda d: os.mkdir(os.path.join(d, name))

        def full_disk_under(name):
            return lambda d: os.symlink("/dev/full", os.path.join(d, name))

        cases = {
            "density.vtk is a directory": (directory_in_place_of("density.vtk"), False),
            "disk full at density.vtk": (full_disk_under("density.vtk"), False),
            "electric_field.vtk is a directory":
                (directory_in_place_of("electric_field.vtk"), True),
            "disk full at electric_field.vtk": (full_disk_under("electric_field.vtk"), True),
        }
        with tempfile.TemporaryDirectory() as clean:
            run_in(clean, PROGRAM)
            for case, (prepare, density_written) in cases.items():
                with self.subTest(case), tempfile.TemporaryDirectory() as d:
                    prepare(d)
                    self.assert_failed(run_in(d, PROGRAM), b"An input/output error has occurred")
                    if density_written:
                        # Complete, and read by VTK like that of a clean run.
                        path = os.path.join(d, "density.vtk")
                        self.assertEqual(body(path), body(os.path.join(clean, "density.vtk")))
                        result_files.read(path, result_files.DENSITY, SPECIFIED)

    def test_a_directory_the_user_may_not_write_to(self):
        with tempfile.TemporaryDirectory() as parent:
            d = os.path.join(parent, "read-only")
            os.mkdir(d)
            os.chmod(parent, 0o755)
            os.chmod(d, 0o555)
            command = [PROGRAM]
            if os.geteuid() == 0:
                # root writes anywhere by its capabilities: run it without any.
                # It stays the owner of the clone, wherever that lies.
                command = ["setpriv", "--inh-caps=-all", "--bounding-set=-all"] + command
            self.assert_failed(run_in(d, *command), b"An input/output error has occurred")
            self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
