# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The picture command on the files of real runs, of the program and of
builds with other constants; what it refuses; and what the picture holds,
through the figure object."""

import contextlib
import dataclasses
import fractions
import io
import math
import os
import pathlib
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import unittest.mock

import elftools
import elftools.dwarf.dwarfinfo
from elftools.elf.elffile import ELFFile
import matplotlib.image
import matplotlib.ticker
import numpy as np
from vtkmodules.vtkCommonCore import vtkLogger

from specified import SPECIFIED

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
# The constants' names, kinds and forms, which the plot reads too.
CONSTANTS_LIST = os.path.join(TOOLS, "..", "scripts", "constants.txt")
sys.path.insert(0, TOOLS)
import picture  # noqa: E402
import plot_fields  # noqa: E402
import process  # noqa: E402
import program_constants  # noqa: E402
import reading  # noqa: E402
import result_files  # noqa: E402
import solutions  # noqa: E402

PROGRAM = os.environ["TARVEX_POISSON"]
PLOT = os.path.join(TOOLS, "plot_fields.py")
OLDER_PICTURE = b"an older picture"
NAMES = ("density.vtk", "electric_field.vtk")


# root writes anywhere by its capabilities: a command that must meet a
# directory the user may not write to runs without any.
WITHOUT_CAPABILITIES = (("setpriv", "--inh-caps=-all", "--bounding-set=-all")
                        if os.geteuid() == 0 else ())


def of_the_program(arguments):
    """The arguments, naming the program under test unless they name
    another or none."""
    return (arguments if {"--program", "--files-only"} & set(arguments)
            else ("--program", PROGRAM) + arguments)


def plot(*arguments, env=None, cwd=None, preexec_fn=None, command=()):
    """The tool with the tests' Python, on the files of the program under
    test unless the arguments name another."""
    return subprocess.run([*command, sys.executable, PLOT, *of_the_program(arguments)], env=env,
                          cwd=cwd, preexec_fn=preexec_fn, capture_output=True, timeout=300)


def stripped_program(directory):
    """A copy of the program under test in the directory, without its debug
    information."""
    stripped = os.path.join(directory, "stripped")
    subprocess.run(["objcopy", "--strip-debug", PROGRAM, stripped], check=True)
    return stripped


def plot_here(*arguments):
    """The tool's main in this process, where a process of its own would
    check nothing more, as plot() runs it: its status and what it printed,
    its libraries' C code too (VTK logs to the standard error itself)."""
    arguments = of_the_program(arguments)
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        sys.stdout.flush()
        sys.stderr.flush()
        kept = os.dup(1), os.dup(2)
        os.dup2(stdout.fileno(), 1)
        os.dup2(stderr.fileno(), 2)
        try:
            status = plot_fields.main(list(arguments))
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            for descriptor, original in enumerate(kept, start=1):
                os.dup2(original, descriptor)
                os.close(original)
            picture.plt.close("all")
        printed = []
        for f in stdout, stderr:
            f.seek(0)
            printed.append(f.read())
    return subprocess.CompletedProcess(arguments, status, *printed)


# The files of a run of each program, made by the build (tests/CMakeLists.txt).
RUNS = os.environ["TARVEX_POISSON_RUNS"]


def run_of(test, program):
    """A copy of the files of the program's run, and an older picture."""
    d = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, d)
    for name in NAMES:
        shutil.copy(os.path.join(run_directory(program), name), d)
    with open(os.path.join(d, "fields.png"), "wb") as f:
        f.write(OLDER_PICTURE)
    return d


def read_run(d, configuration):
    """Both files of the directory as the plot reads them."""
    density = result_files.read(os.path.join(d, "density.vtk"), result_files.DENSITY, configuration)
    field = result_files.read(os.path.join(d, "electric_field.vtk"), result_files.ELECTRIC_FIELD,
                        configuration)
    return density, field


TOOL_MODULES = ("drawing.py", "picture.py", "plot_fields.py", "process.py",
                "program_constants.py", "reading.py", "result_files.py", "solutions.py")


def clone_of_tools(test):
    """A clone with the plot's tools alone, and the list of the constants
    they read, not built."""
    clone = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, clone)
    os.mkdir(os.path.join(clone, "tools"))
    for name in TOOL_MODULES:
        shutil.copy(os.path.join(TOOLS, name), os.path.join(clone, "tools", name))
    os.mkdir(os.path.join(clone, "scripts"))
    shutil.copy(CONSTANTS_LIST, os.path.join(clone, "scripts"))
    return clone


def temporary_files(d):
    return sorted(n for n in os.listdir(d) if n.startswith("."))


# The variants the build makes of the program (tests/CMakeLists.txt), with
# the constants they are compiled with.
VARIANT = os.environ["TARVEX_POISSON_VARIANT"]
VARIANT_CONSTANTS = program_constants.Configuration(x_left=-5.4, x_right=4.2, refinement=4, degree=2,
                                         v_left=-5.0, v_right=5.0, Nv=400, eps=0.05, k=0.75)
VARIANT_FAR = os.environ["TARVEX_POISSON_VARIANT_FAR"]
VARIANT_UNPERTURBED = os.environ["TARVEX_POISSON_VARIANT_UNPERTURBED"]
VARIANT_COARSE = os.environ["TARVEX_POISSON_VARIANT_COARSE"]


def run_directory(program):
    """Where the build made the run of a program: by the name of its
    target, which a program that run.sh builds does not have."""
    names = {PROGRAM: "tarvex_poisson", VARIANT: "variant", VARIANT_FAR: "variant_far",
             VARIANT_UNPERTURBED: "variant_unperturbed", VARIANT_COARSE: "variant_coarse"}
    return os.path.join(RUNS, names[program])


class _Run(unittest.TestCase):
    """The program's run, its constants and its files. Not a test
    class of its own (the build makes a ctest test of every class whose
    name starts with a capital)."""

    run_directory = os.path.join(RUNS, "tarvex_poisson")

    @classmethod
    def setUpClass(cls):
        cls.configuration = program_constants.program_configuration(PROGRAM)

    def copy_of_run(self):
        return run_of(self, PROGRAM)

    def assert_picture(self, d):
        """A new picture, drawn, in place of the older one, and nothing else."""
        image = matplotlib.image.imread(os.path.join(d, "fields.png"))
        self.assertEqual(image.shape[:2], (1100, 800))
        ink = np.any(image[:, :, :3] < 0.9, axis=2)
        self.assertGreater(ink.mean(), 0.02)
        self.assertEqual(sorted(os.listdir(d)), sorted(NAMES + ("fields.png",)))

    def assert_refused(self, result, d, message):
        """Status 1, the one line given, the older picture left."""
        self.assertEqual((result.returncode, result.stdout, result.stderr.decode()),
                         (1, b"", f"plot_fields: {message}\n"))
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)
        self.assertEqual(temporary_files(d), [])


