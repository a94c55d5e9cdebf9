"""The program as its users meet it: the executable, and its entry point
driven into failures by the test driver."""

import os
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["TARVEX_POISSON"]
DRIVER = os.environ["TARVEX_POISSON_DRIVER"]


def run_in(directory, *command):
    return subprocess.run(command, cwd=directory, capture_output=True, timeout=300)


class Executable(unittest.TestCase):
    def test_arguments_are_ignored(self):
        for arguments in ([], ["--help"], ["-v", "density.vtk", "x" * 1000]):
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as d:
                result = run_in(d, PROGRAM, *arguments)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"")


class Handler(unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main()
