"""The picture command on the files of a real run, and on broken files; the
reader it shares with the tests; and the picture's content, through the
figure object."""

import dataclasses
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import matplotlib.image
import numpy as np

from specified import SPECIFIED, fields

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
import plot_fields  # noqa: E402

PROGRAM = os.environ["TARVEX_POISSON"]
PLOT = os.path.join(TOOLS, "plot_fields.py")
OLDER_PICTURE = b"an older picture"


def python_for(tool):
    """How the tests run a tool: by its #! line with Debian's Python, or with
    the tests' own Python (Python3_EXECUTABLE) where that is another."""
    if os.path.realpath(sys.executable) == os.path.realpath("/usr/bin/python3"):
        return [tool]
    return [sys.executable, tool]


def plot(*arguments, cwd=None, env=None, preexec_fn=None, command=(), tool=PLOT):
    return subprocess.run([*command, *python_for(tool), *arguments], cwd=cwd, env=env,
                          preexec_fn=preexec_fn, capture_output=True, timeout=300)


def edited(old, new):
    """A damage: the first occurrence of old replaced by new."""
    def edit(path):
        with open(path, "rb") as f:
            content = f.read()
        assert old in content, old
        with open(path, "wb") as f:
            f.write(content.replace(old, new, 1))
    return edit


def first_value_of(data_set, value):
    """A damage: the first value of a scalar data set replaced."""
    def edit(path):
        with open(path, "rb") as f:
            content = f.read()
        pattern = b"(SCALARS " + data_set + b" double 1\nLOOKUP_TABLE default\n)[^ ]+"
        assert re.search(pattern, content), data_set
        with open(path, "wb") as f:
            f.write(re.sub(pattern, lambda m: m.group(1) + value, content, count=1))
    return edit


def point_moved(old, new):
    """A damage: the first point at x = old moved to new, and its
    x_coordinate with it, so that only the mesh tells."""
    def edit(path):
        with open(path, "rb") as f:
            content = f.read()
        head, x_coordinate = content.split(b"SCALARS x_coordinate")
        assert b"\n" + old + b" 0 0\n" in head and b" " + old + b" " in x_coordinate, old
        with open(path, "wb") as f:
            f.write(head.replace(b"\n" + old + b" 0 0\n", b"\n" + new + b" 0 0\n", 1)
                    + b"SCALARS x_coordinate"
                    + x_coordinate.replace(b" " + old + b" ", b" " + new + b" ", 1))
    return edit


def missing(path):
    os.unlink(path)


def named_pipe(path):
    """A damage: a named pipe in place of the file, with no writer."""
    os.unlink(path)
    os.mkfifo(path)


def temporary_files(directory):
    return sorted(n for n in os.listdir(os.fsencode(directory)) if n.startswith(b"."))