class Picture(_Run):
    def test_draws_a_real_run(self):
        # Naming the directory or from inside it; where matplotlib may not
        # write its configuration, as for another user; with a backend in
        # the environment that does not exist, and no commands on PATH
        # (pyelftools reads the program: binutils need not be there); with
        # a matplotlibrc that asks for LaTeX, thick lines and few dots, in
        # the user's configuration, in the working directory or named by
        # MATPLOTLIBRC: matplotlib reads it as it is imported, and the
        # picture is drawn with matplotlib's own defaults all the same.
        d = self.copy_of_run()
        rc = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, rc)
        with open(os.path.join(rc, "matplotlibrc"), "w") as f:
            f.write("text.usetex: True\nlines.linewidth: 9\nfigure.dpi: 30\n"
                    "savefig.dpi: 30\naxes.grid: False\n")
        nowhere = os.path.join(d, "density.vtk", "nowhere")
        pictures = []
        for case, cwd, arguments, env in (
                ("the directory named", None, (d,), None),
                ("the current directory", d, (), None),
                ("an unwritable configuration directory", None, (d,),
                 dict(os.environ, MPLCONFIGDIR=nowhere, HOME=nowhere)),
                ("a backend that does not exist, and no PATH", None, (d,),
                 dict(os.environ, MPLBACKEND="nonsense", PATH=nowhere)),
                ("a matplotlibrc of the user's", None, (d,), dict(os.environ, MPLCONFIGDIR=rc)),
                ("a matplotlibrc here", rc, (d,), None),
                ("a matplotlibrc that MATPLOTLIBRC names", None, (d,),
                 dict(os.environ, MATPLOTLIBRC=os.path.join(rc, "matplotlibrc")))):
            with self.subTest(case):
                result = plot(*arguments, env=env, cwd=cwd)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assert_picture(d)
                pictures.append(matplotlib.image.imread(os.path.join(d, "fields.png")))
        for drawn in pictures[1:]:
            np.testing.assert_array_equal(drawn, pictures[0])
        # One that matplotlib cannot decode stops its import, and the tool
        # with one line, the older picture left as it was.
        latin_1 = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, latin_1)
        with open(os.path.join(latin_1, "matplotlibrc"), "wb") as f:
            f.write("# réglages\nlines.linewidth: 9\n".encode("latin-1"))
        d = self.copy_of_run()
        result = plot(d, cwd=latin_1)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(), r"^plot_fields: matplotlib cannot read its "
                         r"configuration, a matplotlibrc that is not UTF-8 \('utf-8' codec "
                         r"can't decode [^\n]*\)\n$")
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)

    def test_a_new_picture_has_the_mode_the_umask_gives(self):
        # Not the older picture's.
        d = self.copy_of_run()
        png = os.path.join(d, "fields.png")
        os.chmod(png, 0o600)
        umask = os.umask(0o022)
        try:
            result = plot_here(d)
        finally:
            os.umask(umask)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stat.S_IMODE(os.stat(png).st_mode), 0o644)

    def test_x_coordinate_may_round_otherwise_than_the_points(self):
        # The writer keeps data values as floats and the points as doubles:
        # a run with X_DOMAIN_RIGHT = 12.0001 prints 3.00002 as a point and
        # 3.00003 as its x_coordinate. Here x = 10.03125, printed 10.0312.
        d = self.copy_of_run()
        path = os.path.join(d, "density.vtk")
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(scalar_value(b"x_coordinate", 214, lambda w: b"10.0313")(content))
        result = plot_here(d)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_the_program_named_beside_the_files_or_the_clones_own(self):
        # Without --program: the one beside the files (make run leaves both
        # in the build directory) before the clone's build/tarvex_poisson,
        # and that before a build in the clone itself (cmake . there, as
        # deal.II's examples are built).
        d = self.copy_of_run()
        clone = clone_of_tools(self)
        beside, in_build, in_source = (os.path.join(d, "tarvex_poisson"),
                                       os.path.join(clone, "build", "tarvex_poisson"),
                                       os.path.join(clone, "tarvex_poisson"))
        os.mkdir(os.path.join(clone, "build"))
        clone_programs = [in_build, in_source]
        with unittest.mock.patch.object(plot_fields, "CLONE_PROGRAMS", clone_programs):
            # A directory of the program's name beside the files is no
            # program.
            os.mkdir(beside)
            for present, chosen in (((), in_build), ((in_source,), in_source),
                                    ((in_source, in_build), in_build)):
                with self.subTest(present=present):
                    for program in present:
                        shutil.copy(PROGRAM, program)
                    self.assertEqual(plot_fields.default_program(d), chosen)
            os.rmdir(beside)
            shutil.copy(PROGRAM, beside)
            self.assertEqual(plot_fields.default_program(d), beside)

        # Through the command: the tool of that clone, run through a
        # symbolic link elsewhere, with no program beside the files, draws
        # with the clone's, found through the link; then with the program
        # beside the files, though the clone's is another (the variant,
        # whose constants the files refuse); --program names another still.
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        link = os.path.join(elsewhere, "plot_fields.py")
        os.symlink(os.path.join(clone, "tools", "plot_fields.py"), link)
        alone = self.copy_of_run()
        os.remove(in_source)
        result = subprocess.run([sys.executable, link, alone], capture_output=True, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        shutil.copy(VARIANT, in_build)
        result = subprocess.run([sys.executable, link, d], capture_output=True, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assert_picture_of(d, "fields.png", b"\x89PNG")
        result = subprocess.run([sys.executable, link, "--program", VARIANT, d],
                                capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 1)

    def test_the_picture_named_in_the_format_its_extension_names(self):
        # As matplotlib reads an extension: PNG, PDF and SVG, in any case,
        # and PNG without one; elsewhere than the files, fields.png left.
        # Through the command's main, in this process.
        d = self.copy_of_run()
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        for name, start in (("paper.pdf", b"%PDF-"), ("paper.SVG", b"<?xml"),
                            ("paper.png", b"\x89PNG"), ("paper", b"\x89PNG")):
            with self.subTest(name):
                self.assertEqual(plot_fields.main(["--program", PROGRAM, "--output",
                                                   os.path.join(elsewhere, name), d]), 0)
                self.assert_picture_of(elsewhere, name, start)
                picture.plt.close("all")
        self.assertEqual(temporary_files(elsewhere), [])
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)

    def assert_picture_of(self, d, name, start):
        with open(os.path.join(d, name), "rb") as f:
            self.assertTrue(f.read().startswith(start), name)


class Figure(_Run):
    """What each panel draws: the exact solution and the files' data."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.density, cls.field = read_run(cls.run_directory, cls.configuration)
        cls.figure = picture.figure(cls.density, cls.field, cls.configuration)

    @classmethod
    def tearDownClass(cls):
        picture.plt.close(cls.figure)
        super().tearDownClass()

    def test_each_panel_draws_the_files_data_and_the_exact_solution(self):
        exact = solutions.ExactSolution(SPECIFIED)
        rho_axes, phi_axes, E_axes, error_axes = self.figure.axes
        x = np.repeat(SPECIFIED.vertices(), 2)[1:-1]
        np.testing.assert_array_equal(self.field.x, x)

        for ax, values, exact_function in (
                (rho_axes, self.density.data["density"], exact.density),
                (phi_axes, self.field.data["potential"], exact.potential),
                (E_axes, self.field.data["electric_field"], exact.electric_field)):
            with self.subTest(ax.get_ylabel()):
                exact_line, computed_line = ax.lines
                np.testing.assert_allclose(exact_line.get_ydata(),
                                           exact_function(exact_line.get_xdata()), rtol=1e-14)
                self.assertEqual(exact_line.get_xdata()[[0, -1]].tolist(), [0.0, 12.0])
                np.testing.assert_array_equal(computed_line.get_xdata(), x)
                np.testing.assert_array_equal(computed_line.get_ydata(), values)
                # 128 cells resolve k = 0.5: the values joined by a line.
                self.assertEqual((computed_line.get_linestyle(), computed_line.get_marker()),
                                 ("-", "None"))
                # The end points inside the frame.
                left, right = ax.get_xlim()
                self.assertTrue(left < 0.0 and right > 12.0, (left, right))

        # The errors at the mesh's vertices, not at the printed x (10.03125
        # printed 10.0312), whose printing error would show instead; the
        # band at 5e-6 of the exact value, half a unit in the 6th digit.
        phi_error, phi_digits, E_error, E_digits = error_axes.lines
        for error, digits, name, exact_function in (
                (phi_error, phi_digits, "potential", exact.potential),
                (E_error, E_digits, "electric_field", exact.electric_field)):
            with self.subTest(name + " error"):
                error_all = np.abs(self.field.data[name] - exact_function(x))
                np.testing.assert_array_equal(error.get_xdata(), x[error_all > 0])
                np.testing.assert_array_equal(error.get_ydata(), error_all[error_all > 0])
                np.testing.assert_array_equal(digits.get_xdata(), x)
                np.testing.assert_allclose(digits.get_ydata(), 5e-6 * np.abs(exact_function(x)),
                                           rtol=1e-12)
        # The cubic elements give E to about 1e-8 at the vertices; the printed
        # digits add up to 5e-8. phi lies within its band.
        self.assertLessEqual(max(E_error.get_ydata()), 6e-8)
        phi_band = dict(zip(phi_digits.get_xdata(), phi_digits.get_ydata()))
        self.assertTrue(all(error < phi_band[at] for at, error in
                            zip(phi_error.get_xdata(), phi_error.get_ydata())))
        self.assertEqual(error_axes.get_yscale(), "log")
        # The constants of the run, under the title.
        self.assertEqual(self.figure._suptitle.get_text().splitlines()[1],
                         "x in [0.0, 12.0], 128 cells of degree 3;  ε = 0.01, k = 0.5;  "
                         "v in [-6.0, 6.0], 1000 cells")


def elements_run(configuration):
    """The data sets of a run's files as the program's elements give them,
    unprinted, for constants no build of the suite has."""
    exact = solutions.ExactSolution(configuration)
    x = np.repeat(configuration.vertices(), 2)[1:-1]
    phi, left, right = solutions.discrete_solution(configuration)
    E = np.empty(2 * configuration.n_cells)
    E[0::2], E[1::2] = left, right
    return (result_files.Fields("density.vtk", x, {"density": exact.density(x), "x_coordinate": x}),
            result_files.Fields("electric_field.vtk", x, {"potential": np.repeat(phi, 2)[1:-1],
                                                         "electric_field": E, "x_coordinate": x}))


class Drawing(unittest.TestCase):
    """How the exact curves and the labels are drawn, for any constants."""

    def test_the_exact_curves_as_lines_or_as_their_band(self):
        # Some 20 points a wave, at least 1201, up to 250 waves; past them
        # each curve is its band over 250 columns, said in its legend: in
        # bounded memory and time for any k and any domain.
        length = SPECIFIED.x_right - SPECIFIED.x_left
        at_most = 250 * 2 * math.pi / length
        for case, changed, points in (
                ("the specified run", {}, 1201),
                ("just within 250 waves", dict(k=at_most * (1 - 1e-9)), 4999),
                ("just past 250 waves", dict(k=at_most * (1 + 1e-9)), None),
                ("k = 1e6", dict(k=1e6), None),
                ("a domain to 1e9", dict(x_right=1e9), None)):
            configuration = dataclasses.replace(SPECIFIED, **changed)
            with self.subTest(case):
                self.assertEqual(picture.exact_points(configuration), points)
                figure = picture.figure(*elements_run(configuration), configuration)
                self.addCleanup(picture.plt.close, figure)
                for ax in figure.axes[:3]:
                    exact_lines = [line for line in ax.lines if line.get_label() == "exact"]
                    bands = list(ax.collections)
                    if points:
                        (line,) = exact_lines
                        self.assertEqual((len(line.get_xdata()), len(bands)), (points, 0))
                    else:
                        (band,) = bands
                        self.assertEqual((exact_lines, band.get_label()),
                                         ([], "exact: its band, faster than the pixels"))

    def test_lines_or_markers_and_the_cells_counted_in_the_title(self):
        # Lines from 32 cells on, where a wave spans 16 cells or more;
        # markers just short of either. The title counts the mesh's cells
        # and the velocity cells each by its own number.
        on_32 = dataclasses.replace(SPECIFIED, refinement=5)
        wave_16 = 2 * math.pi / 16 / on_32.h
        for case, configuration, joined in (
                ("32 cells, a wave of 16", dataclasses.replace(on_32, k=wave_16), True),
                ("16 cells", dataclasses.replace(on_32, refinement=4, k=0.0), False),
                ("32 cells, a wave just short of 16",
                 dataclasses.replace(on_32, k=wave_16 * (1 + 1e-9)), False)):
            with self.subTest(case):
                self.assertEqual(picture.joins_vertices(configuration), joined)
        for refinement, Nv, counted in ((0, 1, "1 cell of degree 3;  ε = 0.01, k = 0.5;  "
                                                "v in [-6.0, 6.0], 1 cell"),
                                        (0, 2, "1 cell of degree 3;  ε = 0.01, k = 0.5;  "
                                                "v in [-6.0, 6.0], 2 cells"),
                                        (1, 1, "2 cells of degree 3;  ε = 0.01, k = 0.5;  "
                                                "v in [-6.0, 6.0], 1 cell")):
            with self.subTest(refinement=refinement, Nv=Nv):
                self.assertTrue(dataclasses.replace(SPECIFIED, refinement=refinement, Nv=Nv)
                                .describe().endswith(counted))
        # A tolerance other than the program's, above or below it, named.
        for tolerance, named in ((1e-12, ""), (1e-10, ";  solver tolerance 1e-10"),
                                 (1e-13, ";  solver tolerance 1e-13")):
            with self.subTest(tolerance=tolerance):
                self.assertTrue(dataclasses.replace(SPECIFIED, tolerance=tolerance).describe()
                                .endswith("1000 cells" + named))

    def test_a_band_holds_the_curve_over_each_column(self):
        # Sampled densely over a few columns, each curve lies within its
        # band and reaches both its ends, to 1 % of the band.
        configuration = dataclasses.replace(SPECIFIED, k=1e6)
        exact = solutions.ExactSolution(configuration)
        edges = np.linspace(configuration.x_left, configuration.x_right, 251)
        bands = exact.bands(edges)
        for column in (0, 101, 249):
            x = np.linspace(edges[column], edges[column + 1], 200001)
            for name, (lower, upper) in bands.items():
                with self.subTest(name, column=column):
                    values = getattr(exact, name)(x)
                    width = upper[column] - lower[column]
                    self.assertGreaterEqual(values.min(), lower[column] - 1e-9 * width)
                    self.assertLessEqual(values.max(), upper[column] + 1e-9 * width)
                    self.assertLess(values.min() - lower[column], 0.01 * width)
                    self.assertLess(upper[column] - values.max(), 0.01 * width)

    def test_every_corner_legible(self):
        # The corners a user reaches, drawn from what the elements give,
        # printed to 6 digits as the files are: every label and offset
        # inside the picture and off the other panels, no legend over a
        # panel's data, a field constant to its printed digits drawn on an
        # axis that shows its band, a zero error said, a band outlined.
        for case, changed in (
                ("a domain far from 0, short", dict(x_left=11.9, x_right=12.0)),
                ("a constant density", dict(k=0.0, eps=0.0)),
                ("no velocity cells", dict(Nv=0)),
                ("k = 3", dict(k=3.0)),
                ("k = 40", dict(k=40.0)),
                ("refinement 11 of degree 1", dict(refinement=11, degree=1)),
                ("one velocity cell", dict(Nv=1)),
                ("k = 1e6", dict(k=1e6))):
            configuration = dataclasses.replace(SPECIFIED, **changed)
            with self.subTest(case):
                density, field = elements_run(configuration)
                for fields in (density, field):
                    for name, values in fields.data.items():
                        fields.data[name] = np.array([float("%.6g" % v) for v in values])
                figure = picture.figure(density, field, configuration)
                self.addCleanup(picture.plt.close, figure)
                figure.canvas.draw()
                renderer = figure.canvas.get_renderer()
                inside = figure.bbox
                boxes = [figure._suptitle.get_window_extent(renderer)] + [
                    ax.get_tightbbox(renderer) for ax in figure.axes]
                for box in boxes:
                    self.assertTrue(box.x0 >= 0 and box.y0 >= 0 and box.x1 <= inside.x1
                                    and box.y1 <= inside.y1, box)
                for upper, lower in zip(boxes, boxes[1:]):
                    self.assertGreater(upper.y0, lower.y1)
                for ax in figure.axes:
                    legend = ax.get_legend().get_window_extent(renderer)
                    for other in figure.axes:
                        self.assertFalse(legend.overlaps(other.bbox), (ax.get_ylabel(),
                                                                        other.get_ylabel()))
                rho_axes, error_axes = figure.axes[0], figure.axes[3]
                labels = [text.get_text() for text in rho_axes.get_legend().get_texts()]
                low, high = rho_axes.get_ylim()
                digits = result_files.DIGITS * np.max(np.abs(density.data["density"]))
                # Constant where the wave has no amplitude or no length
                # (one velocity cell, at v = 0, sums no particles: rho = 1).
                exact = solutions.ExactSolution(configuration)
                if exact.c1 == 0 or configuration.k == 0:
                    self.assertIn("6 printed digits of ρ", labels)
                    self.assertGreaterEqual(high - low, 10 * digits)
                else:
                    self.assertNotIn("6 printed digits of ρ", labels)
                errors = [text.get_text() for text in error_axes.get_legend().get_texts()]
                self.assertRegex(errors[0], r"^\|φ − φ exact\|, 0 at [0-9]+ points?$")
                for ax in figure.axes[:3]:
                    for band in ax.collections:
                        if band.get_label().startswith("exact"):
                            self.assertGreater(band.get_linewidth()[0], 0)

    def test_a_field_constant_to_its_digits_on_an_axis_of_their_band(self):
        # A field that the 6 printed digits show as constant, exactly or
        # but for its last digits: its band is those digits around the
        # exact field, and holds the printed values; the axis is twenty
        # such digits around its value, its ticks labelled without an
        # offset, each label read back as its tick's value.
        for case, changed in (("a constant density", dict(k=0.0, eps=0.0)),
                              ("no velocity cells", dict(Nv=0)),
                              ("a wave in the last digits", dict(eps=1e-15))):
            configuration = dataclasses.replace(SPECIFIED, **changed)
            with self.subTest(case):
                density, field = elements_run(configuration)
                printed = np.array([float("%.6g" % v) for v in density.data["density"]])
                density.data["density"] = printed
                figure = picture.figure(density, field, configuration)
                self.addCleanup(picture.plt.close, figure)
                figure.canvas.draw()
                rho_axes = figure.axes[0]
                exact = solutions.ExactSolution(configuration).density(density.x)
                digits = result_files.DIGITS * np.max(np.abs(exact))
                (band,) = [collection for collection in rho_axes.collections
                           if collection.get_label() == "6 printed digits of ρ"]
                edge = band.get_paths()[0].vertices[:, 1]
                self.assertAlmostEqual(edge.min(), exact.min() - digits, delta=1e-6 * digits)
                self.assertAlmostEqual(edge.max(), exact.max() + digits, delta=1e-6 * digits)
                self.assertTrue(np.all(np.abs(printed - exact) <= digits))
                low, high = rho_axes.get_ylim()
                middle = (exact.max() + exact.min()) / 2
                self.assertAlmostEqual(low, middle - 10 * digits, delta=1e-6 * digits)
                self.assertAlmostEqual(high, middle + 10 * digits, delta=1e-6 * digits)
                formatter = rho_axes.yaxis.get_major_formatter()
                self.assertEqual(formatter.offset, 0)
                scale = 10.0 ** formatter.orderOfMagnitude
                for tick in rho_axes.yaxis.get_major_ticks():
                    at = tick.get_loc()
                    if low <= at <= high:
                        label = tick.label1.get_text().replace("\N{MINUS SIGN}", "-")
                        self.assertAlmostEqual(float(label) * scale, at, delta=1e-3 * digits)

    def test_every_label_inside_the_picture_apart_from_the_others(self):
        # The panels' frames are fixed: the specified run, the variants and
        # the files alone keep their labels, ticks and offsets within the
        # picture, off the title and off each other's panels.
        runs = [(PROGRAM, False), (VARIANT, False), (VARIANT_FAR, False),
                (VARIANT_UNPERTURBED, False), (VARIANT_COARSE, False), (VARIANT_COARSE, True),
                (VARIANT_FAR, True)]
        for program, alone in runs:
            with self.subTest(program, files_alone=alone):
                d = run_directory(program)
                if alone:
                    configuration = None
                    density, field = result_files.read_alone(os.path.join(d, "density.vtk"),
                                                             os.path.join(d, "electric_field.vtk"))
                else:
                    configuration = program_constants.program_configuration(program)
                    density, field = read_run(d, configuration)
                figure = picture.figure(density, field, configuration)
                self.addCleanup(picture.plt.close, figure)
                renderer = figure.canvas.get_renderer()
                inside = figure.bbox
                title = figure._suptitle.get_window_extent(renderer)
                panels = [ax.get_tightbbox(renderer) for ax in figure.axes]
                for box in panels + [title]:
                    self.assertTrue(box.x0 >= 0 and box.y0 >= 0 and box.x1 <= inside.x1
                                    and box.y1 <= inside.y1, box)
                for upper, lower in zip([title] + panels, panels):
                    self.assertGreater(upper.y0, lower.y1)
                # x labelled under the last panel alone.
                for ax in figure.axes:
                    shown = [label.get_text() for label in ax.get_xticklabels()
                             if label.get_visible() and label.get_text()]
                    self.assertEqual(bool(shown), ax is figure.axes[-1], shown)


class ExactSolutions(unittest.TestCase):
    def test_the_background_and_the_moment_correctly_rounded(self):
        # Where 1 - S is some 8e-14 (v in [-8, 8]), the background and S
        # are the doubles nearest to the exact sums of the program's
        # terms, summed in rationals.
        configuration = dataclasses.replace(SPECIFIED, v_left=-8.0, v_right=8.0, eps=1.0,
                                            k=0.0)
        terms = [fractions.Fraction(t) for t in solutions.velocity_terms(configuration)]
        exact = solutions.ExactSolution(configuration)
        self.assertEqual((exact.c0, exact.c1), (float(1 - sum(terms)), float(sum(terms))))
        self.assertLess(exact.c0, 1e-13)

    def test_each_solves_its_problem(self):
        # -phi'' = rho, E = -phi', phi(L) = 0 and E(R) = 0, by central
        # differences: the specified constants, the variant's, its k = 0,
        # where rho is constant, a wave so long that 1/k^2 terms would
        # cancel, and a domain far from 0.
        for configuration in (SPECIFIED, VARIANT_CONSTANTS,
                              dataclasses.replace(VARIANT_CONSTANTS, k=0.0),
                              dataclasses.replace(SPECIFIED, k=1e-9),
                              dataclasses.replace(SPECIFIED, x_left=1e4, x_right=10012.0)):
            with self.subTest(configuration=configuration):
                exact = solutions.ExactSolution(configuration)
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

    def test_small_k_gives_the_solution_of_k_0(self):
        # With 1/k^2 written out, k = 1e-9 gave noise of 2 and 1e-160
        # infinity.
        x = SPECIFIED.vertices()
        at_0 = solutions.ExactSolution(dataclasses.replace(SPECIFIED, k=0.0))
        for k in (1e-9, 1e-160, 1e-200):
            with self.subTest(k=k):
                exact = solutions.ExactSolution(dataclasses.replace(SPECIFIED, k=k))
                np.testing.assert_allclose(exact.potential(x), at_0.potential(x),
                                           rtol=1e-12, atol=1e-15)
                np.testing.assert_allclose(exact.electric_field(x), at_0.electric_field(x),
                                           rtol=1e-12, atol=1e-15)


class Constants(unittest.TestCase):
    """The constants as the compiler recorded them in the program."""

    def test_a_program_holds_the_constants_it_was_compiled_with(self):
        # Whatever the user's language; solve()'s tolerance too in a
        # program compiled without optimisation (the unperturbed variant).
        for program, expected, environment in (
                (PROGRAM, SPECIFIED, {}), (VARIANT, VARIANT_CONSTANTS, {}),
                (VARIANT_UNPERTURBED, dataclasses.replace(SPECIFIED, eps=0.0, tolerance=1e-10), {}),
                (PROGRAM, SPECIFIED, {"LANGUAGE": "fr", "LC_ALL": "fr_FR.UTF-8"})):
            with self.subTest(program, environment=environment):
                with unittest.mock.patch.dict(os.environ, environment):
                    self.assertEqual(program_constants.program_configuration(program), expected)

    def test_where_and_how_a_constant_is_recorded(self):
        # Small programs with the specified constants, each with one of
        # them declared, typed, stored or compiled otherwise: read, or
        # refused in one line.
        def every_constant_but(name, instead):
            return EVERY_CONSTANT.replace(next(line for line in EVERY_CONSTANT.splitlines()
                                               if f" {name} = " in line), instead)

        is_type = "{} is of type {}, not {} as the program's constants are"
        rows = [
            # (case, source, other unit, compiler options, read or refused with)
            ("one namespace deep beside others at file scope",
             every_constant_but("EPS", "namespace parameters { const double EPS = 0.01; }\n"
                                       "using parameters::EPS;"), None, (), SPECIFIED),
            ("a local of the same name in a function",
             EVERY_CONSTANT + "\ndouble local() { const double EPS = 9.0; "
                              "static volatile double v = EPS; return v; }", None, ("-O0",),
             SPECIFIED),
            ("a type named through a typedef",
             every_constant_but("EPS", "typedef double real;\nconst real EPS = 0.01;"), None, (),
             SPECIFIED),
            ("a typedef of float",
             every_constant_but("EPS", "using real = float;\nconst real EPS = 0.01;"), None, (),
             is_type.format("EPS", "float", "double")),
            ("a signed count", every_constant_but("NV", "const int NV = 1000;"), None, (),
             is_type.format("NV", "int", "an unsigned integer")),
            ("an enumeration's count",
             every_constant_but("NV", "enum Count : unsigned int { THOUSAND = 1000 };\n"
                                      "const Count NV = THOUSAND;"), None, (),
             is_type.format("NV", "Count", "an unsigned integer")),
            ("a constant set as the program starts",
             every_constant_but("EPS", "volatile double seed = 0.01;\nconst double EPS = seed;"),
             None, (), "EPS is computed as the program starts, not recorded in it"),
            ("storage whose address and file offset differ",
             every_constant_but("EPS", "double EPS = 0.01;"), None, (), SPECIFIED),
            ("in an anonymous namespace",
             every_constant_but("EPS", "namespace { const double EPS = 0.01; }"), None, (),
             SPECIFIED),
            ("a const volatile in a namespace",
             every_constant_but("EPS", "namespace p { const volatile double EPS = 0.01; }\n"
                                       "using p::EPS;"), None, (), SPECIFIED),
            ("declared in one unit, defined in another",
             every_constant_but("EPS", "namespace p { extern const double EPS; }\nusing p::EPS;"),
             "namespace p { extern const double EPS = 0.01; }", (), SPECIFIED),
            ("an object file", EVERY_CONSTANT, None, ("-c",), SPECIFIED),
            # volatile: stored, whatever the compiler records at -O0.
            ("an object file that stores them",
             EVERY_CONSTANT.replace("const ", "const volatile "), None, ("-c", "-O0"),
             "X_DOMAIN_LEFT is stored, not recorded, in this object file: name the program "
             "linked from it"),
            ("compressed debug sections", EVERY_CONSTANT, None, ("-gz",), SPECIFIED),
            ("split into .dwo files", EVERY_CONSTANT, None, ("-gsplit-dwarf",),
             "its debug information is split into .dwo files (-gsplit-dwarf), which this reader "
             "does not follow: " + program_constants.WAY_ON),
            # DWARF 5's skeleton unit, which pyelftools 0.29 gives as a
            # number.
            ("split into .dwo files, DWARF 5", EVERY_CONSTANT, None,
             ("-gsplit-dwarf", "-gdwarf-5"),
             "its debug information is split into .dwo files (-gsplit-dwarf), which this reader "
             "does not follow: " + program_constants.WAY_ON if PYELFTOOLS >= (0, 29) else
             f"pyelftools {elftools.__version__} cannot read its debug information, DWARF 5 "),
            # pyelftools reads DWARF 5 from 0.29 on (Debian 12), not 0.27
            # (Debian 11).
            # solve()'s tolerance as the program keeps it, out of line and
            # inlined, at -O2 and -O0 (where a local would have no value).
            ("solve()'s tolerance", EVERY_CONSTANT + SOLVE, None, (),
             dataclasses.replace(SPECIFIED, tolerance=1e-10)),
            ("solve()'s tolerance at -O0", EVERY_CONSTANT + SOLVE, None, ("-O0",),
             dataclasses.replace(SPECIFIED, tolerance=1e-10)),
            # Inlined, where clang records no definition of it (GCC an
            # abstract instance): read, or refused, never taken for 1e-12.
            ("solve()'s tolerance inlined", EVERY_CONSTANT + SOLVE.replace(
                "template struct PoissonProblem<1>;", "int solved = (PoissonProblem<1>().solve(), 0);"),
             None, (), dataclasses.replace(SPECIFIED, tolerance=1e-10)
             if not is_clang(os.environ["CXX"]) else
             "its debug information holds no definition of solve(), whose tolerance it cannot "
             "tell therefore: " + program_constants.WAY_ON),
            # A solve() defined without a tolerance of its own, as before
            # the solver's settings were named: the program's 1e-12.
            ("solve() without a tolerance", EVERY_CONSTANT + SOLVE.replace(
                TOLERANCE_LINES, "  static volatile double kept = 1.0;\n"), None, (), SPECIFIED),
            # The tolerance in a block of its own within solve().
            ("solve()'s tolerance in a nested block", EVERY_CONSTANT + SOLVE.replace(
                TOLERANCE_LINES, "  {\n  " + TOLERANCE_LINES.replace("\n  ", "\n    ") + "  }\n"),
             None, (), dataclasses.replace(SPECIFIED, tolerance=1e-10)),
            ("solve()'s tolerance in a nested block at -O0", EVERY_CONSTANT + SOLVE.replace(
                TOLERANCE_LINES, "  {\n  " + TOLERANCE_LINES.replace("\n  ", "\n    ") + "  }\n"),
             None, ("-O0",), dataclasses.replace(SPECIFIED, tolerance=1e-10)),
            # Names that hold a constant's name, at file scope and in
            # solve(), before and after it: each constant its own.
            ("names that hold a constant's name",
             "const double MY_EPS = 9.0;\n" + EVERY_CONSTANT + "\nconst double EPS_OLD = 7.0;\n"
             "const unsigned int NV_OLD = 7;\n" + SOLVE.replace(TOLERANCE_LINES, (
                 "  [[gnu::used]] static const double abs_tolerance = 1e-3;\n"
                 "  static volatile double kept_abs = abs_tolerance;\n" + TOLERANCE_LINES
                 + "  [[gnu::used]] static const double tolerance_old = 1e-5;\n"
                 "  static volatile double kept_old = tolerance_old;\n")), None, (),
             dataclasses.replace(SPECIFIED, tolerance=1e-10)),
            ("DWARF 5", EVERY_CONSTANT, None, ("-gdwarf-5",),
             SPECIFIED if PYELFTOOLS >= (0, 29) else
             f"pyelftools {elftools.__version__} cannot read its debug information, DWARF 5 "),
        ]
        for case, source, other_unit, options, expected in rows:
            with self.subTest(case):
                program = compiled(self, source, *options, other_unit=other_unit)
                if isinstance(expected, program_constants.Configuration):
                    self.assertEqual(program_constants.program_configuration(program), expected)
                else:
                    with self.assertRaises(reading.ReadError) as refused:
                        program_constants.program_configuration(program)
                    self.assertTrue(str(refused.exception).startswith(f"{program}: {expected}"),
                                    refused.exception)

    def test_dwarf_5_refused_by_a_pyelftools_that_cannot_read_it(self):
        # Met on Debian 11 (pyelftools 0.27), which stops at a DWARF 5
        # unit's header, and with 0.28, which reads the header but not the
        # entries: here with their versions, and 0.27's check of the
        # versions it reads.
        program = compiled(self, EVERY_CONSTANT, "-gdwarf-5")
        reads_up_to_4 = unittest.mock.patch.object(
            elftools.dwarf.dwarfinfo.DWARFInfo, "_is_supported_version",
            lambda self, version: 2 <= version <= 4)
        for version, header in (("0.27", reads_up_to_4), ("0.28", contextlib.nullcontext())):
            with self.subTest(version), header, \
                    unittest.mock.patch.object(program_constants, "PYELFTOOLS",
                                               tuple(map(int, version.split(".")))), \
                    unittest.mock.patch.object(elftools, "__version__", version):
                with self.assertRaises(reading.ReadError) as refused:
                    program_constants.program_configuration(program)
                self.assertEqual(str(refused.exception),
                                 f"{program}: pyelftools {version} cannot read its debug "
                                 "information, DWARF 5 (it reads DWARF 5 from 0.29 on); "
                                 f"{program_constants.WAY_ON}")

    def test_damaged_and_foreign_programs_refused_in_one_true_line(self):
        # A small program's debug information cut mid-entry, shrunk, zeroed
        # or filled with 0xff, or without the sections its entries need;
        # an object file of another machine; a tolerance no solve stops at.
        # Each is one line, without a traceback and in bounded time (a
        # process of its own, which a hang would keep past its timeout).
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        program = compiled(self, EVERY_CONSTANT)
        with open(program, "rb") as f:
            content = f.read()
        with open(program, "rb") as f:
            elf = ELFFile(f)
            info = elf.get_section_by_name(".debug_info")
            start, size = info["sh_offset"], info["sh_size"]
            # sh_size, 32 bytes into .debug_info's header (ELF64).
            size_at = (elf["e_shoff"] + elf["e_shentsize"]
                       * next(i for i, section in enumerate(elf.iter_sections())
                              if section.name == ".debug_info") + 32)
        middle = start + size // 2

        def damaged(name, data):
            path = os.path.join(directory, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        def without(name, section):
            path = os.path.join(directory, name)
            subprocess.run(["objcopy", f"--remove-section={section}", program, path], check=True)
            return path

        def solver_tolerance(value):
            return compiled(self, EVERY_CONSTANT + textwrap.dedent(f"""
                template <int dim> struct PoissonProblem {{ void solve(); }};
                template <int dim> void PoissonProblem<dim>::solve() {{
                  [[gnu::used]] static const double tolerance = {value};
                  static volatile double kept = tolerance;
                }}
                // Defined out of line, as the program's is.
                template struct PoissonProblem<1>;"""))

        # The real program's, with a long run of 0xff: a number of a
        # million bits where an entry's code belongs.
        with open(PROGRAM, "rb") as f:
            real = bytearray(f.read())
        with open(PROGRAM, "rb") as f:
            real_info = ELFFile(f).get_section_by_name(".debug_info")
        real_middle = real_info["sh_offset"] + real_info["sh_size"] // 2
        real[real_middle:real_middle + 200000] = b"\xff" * 200000
        object_file = compiled(self, EVERY_CONSTANT, "-c")
        with open(object_file, "rb") as f:
            s390 = bytearray(f.read())
        s390[18:20] = (22).to_bytes(2, "little")
        damaged_info = "its debug information is damaged ("
        never_stops = "which no solve stops at: a tolerance is a finite number above 0"
        for case, path, expected in (
                # The file itself cut, its section headers with it.
                ("cut mid-entry", damaged("cut", content[:middle]), "a damaged ELF file ("),
                ("shrunk", damaged("shrunk", content[:size_at] + (size // 3).to_bytes(8, "little")
                                   + content[size_at + 8:]), damaged_info),
                ("zeroed", damaged("zeroed", content[:start + 11] + bytes(size - 11)
                                   + content[start + size:]),
                 "its debug information holds no "),
                ("filled with 0xff", damaged("0xff", content[:start + 11]
                                             + b"\xff" * (size - 11) + content[start + size:]),
                 damaged_info),
                # Where the run ends the entries that hold solve()'s
                # definition, as it does on some deal.II's, they are said
                # missing.
                ("the program's filled with 0xff", damaged("program-0xff", bytes(real)),
                 (damaged_info, "its debug information holds no definition of solve()")),
                ("without .debug_abbrev", without("no-abbrev", ".debug_abbrev"), damaged_info),
                ("without .debug_str", without("no-str", ".debug_str"), damaged_info),
                ("an object file of another machine", damaged("s390.o", bytes(s390)),
                 "an object file for EM_S390, whose debug information pyelftools "),
                ("a tolerance of NaN", solver_tolerance("NAN"), f"solve()'s tolerance is nan, "
                                                                f"{never_stops}"),
                ("an infinite tolerance", solver_tolerance("INFINITY"),
                 f"solve()'s tolerance is inf, {never_stops}"),
                ("a tolerance of 0", solver_tolerance("0.0"),
                 f"solve()'s tolerance is 0.0, {never_stops}"),
                ("a tolerance below 0", solver_tolerance("-1e-12"),
                 f"solve()'s tolerance is -1e-12, {never_stops}")):
            with self.subTest(case):
                result = plot("--program", path, run_directory(PROGRAM))
                lines = result.stderr.decode().splitlines()
                self.assertEqual((result.returncode, len(lines)), (1, 1), lines)
                self.assertTrue(any(lines[0].startswith(f"plot_fields: {path}: {one}")
                                    for one in (expected if isinstance(expected, tuple)
                                                else (expected,))), lines)
        # A run of 0xff where the first entry's code belongs, up to 1.2 MB
        # within the section, which would take pyelftools 0.29 minutes to
        # read as a number: the reading stops at its bound, here a second,
        # where it does not find the damage first (a newer pyelftools the
        # number too large, or a shorter run its end).
        early = bytearray(real)
        run = min(1200000, real_info["sh_size"] - 12)
        early[real_info["sh_offset"] + 11:real_info["sh_offset"] + 11 + run] = b"\xff" * run
        path = damaged("program-0xff-early", bytes(early))
        with unittest.mock.patch.object(program_constants, "READ_SECONDS", 1):
            with self.assertRaises(reading.ReadError) as refused:
                program_constants.program_configuration(path)
        self.assertRegex(str(refused.exception),
                         rf"^{re.escape(path)}: its debug information (did not read in 1 s, as "
                         r"damaged bytes make it \(a number of millions of digits where an "
                         r"entry's code belongs\)|is damaged \([A-Za-z]+Error: .*\)): build it "
                         r"again$")
        # Shorter runs read within the bound as a number of thousands of
        # digits where the first entry's code belongs: a KeyError's words
        # cut short on the line, and said to be none where Python will not
        # print so many digits (from 3.11 on; 3.9.2 prints them). Where the
        # program's first unit makes pyelftools index with the number
        # (deal.II 9.5's), its OverflowError says so in a few words.
        too_large = r"|OverflowError: Python int too large to convert to C ssize_t"
        for run, detail in ((1000, r"(KeyError: [0-9]{100} …" + too_large + ")"),
                            (4000, r"(KeyError: (no detail|[0-9]{100} …)" + too_large + ")")):
            with self.subTest(run=run):
                long_number = bytearray(real)
                at = real_info["sh_offset"] + 11
                long_number[at:at + run] = b"\xff" * run
                with self.assertRaises(reading.ReadError) as refused:
                    program_constants.program_configuration(damaged("long-number", bytes(long_number)))
                self.assertRegex(str(refused.exception),
                                 rf"{re.escape(damaged_info)}{detail}\): build it again$")
        # Just within: a tolerance just above 0 draws.
        self.assertEqual(program_constants.program_configuration(
            solver_tolerance("5e-324")).tolerance, 5e-324)

    def test_the_suites_first_test_names_the_constants_that_differ(self):
        # tests/specified.py, the fixture the tests of the specified
        # configuration need: silent for the program, one line for the
        # variant, whose every constant but DIMENSION differs.
        specified = os.path.join(os.path.dirname(os.path.abspath(__file__)), "specified.py")
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        stripped = stripped_program(directory)
        for program, status, line in (
                (PROGRAM, 0, None),
                (stripped, 1, f"{stripped}: no debug information with the program's constants: "
                              "build it as the project's build does, with -g: the suite cannot "
                              "tell which constants the program was compiled with"),
                (VARIANT, 1, f"{VARIANT} was compiled with other constants than the suite "
                             "checks: X_DOMAIN_LEFT = -5.4, not 0.0; X_DOMAIN_RIGHT = 4.2, not "
                             "12.0; V_DOMAIN_LEFT = -5.0, not -6.0; V_DOMAIN_RIGHT = 5.0, not "
                             "6.0; EPS = 0.05, not 0.01; WAVE_NR = 0.75, not 0.5; NV = 400, "
                             "not 1000; GLOBAL_REFINEMENT = 4, not 7; FE_DEGREE = 2, not 3. "
                             "The tests of those constants do not run; those that hold for any "
                             "constants do")):
            with self.subTest(program):
                result = subprocess.run([sys.executable, "-B", specified, program],
                                        capture_output=True, text=True, timeout=300)
                self.assertEqual((result.returncode, result.stdout), (status, ""))
                self.assertEqual(result.stderr.splitlines(), [line] if line else [])

    def test_the_compilers_value_whatever_the_spelling(self):
        # constexpr, an expression, a digit separator and a macro: each
        # constant has the bits the compiler gave it, as GCC and clang
        # record it (a value, or at -O0 GCC's storage), at file scope and in
        # a namespace.
        spellings = "\n".join((
            "constexpr double X_DOMAIN_LEFT = -0.0;",
            "#define LENGTH 12.0\nconst double X_DOMAIN_RIGHT = LENGTH;",
            "const unsigned int GLOBAL_REFINEMENT = 3 + 4;",
            "const unsigned int FE_DEGREE{3};",
            "const double V_DOMAIN_LEFT = -6;",
            "const double V_DOMAIN_RIGHT = 0x1.8p2;",
            "const unsigned int NV = 1'000'000'000 * 4u;",
            "const double EPS = 1e-2;",
            "const double WAVE_NR = 2 * M_PI / 12.0;"))
        expected = dataclasses.replace(SPECIFIED, x_left=-0.0, Nv=4000000000,
                                       k=2 * math.pi / 12.0)
        for compiler in COMPILERS:
            for optimisation in ("-O2", "-O0"):
                for scope, constants in (
                        ("file scope", spellings),
                        ("a namespace", "namespace parameters {\n" + spellings
                         + "\n}\nusing namespace parameters;"),
                        ("a namespace within one", "namespace tarvex { namespace parameters {\n"
                         + spellings + "\n}}\nusing namespace tarvex::parameters;")):
                    with self.subTest(compiler=compiler, optimisation=optimisation, scope=scope):
                        program = compiled(self, constants, optimisation, compiler=compiler)
                        configuration = program_constants.program_configuration(program)
                        self.assertEqual(configuration, expected)
                        self.assertEqual(math.copysign(1.0, configuration.x_left), -1.0)


class CompilerDefaults(unittest.TestCase):
    """The constants as g++ and clang++ record them by their own defaults,
    as a user's build may have them."""

    def test_each_compiler_at_each_level_with_its_own_dwarf(self):
        # Each compiler's own DWARF (5 for GCC 11 and clang 14 on, where
        # clang records solve()'s tolerance through DW_OP_addrx, an index
        # into .debug_addr) and the project's DWARF 4, from -O0 to -O3: each
        # read, or refused in one line by a pyelftools that cannot read
        # DWARF 5.
        cannot_read = (f"pyelftools {elftools.__version__} cannot read its debug information, "
                       "DWARF 5 ")
        expected = dataclasses.replace(SPECIFIED, tolerance=1e-10)
        for compiler in ("g++", "clang++"):
            for optimisation in ("-O0", "-O1", "-O2", "-O3"):
                for dwarf, debug in (("its own", ("-g",)), ("4", ("-g", "-gdwarf-4"))):
                    with self.subTest(compiler=compiler, optimisation=optimisation,
                                      dwarf=dwarf):
                        if not shutil.which(compiler):
                            self.skipTest(f"{compiler} is not on PATH")
                        program = compiled(self, EVERY_CONSTANT + SOLVE, optimisation,
                                           compiler=compiler, debug=debug)
                        try:
                            configuration = program_constants.program_configuration(program)
                        except reading.ReadError as e:
                            if dwarf == "4" or PYELFTOOLS >= program_constants.DWARF_5_READ:
                                raise
                            self.assertTrue(str(e).startswith(f"{program}: {cannot_read}"), e)
                        else:
                            self.assertEqual(configuration, expected)


# The compilers the small programs are compiled with: the project's, and
# clang++ where it is on PATH.
COMPILERS = [os.environ["CXX"]] + [compiler for compiler in ("clang++",)
                                   if shutil.which(compiler)
                                   and os.path.basename(os.environ["CXX"]) != compiler]


def launcher(setting_up):
    """Python code for -c that runs the tool named after it, with its
    arguments, once the code given has run."""
    return (f"import os, runpy, signal, sys\nsys.dont_write_bytecode = True\n{setting_up}\n"
            "sys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')")


def compiled(test, constants, *options, compiler=None, other_unit=None,
             debug=("-g", "-gdwarf-4")):
    """A small program with the constants given, compiled with the build's
    debug information (or the debug options given) and the options given,
    and using each of them, as the program does; with another unit of its
    own where one is given."""
    directory = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, directory)
    program = os.path.join(directory, "program")
    names = re.findall(r"\b([A-Z][A-Z_]*)\s*[={]", constants)
    main = "volatile double sink;\nint main() { sink = 0" + "".join(f" + {n}" for n in names) + "; }\n"
    # The other unit first: its entries come before those of main's.
    units = ([("other.cc", other_unit)] if other_unit else []) + [("main.cc",
                                                                   constants + "\n" + main)]
    for name, text in units:
        with open(os.path.join(directory, name), "w") as f:
            f.write("#include <cmath>\n" + text + "\n")
    # In its directory, where -gsplit-dwarf leaves its .dwo files.
    subprocess.run([compiler or os.environ["CXX"], "-std=c++17", "-O2", *debug, *options,
                    *(name for name, _ in units), "-o", program], cwd=directory, check=True)
    return program


