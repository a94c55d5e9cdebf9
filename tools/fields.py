"""Reading the program's result files, and the exact solution they approximate.

Run by Debian's /usr/bin/python3, which sees the distribution's VTK and numpy.
"""

import dataclasses
import math
import os
import re
import stat

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

# The files hold 6 significant digits: a printed value is within this
# relative distance of the value the program computed.
DIGITS = 5e-6


class ReadError(Exception):
    """A result file that is missing, empty or not what the program writes,
    or a program source whose constants cannot be read."""


@dataclasses.dataclass(frozen=True)
class Configuration:
    """The constants of a run that decide what its files hold."""
    x_left: float
    x_right: float
    refinement: int
    v_left: float
    v_right: float
    Nv: int
    eps: float
    k: float

    @property
    def n_cells(self):
        return 2 ** self.refinement

    @property
    def h(self):
        return (self.x_right - self.x_left) / self.n_cells

    def vertices(self):
        return self.x_left + np.arange(self.n_cells + 1) * self.h


# The program's constants and the Configuration fields they fill.
_SOURCE_CONSTANTS = {
    "X_DOMAIN_LEFT": ("x_left", "double"),
    "X_DOMAIN_RIGHT": ("x_right", "double"),
    "GLOBAL_REFINEMENT": ("refinement", "unsigned int"),
    "V_DOMAIN_LEFT": ("v_left", "double"),
    "V_DOMAIN_RIGHT": ("v_right", "double"),
    "NV": ("Nv", "unsigned int"),
    "EPS": ("eps", "double"),
    "WAVE_NR": ("k", "double"),
}
_LITERALS = {"double": r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?",
             "unsigned int": r"\d+"}
# Beyond this the files would pass any sensible size.
_LARGEST_REFINEMENT = 16


def program_configuration(source):
    """The constants as the program source at the path defines them: each
    once, as a plain literal, of a mesh and velocity grid a run can have.
    Raises ReadError."""
    try:
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        raise ReadError(f"{source}: {e.strerror.lower()}") from None
    values = {}
    for name, (field, kind) in _SOURCE_CONSTANTS.items():
        type_words = r"\s+".join(kind.split())
        definitions = re.findall(rf"^\s*const\s+{type_words}\s+{name}\s*=\s*([^;]*);",
                                 text, re.MULTILINE)
        if len(definitions) != 1:
            raise ReadError(f"{source}: {len(definitions)} definitions of the "
                            f"const {kind} {name}, not one")
        literal = definitions[0].strip()
        if not re.fullmatch(_LITERALS[kind], literal):
            raise ReadError(f"{source}: {name} is {literal[:40]!r}, not a number "
                            "this tool can read")
        values[field] = int(literal) if kind == "unsigned int" else float(literal)
    configuration = Configuration(**values)
    if not (configuration.x_left < configuration.x_right
            and configuration.v_left < configuration.v_right
            and configuration.refinement <= _LARGEST_REFINEMENT
            and all(map(math.isfinite, (configuration.x_left, configuration.x_right,
                                        configuration.v_left, configuration.v_right,
                                        configuration.eps, configuration.k)))):
        raise ReadError(f"{source}: the domains or the refinement are not those "
                        "of a run this tool can draw")
    return configuration


def _velocity_moment(configuration):
    """S, the midpoint sum of v^2 exp(-v^2/2) / sqrt(2 pi) over the velocity
    cells."""
    Nv = configuration.Nv
    if Nv == 0:
        return 0.0
    dv = abs(configuration.v_left - configuration.v_right) / Nv
    v = (np.arange(Nv) + 0.5) * dv + configuration.v_left
    return float(np.sum(v * v * np.exp(-0.5 * v * v) / math.sqrt(2 * math.pi) * dv))