class _RunFiles(unittest.TestCase):
    """Copies of one real run's files. Not a test class of its own (the build
    makes a ctest test of every class whose name starts with a capital)."""

    @classmethod
    def setUpClass(cls):
        cls.run_directory = tempfile.TemporaryDirectory()
        subprocess.run([PROGRAM], cwd=cls.run_directory.name, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.run_directory.cleanup()

    def run_file(self, name):
        return os.path.join(self.run_directory.name, name)

    def copy_of_run(self, older_picture=True):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        for name in ("density.vtk", "electric_field.vtk"):
            shutil.copy(self.run_file(name), d)
        if older_picture:
            with open(os.path.join(d, "fields.png"), "wb") as f:
                f.write(OLDER_PICTURE)
        return d

    def assert_picture(self, d):
        image = matplotlib.image.imread(os.path.join(d, "fields.png"))
        self.assertEqual(image.shape[:2], (1100, 800))
        # Not blank: a good part of the picture is drawn, in several colours.
        ink = np.any(image[:, :, :3] < 0.9, axis=2)
        self.assertGreater(ink.mean(), 0.02)
        colours = np.unique((image[:, :, :3] * 255).astype(int).reshape(-1, 3), axis=0)
        self.assertGreater(len(colours), 50)
        self.assertEqual(sorted(os.listdir(d)),
                         ["density.vtk", "electric_field.vtk", "fields.png"])

    def assert_refused(self, result, path, d):
        """Status 1, one line naming the file, the older picture intact."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(os.fsencode(path), lines[0])
        self.assertNotIn(b"Traceback", lines[0])
        with open(os.path.join(os.fsencode(d), b"fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)
        self.assertEqual(temporary_files(d), [])


class Picture(_RunFiles):
    def test_draws_a_picture_of_a_real_run(self):
        d = self.copy_of_run()
        # Once from inside the directory, once naming it; once where matplotlib
        # may not write its configuration, as for another user.
        # Once with a backend in the environment that does not exist: the
        # picture is drawn off screen all the same.
        nowhere = os.path.join(d, "density.vtk", "nowhere")
        for arguments, cwd, env in (
                ((), d, None), ((d,), None, None),
                ((d,), None, dict(os.environ, MPLCONFIGDIR=nowhere, HOME=nowhere)),
                ((d,), None, dict(os.environ, MPLBACKEND="nonsense"))):
            with self.subTest(arguments=arguments, env=env and sorted(env.items() - os.environ.items())):
                result = plot(*arguments, cwd=cwd, env=env)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assert_picture(d)

    def test_the_picture_is_the_same_whatever_matplotlibrc_says(self):
        # matplotlib's own defaults, not a matplotlibrc in the working
        # directory (this one would ask for LaTeX) or in MPLCONFIGDIR.
        d = self.copy_of_run()
        self.assertEqual(plot(d).returncode, 0)
        default = matplotlib.image.imread(os.path.join(d, "fields.png"))
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        with open(os.path.join(elsewhere, "matplotlibrc"), "w") as f:
            f.write("text.usetex: True\nlines.linewidth: 9\nfigure.dpi: 30\n")
        for env in (None, dict(os.environ, MPLCONFIGDIR=elsewhere)):
            with self.subTest(env=env and "MPLCONFIGDIR"):
                result = plot(d, cwd=elsewhere if env is None else None, env=env)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                np.testing.assert_array_equal(
                    matplotlib.image.imread(os.path.join(d, "fields.png")), default)

    def test_drawing_leaves_the_clone_as_it_was(self):
        # No __pycache__ beside the tool's modules, whoever imports them.
        def tools_directory():
            return sorted((os.path.relpath(os.path.join(top, name), TOOLS),
                           os.stat(os.path.join(top, name)).st_mtime_ns)
                          for top, directories, files in os.walk(TOOLS)
                          for name in directories + files)

        before = tools_directory()
        result = plot(self.copy_of_run(), env=dict(os.environ, PYTHONDONTWRITEBYTECODE=""))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tools_directory(), before)


class ExtremeValues(_RunFiles):
    def test_extreme_finite_values_are_drawn(self):
        # In the potential: the density is the constants' own or refused.
        for value in (b"1e300", b"1e308", b"-1e308", b"1.7976931348623157e308"):
            with self.subTest(value=value):
                d = self.copy_of_run()
                first_value_of(b"potential", value)(os.path.join(d, "electric_field.vtk"))
                result = plot(d)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assert_picture(d)


class Damages(_RunFiles):
    """Damaged files are refused: every damage through the reader, in this
    process. Refusals has a few through the command."""

    def test_every_damage_is_refused_by_the_reader(self):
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

        def without_x_coordinate(path):
            with open(path, "rb") as f:
                content = f.read()
            with open(path, "wb") as f:
                f.write(content[:content.index(b"SCALARS x_coordinate")])

        def an_extra_data_set(path):
            with open(path, "rb") as f:
                content = f.read()
            x_coordinate = content[content.index(b"SCALARS x_coordinate"):]
            with open(path, "wb") as f:
                f.write(content + x_coordinate.replace(b"x_coordinate", b"extra"))

        def other_file(path):
            other = "density.vtk" if path.endswith("electric_field.vtk") else "electric_field.vtk"
            shutil.copy(self.run_file(other), path)

        def directory(path):
            os.unlink(path)
            os.mkdir(path)

        damages = [
            (missing, "missing"), (named_pipe, "a named pipe"), (directory, "a directory"),
            (empty, "empty"), (truncated_at(0.05), "header only"),
            (truncated_at(0.5), "cut in half"), (truncated_at(0.9), "cut late"),
            (not_vtk, "not VTK"), (other_file, "the other file's data sets"),
            (edited(b"POINTS 256 double", b"POINTS 99999999999 double"), "huge point count"),
            (edited(b"CELLS 128 384", b"CELLS 99999999999 384"), "huge cell count"),
            (edited(b"CELLS 128 384", b"CELLS 128 99999999999"), "huge cell list size"),
            (edited(b"POINT_DATA 256", b"POINT_DATA 99999999999"), "huge data count"),
            (edited(b"POINTS 256 double", b"POINTS 255 double"), "one point fewer"),
            (edited(b"POINT_DATA 256", b"POINT_DATA 255"), "one value fewer"),
            (edited(b"CELL_TYPES 128", b"CELL_DATA 128"), "another keyword"),
            (edited(b"\n0.09375 0 0\n", b"\n0.1 0 0\n"), "a point off the mesh"),
            # 4e-5 from x = 6: more than the 3e-5 its 6 printed digits allow.
            (point_moved(b"6", b"6.00004"), "a point a little off the mesh"),
            (edited(b"POINTS 256 double", b"POINTS " + b"0" * 4397 + b"256 double"),
             "a count of 4 400 digits"),
            (edited(b"\n2\t254\t255\n", b"\n2\t254\t256\n"), "a cell beyond the points"),
            (first_value_of(b"x_coordinate", b"0.001"), "x_coordinate not the points' x"),
            (without_x_coordinate, "x_coordinate missing"),
            (edited(b"SCALARS x_coordinate", b"SCALARS y_coordinate"), "a data set renamed"),
            (an_extra_data_set, "a data set the program does not write"),
        ]
        for name, data_sets, data_set in (("density.vtk", fields.DENSITY, b"density"),
                                          ("electric_field.vtk", fields.ELECTRIC_FIELD,
                                           b"potential")):
            for damage, how in damages + [
                    (first_value_of(data_set, b"nan"), "nan"),
                    (first_value_of(data_set, b"-inf"), "-inf"),
                    (first_value_of(data_set, b"1e999"), "overflowing value")] + {
                    b"density": [
                        # rho(0) is -0.00999992: the printed digits allow 5e-8.
                        (first_value_of(b"density", b"-0.0100001"), "a density 2e-7 off"),
                        (first_value_of(b"density", b"1e300"), "a density far off")],
                    b"potential": [
                        (edited(b"\n-0.00558919 0 0\n", b"\n-0.00558919 0 1e-9\n"),
                         "a field with a third component")]}[data_set]:
                with self.subTest(file=name, damage=how):
                    d = self.copy_of_run()
                    path = os.path.join(d, name)
                    damage(path)
                    descriptors = os.listdir("/proc/self/fd")
                    with self.assertRaises(fields.ReadError) as refusal:
                        fields.read(path, data_sets, SPECIFIED)
                    message = str(refusal.exception)
                    self.assertTrue(message.startswith(path + ": "), message)
                    self.assertNotIn("\n", message)
                    # A refusal leaves no file open.
                    self.assertEqual(os.listdir("/proc/self/fd"), descriptors)

    def test_reading_leaves_vtks_global_state_as_it_found_it(self):
        # A caller's own output window and logger verbosity, through a file
        # read and one that VTK itself refuses.
        vtk = fields.vtk
        window = vtk.vtkStringOutputWindow()
        self.addCleanup(vtk.vtkOutputWindow.SetInstance, vtk.vtkOutputWindow.GetInstance())
        self.addCleanup(vtk.vtkLogger.SetStderrVerbosity,
                        vtk.vtkLogger.GetCurrentVerbosityCutoff())
        vtk.vtkOutputWindow.SetInstance(window)
        vtk.vtkLogger.SetStderrVerbosity(vtk.vtkLogger.VERBOSITY_WARNING)
        d = self.copy_of_run()
        edited(b"POINT_DATA 256", b"POINT_DATA 255")(os.path.join(d, "density.vtk"))
        for name, data_sets in (("electric_field.vtk", fields.ELECTRIC_FIELD),
                                ("density.vtk", fields.DENSITY)):
            with self.subTest(name):
                try:
                    fields.read(os.path.join(d, name), data_sets, SPECIFIED)
                except fields.ReadError:
                    self.assertEqual(name, "density.vtk")
                self.assertEqual(vtk.vtkOutputWindow.GetInstance().GetAddressAsString("vtkObject"),
                                 window.GetAddressAsString("vtkObject"))
                self.assertEqual(vtk.vtkLogger.GetCurrentVerbosityCutoff(),
                                 vtk.vtkLogger.VERBOSITY_WARNING)
                self.assertEqual(window.GetOutput(), "")

    def test_every_cut_of_a_file_is_refused(self):
        # Every length short of the whole file, through the reader itself
        # (all 22 000 of them take a few seconds).
        with tempfile.TemporaryDirectory() as d:
            cut = os.path.join(d, "cut.vtk")
            for name, data_sets in (("density.vtk", fields.DENSITY),
                                    ("electric_field.vtk", fields.ELECTRIC_FIELD)):
                with open(self.run_file(name), "rb") as f:
                    content = f.read()
                fields.read(self.run_file(name), data_sets, SPECIFIED)
                accepted = []
                for length in range(len(content)):
                    with open(cut, "wb") as f:
                        f.write(content[:length])
                    try:
                        fields.read(cut, data_sets, SPECIFIED)
                        accepted.append(length)
                    except fields.ReadError:
                        pass
                self.assertEqual(accepted, [], name)


class Refusals(_RunFiles):
    """Damaged files through the command, for what only a process shows: the
    status, the one line, the older picture and no temporary file."""

    def test_the_command_refuses_in_one_line_and_leaves_the_older_picture(self):
        # A refusal of each file: one before VTK reads, one by VTK itself, and
        # a named pipe, which must not keep the command waiting.
        for name, damage, how in (
                ("density.vtk", missing, "missing"),
                ("density.vtk", named_pipe, "a named pipe"),
                ("electric_field.vtk", edited(b"POINT_DATA 256", b"POINT_DATA 255"),
                 "one value fewer")):
            with self.subTest(file=name, damage=how):
                d = self.copy_of_run()
                damage(os.path.join(d, name))
                self.assert_refused(plot(d), os.path.join(d, name), d)

    def test_an_option_or_a_second_argument_gets_the_usage_line(self):
        d = self.copy_of_run()
        for arguments in (("-h",), ("--", d), (d, d)):
            with self.subTest(arguments=arguments):
                result = plot(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, b"", b"usage: plot_fields.py [DIRECTORY]\n"))
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)


class FileModes(_RunFiles):
    def test_the_picture_gets_the_mode_of_any_new_file_and_a_replaced_one_keeps_its_own(self):
        d = self.copy_of_run(older_picture=False)
        png = os.path.join(d, "fields.png")
        for umask, existing_mode, expected in ((0o077, None, 0o600), (0o022, None, 0o644),
                                               (0o022, 0o640, 0o640),
                                               # A PNG is never setuid, setgid or sticky.
                                               (0o022, 0o7755, 0o755)):
            with self.subTest(umask=oct(umask), existing=existing_mode and oct(existing_mode)):
                if existing_mode is None:
                    if os.path.exists(png):
                        os.unlink(png)
                else:
                    os.chmod(png, existing_mode)
                result = plot(d, preexec_fn=lambda: os.umask(umask))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.stat(png).st_mode & 0o7777, expected)

    def test_a_symbolic_link_in_its_place_is_replaced_by_a_new_file(self):
        # Whatever the link points to keeps its mode and its content.
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        setuid_file = os.path.join(elsewhere, "program")
        with open(setuid_file, "wb") as f:
            f.write(OLDER_PICTURE)
        os.chmod(setuid_file, 0o4755)
        sticky_directory = os.path.join(elsewhere, "shared")
        os.mkdir(sticky_directory)
        os.chmod(sticky_directory, 0o1777)
        for target in (setuid_file, sticky_directory, "/dev/null"):
            with self.subTest(target=target):
                d = self.copy_of_run(older_picture=False)
                png = os.path.join(d, "fields.png")
                os.symlink(target, png)
                target_mode = os.stat(target).st_mode
                result = plot(d, preexec_fn=lambda: os.umask(0o022))
                self.assertEqual(result.returncode, 0, result.stderr)
                status = os.lstat(png)
                self.assertTrue(stat.S_ISREG(status.st_mode))
                self.assertEqual(status.st_mode & 0o7777, 0o644)
                self.assertEqual(os.stat(target).st_mode, target_mode)
        with open(setuid_file, "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)


class Paths(_RunFiles):
    """Where the picture can and cannot be written."""

    def test_a_directory_name_that_is_not_utf8(self):
        d = os.path.join(os.fsencode(self.copy_of_run()), b"run \xff\xfe")
        os.mkdir(d)
        for name in (b"density.vtk", b"electric_field.vtk", b"fields.png"):
            os.rename(os.path.join(os.path.dirname(d), name), os.path.join(d, name))
        result = plot(d)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertGreater(os.path.getsize(os.path.join(d, b"fields.png")), 10000)

        with open(os.path.join(d, b"fields.png"), "wb") as f:
            f.write(OLDER_PICTURE)
        os.unlink(os.path.join(d, b"density.vtk"))
        self.assert_refused(plot(d), os.path.join(d, b"density.vtk"), d)

    def test_a_picture_that_cannot_be_written(self):
        # The file system stops the PNG part-way: Python ignores SIGXFSZ, so
        # the write fails with EFBIG.
        d = self.copy_of_run()
        limit = (20000, 20000)
        result = plot(d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, limit))
        self.assert_refused(result, os.path.join(d, "fields.png"), d)
        self.assertIn(b"cannot write", result.stderr)

        # A directory the user may not write to. root writes anywhere by its
        # capabilities: run it without any. It stays the owner of the clone,
        # wherever that lies.
        d = self.copy_of_run()
        os.chmod(d, 0o555)
        self.addCleanup(os.chmod, d, 0o755)
        command = ()
        if os.geteuid() == 0:
            command = ("setpriv", "--inh-caps=-all", "--bounding-set=-all")
        result = plot(d, command=command)
        self.assert_refused(result, os.path.join(d, "fields.png"), d)
        self.assertIn(b"cannot write", result.stderr)


class StopSignals(_RunFiles):
    def test_a_stop_signal_while_drawing_leaves_the_older_picture(self):
        # A closed terminal's SIGHUP and SIGQUIT among them; no core file
        # from SIGQUIT's default, wherever the machine would put it.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT,
                       signal.SIGUSR1):
            with self.subTest(signal=signum.name):
                d = self.copy_of_run()
                process = subprocess.Popen(
                    [*python_for(PLOT), d], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=d,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                deadline = time.monotonic() + 120
                while not temporary_files(d) and process.poll() is None:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.001)
                self.assertIsNone(process.poll(), "drawing ended before the signal")
                process.send_signal(signum)
                _, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, -signum, stderr)
                self.assertNotIn(b"Traceback", stderr)
                with open(os.path.join(d, "fields.png"), "rb") as f:
                    self.assertEqual(f.read(), OLDER_PICTURE)
                self.assertEqual(temporary_files(d), [])


class Figure(_RunFiles):
    """What each panel draws: the exact solution and the file's data."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.density = fields.read(os.path.join(cls.run_directory.name, "density.vtk"),
                                  fields.DENSITY, SPECIFIED)
        cls.field = fields.read(os.path.join(cls.run_directory.name, "electric_field.vtk"),
                                fields.ELECTRIC_FIELD, SPECIFIED)
        cls.figure = plot_fields.figure(cls.density, cls.field, SPECIFIED)

    @classmethod
    def tearDownClass(cls):
        plot_fields.plt.close(cls.figure)
        super().tearDownClass()

    def test_each_panel_draws_the_files_data_and_the_exact_solution(self):
        exact = fields.ExactSolution(SPECIFIED)
        rho_axes, phi_axes, E_axes, error_axes = self.figure.axes
        x = self.field.x
        np.testing.assert_array_equal(x, np.repeat(SPECIFIED.vertices(), 2)[1:-1])

        (rho_line,) = rho_axes.lines
        np.testing.assert_array_equal(rho_line.get_xdata(), x)
        np.testing.assert_array_equal(rho_line.get_ydata(), self.density.data["density"])

        for ax, name, exact_function in ((phi_axes, "potential", exact.potential),
                                         (E_axes, "electric_field", exact.electric_field)):
            with self.subTest(name):
                exact_line, computed_line = ax.lines
                np.testing.assert_allclose(exact_line.get_ydata(),
                                           exact_function(exact_line.get_xdata()), rtol=1e-14)
                self.assertEqual(exact_line.get_xdata()[[0, -1]].tolist(), [0.0, 12.0])
                np.testing.assert_array_equal(computed_line.get_xdata(), x)
                np.testing.assert_array_equal(computed_line.get_ydata(), self.field.data[name])
                # Computed and exact agree to within what the files print.
                np.testing.assert_allclose(
                    computed_line.get_ydata(),
                    np.interp(x, exact_line.get_xdata(), exact_line.get_ydata()),
                    atol=2e-5)

        phi_error, phi_digits, E_error, E_digits = error_axes.lines
        for error, digits, name, exact_function in (
                (phi_error, phi_digits, "potential", exact.potential),
                (E_error, E_digits, "electric_field", exact.electric_field)):
            with self.subTest(name + " error"):
                error_all = np.abs(self.field.data[name] - exact_function(x))
                np.testing.assert_array_equal(error.get_xdata(), x[error_all > 0])
                np.testing.assert_array_equal(error.get_ydata(), error_all[error_all > 0])
                np.testing.assert_allclose(digits.get_ydata(),
                                           fields.DIGITS * np.abs(exact_function(x)))
        self.assertEqual(error_axes.get_yscale(), "log")
        # The constants of the run, under the title.
        self.assertEqual(self.figure._suptitle.get_text().splitlines()[1],
                         "x in [0.0, 12.0], 128 cells;  ε = 0.01, k = 0.5;  "
                         "v in [-6.0, 6.0], 1000 cells")

    def test_the_error_panel_shows_the_programs_error_within_what_the_files_allow(self):
        # The exact solution taken at the mesh's vertices, not at the printed
        # x (10.03125 printed 10.0312), whose printing error would show
        # instead: |E - E exact| up to 4.9e-7, and 14 points of phi above the
        # line of its 6 printed digits. That line stands at 5e-6 of the exact
        # value, half a unit in the 6th digit.
        exact = fields.ExactSolution(SPECIFIED)
        x = np.repeat(SPECIFIED.vertices(), 2)[1:-1]
        phi_error, phi_digits, E_error, E_digits = self.figure.axes[3].lines
        for digits, exact_function in ((phi_digits, exact.potential),
                                       (E_digits, exact.electric_field)):
            np.testing.assert_array_equal(digits.get_xdata(), x)
            np.testing.assert_allclose(digits.get_ydata(), 5e-6 * np.abs(exact_function(x)),
                                       rtol=1e-12)
        phi_line = dict(zip(phi_digits.get_xdata(), phi_digits.get_ydata()))
        self.assertTrue(all(error < phi_line[at] for at, error in
                            zip(phi_error.get_xdata(), phi_error.get_ydata())))
        # At the vertices the cubic elements give E to about 1e-8; the
        # printed digits add up to 5e-8.
        self.assertLessEqual(max(E_error.get_ydata()), 6e-8)

    def test_limits_stay_finite_for_extreme_values(self):
        largest = np.finfo(float).max
        for values in ((1e300,), (largest,), (-largest,), (largest, -largest)):
            with self.subTest(values=values):
                field = fields.Fields(self.field.points, self.field.cells,
                                      dict(self.field.data), self.field.x)
                field.data["potential"] = field.data["potential"].copy()
                field.data["potential"][1:1 + len(values)] = values
                fig = plot_fields.figure(self.density, field, SPECIFIED)
                fig.canvas.draw()
                for ax in fig.axes:
                    self.assertTrue(np.all(np.isfinite(ax.get_ylim())), ax.get_ylabel())
                low, high = fig.axes[1].get_ylim()
                self.assertLess(low, 0.0)
                self.assertGreater(high, 0.1)
                plot_fields.plt.close(fig)