# The specified constants, as the program writes them.
EVERY_CONSTANT = "\n".join(
    f"const {'unsigned int' if field in program_constants.COUNTS else 'double'} {name} = "
    f"{getattr(SPECIFIED, field)!r};" for name, field in program_constants.CONSTANTS.items())
PYELFTOOLS = tuple(int(part) for part in elftools.__version__.split(".")[:2])


def is_clang(compiler):
    """Whether the compiler is clang, as it names itself."""
    named = subprocess.run([compiler, "--version"], capture_output=True, text=True, check=True)
    return "clang" in named.stdout.split("\n")[0]


# solve() with its tolerance as the program declares it, defined out of line.
SOLVE = """
template <int dim> struct PoissonProblem { void solve(); };
template <int dim> void PoissonProblem<dim>::solve() {
  [[gnu::used]] static const double tolerance = 1e-10;
  static volatile double kept = tolerance;
}
template struct PoissonProblem<1>;
"""
TOLERANCE_LINES = """  [[gnu::used]] static const double tolerance = 1e-10;
  static volatile double kept = tolerance;
"""


def replaced(old, new, count=1):
    """A damage: the first count occurrences of old replaced by new."""
    def edit(content):
        assert content.count(old) >= count, old
        return content.replace(old, new, count)
    return edit


