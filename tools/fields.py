"""Reading the program's result files and its source's constants, and the
exact solution the files approximate.

Run by Debian's /usr/bin/python3, which sees the distribution's VTK and numpy.
"""

import dataclasses
import functools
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

# What a refusal of files that belong to other constants tells the user.
REBUILD = "rebuild and rerun the program, then draw"


class ReadError(Exception):
    """A result file that is missing, empty, not what the program writes or
    not of the constants it is read against, or a program source whose
    constants cannot be read or drawn."""


@dataclasses.dataclass(frozen=True)
class Configuration:
    """The constants of a run that decide what its files hold, and where
    they were read."""
    x_left: float
    x_right: float
    refinement: int
    v_left: float
    v_right: float
    Nv: int
    eps: float
    k: float
    origin: str = dataclasses.field(default="the constants given", compare=False)

    @property
    def n_cells(self):
        return 2 ** self.refinement

    @property
    def h(self):
        return (self.x_right - self.x_left) / self.n_cells

    def vertices(self):
        return self.x_left + np.arange(self.n_cells + 1) * self.h

    def describe(self):
        return (f"x in [{self.x_left!r}, {self.x_right!r}], {self.n_cells} cells;  "
                f"ε = {self.eps!r}, k = {self.k!r};  "
                f"v in [{self.v_left!r}, {self.v_right!r}], {self.Nv} cells")

    @functools.cached_property
    def velocity_moment(self):
        """S, the midpoint sum of v^2 exp(-v^2/2) / sqrt(2 pi) dv over the
        velocity cells, a slice at a time: Nv may be as large as an unsigned
        int."""
        if self.Nv == 0:
            return 0.0
        dv = abs(self.v_left - self.v_right) / self.Nv
        total = 0.0
        with np.errstate(all="ignore"):
            for start in range(0, self.Nv, 1 << 20):
                v = (np.arange(start, min(start + (1 << 20), self.Nv)) + 0.5) * dv + self.v_left
                total += float(np.sum(v * v / math.sqrt(2 * math.pi) * np.exp(v * -0.5 * v) * dv))
        return total


def read_regular_file(path, largest, what):
    """The bytes of the regular file at the path, at most largest of them.
    Raises ReadError."""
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
    if len(content) > largest:
        raise ReadError(f"{path}: too large for {what}")
    return content


def _open_without_waiting(path, flags):
    return os.open(path, flags | os.O_NONBLOCK | os.O_NOCTTY)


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
_LARGEST_UNSIGNED = 2 ** 32 - 1
# Far more than the program's source, about 13 kB.
_LARGEST_SOURCE = 1 << 20
# Beyond this the files would pass any sensible size.
_LARGEST_REFINEMENT = 16

# What C++ sees of the source (translation phases 2 and 3): continued lines
# joined, comments and string and character literals blanked. An unterminated
# comment or raw string runs to the end, so that no match rescans the rest.
_NOT_CODE = re.compile(r"""//[^\n]*
                         | /\*(?:.*?\*/|.*)
                         | R"([^()\\\s"]{0,16})\((?:.*?\)\1"|.*)
                         | "(?:\\.|[^"\\\n])*"?
                         | '(?:\\.|[^'\\\n])*'?""", re.DOTALL | re.VERBOSE)
_NAMES = re.compile(r"\b(?:" + "|".join(_SOURCE_CONSTANTS) + r")\b")
_TOKEN = re.compile(r"[A-Za-z_]\w*|==|\S")
_CONDITIONAL = re.compile(r"\s*#\s*(if|ifdef|ifndef|endif)\b")
# Words after which a name is an operand, not the name being declared.
_OPERATOR_WORDS = {"return", "case", "throw", "sizeof", "new", "delete", "else", "do",
                   "co_return", "co_yield", "co_await", "and", "or", "not", "xor",
                   "bitand", "bitor", "compl", "not_eq", "and_eq", "or_eq", "xor_eq"}


def _code_lines(text):
    """The source's lines as the compiler reads them, each with the depth of
    the preprocessor conditionals around it."""
    text = re.sub(r"\\\r?\n", "", text)
    text = _NOT_CODE.sub(lambda m: "\n" * m.group().count("\n") or " ", text)
    depth = 0
    for line in text.split("\n"):
        conditional = _CONDITIONAL.match(line)
        if conditional and conditional.group(1) == "endif":
            depth -= 1
        yield line, max(depth, 1 if line.lstrip().startswith("#") else 0)
        if conditional and conditional.group(1) != "endif":
            depth += 1


def _declarations(line):
    """The constants' names the line declares, a name for each declaration:
    one after a word (a type, say) that does not make it an operand, or one
    before an initialiser. The rest are uses."""
    previous = candidate = None
    for token in _TOKEN.finditer(line):
        token = token.group()
        if candidate is not None and token in ("=", "{"):
            yield candidate
        candidate = None
        if token in _SOURCE_CONSTANTS:
            if (previous is not None and (previous[0].isalpha() or previous[0] == "_")
                    and previous not in _OPERATOR_WORDS):
                yield token
            else:
                candidate = token
        previous = token