# The variants the build makes of the program (tests/CMakeLists.txt) and their
# constants; TARVEX_POISSON_<NAME> and TARVEX_POISSON_<NAME>_SOURCE name each
# one's program and source.
VARIANTS = {
    "VARIANT": fields.Configuration(x_left=1.0, x_right=16.0, refinement=6, v_left=-5.0,
                                    v_right=5.0, Nv=400, eps=0.05, k=0.25),
    # Where 6 printed digits of x no longer tell the vertices apart.
    "VARIANT_FAR": dataclasses.replace(SPECIFIED, x_left=1e4, x_right=10012.0),
    "VARIANT_FARTHER": dataclasses.replace(SPECIFIED, x_left=1e6, x_right=1000012.0),
    "VARIANT_LONG_WAVE": dataclasses.replace(SPECIFIED, k=1e-9),
}


def run_of(test, variant):
    """A directory with the files of a run of the variant's program."""
    d = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, d)
    subprocess.run([os.environ["TARVEX_POISSON_" + variant]], cwd=d, check=True)
    return d


def source_text(variant=None):
    path = os.environ[f"TARVEX_POISSON_{variant}_SOURCE"] if variant else plot_fields.SOURCE
    with open(path) as f:
        return f.read()


def clone_with(test, text):
    """A clone of the tools beside a program source of the given text."""
    clone = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, clone)
    os.mkdir(os.path.join(clone, "tools"))
    for name in ("fields.py", "plot_fields.py"):
        shutil.copy(os.path.join(TOOLS, name), os.path.join(clone, "tools", name))
    os.mkdir(os.path.join(clone, "1x1v"))
    source = os.path.join(clone, "1x1v", "tarvex_poisson.cc")
    if text is not None:
        with open(source, "w") as f:
            f.write(text)
    return clone, source