def scalar_values(data_set, change):
    """A damage: the printed words of a scalar data set's values changed by
    the function given, which gets them all."""
    marker = b"SCALARS " + data_set + b" double 1\nLOOKUP_TABLE default\n"

    def edit(content):
        head, rest = content.split(marker)
        values, tail = rest.split(b"\n", 1)
        return head + marker + b" ".join(change(values.split(b" "))) + b"\n" + tail
    return edit


def scalar_value(data_set, index, change):
    """A damage: one value of a scalar data set changed by the function
    given, which gets the printed word."""
    def one(words):
        words[index] = change(words[index])
        return words
    return scalar_values(data_set, one)


def every_value(data_set, change):
    """A damage: every value of a scalar data set changed by the function
    given, which gets them all, and printed as the writer prints, each
    followed by a space."""
    return scalar_values(data_set, lambda words: [
        b"%.6g" % v for v in change(np.array([float(w) for w in words if w]))] + [b""])


def field_words(change):
    """A damage: the printed words of the electric field's first components
    changed by the function given, which gets them all."""
    def edit(content):
        head, rest = content.split(b"VECTORS electric_field double\n")
        n_points = int(re.search(rb"\nPOINT_DATA ([0-9]+)\n", head).group(1))
        lines = rest.split(b"\n", n_points)
        words = change([line.split()[0] for line in lines[:-1]])
        return (head + b"VECTORS electric_field double\n"
                + b"".join(word + b" 0 0\n" for word in words) + lines[-1])
    return edit