def program_configuration(source):
    """The constants as the program source at the path defines them: each
    once, unconditionally, as a plain literal that C++ and Python read
    alike, of a mesh, a velocity grid and an exact solution this tool can
    draw. Raises ReadError."""
    text = read_regular_file(source, _LARGEST_SOURCE, "a program source").decode(
        "utf-8", errors="replace")
    definitions = {name: [] for name in _SOURCE_CONSTANTS}
    for line, depth in _code_lines(text):
        used = _NAMES.search(line)
        if used and depth:
            # A dead definition, or a live one C++ may read otherwise.
            raise ReadError(f"{source}: {used.group()} appears in or under a preprocessor "
                            "directive; this tool reads only plain definitions")
        if used:
            for name in _declarations(line):
                definitions[name].append(line)
    values = {}
    for name, (field, kind) in _SOURCE_CONSTANTS.items():
        if len(definitions[name]) != 1:
            raise ReadError(f"{source}: {len(definitions[name])} definitions of the "
                            f"const {kind} {name}, not one")
        type_words = r"\s+".join(kind.split())
        definition = re.fullmatch(rf"\s*const\s+{type_words}\s+{name}\s*=\s*([^;]*?)\s*;\s*",
                                  definitions[name][0])
        if definition is None:
            raise ReadError(f"{source}: {name} is defined as "
                            f"{definitions[name][0].strip()[:60]!r}, not as "
                            f"'const {kind} {name} = <number>;'")
        literal = definition.group(1)
        if not re.fullmatch(_LITERALS[kind], literal):
            raise ReadError(f"{source}: {name} is {literal[:40]!r}, not a number "
                            "this tool can read")
        if re.match(r"[-+]?0\d", literal):
            raise ReadError(f"{source}: {name} is {literal[:40]!r}: with a leading zero "
                            "C++ may read it otherwise (010 is octal, 8); write it without")
        if kind == "unsigned int" and (len(literal) > 10 or int(literal) > _LARGEST_UNSIGNED):
            raise ReadError(f"{source}: {name} is {literal[:40]}, beyond an unsigned int, "
                            "which C++ wraps")
        values[field] = int(literal) if kind == "unsigned int" else float(literal)
    configuration = Configuration(**values, origin=f"the constants in {source}")
    if not (all(map(math.isfinite, (configuration.x_left, configuration.x_right,
                                    configuration.v_left, configuration.v_right,
                                    configuration.eps, configuration.k)))
            and configuration.x_left < configuration.x_right
            and configuration.v_left < configuration.v_right
            and configuration.refinement <= _LARGEST_REFINEMENT
            and math.isfinite(configuration.h)
            and np.all(np.diff(configuration.vertices()) > 0)):
        raise ReadError(f"{source}: the domains or the refinement are not those "
                        "of a run this tool can draw")
    return configuration


class ExactSolution:
    """rho = c0 - c1 cos(k x) with c0 = 1 - S and c1 = eps S, and the
    solution of -phi'' = rho on [L, R] with phi(L) = 0 and phi'(R) = 0,
    written through sinc(u) = sin(u)/u so that it stays accurate as k -> 0
    and holds for k = 0:

        E(x)   = (R - x) (c1 cos(k (R + x)/2) sinc(k (R - x)/2) - c0),
        phi(x) = (x - L) (c0 (R - (x + L)/2)
                          + c1 ((x + L)/2 sinc(k (x + L)/2) sinc(k (x - L)/2)
                                - R sinc(k R))).

    The first is -phi' = c0 (x - R) + (c1/k) (sin kR - sin kx); the second
    its integral from L, (c1/k^2) (cos kL - cos kx) - (c1/k) (x - L) sin kR
    for the c1 part."""

    def __init__(self, configuration):
        S = configuration.velocity_moment
        self.c0 = 1.0 - S
        self.c1 = configuration.eps * S
        self.k = configuration.k
        self.L, self.R = configuration.x_left, configuration.x_right

    def density(self, x):
        return self.c0 - self.c1 * np.cos(self.k * x)

    def potential(self, x):
        L, R = self.L, self.R
        middle = (x + L) / 2
        return (x - L) * (self.c0 * (R - middle)
                          + self.c1 * (middle * _sinc(self.k * middle) * _sinc(self.k * (x - L) / 2)
                                       - R * _sinc(self.k * R)))

    def electric_field(self, x):
        R = self.R
        return (R - x) * (self.c1 * np.cos(self.k * (R + x) / 2) * _sinc(self.k * (R - x) / 2)
                          - self.c0)


def _sinc(u):
    return np.sinc(u / np.pi)