class ExactSolutions(unittest.TestCase):
    def test_each_solves_its_problem(self):
        # -phi'' = rho, E = -phi', phi(L) = 0 and E(R) = 0, by central
        # differences, for the specified constants, another domain and
        # velocity grid, k = 0, where rho is constant, and a wave so long
        # that 1/k^2 terms would cancel.
        for configuration in (SPECIFIED, VARIANTS["VARIANT"],
                              dataclasses.replace(VARIANTS["VARIANT"], k=0.0),
                              VARIANTS["VARIANT_LONG_WAVE"]):
            with self.subTest(configuration=configuration):
                exact = fields.ExactSolution(configuration)
                L, R = configuration.x_left, configuration.x_right
                x = np.linspace(L, R, 97)[1:-1]
                d = 1e-3
                self.assertEqual(exact.potential(np.array([L]))[0], 0.0)
                self.assertLess(abs(exact.electric_field(np.array([R]))[0]), 1e-15)
                np.testing.assert_allclose(
                    -(exact.potential(x + d) - 2 * exact.potential(x) + exact.potential(x - d))
                    / d ** 2, exact.density(x), rtol=0, atol=1e-6)
                np.testing.assert_allclose(
                    -(exact.potential(x + d) - exact.potential(x - d)) / (2 * d),
                    exact.electric_field(x), rtol=0, atol=1e-8)

    def test_small_and_large_k_stay_finite_and_what_cannot_be_drawn_is_refused(self):
        # As k -> 0 the solution is that of k = 0 to double precision: with
        # 1/k^2 written out, k = 1e-9 gave noise of 2 and 1e-160 infinity.
        x = SPECIFIED.vertices()
        _, phi_0, E_0 = fields.exact_values(dataclasses.replace(SPECIFIED, k=0.0), x)
        for k in (1e-9, 1e-160, 1e-200):
            with self.subTest(k=k):
                _, phi, E = fields.exact_values(dataclasses.replace(SPECIFIED, k=k), x)
                np.testing.assert_allclose(phi, phi_0, rtol=1e-12, atol=1e-15)
                np.testing.assert_allclose(E, E_0, rtol=1e-12, atol=1e-15)
        _, phi, E = fields.exact_values(dataclasses.replace(SPECIFIED, k=1e300), x)
        self.assertTrue(np.all(np.isfinite(phi)) and np.all(np.isfinite(E)))

        for case, configuration, refusal in (
                ("a domain whose phi overflows",
                 dataclasses.replace(SPECIFIED, x_left=-1e200, x_right=1e200), "phi"),
                ("a velocity interval whose rho is not a number",
                 dataclasses.replace(SPECIFIED, v_left=-1e300, v_right=1e300), "rho")):
            with self.subTest(case):
                with self.assertRaises(fields.ReadError) as raised:
                    fields.exact_values(configuration, configuration.vertices())
                message = str(raised.exception)
                self.assertTrue(message.startswith(
                    f"the exact {refusal} of the constants given is not a finite number at x = "),
                    message)
                self.assertTrue(message.endswith(": this tool cannot draw it"), message)