def field_values(change):
    """A damage: the electric field's values changed by the function given,
    which gets them all, and printed as the writer prints."""
    return field_words(lambda words: [b"%.6g" % v for v in
                                      change(np.array([float(word) for word in words]))])


def one_value(name, index, word):
    """A damage: the printed word of one value of a data set replaced."""
    if name != "electric_field":
        return scalar_value(name.encode(), index, lambda old: word)
    return field_words(lambda words: words[:index] + [word] + words[index + 1:])


def one_unit_off(word):
    """The printed value one unit of its 6th digit further from 0."""
    value = float(word)
    unit = 10.0 ** (math.floor(math.log10(abs(value))) - 5)
    return b"%.6g" % (value + math.copysign(unit, value))


def points_swapped(content):
    """The two points of the first cell listed the other way round, with
    their x_coordinate: a line cell drawn backwards."""
    lines = content.split(b"\n")
    first = lines.index(b"POINTS 256 double") + 1
    lines[first], lines[first + 1] = lines[first + 1], lines[first]
    return b"\n".join(lines)


def field_of(configuration):
    """A damage: the field of another run on the same mesh: the exact E of
    the configuration given, printed as the writer prints."""
    exact = solutions.ExactSolution(configuration)
    x = np.repeat(configuration.vertices(), 2)[1:-1]
    return field_values(lambda E: exact.electric_field(x))


