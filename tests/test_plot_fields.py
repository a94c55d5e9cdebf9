"""The picture command on the files of a real run, and on broken files."""

import os
import shutil
import subprocess
import tempfile
import unittest

import matplotlib.image
import numpy as np

PROGRAM = os.environ["TARVEX_POISSON"]
PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "plot_fields.py")


def plot(*arguments, cwd=None):
    return subprocess.run([PLOT, *arguments], cwd=cwd, capture_output=True, timeout=300)


class PlotFields(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_directory = tempfile.TemporaryDirectory()
        subprocess.run([PROGRAM], cwd=cls.run_directory.name, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.run_directory.cleanup()

    def copy_of_run(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        for name in ("density.vtk", "electric_field.vtk"):
            shutil.copy(os.path.join(self.run_directory.name, name), d)
        return d

    def test_draws_a_picture_of_a_real_run(self):
        d = self.copy_of_run()
        with open(os.path.join(d, "fields.png"), "wb") as f:
            f.write(b"an older picture")
        # Once from inside the directory, once naming it.
        for arguments, cwd in (((), d), ((d,), None)):
            with self.subTest(arguments=arguments):
                result = plot(*arguments, cwd=cwd)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                image = matplotlib.image.imread(os.path.join(d, "fields.png"))
                self.assertEqual(image.shape[:2], (1100, 800))
                # Not blank: a good part of the picture is drawn, in several colours.
                ink = np.any(image[:, :, :3] < 0.9, axis=2)
                self.assertGreater(ink.mean(), 0.02)
                colours = np.unique((image[:, :, :3] * 255).astype(int).reshape(-1, 3), axis=0)
                self.assertGreater(len(colours), 50)
                self.assertEqual(sorted(os.listdir(d)),
                                 ["density.vtk", "electric_field.vtk", "fields.png"])

    def test_a_broken_input_is_named_on_one_line(self):
        def missing(path):
            os.unlink(path)

        def empty(path):
            open(path, "wb").close()

        def truncated_at(fraction):
            def truncate(path):
                with open(path, "rb") as f:
                    content = f.read()
                with open(path, "wb") as f:
                    f.write(content[:int(len(content) * fraction)])
            return truncate

        def not_vtk(path):
            with open(path, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 10)

        for name in ("density.vtk", "electric_field.vtk"):
            for damage, how in ((missing, "missing"), (empty, "empty"),
                                (truncated_at(0.05), "header only"),
                                (truncated_at(0.5), "cut in half"),
                                (truncated_at(0.9), "cut late"), (not_vtk, "not VTK")):
                with self.subTest(file=name, damage=how):
                    d = self.copy_of_run()
                    picture = os.path.join(d, "fields.png")
                    with open(picture, "wb") as f:
                        f.write(b"an older picture")
                    damage(os.path.join(d, name))
                    result = plot(d)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, b"")
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(os.path.join(d, name), lines[0])
                    with open(picture, "rb") as f:
                        self.assertEqual(f.read(), b"an older picture")
                    self.assertNotIn("Traceback", lines[0])
                    self.assertEqual(sorted(n for n in os.listdir(d) if n.startswith(".")), [])


if __name__ == "__main__":
    unittest.main()
