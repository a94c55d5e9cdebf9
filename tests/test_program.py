"""The program as its users meet it: the executable and its result files,
read back with VTK's own reader and compared with the exact solution; and the
test driver, which runs the same code with another element degree or with a
failure injected."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fields  # noqa: E402

PROGRAM = os.environ["TARVEX_POISSON"]
DRIVER = os.environ["TARVEX_POISSON_DRIVER"]

N_CELLS = fields.N_CELLS
H = (fields.X_RIGHT - fields.X_LEFT) / N_CELLS
# Each cell's two end points, cell by cell, as the files list them.
X = np.repeat(np.arange(N_CELLS), 2) * H
X[1::2] += H

DIGITS = fields.DIGITS
EXACT = fields.ExactSolution()


def run_in(directory, *command):
    return subprocess.run(command, cwd=directory, capture_output=True, timeout=600)


def body(path):
    """A result file without its second line, which holds the time of the run."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    return b"\n".join(lines[:1] + lines[2:])


class Run(unittest.TestCase):
    """One run of the program in an empty directory, shared by the checks."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.result = run_in(cls.directory.name, PROGRAM)
        cls.density = fields.read(os.path.join(cls.directory.name, "density.vtk"),
                                  fields.DENSITY)
        cls.field = fields.read(os.path.join(cls.directory.name, "electric_field.vtk"),
                                fields.ELECTRIC_FIELD)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def assert_close(self, computed, exact, absolute=0.0):
        error = np.abs(computed - exact)
        bound = DIGITS * np.abs(exact) + absolute
        worst = int(np.argmax(error - bound))
        self.assertTrue(np.all(error <= bound),
                        f"at x = {X[worst]}: {computed[worst]!r} against {exact[worst]!r}")

    def test_is_silent_and_writes_exactly_the_two_files(self):
        self.assertEqual(self.result.returncode, 0)
        self.assertEqual(self.result.stdout, b"")
        self.assertEqual(self.result.stderr, b"")
        self.assertEqual(sorted(os.listdir(self.directory.name)),
                         ["density.vtk", "electric_field.vtk"])
        self.assertEqual(sorted(self.density.data), ["density", "x_coordinate"])
        self.assertEqual(sorted(self.field.data),
                         ["electric_field", "potential", "x_coordinate"])

    def test_mesh_is_128_line_cells_at_the_vertices(self):
        for fields_of_file in (self.density, self.field):
            self.assertEqual(fields_of_file.cells.shape, (N_CELLS, 2))
            x = fields_of_file.points[fields_of_file.cells.reshape(-1)]
            self.assert_close(x, X)
            self.assert_close(fields_of_file.data["x_coordinate"], fields_of_file.points)

    def test_density_is_rho(self):
        self.assert_close(self.density.data["density"], EXACT.density(X))
        self.assertAlmostEqual(self.density.data["density"][0], -1.00e-2, delta=1e-5)
        self.assertAlmostEqual(self.density.data["density"][-1], -9.60e-3, delta=1e-5)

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
                field = fields.read(os.path.join(d, "electric_field.vtk"),
                                    fields.ELECTRIC_FIELD)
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
                        fields.read(path, fields.DENSITY)

    def test_a_directory_the_user_may_not_write_to(self):
        with tempfile.TemporaryDirectory() as parent:
            d = os.path.join(parent, "read-only")
            os.mkdir(d)
            os.chmod(parent, 0o755)
            os.chmod(d, 0o555)
            command = [PROGRAM]
            if os.geteuid() == 0:
                # root may write anywhere: run as nobody.
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            self.assert_failed(run_in(d, *command), b"An input/output error has occurred")
            self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