class Refusals(_Run):
    """Everything the plot refuses, in one line each: what its reader
    refuses, in this process, and a few cases through the command, for the
    status, the line and the older picture."""

    def refusal(self, d):
        with self.assertRaises(reading.ReadError) as refused:
            read_run(d, self.configuration)
        message = str(refused.exception)
        self.assertNotIn("\n", message)
        return message

    def test_damaged_cut_and_foreign_files(self):
        density = os.path.join("{d}", "density.vtk")
        field = os.path.join("{d}", "electric_field.vtk")
        layout = "{}: not a file of the program " + PROGRAM + ": line {}"
        mesh = "{}: the points are not on the mesh of the program " + PROGRAM
        density_off = "{}: not the density of the program " + PROGRAM
        field_off = "{}: not the electric_field of the program " + PROGRAM
        potential_off = "{}: not the potential of the program " + PROGRAM
        # rho is smallest near x = pi: -0.000239... at x = 3.09375. A unit
        # of the 6th digit is smallest against the value where the leading
        # digit is 9: there 5e-6 of the value would allow four.
        rho = np.abs(solutions.ExactSolution(SPECIFIED).density(
            np.repeat(SPECIFIED.vertices(), 2)[1:-1]))
        smallest = int(np.argmin(rho))
        leading_9 = int(np.argmax(rho / 10.0 ** np.floor(np.log10(rho))))
        cases = [
            # (case, file, damage, the start of the refusal)
            ("missing", "density.vtk", None, density + ": no such file or directory"),
            ("empty", "electric_field.vtk", lambda c: b"", field + ": the file is empty"),
            ("not VTK", "density.vtk", lambda c: b"\x89PNG\r\n\x1a\n" + bytes(range(256)),
             layout.format(density, 1)),
            ("the other file", "density.vtk",
             lambda c: pathlib.Path(self.run_directory, "electric_field.vtk").read_bytes(),
             layout.format(density, 397)),
            ("cut in the header", "density.vtk", lambda c: c[:40], layout.format(density, 2)),
            ("cut in a number", "electric_field.vtk", lambda c: c[:-3],
             field + ": the file is cut short"),
            ("cut before the last newline", "electric_field.vtk", lambda c: c[:-1],
             field + ": the file is cut short"),
            ("a line after the end", "density.vtk", lambda c: c + b"0\n",
             layout.format(density, 403)),
            ("an empty line after the end", "density.vtk", lambda c: c + b"\n",
             density + ": not a file of the program " + PROGRAM + ": more lines"),
            ("a cell count that VTK would trust", "density.vtk",
             replaced(b"CELLS 128 384", b"CELLS 128 128"), layout.format(density, 264)),
            ("a cell beyond the points", "electric_field.vtk",
             replaced(b"\n2\t0\t1\n", b"\n2\t0\t300000\n"), layout.format(field, 265)),
            ("a line cell of one point", "density.vtk",
             replaced(b"\n2\t254\t255\n", b"\n1\t254\n"), layout.format(density, 392)),
            ("a point no cell uses", "density.vtk",
             replaced(b"POINTS 256 double\n", b"POINTS 257 double\n0 0 0\n"),
             layout.format(density, 6)),
            ("a count with a leading zero", "density.vtk",
             replaced(b"POINT_DATA 256", b"POINT_DATA 0256"), layout.format(density, 396)),
            ("a data set renamed", "electric_field.vtk",
             replaced(b"SCALARS potential", b"SCALARS potentials"), layout.format(field, 654)),
            ("a field with a third component", "electric_field.vtk",
             replaced(b"\n-0.00558919 0 0\n", b"\n-0.00558919 0 1e-9\n"),
             layout.format(field, 398)),
            ("nan", "density.vtk", scalar_value(b"density", 0, lambda w: b"nan"),
             layout.format(density, 399)),
            ("a value beyond 1e300", "electric_field.vtk",
             scalar_value(b"potential", 3, lambda w: b"1e+301"),
             field + ": line 656 holds a value beyond 1e+300, which no run writes"),
            ("a value beyond -1e300", "electric_field.vtk",
             scalar_value(b"potential", 3, lambda w: b"-1e+301"),
             field + ": line 656 holds a value beyond 1e+300, which no run writes"),
            ("an exponent without its sign, which the writer never prints", "density.vtk",
             scalar_value(b"density", 0, lambda w: b"0e0"), layout.format(density, 399)),
            ("the points of a cell the other way round", "density.vtk", points_swapped,
             mesh.format(density)),
            ("a point a little off the mesh", "electric_field.vtk",
             # 4e-5 from x = 6, where 6 printed digits allow 5e-6.
             replaced(b"\n6 0 0\n", b"\n6.00004 0 0\n"), mesh.format(field)),
            ("x_coordinate not the points' x", "density.vtk",
             scalar_value(b"x_coordinate", 5, lambda w: b"0.2"),
             density + ": x_coordinate is not the x of the points"),
            # rho(0) is -0.00999992: the printed digits allow 5e-9.
            ("a density 1e-7 off", "density.vtk",
             scalar_value(b"density", 0, lambda w: b"-0.0100001"), density_off.format(density)),
            ("a density one printed unit off where it is smallest", "density.vtk",
             scalar_value(b"density", smallest, one_unit_off), density_off.format(density)),
            ("a density one printed unit off where its leading digit is 9", "density.vtk",
             scalar_value(b"density", leading_9, one_unit_off), density_off.format(density)),
            ("a field value off in its 4th digit", "electric_field.vtk",
             replaced(b"\n-0.00558919 0 0\n", b"\n-0.00559919 0 0\n"),
             field_off.format(field)),
            ("the field of another eps", "electric_field.vtk",
             field_of(dataclasses.replace(SPECIFIED, eps=0.02)),
             field_off.format(field)),
            # Its density equals this one's at every vertex: only the field
            # tells.
            ("the field of k + 2 pi/h", "electric_field.vtk",
             field_of(dataclasses.replace(SPECIFIED, k=0.5 + 2 * math.pi / SPECIFIED.h)),
             field_off.format(field)),
            ("the field of another velocity grid", "electric_field.vtk",
             field_of(dataclasses.replace(SPECIFIED, Nv=10)),
             field_off.format(field)),
            ("the field shifted by a cell", "electric_field.vtk",
             field_values(lambda E: np.roll(E, 2)), field_off.format(field)),
            ("the potential doubled", "electric_field.vtk",
             every_value(b"potential", lambda phi: 2 * phi), potential_off.format(field)),
            ("the potential negated", "electric_field.vtk",
             every_value(b"potential", lambda phi: -phi), potential_off.format(field)),
            ("the potential shifted", "electric_field.vtk",
             every_value(b"potential", lambda phi: phi + 1e-6), potential_off.format(field)),
            ("the potential of another eps", "electric_field.vtk",
             every_value(b"potential", lambda phi: np.repeat(solutions.discrete_solution(
                 dataclasses.replace(SPECIFIED, eps=0.02))[0], 2)[1:-1]),
             potential_off.format(field)),
            # Words split on spaces and tabs alone, digits 0-9 alone, as the
            # writer prints them: Unicode's spaces and digits are not.
            ("a no-break space between numbers", "density.vtk",
             replaced(b"\n0 0 0\n", b"\n0\xc2\xa00 0\n"), layout.format(density, 7)),
            ("a vertical tab between numbers", "density.vtk",
             replaced(b"\n0 0 0\n", b"\n0\x0b0 0\n"), layout.format(density, 7)),
            ("a line separator between numbers", "density.vtk",
             replaced(b"\n0 0 0\n", b"\n0\xe2\x80\xa80 0\n"), layout.format(density, 7)),
            ("a full-width digit", "density.vtk",
             scalar_value(b"density", 0, lambda w: w[:-1] + "\uff12".encode()),
             layout.format(density, 399)),
            ("a number with trailing characters", "density.vtk",
             scalar_value(b"density", 0, lambda w: w + b"x"), layout.format(density, 399)),
        ]
        for case, name, damage, refusal in cases:
            with self.subTest(case):
                d = self.copy_of_run()
                path = os.path.join(d, name)
                if damage is None:
                    os.unlink(path)
                else:
                    with open(path, "rb") as f:
                        content = damage(f.read())
                    with open(path, "wb") as f:
                        f.write(content)
                message = self.refusal(d)
                self.assertTrue(message.startswith(refusal.format(d=d)), message)

    def test_files_of_another_degree_or_wave(self):
        # The reader against another configuration: at 128 cells the errors
        # of degrees 2, 3 and 4 tell them apart, both ways round; the
        # density of k + 2 pi/h is this one's at every vertex.
        c = self.configuration
        for case, d, configuration, name in (
                ("degree 2 under degree 3", os.path.join(RUNS, "degree_2"), c, "electric_field"),
                ("degree 3 under degree 2", self.run_directory, dataclasses.replace(c, degree=2),
                 "electric_field"),
                ("degree 4 under degree 3", os.path.join(RUNS, "degree_4"), c, "electric_field"),
                ("degree 3 under degree 4", self.run_directory, dataclasses.replace(c, degree=4),
                 "electric_field"),
                ("k + 2 pi/h", self.run_directory,
                 dataclasses.replace(c, k=c.k + 2 * math.pi / c.h), "potential")):
            with self.subTest(case):
                with self.assertRaises(reading.ReadError) as refused:
                    read_run(d, configuration)
                self.assertTrue(str(refused.exception).startswith(
                    os.path.join(d, "electric_field.vtk") + f": not the {name} of the program "
                    f"{PROGRAM}: at x = "), refused.exception)

    def test_each_term_of_the_bound_binds_where_it_dominates(self):
        # A value may lie from what the elements give by its printed digits,
        # the solver's tolerance (through G_j for phi, the cell's Legendre
        # polynomials for E) and rho's rounding, with its term for x far
        # from 0. At a point where the term named is most of that band, a
        # value 1 % past it is refused, and one 1 % within drawn.
        rows = [
            # (term, program, data set, point)
            ("the solver's, for phi", VARIANT_UNPERTURBED, "potential", 1),
            ("the solver's, for E, at the last point", VARIANT_UNPERTURBED, "electric_field",
             255),
            ("x far from 0, for phi", VARIANT_FAR, "potential", 1),
            ("x far from 0, for E", VARIANT_FAR, "electric_field", 255),
            ("x far from 0 on a coarse mesh, for E", VARIANT_COARSE, "electric_field", 2),
            ("x far from 0 on a coarse mesh, for rho", VARIANT_COARSE, "density", 3),
        ]
        configurations = {program: program_constants.program_configuration(program)
                          for _, program, _, _ in rows}
        # The unperturbed variant's solve() stops at another tolerance.
        self.assertEqual(configurations[VARIANT_UNPERTURBED].tolerance, 1e-10)
        for term, program, name, i in rows:
            configuration = configurations[program]
            tolerance = configuration.tolerance
            exact = solutions.ExactSolution(configuration)
            L, R, p = configuration.x_left, configuration.x_right, configuration.degree
            n_dofs = configuration.n_cells * p + 1
            x = np.repeat(configuration.vertices(), 2)[1:-1]
            rounding = (1e-12 * (abs(exact.c0) + abs(configuration.eps) + 1)
                        + 8 * 2.0 ** -52 * max(abs(L), abs(R)) * abs(exact.c1 * configuration.k))
            phi, left, right = solutions.discrete_solution(configuration)
            predicted, beyond = {
                "density": (exact.density(x[i]), rounding),
                "potential": (np.repeat(phi, 2)[1:-1][i],
                              tolerance * (R - L) * math.sqrt(n_dofs) + rounding * (R - L) ** 2 / 2),
                "electric_field": ((left, right)[i % 2][i // 2],
                                   tolerance * (math.sqrt(n_dofs) + (p - 1) * math.sqrt(p + 1))
                                   + rounding * (R - L))}[name]
            for factor, refused in ((1.01, True), (0.99, False)):
                with self.subTest(term, factor=factor):
                    value = predicted + factor * (result_files.printed_error(predicted) + beyond)
                    d = run_of(self, program)
                    path = os.path.join(d, "electric_field.vtk" if name != "density"
                                        else "density.vtk")
                    with open(path, "rb") as f:
                        content = f.read()
                    with open(path, "wb") as f:
                        f.write(one_value(name, i, b"%.17g" % value)(content))
                    if not refused:
                        read_run(d, configuration)
                        continue
                    with self.assertRaises(reading.ReadError) as refusal:
                        read_run(d, configuration)
                    if name == "density":
                        continue
                    # The cell named is the point's own.
                    cell = x[i - i % 2], x[i - i % 2 + 1]
                    self.assertIn(f"at x = {x[i]:.6g}, on the cell from {cell[0]:.6g} to "
                                  f"{cell[1]:.6g}, it is ", str(refusal.exception))

    def test_what_vtks_reader_still_refuses_is_one_line(self):
        # Were a file to pass the layout's check and VTK to refuse it (here
        # the check is skipped, and the data sets are one value short):
        # one line, without VTK's log.
        d = self.copy_of_run()
        path = os.path.join(d, "density.vtk")
        with open(path, "rb") as f:
            content = replaced(b"POINT_DATA 256", b"POINT_DATA 255")(f.read())
        with open(path, "wb") as f:
            f.write(content)
        with unittest.mock.patch.object(result_files, "check_layout"):
            result = plot_here(d)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        (line,) = result.stderr.decode().splitlines()
        self.assertEqual(line, f"plot_fields: {path}: VTK's reader: Number of points don't match!")

        # In this process: VTK's logger, silenced while it reads (VTK 9.0
        # logs the error on stderr too), is left as it was found.
        found = vtkLogger.GetCurrentVerbosityCutoff()
        self.addCleanup(vtkLogger.SetStderrVerbosity, found)
        for verbosity in (vtkLogger.VERBOSITY_WARNING, vtkLogger.VERBOSITY_INFO):
            with self.subTest(verbosity=verbosity):
                vtkLogger.SetStderrVerbosity(verbosity)
                with unittest.mock.patch.object(result_files, "check_layout"):
                    with self.assertRaises(reading.ReadError):
                        read_run(d, self.configuration)
                self.assertEqual(vtkLogger.GetCurrentVerbosityCutoff(), verbosity)

    def test_files_of_another_build(self):
        # The variant's files against this program, and this program's
        # against the variant; the same directory against each program.
        for files, program, message in (
                (VARIANT, PROGRAM, "not a file of the program {program}: line 6 is "
                                   "'POINTS 32 double', where it writes 'POINTS 256 double'"),
                (PROGRAM, VARIANT, "not a file of the program {program}: line 6 is "
                                   "'POINTS 256 double', where it writes 'POINTS 32 double'"),
                (VARIANT_FAR, PROGRAM, "the points are not on the mesh of the program "
                                       "{program}: " + result_files.OTHER_PROGRAM)):
            with self.subTest(files=files, program=program):
                d = run_of(self, files)
                result = plot_here(d, "--program", program)
                self.assert_refused(result, d, os.path.join(d, "density.vtk") + ": "
                                    + message.format(program=program))

    def test_what_stops_the_command_before_it_draws(self):
        d = self.copy_of_run()
        stripped = stripped_program(d)
        without_k = compiled(self, "const double X_DOMAIN_LEFT = 0.0;\n"
                             "const double EPS = 0.01;\n")
        without_any = compiled(self, "")
        # Every constant, one of them of another type.
        float_eps = compiled(self, EVERY_CONSTANT.replace("double EPS", "float EPS"))
        long_double_k = compiled(self, EVERY_CONSTANT.replace("double WAVE_NR",
                                                              "long double WAVE_NR"))
        # A clone that has not been built: no build/tarvex_poisson.
        clone = clone_of_tools(self)
        unbuilt = os.path.join(clone, "build", "tarvex_poisson")
        read_only = clone_of_tools(self)
        unbuilt_read_only = os.path.join(read_only, "build", "tarvex_poisson")
        os.chmod(read_only, 0o555)
        self.addCleanup(os.chmod, read_only, 0o755)
        # A writable clone whose build/ the user may not write to.
        read_only_build = clone_of_tools(self)
        unbuilt_in_read_only_build = os.path.join(read_only_build, "build", "tarvex_poisson")
        os.mkdir(os.path.dirname(unbuilt_in_read_only_build), 0o555)
        self.addCleanup(os.chmod, os.path.dirname(unbuilt_in_read_only_build), 0o755)
        with_pipe = clone_of_tools(self)
        piped_build = os.path.join(with_pipe, "build", "tarvex_poisson")
        os.mkdir(os.path.dirname(piped_build))
        os.mkfifo(piped_build)
        # Programs of other systems, as their first bytes tell them: a
        # 64-bit Mach-O of macOS on x86_64 and arm64, and a PE of Windows.
        mach_o, pe = os.path.join(d, "mach_o"), os.path.join(d, "program.exe")
        for path, start in ((mach_o, b"\xcf\xfa\xed\xfe\x07\x00\x00\x01"),
                            (pe, b"MZ\x90\x00\x03\x00\x00\x00")):
            with open(path, "wb") as f:
                f.write(start + bytes(120))
        # A program that is not a regular file: refused at once, never
        # waited for.
        program_pipe = os.path.join(d, "program_pipe")
        os.mkfifo(program_pipe)
        piped = self.copy_of_run()
        os.unlink(os.path.join(piped, "density.vtk"))
        os.mkfifo(os.path.join(piped, "density.vtk"))
        # What the program and the files hold, through the command's main.
        for case, program, directory, message in (
                ("a program without debug information", stripped, d,
                 f"{stripped}: no debug information with the program's constants: "
                 "build it as the project's build does, with -g"),
                ("a program without some of the constants", without_k, d,
                 f"{without_k}: its debug information holds no X_DOMAIN_RIGHT, "
                 "V_DOMAIN_LEFT, V_DOMAIN_RIGHT, WAVE_NR, NV, GLOBAL_REFINEMENT, FE_DEGREE"),
                ("a program with none of the constants", without_any, d,
                 f"{without_any}: its debug information holds no X_DOMAIN_LEFT, "
                 "X_DOMAIN_RIGHT, V_DOMAIN_LEFT, V_DOMAIN_RIGHT, EPS, WAVE_NR, NV, "
                 "GLOBAL_REFINEMENT, FE_DEGREE"),
                ("a constant of a narrower type", float_eps, d,
                 f"{float_eps}: EPS is of type float, not double as the program's constants "
                 "are"),
                ("a constant of a wider type", long_double_k, d,
                 f"{long_double_k}: WAVE_NR is of type long double, not double as the "
                 "program's constants are"),
                ("a file that is not a program", os.path.join(d, "density.vtk"), d,
                 os.path.join(d, "density.vtk") + ": not an ELF program (Magic number does not "
                 "match)"),
                ("a program of macOS", mach_o, d,
                 f"{mach_o}: a Mach-O program (macOS): the plot reads Linux (ELF) programs "
                 "only"),
                ("a program of Windows", pe, d,
                 f"{pe}: a PE program (Windows): the plot reads Linux (ELF) programs only"),
                ("a named pipe as the program", program_pipe, d,
                 f"{program_pipe}: not a regular file"),
                ("a device as the program", "/dev/zero", d, "/dev/zero: not a regular file"),
                ("a directory as the program", d, d, f"{d}: is a directory"),
                ("a named pipe, which must not keep it waiting", PROGRAM, piped,
                 os.path.join(piped, "density.vtk") + ": not a regular file")):
            with self.subTest(case):
                self.assert_refused(plot_here("--program", program, directory), directory,
                                    message)

        # No program where the tool of a clone looks for it, through that
        # tool.
        for case, tool, message in (
                ("no program", os.path.join(clone, "tools", "plot_fields.py"),
                 f"{unbuilt}: no such program: build it (run.sh), or name the program that "
                 "wrote the files with --program FILE"),
                ("no program in a clone the user cannot write to",
                 os.path.join(read_only, "tools", "plot_fields.py"),
                 f"{unbuilt_read_only}: no such program: build it elsewhere, as doc/setup.md "
                 "says (Building by hand), or name the program that wrote the files with "
                 "--program FILE"),
                ("no program in a build/ the user cannot write to",
                 os.path.join(read_only_build, "tools", "plot_fields.py"),
                 f"{unbuilt_in_read_only_build}: no such program: build it elsewhere, as "
                 "doc/setup.md says (Building by hand), or name the program that wrote the "
                 "files with --program FILE"),
                ("a named pipe where the clone's program belongs",
                 os.path.join(with_pipe, "tools", "plot_fields.py"),
                 f"{piped_build}: not a regular file")):
            with self.subTest(case):
                result = subprocess.run([*WITHOUT_CAPABILITIES, sys.executable, tool, d],
                                        capture_output=True, timeout=300)
                self.assert_refused(result, d, message)
        # A folder whose run failed, without files, where no program is
        # either: the files are what it lacks.
        empty = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, empty)
        with open(os.path.join(empty, "fields.png"), "wb") as f:
            f.write(OLDER_PICTURE)
        result = subprocess.run([sys.executable, os.path.join(clone, "tools", "plot_fields.py"),
                                 empty], capture_output=True, timeout=300)
        self.assert_refused(result, empty,
                            f"{empty}/density.vtk, {empty}/electric_field.vtk: no such files: no "
                            "run here (run.sh runs the program in the current directory)")

    def test_a_python_without_the_modules(self):
        # Without its site packages, Debian's Python has none of numpy,
        # matplotlib, VTK and pyelftools; one may lack one alone. The tool
        # is reached through a path with a space, which the line quotes.
        d = self.copy_of_run()
        tools = os.path.join(tempfile.mkdtemp(), "my tools")
        self.addCleanup(shutil.rmtree, os.path.dirname(tools))
        os.mkdir(tools)
        link = os.path.join(tools, "plot_fields.py")
        os.symlink(PLOT, link)
        for case, options, missing in (
                ("none of them", ["-S"], "numpy, matplotlib, vtk, pyelftools: install them"),
                ("VTK alone", ["-c", launcher("sys.modules['vtkmodules'] = None")],
                 "vtk: install it"),
                ("pyelftools alone", ["-c", launcher("sys.modules['elftools'] = None")],
                 "pyelftools: install it")):
            with self.subTest(case):
                result = subprocess.run([sys.executable, *options, link, d], capture_output=True,
                                        timeout=300)
                self.assertEqual(result.returncode, 1)
                (line,) = result.stderr.decode().splitlines()
                self.assertTrue(line.startswith(f"plot_fields: {sys.executable} has no {missing} "
                                                "for this Python"), line)
                hint = line.split("or draw with one that has them: ")[1]
                self.assertEqual(shlex.split(hint), ["/path/to/python3", link, "[DIRECTORY]"])

        # The packages named are the user's distribution's, for its own
        # Python, and pip's elsewhere.
        releases = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, releases)
        for name, text in (("rocky", 'ID="rocky"\nID_LIKE="rhel centos fedora"\n'),
                           ("mint", 'ID=linuxmint\nID_LIKE="ubuntu debian"\n'),
                           ("pop", 'ID=pop\nID_LIKE="ubuntu"\n')):
            with open(os.path.join(releases, name), "w") as f:
                f.write(text)
        for python, release, hint in (
                ("/usr/bin/python3", "mint", "Debian's python3-vtk9 python3-pyelftools"),
                ("/usr/bin/python3", "pop", "Debian's python3-vtk9 python3-pyelftools"),
                ("/usr/bin/python3", "rocky", "pip install vtk pyelftools"),
                ("/usr/bin/python3", "none", "pip install vtk pyelftools"),
                ("/home/user/venv/bin/python3", "mint", "pip install vtk pyelftools")):
            with self.subTest(python=python, release=release):
                self.assertEqual(process.install_hint(["vtk", "pyelftools"], python,
                                                      os.path.join(releases, release)), hint)

    def test_a_picture_that_cannot_be_written(self):
        # The file system stops the PNG part-way (Python ignores SIGXFSZ, so
        # the write fails with EFBIG): the older picture stays whole.
        d = self.copy_of_run()
        png = os.path.join(d, "fields.png")
        limit = (20000, 20000)
        result = plot(d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, limit))
        self.assert_refused(result, d, f"{png}: cannot write: File too large")

        # A format matplotlib does not write, told before anything is read.
        d = self.copy_of_run()
        output = os.path.join(d, "fields.xyz")
        result = plot(os.path.join(d, "nowhere"), "--output", output)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        (line,) = result.stderr.decode().splitlines()
        self.assertTrue(line.startswith(f"plot_fields: {output}: matplotlib writes no pictures of "
                                        "that extension; name one that ends in one of "), line)
        self.assertIn(" pdf, ", line)
        self.assertFalse(os.path.exists(output))

        # A directory the user may not write to.
        d = self.copy_of_run()
        os.chmod(d, 0o555)
        self.addCleanup(os.chmod, d, 0o755)
        png = os.path.join(d, "fields.png")
        self.assert_refused(plot(d, command=WITHOUT_CAPABILITIES), d,
                            f"{png}: cannot write: Permission denied")

        # The temporary name taken, by another's symbolic link: nothing is
        # written through it, and it stays.
        d = self.copy_of_run()
        png = os.path.join(d, "fields.png")
        theirs = os.path.join(d, "theirs")
        with open(theirs, "wb") as f:
            f.write(b"another's")
        taken = os.path.join(d, f".fields.png.{os.getpid()}")
        os.symlink(theirs, taken)
        figure = picture.plt.figure()
        self.addCleanup(picture.plt.close, figure)
        with self.assertRaises(FileExistsError):
            process.save_whole(picture.write(figure, png), png)
        self.assertEqual(os.readlink(taken), theirs)
        for path, content in ((theirs, b"another's"), (png, OLDER_PICTURE)):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content)