class OtherConstants(_RunFiles):
    """The plot takes the mesh and the exact solution from the constants of
    the program source beside it: 1x1v/tarvex_poisson.cc of the clone."""

    def test_the_source_holds_the_specified_constants(self):
        self.assertEqual(fields.program_configuration(plot_fields.SOURCE), SPECIFIED)

    def test_constants_that_cannot_be_read_or_drawn_are_refused_in_one_line(self):
        text = source_text()
        definition = "const unsigned int NV                = 1000;"
        self.assertIn(definition, text)

        def constant(old, new):
            self.assertEqual(text.count(old), 1, old)
            return text.replace(old, new)

        cases = {
            "no source": None,
            "NV missing": text.replace(definition, ""),
            "NV twice": text.replace(definition, definition + "\n" + definition),
            "NV an expression": text.replace(definition, "const unsigned int NV = 10 * 100;"),
            "a velocity interval the wrong way round": constant(
                "V_DOMAIN_LEFT     = -6.0", "V_DOMAIN_LEFT     = 7.0"),
            "a refinement beyond the tool's 16": constant(
                "GLOBAL_REFINEMENT = 7;", "GLOBAL_REFINEMENT = 17;"),
            "an eps that is not finite": constant("EPS               = 0.01", "EPS = 1e999"),
            "a domain too wide for a double": constant(
                "X_DOMAIN_LEFT     = 0.0", "X_DOMAIN_LEFT = -1e308").replace(
                "X_DOMAIN_RIGHT    = 12.0", "X_DOMAIN_RIGHT = 1e308"),
            "vertices that are not distinct in double precision": constant(
                "X_DOMAIN_LEFT     = 0.0", "X_DOMAIN_LEFT = 1e17").replace(
                "X_DOMAIN_RIGHT    = 12.0", "X_DOMAIN_RIGHT = 100000000000000012.0"),
        }
        for case, case_text in cases.items():
            with self.subTest(case):
                clone, source = clone_with(self, case_text)
                # Refused before any arithmetic would warn (an infinite h
                # times 0), since a warning is a second line.
                with self.assertRaises(fields.ReadError) as refusal, warnings.catch_warnings():
                    warnings.simplefilter("error")
                    fields.program_configuration(source)
                message = str(refusal.exception)
                self.assertTrue(message.startswith(source + ": "), message)
                self.assertNotIn("\n", message)

        # Through the command: one line, and the older picture left alone.
        clone, source = clone_with(self, cases["NV an expression"])
        d = self.copy_of_run()
        result = plot(d, tool=os.path.join(clone, "tools", "plot_fields.py"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [os.fsencode(
            f"plot_fields: {source}: NV is '10 * 100', not a number this tool can read")])
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)