class ExactSolution:
    """rho = c0 - c1 cos(k x) with c0 = 1 - S and c1 = eps S, and the
    solution of -phi'' = rho on [L, R] with phi(L) = 0 and phi'(R) = 0:

        phi'(x) = -c0 x + (c1/k) sin(k x) + A,   A = c0 R - (c1/k) sin(k R),
        phi(x)  = -c0 x^2/2 - (c1/k^2) cos(k x) + A x + B,   phi(L) = 0,

    and for k = 0, where rho is the constant c0 - c1, their limit."""

    def __init__(self, configuration):
        S = _velocity_moment(configuration)
        self.c0 = 1.0 - S
        self.c1 = configuration.eps * S
        self.k = configuration.k
        L, R = configuration.x_left, configuration.x_right
        if self.k == 0:
            self.A = (self.c0 - self.c1) * R
        else:
            self.A = self.c0 * R - self.c1 / self.k * math.sin(self.k * R)
        self.B = -self._potential_without_B(L)

    def density(self, x):
        return self.c0 - self.c1 * np.cos(self.k * x)

    def _potential_without_B(self, x):
        if self.k == 0:
            return -(self.c0 - self.c1) * x * x / 2 + self.A * x
        return (-self.c0 * x * x / 2 - self.c1 / self.k ** 2 * np.cos(self.k * x)
                + self.A * x)

    def potential(self, x):
        return self._potential_without_B(x) + self.B

    def electric_field(self, x):
        if self.k == 0:
            return -(-(self.c0 - self.c1) * x + self.A)
        return -(-self.c0 * x + self.c1 / self.k * np.sin(self.k * x) + self.A)


def vertex_positions(points, configuration):
    """The points' x, snapped to the vertices x = L + j h of the program's
    mesh when the printed 6 digits are all that separates them, so that exact
    values are taken where the program evaluated its fields."""
    h = configuration.h
    vertices = configuration.x_left + np.round((points - configuration.x_left) / h) * h
    if np.all(np.abs(points - vertices) <= DIGITS * np.maximum(np.abs(vertices), h)):
        return vertices
    return points


class Fields:
    """One result file: the points of its line cells, cell by cell, and its
    point data sets by name (vectors as their first component)."""

    def __init__(self, points, cells, data):
        self.points = points  # x of every point
        self.cells = cells    # (n_cells, 2) point indices
        self.data = data      # name -> values at the points


# The data sets of each result file, all of them.
DENSITY = ("density", "x_coordinate")
ELECTRIC_FIELD = ("electric_field", "potential", "x_coordinate")


def max_file_size(configuration):
    """Far more than a result file needs: about 13 kB for 128 cells."""
    return max(1 << 20, 1024 * configuration.n_cells)


# The lines the program's files hold besides numbers and comments: each
# keyword with the words that follow it, "n" for a count and None for a name.
_KEYWORDS = {
    b"ASCII": (),
    b"DATASET": (b"UNSTRUCTURED_GRID",),
    b"POINTS": (b"n", b"double"),
    b"CELLS": (b"n", b"n"),
    b"CELL_TYPES": (b"n",),
    b"POINT_DATA": (b"n",),
    b"SCALARS": (None, b"double", b"1"),
    b"LOOKUP_TABLE": (b"default",),
    b"VECTORS": (None, b"double"),
}


def _unexpected_line(path, line):
    return ReadError(f"{path}: not a legacy VTK file of this program's kind "
                     f"(a line {line[:40].decode(errors='replace')!r})")


def _check_structure(path, content):
    """Refuses, before VTK reads it, a file whose keyword lines are not the
    program's, or whose counts its size cannot hold: VTK would allocate for
    them and may abort the process."""
    for line in content.split(b"\n"):
        words = line.split()
        # Numbers, nan and inf start in lower case or with a digit or sign.
        if not words or not words[0][:1].isupper():
            continue
        expected = _KEYWORDS.get(words[0])
        if expected is None or len(words) != 1 + len(expected):
            raise _unexpected_line(path, line)
        for word, form in zip(words[1:], expected):
            if form == b"n":
                # The program writes counts without leading zeros; a word of
                # more digits than the file's size has is too large already,
                # and is never converted (Python refuses long ones).
                if not word.isdigit() or (word.startswith(b"0") and word != b"0"):
                    raise _unexpected_line(path, line)
                if len(word) > len(str(len(content))) or int(word) > len(content):
                    raise ReadError(f"{path}: {words[0].decode()} counts "
                                    f"{word[:20].decode(errors='replace')} entries, "
                                    "more than the file can hold")
            elif form is not None and word != form:
                raise _unexpected_line(path, line)