class FilesAlone(_Run):
    """--files-only: the files without a program, their layout checked."""

    def test_files_whose_program_is_gone_are_drawn_alone(self):
        # The variant's files, its program nowhere: three panels of the
        # files' values, no exact curve, a title that says so.
        d = run_of(self, VARIANT)
        result = plot_here("--files-only", d)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assert_picture(d)
        density, field = result_files.read_alone(os.path.join(d, "density.vtk"),
                                                 os.path.join(d, "electric_field.vtk"))
        figure = picture.figure(density, field, None)
        self.addCleanup(picture.plt.close, figure)
        self.assertEqual(len(figure.axes), 3)
        for ax, name in zip(figure.axes, ("density", "potential", "electric_field")):
            (line,) = ax.lines
            values = (density if name == "density" else field).data[name]
            np.testing.assert_array_equal(line.get_ydata(), values)
            self.assertEqual(len(ax.collections), 0)
        self.assertEqual(figure._suptitle.get_text().splitlines()[1],
                         "the files alone, 16 cells: not checked against a program's constants, "
                         "no exact solution")
        # Markers for fewer than 32 cells, lines from 32 on.
        for refinement, style in ((4, "None"), (5, "-")):
            with self.subTest(refinement=refinement):
                density, field = elements_run(dataclasses.replace(SPECIFIED,
                                                                  refinement=refinement))
                figure = picture.figure(density, field, None)
                self.addCleanup(picture.plt.close, figure)
                self.assertEqual({ax.lines[0].get_linestyle() for ax in figure.axes}, {style})

    def test_what_the_files_alone_still_refuse(self):
        # Their layout, as with a program; two files of different runs; and
        # no program named beside --files-only.
        for case, edit, name, message in (
                ("a damaged layout", replaced(b"CELL_TYPES", b"CELL_TYPE"), "density.vtk",
                 "density.vtk: not a file of the program: line 58 is 'CELL_TYPE 16', where it "
                 "writes 'CELL_TYPES 16'"),
                ("no number of points", replaced(b"POINTS 32 double", b"POINTS 31 double"),
                 "electric_field.vtk", "electric_field.vtk: not a file of the program: line 6 "
                 "is 'POINTS 31 double', where it writes 'POINTS <even number> double'"),
                # Refused before the layout of that many points is made.
                ("more points than the file can hold",
                 replaced(b"POINTS 32 double", b"POINTS 20000000 double"), "electric_field.vtk",
                 "electric_field.vtk: not a file of the program: line 6 gives 20000000 points, "
                 "which its {size} bytes cannot hold"),
                ("a value beyond what a run writes", replaced(b"\n-5.4 0 0\n", b"\n-1e+301 0 0\n"),
                 "electric_field.vtk", "electric_field.vtk: line 7 holds a value beyond 1e+300, "
                 "which no run writes")):
            with self.subTest(case):
                d = run_of(self, VARIANT)
                path = os.path.join(d, name)
                with open(path, "rb") as f:
                    content = edit(f.read())
                with open(path, "wb") as f:
                    f.write(content)
                self.assert_refused(plot_here("--files-only", d), d,
                                    os.path.join(d, message.format(size=len(content))))
        d = run_of(self, VARIANT)
        shutil.copy(os.path.join(RUNS, "variant_far", "density.vtk"), d)
        self.assert_refused(plot_here("--files-only", d), d,
                            f"{d}/electric_field.vtk: not on the points of {d}/density.vtk: the "
                            "two files are not of one run")
        # As many points, one of them elsewhere: the points are compared,
        # not their number.
        d = run_of(self, VARIANT)
        path = os.path.join(d, "electric_field.vtk")
        with open(path, "rb") as f:
            content = replaced(b"\n-5.4 0 0\n", b"\n-5.39 0 0\n")(f.read())
        with open(path, "wb") as f:
            f.write(content)
        self.assert_refused(plot_here("--files-only", d), d,
                            f"{d}/electric_field.vtk: not on the points of {d}/density.vtk: the "
                            "two files are not of one run")
        usage = io.StringIO()
        with self.assertRaises(SystemExit) as exit, contextlib.redirect_stderr(usage):
            plot_fields.main(["--files-only", "--program", PROGRAM, d])
        self.assertEqual(exit.exception.code, 2)
        self.assertIn("argument --program: not allowed with argument --files-only",
                      usage.getvalue())