class RebuiltRuns(unittest.TestCase):
    def test_each_run_is_drawn_against_the_constants_it_was_built_with(self):
        for variant, expected in VARIANTS.items():
            with self.subTest(variant):
                clone, source = clone_with(self, source_text(variant))
                configuration = fields.program_configuration(source)
                self.assertEqual(configuration, expected)
                d = run_of(self, variant)
                tool = os.path.join(clone, "tools", "plot_fields.py")
                if variant == "VARIANT":
                    # Through a symbolic link elsewhere: the tool still finds
                    # its own clone's constants.
                    link = os.path.join(d, "plot_fields.py")
                    os.symlink(tool, link)
                    tool = link
                result = plot(d, tool=tool)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""))

                # Each point at the vertex of its cell, however the files
                # print x; the errors at the level of the printed digits.
                density = fields.read(os.path.join(d, "density.vtk"), fields.DENSITY,
                                      configuration)
                field = fields.read(os.path.join(d, "electric_field.vtk"),
                                    fields.ELECTRIC_FIELD, configuration)
                vertices = np.repeat(configuration.vertices(), 2)[1:-1]
                np.testing.assert_array_equal(density.x, vertices)
                np.testing.assert_array_equal(field.x, vertices)
                figure = plot_fields.figure(density, field, configuration)
                self.addCleanup(plot_fields.plt.close, figure)
                self.assertEqual(figure.axes[0].get_xlim(),
                                 (configuration.x_left, configuration.x_right))
                phi_error, phi_digits, E_error, E_digits = figure.axes[3].lines
                self.assertLess(max(phi_error.get_ydata()), max(phi_digits.get_ydata()))
                self.assertLess(max(E_error.get_ydata()), max(E_digits.get_ydata()) + 6e-8)