def _open_without_waiting(path, flags):
    return os.open(path, flags | os.O_NONBLOCK | os.O_NOCTTY)


def read(path, data_sets, configuration):
    """Reads a result file of the program with VTK's own reader and checks
    that it is whole and of the program's kind: exactly the given data sets,
    one finite value per point each, the points on the mesh of the
    configuration, cell by cell, and x_coordinate equal to the points' x.
    Raises ReadError."""
    largest = max_file_size(configuration)
    try:
        # Opening a named pipe for reading waits for a writer, unless it is
        # opened non-blocking; anything but a regular file is refused then.
        # Through the opener the file object owns the descriptor, and closes
        # it on every refusal, a directory's among them.
        with open(path, "rb", opener=_open_without_waiting) as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise ReadError(f"{path}: not a regular file")
            content = f.read(largest + 1)
    except OSError as e:
        raise ReadError(f"{path}: {e.strerror.lower()}") from None
    if not content:
        raise ReadError(f"{path}: the file is empty")
    if len(content) > largest:
        raise ReadError(f"{path}: too large for a result file of this program")
    # Every data set ends with its line: a file without it was cut short.
    if not content.endswith(b"\n"):
        raise ReadError(f"{path}: the file is cut short")
    _check_structure(path, content)

    # VTK reports a damaged file as errors and warnings on its output window,
    # and reads what it can: collect them instead, and take any as a failure.
    # It reads the bytes checked above, not the path again.
    messages = vtk.vtkStringOutputWindow()
    vtk.vtkOutputWindow.SetInstance(messages)
    vtk.vtkLogger.SetStderrVerbosity(vtk.vtkLogger.VERBOSITY_OFF)
    reader = vtk.vtkUnstructuredGridReader()
    reader.ReadFromInputStringOn()
    reader.SetInputString(content, len(content))
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    reader.Update()
    grid = reader.GetOutput()

    if messages.GetOutput().strip() or grid is None or grid.GetNumberOfPoints() == 0:
        raise ReadError(f"{path}: not a legacy VTK file of this program's kind")

    points = vtk_to_numpy(grid.GetPoints().GetData())[:, 0].astype(float)
    cells = []
    for c in range(grid.GetNumberOfCells()):
        cell = grid.GetCell(c)
        if cell.GetCellType() != vtk.VTK_LINE:
            raise ReadError(f"{path}: cell {c} is not a line")
        cells.append([cell.GetPointId(0), cell.GetPointId(1)])
    cells = np.array(cells, dtype=int).reshape(-1, 2)

    if not np.all(np.isfinite(points)):
        raise ReadError(f"{path}: a point is not a finite number")
    n_cells, h = configuration.n_cells, configuration.h
    vertices = configuration.vertices()
    ends = np.stack([vertices[:-1], vertices[1:]], axis=1)
    if (cells.shape != (n_cells, 2) or cells.min() < 0 or cells.max() >= len(points)
            or np.any(np.abs(points[cells] - ends) > DIGITS * np.maximum(np.abs(ends), h))):
        raise ReadError(f"{path}: the cells are not the {n_cells} cells of the program's mesh")

    point_data = grid.GetPointData()
    data = {}
    for a in range(point_data.GetNumberOfArrays()):
        array = point_data.GetArray(a)
        values = vtk_to_numpy(array).astype(float)
        if values.ndim == 2:
            if np.any(values[:, 1:] != 0):
                raise ReadError(f"{path}: {array.GetName()} has more than one component")
            values = values[:, 0]
        if len(values) != len(points):
            raise ReadError(f"{path}: {array.GetName()} does not match the points")
        if not np.all(np.isfinite(values)):
            raise ReadError(f"{path}: {array.GetName()} holds a value that is not a finite number")
        data[array.GetName()] = values
    for name in data_sets:
        if name not in data:
            raise ReadError(f"{path}: no data set {name}")
    if sorted(data) != sorted(data_sets):
        raise ReadError(f"{path}: data sets {', '.join(sorted(data))}, "
                        f"not {', '.join(sorted(data_sets))}")
    if np.any(data["x_coordinate"] != points):
        raise ReadError(f"{path}: x_coordinate is not the x of the points")
    return Fields(points, cells, data)