class RebuiltRuns(unittest.TestCase):
    def test_a_build_with_every_constant_changed_is_drawn_against_its_own(self):
        # Its domain crosses 0, where the vertex is printed -5.55112e-17; its
        # 16 cells of degree 2 leave errors far above the printed digits,
        # which the error panel shows.
        d = run_of(self, VARIANT)
        result = plot_here(d, "--program", VARIANT)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(os.path.join(d, "density.vtk"), "rb") as f:
            self.assertIn(b"\n-5.55112e-17 0 0\n", f.read())

        density, field = read_run(d, VARIANT_CONSTANTS)
        np.testing.assert_array_equal(field.x, np.repeat(VARIANT_CONSTANTS.vertices(), 2)[1:-1])
        figure = picture.figure(density, field, VARIANT_CONSTANTS)
        self.addCleanup(picture.plt.close, figure)
        self.assertEqual(figure.axes[0].get_xlim(), (-5.4 - 0.192, 4.2 + 0.192))
        phi_error, phi_digits, E_error, E_digits = figure.axes[3].lines
        self.assertGreater(min(E_error.get_ydata()), 10 * max(E_digits.get_ydata()))
        self.assertIn("16 cells of degree 2;  ε = 0.05, k = 0.75",
                      figure._suptitle.get_text())

    def test_every_genuine_run_is_drawn(self):
        # The corners of what the program can be built with: the unperturbed
        # state, whose files hold the solver's error; two cells of degree 1
        # far below 0 with a wave they cannot resolve, over a velocity
        # interval so wide that the background is the velocity sum's
        # rounding. Through the command's main, and the other element
        # degrees of the program on its mesh, through the reader.
        for program in (VARIANT_UNPERTURBED, VARIANT_COARSE):
            with self.subTest(program):
                d = run_of(self, program)
                result = plot_here(d, "--program", program)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        configuration = program_constants.program_configuration(PROGRAM)
        for run, changed in (("degree_1", dict(degree=1)), ("degree_2", dict(degree=2)),
                             ("degree_4", dict(degree=4)), ("degree_5", dict(degree=5)),
                             # No velocity cells: S = 0 and rho = 1.
                             ("nv_0", dict(Nv=0))):
            with self.subTest(run):
                changed_configuration = dataclasses.replace(configuration, **changed)
                density, field = read_run(os.path.join(RUNS, run), changed_configuration)
                figure = picture.figure(density, field, changed_configuration)
                picture.plt.close(figure)

    def test_few_cells_are_drawn_as_their_values(self):
        # Two cells of degree 1 and a wave of 67.5: markers at the files'
        # values, none joined by a line; the end points and the printed
        # digits' marks inside the panels.
        configuration = program_constants.program_configuration(VARIANT_COARSE)
        density, field = read_run(os.path.join(RUNS, "variant_coarse"), configuration)
        figure = picture.figure(density, field, configuration)
        self.addCleanup(picture.plt.close, figure)
        *value_axes, error_axes = figure.axes
        for ax in value_axes:
            _, computed = ax.lines
            self.assertEqual((computed.get_linestyle(), computed.get_marker()), ("None", "o"))
            left, right = ax.get_xlim()
            self.assertTrue(left < configuration.x_left and right > configuration.x_right)
        bottom, top = error_axes.get_ylim()
        for line in error_axes.lines:
            self.assertEqual(line.get_linestyle(), "None")
            values = line.get_ydata()
            # What is not 0, or where the band dips to 0 with the exact value.
            shown = values[values > 1e-6 * values.max()]
            self.assertTrue(np.all((shown > bottom) & (shown < top)), line.get_label())
        self.assertIn("2 cells of degree 1", figure._suptitle.get_text())
        self.assertTrue(dataclasses.replace(configuration, refinement=0).describe().startswith(
            "x in [-1000012.0, -1000000.0], 1 cell of degree 1;"))

    def test_points_are_placed_by_their_cell(self):
        # On [1e6, 1e6 + 12] every x prints as 1e+06.
        d = run_of(self, VARIANT_FAR)
        result = plot_here(d, "--program", VARIANT_FAR)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        configuration = program_constants.program_configuration(VARIANT_FAR)
        _, field = read_run(d, configuration)
        np.testing.assert_array_equal(field.x, np.repeat(configuration.vertices(), 2)[1:-1])
        self.assertLess(len(set(field.data["x_coordinate"])), 3)


def default_stop_signals():
    """What the tool starts with, whatever the suite was started with (nohup,
    or in the background, where INT is ignored)."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


# Where a run of the tool stops itself (SIGSTOP) for the test to signal it
# there, as Python code for the launcher: before numpy is imported, once
# the picture is written and about to be renamed into place (the temporary
# file there, or removed by another), and during the interpreter's shutdown.
_STOP = "os.kill(os.getpid(), signal.SIGSTOP)"
STOP_AT = {
    "at the start": "sys.addaudithook(lambda event, arguments: event == 'import' and "
                    f"arguments[0] == 'numpy' and {_STOP})",
    "while writing": "sys.addaudithook(lambda event, arguments: event == 'os.rename' and "
                     f"{_STOP})",
    "with the temporary already gone": "sys.addaudithook(lambda event, arguments: "
                                       "event == 'os.rename' and (os.unlink(arguments[0]), "
                                       f"{_STOP}))",
    "at shutdown": "import atexit\natexit.register(os.kill, os.getpid(), signal.SIGSTOP)",
}
# As the temporary picture is about to be made, for another's file to be
# put in its way.
MAKING_THE_TEMPORARY = ("sys.addaudithook(lambda event, arguments: event == 'open' and "
                        f"'/.fields.png.' in str(arguments[0]) and {_STOP})")


class StopSignals(_Run):
    def caught(self, process, signum):
        """Whether the process has a handler of its own for the signal."""
        with open(f"/proc/{process.pid}/status") as f:
            mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
        return bool(mask & (1 << (signum - 1)))

    def numpy_loaded(self, process):
        """Whether the process has begun its slow imports: numpy's own
        library is mapped."""
        with open(f"/proc/{process.pid}/maps") as f:
            return "numpy" in f.read()

    def stopped(self, d, stop, ignored=()):
        """The tool drawing the directory, stopped where the code given (a
        STOP_AT's) stops it, with the stop signals at their default actions
        but those given, which are ignored (nohup's HUP)."""
        def start():
            default_stop_signals()
            for signum in ignored:
                signal.signal(signum, signal.SIG_IGN)

        process = subprocess.Popen([sys.executable, "-c",
                                    launcher(stop), PLOT,
                                    "--program", PROGRAM, d], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=start)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 120
        while True:
            with open(f"/proc/{process.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    return process
            self.assertIsNone(process.poll(), "ended before it stopped")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)

    def test_a_stop_at_any_moment_ends_the_tool_as_the_signal_would(self):
        # The signal is sent while the tool is stopped there, and arrives
        # as it goes on: whatever the machine's speed.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for moment in STOP_AT:
                with self.subTest(signal=signum.name, moment=moment):
                    d = self.copy_of_run()
                    process = self.stopped(d, STOP_AT[moment])
                    if moment == "at the start":
                        # Handlers set before the slow imports.
                        self.assertTrue(self.caught(process, signum))
                        self.assertFalse(self.numpy_loaded(process))
                    process.send_signal(signum)
                    process.send_signal(signal.SIGCONT)
                    _, stderr = process.communicate(timeout=60)
                    self.assertEqual((process.returncode, stderr), (-signum, b""))
                    if moment == "at shutdown":
                        self.assert_picture(d)
                    else:
                        with open(os.path.join(d, "fields.png"), "rb") as f:
                            self.assertEqual(f.read(), OLDER_PICTURE)
                    self.assertEqual(temporary_files(d), [])

        # A HUP ignored from the start stays ignored, also at shutdown.
        for moment in ("while writing", "at shutdown"):
            with self.subTest("HUP ignored", moment=moment):
                d = self.copy_of_run()
                process = self.stopped(d, STOP_AT[moment], ignored=(signal.SIGHUP,))
                process.send_signal(signal.SIGHUP)
                process.send_signal(signal.SIGCONT)
                self.assertEqual(process.communicate(timeout=60), (b"", b""))
                self.assertEqual(process.returncode, 0)
                self.assert_picture(d)

    def test_a_stop_leaves_anothers_file_at_the_temporary_name(self):
        # Put there as the tool is about to make its own: the tool cannot
        # make the file, and the stop removes nothing that is not its own.
        d = self.copy_of_run()
        process = self.stopped(d, MAKING_THE_TEMPORARY)
        theirs = os.path.join(d, "theirs")
        with open(theirs, "wb") as f:
            f.write(b"another's")
        taken = os.path.join(d, f".fields.png.{process.pid}")
        os.symlink(theirs, taken)
        process.send_signal(signal.SIGTERM)
        process.send_signal(signal.SIGCONT)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stderr), (-signal.SIGTERM, b""))
        self.assertEqual(os.readlink(taken), theirs)
        with open(os.path.join(d, "fields.png"), "rb") as f:
            self.assertEqual(f.read(), OLDER_PICTURE)


if __name__ == "__main__":
    unittest.main()