class StaleFiles(_RunFiles):
    """Files drawn against constants they do not belong to: a source edited
    and the program not rebuilt, or another build's files."""

    def test_files_of_other_constants_are_refused_with_what_to_do(self):
        text = source_text()
        density_off = "{}: not the density of the constants in {}: " + fields.REBUILD
        mesh_off = "{}: the points are not on the mesh of the constants in {}: " + fields.REBUILD
        cases = [
            # (case, the files' run, the source's edit, the refusal)
            ("EPS edited", None, ("EPS               = 0.01", "EPS = 0.02"), density_off),
            ("WAVE_NR edited", None, ("WAVE_NR           = 0.5", "WAVE_NR = 0.25"), density_off),
            ("NV edited", None, ("NV                = 1000", "NV = 10"), density_off),
            ("the velocity interval edited", None,
             ("V_DOMAIN_RIGHT    = 6.0", "V_DOMAIN_RIGHT = 5.0"), density_off),
            ("the domain edited", None, ("X_DOMAIN_RIGHT    = 12.0", "X_DOMAIN_RIGHT = 13.0"),
             mesh_off),
            ("the refinement edited", None, ("GLOBAL_REFINEMENT = 7", "GLOBAL_REFINEMENT = 6"),
             "{}: 128 cells, not the 64 cells of the constants in {}: " + fields.REBUILD),
            ("another build's mesh", "VARIANT", None,
             "{}: 64 cells, not the 128 cells of the constants in {}: " + fields.REBUILD),
            ("another build's domain", "VARIANT_FAR", None, mesh_off),
            ("another build's wave number", "VARIANT_LONG_WAVE", None, density_off),
        ]
        for case, variant, edit, refusal in cases:
            with self.subTest(case):
                d = run_of(self, variant) if variant else self.copy_of_run()
                self.assertEqual(text.count(edit[0]) if edit else 1, 1)
                clone, source = clone_with(self, text.replace(*edit) if edit else text)
                configuration = fields.program_configuration(source)
                density = os.path.join(d, "density.vtk")
                with self.assertRaises(fields.ReadError) as raised:
                    fields.read(density, fields.DENSITY, configuration)
                    fields.read(os.path.join(d, "electric_field.vtk"), fields.ELECTRIC_FIELD,
                                configuration)
                self.assertEqual(str(raised.exception), refusal.format(density, source))

        # Through the command, in one line, the older picture left alone.
        clone, source = clone_with(self, text.replace(*cases[0][2]))
        d = self.copy_of_run()
        result = plot(d, tool=os.path.join(clone, "tools", "plot_fields.py"))
        self.assert_refused(result, os.path.join(d, "density.vtk"), d)
        self.assertEqual(result.stderr.decode(), "plot_fields: " + density_off.format(
            os.path.join(d, "density.vtk"), source) + "\n")


# The constants as the program defines them, one line each.
PLAIN_DEFINITIONS = {
    "X_DOMAIN_LEFT": "const double X_DOMAIN_LEFT = 0.0;",
    "X_DOMAIN_RIGHT": "const double X_DOMAIN_RIGHT = 12.0;",
    "V_DOMAIN_LEFT": "const double V_DOMAIN_LEFT = -6.0;",
    "V_DOMAIN_RIGHT": "const double V_DOMAIN_RIGHT = 6.0;",
    "NV": "const unsigned int NV = 1000;",
    "GLOBAL_REFINEMENT": "const unsigned int GLOBAL_REFINEMENT = 7;",
    "EPS": "const double EPS = 0.01;",
    "WAVE_NR": "const double WAVE_NR = 0.5;",
}
# A program that prints them as C++ reads them, in the Configuration's order.
PRINT_CONSTANTS = r"""
int main()
{
  std::printf("%a %a %u %a %a %u %a %a\n", X_DOMAIN_LEFT, X_DOMAIN_RIGHT,
              GLOBAL_REFINEMENT, V_DOMAIN_LEFT, V_DOMAIN_RIGHT, NV, EPS, WAVE_NR);
}
"""