def exact_values(configuration, x):
    """rho, phi and E of the exact solution at x. Raises ReadError where one
    of them is not a finite number."""
    exact = ExactSolution(configuration)
    with np.errstate(all="ignore"):
        values = exact.density(x), exact.potential(x), exact.electric_field(x)
    for name, value in zip(("rho", "phi", "E"), values):
        if not np.all(np.isfinite(value)):
            at = np.asarray(x)[~np.isfinite(value)][0]
            raise ReadError(f"the exact {name} of {configuration.origin} is not a finite "
                            f"number at x = {at!r}: this tool cannot draw it")
    return values


class Fields:
    """One result file: the points of its line cells, cell by cell, the
    mesh vertex each point stands for, and its point data sets by name
    (vectors as their first component)."""

    def __init__(self, points, cells, data, x):
        self.points = points  # x of every point, as printed
        self.cells = cells    # (n_cells, 2) point indices
        self.data = data      # name -> values at the points
        self.x = x            # the vertex of the mesh at every point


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


def _read_grid(path, content):
    """VTK's reading of the bytes, or None where it reported a damage.

    VTK reports a damaged file as errors and warnings on its output window
    and its logger, and reads what it can: collect them in a window of our
    own instead, take any as a failure, and leave both as they were. The
    logger has no getter for its stderr verbosity; its cutoff is that
    verbosity unless a log file asks for more."""
    window = vtk.vtkOutputWindow.GetInstance()
    verbosity = vtk.vtkLogger.GetCurrentVerbosityCutoff()
    messages = vtk.vtkStringOutputWindow()
    try:
        vtk.vtkOutputWindow.SetInstance(messages)
        vtk.vtkLogger.SetStderrVerbosity(vtk.vtkLogger.VERBOSITY_OFF)
        reader = vtk.vtkUnstructuredGridReader()
        reader.ReadFromInputStringOn()
        reader.SetInputString(content, len(content))
        reader.ReadAllScalarsOn()
        reader.ReadAllVectorsOn()
        reader.Update()
    finally:
        vtk.vtkOutputWindow.SetInstance(window)
        vtk.vtkLogger.SetStderrVerbosity(verbosity)
    grid = reader.GetOutput()
    if messages.GetOutput().strip() or grid is None or grid.GetNumberOfPoints() == 0:
        return None
    return grid


def read(path, data_sets, configuration):
    """Reads a result file of the program with VTK's own reader and checks
    that it is whole, of the program's kind and of the configuration: exactly
    the given data sets, one finite value per point each, the configuration's
    cells with their own two points each on its mesh, x_coordinate equal to
    the points' x, and a density the configuration's. Raises ReadError."""
    content = read_regular_file(path, max_file_size(configuration),
                                "a result file of this program")
    if not content:
        raise ReadError(f"{path}: the file is empty")
    # Every data set ends with its line: a file without it was cut short.
    if not content.endswith(b"\n"):
        raise ReadError(f"{path}: the file is cut short")
    _check_structure(path, content)
    # VTK reads the bytes checked above, not the path again.
    grid = _read_grid(path, content)
    if grid is None:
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
    n_cells = configuration.n_cells
    if len(cells) != n_cells:
        raise ReadError(f"{path}: {len(cells)} cells, not the {n_cells} cells of "
                        f"{configuration.origin}: {REBUILD}")
    if (cells.min() < 0 or cells.max() >= len(points)
            or np.any(np.bincount(cells.ravel(), minlength=len(points)) != 1)):
        raise ReadError(f"{path}: the cells are not line cells with two points of their own")
    # Each point stands for the vertex of its cell, which its printed x
    # must round to; a point is never placed by its printed x alone, which
    # may not tell neighbouring vertices apart.
    vertices = configuration.vertices()
    ends = np.stack([vertices[:-1], vertices[1:]], axis=1)
    if np.any(np.abs(points[cells] - ends) > DIGITS * np.maximum(np.abs(ends), configuration.h)):
        raise ReadError(f"{path}: the points are not on the mesh of {configuration.origin}: "
                        f"{REBUILD}")
    x = np.empty(len(points))
    x[cells] = ends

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
    if "density" in data:
        _check_density(path, data["density"], x, configuration)
    return Fields(points, cells, data, x)


def _check_density(path, density, x, configuration):
    """The density is fixed by the constants to its printed digits: the one
    check that a file belongs to them, whatever constant differs. The
    program sums the velocity cells in another order than numpy: the small
    absolute slack covers that, where rho passes through zero."""
    rho, _, _ = exact_values(configuration, x)
    slack = 1e-12 * (abs(1.0 - configuration.velocity_moment) + abs(configuration.eps) + 1.0)
    if np.any(np.abs(density - rho) > DIGITS * np.abs(rho) + slack):
        raise ReadError(f"{path}: not the density of {configuration.origin}: {REBUILD}")
