"""Reading the program's result files, and the exact solution they approximate.

Run by Debian's /usr/bin/python3, which sees the distribution's VTK and numpy.
"""

import math
import os
import stat

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

X_LEFT, X_RIGHT, N_CELLS = 0.0, 12.0, 128
NV = 1000
# The files hold 6 significant digits: a printed value is within this
# relative distance of the value the program computed.
DIGITS = 5e-6


class ReadError(Exception):
    """A result file that is missing, empty or not what the program writes."""


def _velocity_moment(Nv):
    """S, the midpoint sum of v^2 exp(-v^2/2) / sqrt(2 pi) over [-6, 6]."""
    dv = 12.0 / Nv
    v = (np.arange(Nv) + 0.5) * dv - 6.0
    return float(np.sum(v * v * np.exp(-0.5 * v * v) / math.sqrt(2 * math.pi) * dv))


class ExactSolution:
    """rho = c0 - c1 cos(x/2), and the solution of -phi'' = rho on [0, 12]
    with phi(0) = 0 and phi'(12) = 0."""

    def __init__(self, Nv=NV):
        S = _velocity_moment(Nv)
        self.c0 = 1.0 - S
        self.c1 = 0.01 * S
        self.A = 12.0 * self.c0 - 2.0 * self.c1 * math.sin(6.0)

    def density(self, x):
        return self.c0 - self.c1 * np.cos(x / 2)

    def potential(self, x):
        return 4 * self.c1 * (1 - np.cos(x / 2)) + self.A * x - self.c0 * x * x / 2

    def electric_field(self, x):
        return -(2 * self.c1 * np.sin(x / 2) + self.A - self.c0 * x)


def vertex_positions(points):
    """The points' x, snapped to the vertices x = 12 j / 128 of the program's
    mesh when the printed 6 digits are all that separates them, so that exact
    values are taken where the program evaluated its fields."""
    h = (X_RIGHT - X_LEFT) / N_CELLS
    vertices = X_LEFT + np.round((points - X_LEFT) / h) * h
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

# Far more than a result file of the program's mesh needs (about 13 kB).
MAX_FILE_SIZE = 1 << 20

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
                if not word.isdigit() or int(word) > len(content):
                    raise ReadError(f"{path}: {words[0].decode()} counts "
                                    f"{word[:20].decode(errors='replace')} entries, "
                                    "more than the file can hold")
            elif form is not None and word != form:
                raise _unexpected_line(path, line)


def _open_without_waiting(path, flags):
    return os.open(path, flags | os.O_NONBLOCK | os.O_NOCTTY)


def read(path, data_sets):
    """Reads a result file of the program with VTK's own reader and checks
    that it is whole and of the program's kind: exactly the given data sets,
    one finite value per point each, the points on the program's mesh, cell by
    cell, and x_coordinate equal to the points' x. Raises ReadError."""
    try:
        # Opening a named pipe for reading waits for a writer, unless it is
        # opened non-blocking; anything but a regular file is refused then.
        # Through the opener the file object owns the descriptor, and closes
        # it on every refusal, a directory's among them.
        with open(path, "rb", opener=_open_without_waiting) as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise ReadError(f"{path}: not a regular file")
            content = f.read(MAX_FILE_SIZE + 1)
    except OSError as e:
        raise ReadError(f"{path}: {e.strerror.lower()}") from None
    if not content:
        raise ReadError(f"{path}: the file is empty")
    if len(content) > MAX_FILE_SIZE:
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
    h = (X_RIGHT - X_LEFT) / N_CELLS
    ends = X_LEFT + h * np.stack([np.arange(N_CELLS), np.arange(1, N_CELLS + 1)], axis=1)
    if (cells.shape != (N_CELLS, 2) or cells.min() < 0 or cells.max() >= len(points)
            or np.any(np.abs(points[cells] - ends) > DIGITS * np.maximum(np.abs(ends), h))):
        raise ReadError(f"{path}: the cells are not the {N_CELLS} cells of the program's mesh")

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