class SourceForms(unittest.TestCase):
    """Sources in the forms a researcher may leave them in, compiled into a
    small program that prints the constants: the plot reads what C++ reads,
    or refuses."""

    def test_the_plot_agrees_with_cplusplus_or_refuses(self):
        cases = [
            # (case, what replaces a definition, read or refused)
            ("the program's own form", {}, "read"),
            ("an exponent", {"EPS": "const double EPS = 1e-2;"}, "read"),
            ("an old definition in a comment",
             {"EPS": "/* const double EPS = 0.02; */\nconst double EPS = 0.03; // was 0.01"},
             "read"),
            ("a // comment continued over an old definition",
             {"EPS": "// the old value: \\\nconst double EPS = 0.02;\nconst double EPS = 0.03;"},
             "read"),
            ("an old definition in strings",
             {"EPS": 'const char *a = "const double EPS = 0.02;";\n'
                     'const char *b = R"x(\nconst double EPS = 0.02;\n)x";\n'
                     "const double EPS = 0.03;"}, "read"),
            ("under #if 0, a constexpr one live",
             {"EPS": "#if 0\nconst double EPS = 0.02;\n#endif\nconstexpr double EPS = 0.03;"},
             "refused"),
            ("in a comment, a braced one live",
             {"EPS": "/* const double EPS = 0.02; */\nconst double EPS{0.03};"}, "refused"),
            ("a // comment continued over the plain one, a constexpr one live",
             {"EPS": "// \\\nconst double EPS = 0.02;\nconstexpr double EPS = 0.03;"},
             "refused"),
            ("under #if 0, the live one through a macro",
             {"EPS": "#define DEFINE(name, value) const double name = value;\n"
                     "#if 0\nconst double EPS = 0.02;\n#endif\nDEFINE(EPS, 0.03)"}, "refused"),
            ("#if 1 ... #else", {"EPS": "#if 1\nconst double EPS = 0.03;\n#else\n"
                                        "const double EPS = 0.02;\n#endif"}, "refused"),
            ("a macro after the definition", {"WAVE_NR": PLAIN_DEFINITIONS["WAVE_NR"]
                                              + "\n#define WAVE_NR 0.25"}, "refused"),
            ("another in a namespace", {"EPS": "namespace old { const double EPS = 0.02; }\n"
                                               "const double EPS = 0.03;"}, "refused"),
            ("over two lines", {"EPS": "const double EPS =\n  0.03;"}, "refused"),
            ("an octal wave number", {"WAVE_NR": "const double WAVE_NR = 010;"}, "refused"),
            ("an octal refinement",
             {"GLOBAL_REFINEMENT": "const unsigned int GLOBAL_REFINEMENT = 010;"}, "refused"),
            ("a count beyond unsigned int", {"NV": "const unsigned int NV = 4294967296;"},
             "refused"),
            ("a digit separator", {"NV": "const unsigned int NV = 1'000;"}, "refused"),
            ("a float literal", {"EPS": "const double EPS = 0.01f;"}, "refused"),
        ]
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        compilations = []
        for number, (case, replaced, _) in enumerate(cases):
            text = "\n".join(replaced.get(name, plain)
                             for name, plain in PLAIN_DEFINITIONS.items()) + "\n"
            source = os.path.join(directory, f"{number}.cc")
            with open(source, "w") as f:
                f.write(text)
            program = os.path.join(directory, str(number))
            compilations.append(subprocess.Popen(
                [os.environ["CXX"], "-std=c++17", "-w", "-include", "cstdio", "-x", "c++", "-",
                 "-o", program], stdin=subprocess.PIPE, stderr=subprocess.PIPE))
            compilations[-1].stdin.write((text + PRINT_CONSTANTS).encode())
            compilations[-1].stdin.close()
        for number, ((case, _, expected), compilation) in enumerate(zip(cases, compilations)):
            with self.subTest(case):
                self.assertEqual(compilation.wait(timeout=300), 0, compilation.stderr.read())
                compilation.stderr.close()
                printed = subprocess.run([os.path.join(directory, str(number))],
                                         capture_output=True, text=True, check=True).stdout
                cplusplus = [float.fromhex(word) if "p" in word else int(word)
                             for word in printed.split()]
                source = os.path.join(directory, f"{number}.cc")
                try:
                    configuration = fields.program_configuration(source)
                except fields.ReadError as e:
                    self.assertEqual(expected, "refused", e)
                    self.assertTrue(str(e).startswith(source + ": "), e)
                    self.assertNotIn("\n", str(e))
                    continue
                self.assertEqual(expected, "read")
                self.assertEqual(list(dataclasses.astuple(configuration))[:8], cplusplus)


# Reads a source's constants under a limit of CPU time and of address space.
LIMITED_READ = """
import dataclasses, resource, sys
sys.path.insert(0, sys.argv[1])
import fields
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
resource.setrlimit(resource.RLIMIT_CPU, (20, 20))
try:
    print("read", *dataclasses.astuple(fields.program_configuration(sys.argv[2]))[:8])
except fields.ReadError as e:
    print("refused", e)
"""


class HostileSources(unittest.TestCase):
    """A source that would keep the tool waiting, exhaust its memory or take
    time beyond its size is refused at once or read in time linear in its
    size, under 20 s of CPU and 256 MiB more address space."""

    def test_every_source_is_refused_or_read_within_limits(self):
        text = source_text()
        first = text.index("const double       X_DOMAIN_LEFT")
        specified = "read " + " ".join(map(str, dataclasses.astuple(SPECIFIED)[:8]))

        def written(content):
            def write(path):
                with open(path, "w") as f:
                    f.write(content)
            return write

        def nv(value):
            return written(text.replace("NV                = 1000", "NV = " + value))

        cases = [
            ("a named pipe", os.mkfifo, "refused {}: not a regular file"),
            ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path),
             "refused {}: not a regular file"),
            ("100 000 blank lines", written(text[:first] + "\n" * 100000 + text[first:]),
             specified),
            ("100 000 lines of spaces", written(text[:first] + "  \n" * 100000 + text[first:]),
             specified),
            ("lines that open strings and comments",
             written(text + "'\"R\"(/*\n" * 50000), specified),
            ("a 5 000-digit NV", nv("1" * 5000),
             "refused {}: NV is " + "1" * 40 + ", beyond an unsigned int, which C++ wraps"),
            ("an NV of 2^32", nv("4294967296"),
             "refused {}: NV is 4294967296, beyond an unsigned int, which C++ wraps"),
            ("an NV of 2^32 - 1", nv("4294967295"), specified.replace(" 1000 ", " 4294967295 ")),
            ("over the size limit", written(text + " " * (1 << 20)),
             "refused {}: too large for a program source"),
        ]
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        for case, make, expected in cases:
            with self.subTest(case):
                source = os.path.join(directory, re.sub(r"\W", "_", case))
                make(source)
                result = subprocess.run([sys.executable, "-B", "-c", LIMITED_READ, TOOLS, source],
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, expected.format(source) + "\n")


if __name__ == "__main__":
    unittest.main()
