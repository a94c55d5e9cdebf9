"""A run of tarvex_poisson as the plot reads it: the constants its program
was compiled with, from the program's debug information; its two result
files, read with VTK and checked against what the program's elements give
for those constants; and the exact solution the files approximate."""

import dataclasses
import math
import os
import re
import stat
import struct
import subprocess

import numpy as np
from vtkmodules.util.misc import calldata_type
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonCore import VTK_STRING, vtkLogger
from vtkmodules.vtkIOLegacy import vtkUnstructuredGridReader

# The band the plot draws under the errors: 6 printed significant digits put
# a value within 5e-6 of itself.
DIGITS = 5e-6

# No run writes a value this large; the plot's axes need not take one.
LARGEST = 1e300

# The residual below which the program's conjugate gradients stop
# (solve()).
SOLVER_TOLERANCE = 1e-12

# What a refusal of files that another program wrote tells the user.
OTHER_PROGRAM = ("name the program that wrote the files with --program, "
                 "or run this one again")


class ReadError(Exception):
    """A program whose constants cannot be read, or a result file that is
    missing, damaged or not that program's."""


@dataclasses.dataclass(frozen=True)
class Configuration:
    """The constants of a run that decide what its files hold, and where
    they were read."""
    x_left: float
    x_right: float
    refinement: int
    degree: int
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
        return (f"x in [{self.x_left!r}, {self.x_right!r}], {self.n_cells} cells of degree "
                f"{self.degree};  ε = {self.eps!r}, k = {self.k!r};  "
                f"v in [{self.v_left!r}, {self.v_right!r}], {self.Nv} cells")

    @property
    def velocity_moment(self):
        """S, the midpoint sum of v^2 exp(-v^2/2) / sqrt(2 pi) dv over the
        velocity cells."""
        dv = abs(self.v_left - self.v_right) / self.Nv
        v = (np.arange(self.Nv) + 0.5) * dv + self.v_left
        return float(np.sum(v * v / math.sqrt(2 * math.pi) * np.exp(v * -0.5 * v) * dv))


# The program's constants and the Configuration fields they fill.
CONSTANTS = {
    "X_DOMAIN_LEFT": "x_left",
    "X_DOMAIN_RIGHT": "x_right",
    "GLOBAL_REFINEMENT": "refinement",
    "FE_DEGREE": "degree",
    "V_DOMAIN_LEFT": "v_left",
    "V_DOMAIN_RIGHT": "v_right",
    "NV": "Nv",
    "EPS": "eps",
    "WAVE_NR": "k",
}
COUNTS = {"refinement", "degree", "Nv"}

# readelf's dump of the debug information: an entry with its depth, offset
# and tag, and the attributes of an entry that the reader needs.
_DUMP = re.compile(r"^ *<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((\w+)\)"
                   r"|^ *<[0-9a-f]+> +DW_AT_(name|type|const_value|location|specification"
                   r"|byte_size|encoding) *: (.*)", re.M)
# The entries the constants and their types are read from, and the scopes
# of the program's constants: file scope and namespaces.
_KEPT = {"DW_TAG_variable", "DW_TAG_base_type", "DW_TAG_const_type", "DW_TAG_volatile_type",
         "DW_TAG_typedef"}
_SCOPES = {"DW_TAG_compile_unit", "DW_TAG_namespace"}
# DWARF's encodings of a base type.
_FLOAT, _UNSIGNED = 4, 7


def program_configuration(program):
    """The constants as the compiler recorded them in the program's debug
    information, at file scope or in a namespace: each a variable entry
    with its value (DW_AT_const_value: GCC writes a double as a block of
    its 8 bytes, clang as an integer of its bits) or with its storage
    (DW_AT_location, as GCC records it at -O0), read from the program file.
    Each must be of the program's types, as its entry names them: a double
    of 8 bytes, an unsigned integer for the counts. Read with binutils'
    readelf. Raises ReadError."""
    if not os.path.isfile(program):
        raise ReadError(f"{program}: no such program: build it (run.sh), or name the program "
                        "that wrote the files with --program FILE")
    # The file scope and one namespace deep first, which are quick to read
    # (the whole dump of the program is some 20 times longer); the whole
    # only where constants are missing there, for namespaces within
    # namespaces.
    for depth in (["--dwarf-depth=2"], []):
        entries = _debug_entries(program, depth)
        named = _named_constants(entries)
        if len(named) == len(CONSTANTS):
            break
    missing = [name for name in CONSTANTS if name not in named]
    if missing:
        raise ReadError(f"{program}: its debug information holds no {', '.join(missing)}")

    values = {}
    for name, field in CONSTANTS.items():
        entry = named[name]
        base = entry
        while base is not None and base["tag"] != "DW_TAG_base_type":
            base = entries.get(_reference(base.get("type")))
        count = field in COUNTS
        encoding, size = ((int(base["encoding"].split()[0]), int(base["byte_size"]))
                          if base else (None, None))
        if not (encoding == _UNSIGNED if count else (encoding, size) == (_FLOAT, 8)):
            of_type = f"of type {base['name'].rsplit(': ', 1)[-1]}" if base else "of no base type"
            raise ReadError(f"{program}: {name} is {of_type}, not "
                            f"{'an unsigned integer' if count else 'double'} as the "
                            "program's constants are")
        data = _recorded_bytes(program, name, entry, size)
        values[field] = int.from_bytes(data, "little") if count else struct.unpack("<d", data)[0]
    return Configuration(**values, origin=f"the program {program}")


def _debug_entries(program, depth):
    """The entries of the program's debug information that the constants
    and their types are read from, by offset, to the depth given."""
    try:
        # readelf's messages in English, whatever the user's language.
        dump = subprocess.run(["readelf", "--debug-dump=info", *depth, program],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(os.environ, LC_ALL="C"))
    except FileNotFoundError:
        raise ReadError("readelf not found: install binutils") from None
    if dump.returncode != 0:
        # readelf's own line, "readelf: Error: Not an ELF file", say.
        message = dump.stderr.decode(errors="replace").strip().splitlines()
        raise ReadError(f"{program}: {message[0] if message else 'readelf failed'}")

    entries = {}
    scopes = []
    current = None
    for level, offset, tag, key, value in _DUMP.findall(dump.stdout.decode(errors="replace")):
        if tag:
            del scopes[int(level):]
            in_scope = all(scope in _SCOPES for scope in scopes)
            scopes.append(tag)
            current = None
            if tag in _KEPT and (tag != "DW_TAG_variable" or in_scope):
                current = entries[int(offset, 16)] = {"tag": tag}
        elif current is not None:
            current[key] = value.strip()
    if not scopes:  # not one entry
        raise ReadError(f"{program}: no debug information with the program's constants: "
                        "build it as the project's build does, with -g")
    return entries


def _named_constants(entries):
    """The variable entry of each of the program's constants found, by
    name; one with a value or storage where there are several."""
    # GCC records a constant declared in a namespace where it is declared,
    # and its storage, if any, in an entry that names that one.
    for entry in entries.values():
        declaration = entries.get(_reference(entry.get("specification")), entry)
        for key in ("const_value", "location"):
            if key in entry:
                declaration.setdefault(key, entry[key])
    named = {}
    for entry in entries.values():
        if entry["tag"] == "DW_TAG_variable" and "name" in entry:
            # A name may come through the string table: "(indirect string, offset: 0x..): NV".
            name = entry["name"].rsplit(": ", 1)[-1]
            if name in CONSTANTS and (name not in named or "const_value" in entry
                                      or "location" in entry):
                named[name] = entry
    return named


def _reference(attribute):
    """The offset an attribute such as "<0x2b>" refers to."""
    return int(attribute.strip("<>"), 16) if attribute else None


def _recorded_bytes(program, name, entry, size):
    """The constant's bytes, from its value or from its storage."""
    if "const_value" in entry:
        value = entry["const_value"]
        if " byte block: " in value:
            data = bytes(int(b, 16) for b in value.split(": ", 1)[1].split())
        else:
            # An integer: a count, or the bits of a double (clang), which
            # binutils 2.35 prints as a signed integer and newer ones as
            # unsigned.
            data = (int(value, 0) % 2 ** (8 * size)).to_bytes(size, "little")
        if len(data) != size:
            raise ReadError(f"{program}: {name} is recorded as {value[:40]!r}")
        return data
    address = re.search(r"\(DW_OP_addr: ([0-9a-f]+)\)", entry.get("location", ""))
    if address is None:
        raise ReadError(f"{program}: {name} is recorded without its value")
    return _stored(program, name, int(address.group(1), 16), size)


def _stored(program, name, address, size):
    """The bytes at a program's address, from the section that holds it
    (a 64-bit little-endian ELF file, as the program's platforms have)."""
    with open(program, "rb") as f:
        header = f.read(64)
        if struct.unpack_from("<H", header, 16)[0] == 1:
            # ET_REL: an object file's sections have no addresses yet.
            raise ReadError(f"{program}: {name} is stored, not recorded, in this object file: "
                            "name the program linked from it")
        (table,) = struct.unpack_from("<Q", header, 0x28)
        entry_size, n_sections = struct.unpack_from("<HH", header, 0x3A)
        f.seek(table)
        sections = f.read(entry_size * n_sections)
        for i in range(n_sections):
            kind, flags, start, offset, length = struct.unpack_from("<IQQQQ", sections,
                                                                    i * entry_size + 4)
            if flags & 2 and start <= address < start + length:  # SHF_ALLOC
                if kind == 8:  # SHT_NOBITS: set as the program starts
                    raise ReadError(f"{program}: {name} is computed as the program starts, "
                                    "not recorded in it")
                f.seek(offset + address - start)
                return f.read(size)
    raise ReadError(f"{program}: {name} is stored at {address:#x}, outside the program's sections")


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


def printed_error(values):
    """How far a value's printed form may lie from it: the writer keeps a
    data value as a float (24 bits) and prints it with 6 significant
    digits, half a unit in the 6th."""
    magnitude = np.abs(np.asarray(values, dtype=float))
    exponent = np.floor(np.log10(np.where(magnitude > 0, magnitude, 1.0)))
    return np.where(magnitude > 0, 0.5 * 10.0 ** (exponent - 5), 0.0) + magnitude * 2.0 ** -24


class Fields:
    """One result file: the mesh vertex each point stands for, and the
    point data sets by name (the field as its first component)."""

    def __init__(self, path, x, data):
        self.path = path
        self.x = x
        self.data = data


# The data sets of each result file, in the order the writer puts them.
DENSITY = ("density", "x_coordinate")
ELECTRIC_FIELD = ("electric_field", "potential", "x_coordinate")

# Where a layout line holds a number, and where a word that changes from run
# to run (the date and time of the header).
NUMBER = None
ANY = ""
# In ASCII, as the writer prints them: words split on spaces and tabs
# alone, numbers of the digits 0-9 alone, so that VTK reads only what was
# checked.
_WORD = re.compile(rb"[^ \t]+")
_NUMBER = re.compile(rb"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[-+][0-9]+)?")


def layout(data_sets, n_cells):
    """The words of every line of the file the program writes with these
    data sets on n_cells cells: each cell j a line cell of its own two
    points 2j and 2j + 1."""
    n_points = 2 * n_cells
    lines = [["#", "vtk", "DataFile", "Version", "3.0"],
             "#This file was generated by the deal.II library on".split() + [ANY, "at", ANY],
             ["ASCII"], ["DATASET", "UNSTRUCTURED_GRID"], [],
             ["POINTS", str(n_points), "double"]]
    lines += [[NUMBER, "0", "0"]] * n_points
    lines += [[], ["CELLS", str(n_cells), str(3 * n_cells)]]
    lines += [["2", str(2 * j), str(2 * j + 1)] for j in range(n_cells)]
    lines += [[], ["CELL_TYPES", str(n_cells)], ["3"] * n_cells, ["POINT_DATA", str(n_points)]]
    for name in data_sets:
        if name == "electric_field":
            lines += [["VECTORS", name, "double"]] + [[NUMBER, "0", "0"]] * n_points
        else:
            lines += [["SCALARS", name, "double", "1"], ["LOOKUP_TABLE", "default"],
                      [NUMBER] * n_points]
    # The file ends with a newline.
    return lines + [[]]


def _shown(words):
    text = " ".join("<number>" if w is NUMBER else "<any>" if w == ANY else
                    w.decode(errors="replace") if isinstance(w, bytes) else w for w in words)
    return repr(text if len(text) <= 50 else text[:47] + "...")


def _check_layout(path, content, expected, origin):
    """Every line word for word as the writer puts it, and every number
    finite and no larger than a run writes: VTK then reads exactly the
    program's mesh, in its order, and nothing it could choke on."""
    lines = content.split(b"\n")
    for number, (line, words) in enumerate(zip(lines, expected), start=1):
        found = _WORD.findall(line)
        if len(found) != len(words) or not all(
                _NUMBER.fullmatch(word) if form is NUMBER else form in (ANY, word.decode("ascii",
                                                                                   "replace"))
                for word, form in zip(found, words)):
            raise ReadError(f"{path}: not a file of {origin}: line {number} is {_shown(found)}, "
                            f"where it writes {_shown(words)}")
        if NUMBER in words and any(abs(float(word)) > LARGEST for word in found):
            raise ReadError(f"{path}: line {number} holds a value beyond {LARGEST:g}, "
                            "which no run writes")
    if len(lines) < len(expected):
        raise ReadError(f"{path}: the file is cut short")
    if len(lines) > len(expected):
        raise ReadError(f"{path}: not a file of {origin}: more lines than it writes")


def _open_without_waiting(path, flags):
    # A named pipe would keep the open waiting for a writer.
    return os.open(path, flags | os.O_NONBLOCK)


def read(path, data_sets, configuration):
    """A result file of the program of the configuration, checked against
    it: the writer's layout, the points on the mesh, x_coordinate their x,
    and the density, or phi and E, the configuration's. Raises ReadError."""
    try:
        with open(path, "rb", opener=_open_without_waiting) as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise ReadError(f"{path}: not a regular file")
            content = f.read()
    except OSError as e:
        raise ReadError(f"{path}: {e.strerror.lower()}") from None
    if not content:
        raise ReadError(f"{path}: the file is empty")
    _check_layout(path, content, layout(data_sets, configuration.n_cells),
                  configuration.origin)

    # VTK reads the bytes checked, not the path again; what it still finds
    # wrong is the refusal's line, not VTK's log.
    reader = vtkUnstructuredGridReader()
    reader.ReadFromInputStringOn()
    reader.SetInputString(content, len(content))
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    errors = []

    @calldata_type(VTK_STRING)
    def on_error(caller, event, message):
        errors.append(message)

    reader.AddObserver("ErrorEvent", on_error)
    # VTK 9.0 logs the error on stderr as well.
    verbosity = vtkLogger.GetCurrentVerbosityCutoff()
    vtkLogger.SetStderrVerbosity(vtkLogger.VERBOSITY_OFF)
    try:
        reader.Update()
    finally:
        vtkLogger.SetStderrVerbosity(verbosity)
    if errors:
        # VTK's "ERROR: In FILE, line N\nCLASS (0x...): TEXT": the text.
        raise ReadError(f"{path}: VTK's reader: {' '.join(errors[0].split('): ', 1)[-1].split())}")
    grid = reader.GetOutput()
    data = {}
    for name in data_sets:
        values = vtk_to_numpy(grid.GetPointData().GetArray(name)).astype(float)
        data[name] = values[:, 0] if values.ndim == 2 else values

    # Cell j runs from vertex j to j + 1. Six digits may not tell two
    # vertices apart (on [1e6, 1e6 + 12] all print as 1e+06), so a point
    # is placed by its cell, once its printed x rounds from that vertex.
    vertices = configuration.vertices()
    x = np.repeat(vertices, 2)[1:-1]
    allowed = printed_error(np.maximum(np.abs(x), configuration.h))
    points = vtk_to_numpy(grid.GetPoints().GetData())[:, 0].astype(float)
    if np.any(np.abs(points - x) > allowed):
        raise ReadError(f"{path}: the points are not on the mesh of {configuration.origin}: "
                        f"{OTHER_PROGRAM}")
    if np.any(np.abs(data["x_coordinate"] - x) > allowed):
        raise ReadError(f"{path}: x_coordinate is not the x of the points")
    if "density" in data:
        _check_density(path, data["density"], x, configuration)
    else:
        _check_field(path, data, x, configuration)
    return Fields(path, x, data)


def _density_slack(configuration, exact):
    """How far the program's rho may lie from numpy's: it sums the velocity
    cells in another order, and its x, far from 0, may differ in the last
    bits (cos(k x) then by k times that)."""
    x_far = max(abs(configuration.x_left), abs(configuration.x_right))
    return (1e-12 * (abs(exact.c0) + abs(configuration.eps) + 1.0)
            + 8 * 2.0 ** -52 * x_far * abs(exact.c1 * configuration.k))


def _check_density(path, density, x, configuration):
    """rho = c0 - c1 cos(k x) at the vertices, to the printed digits: the
    constants fix it."""
    exact = ExactSolution(configuration)
    rho = exact.density(x)
    allowed = (printed_error(np.maximum(np.abs(density), np.abs(rho)))
               + _density_slack(configuration, exact))
    if np.any(np.abs(density - rho) > allowed):
        raise ReadError(f"{path}: not the density of {configuration.origin}: {OTHER_PROGRAM}")


def discrete_solution(configuration):
    """phi at the vertices and E at the two ends of each cell, as the
    program's elements of its degree p on its mesh give them for rho =
    c0 - c1 cos(k x), with the load integrated by the program's Gauss rule
    of p + 1 points and the linear system solved exactly.

    In 1D the Galerkin solution is exact at the vertices for that load:
    G_j(y) = min(y, x_j) - L, the Green's function of x_j, lies in the
    elements' space, so phi_h(x_j) = a(phi_h, G_j) = l(G_j). On each cell
    phi_h is the line through its vertex values plus the bubbles
    psi_m = (P_m - P_(m-2)) / sqrt(2 (2m - 1)), m = 2..p, in the cell's
    coordinate xi in [-1, 1]: their derivatives sqrt((2m - 1)/2) P_(m-1)
    are orthonormal and orthogonal to the line's, so each bubble's
    coefficient is h/2 l(psi_m) alone. E_h = -phi_h' is then, on each cell,
    the projection of the exact E onto polynomials of degree p - 1.

    Returns (phi at the n + 1 vertices, E at each cell's left end, E at its
    right end)."""
    exact = ExactSolution(configuration)
    p, n, h = configuration.degree, configuration.n_cells, configuration.h
    xi, weights = np.polynomial.legendre.leggauss(p + 1)
    # y - L at each cell's quadrature points, and the load there.
    offset = (np.arange(n)[:, None] + (xi + 1) / 2) * h
    load = weights * h / 2 * exact.density(configuration.x_left + offset)
    mass = load.sum(axis=1)
    phi = (np.concatenate(([0.0], np.cumsum((load * offset).sum(axis=1))))
           + np.arange(n + 1) * h * np.concatenate((np.cumsum(mass[::-1])[::-1], [0.0])))
    left = -np.diff(phi) / h
    right = left.copy()
    legendre = np.polynomial.legendre.Legendre.basis
    for m in range(2, p + 1):
        bubble = (legendre(m)(xi) - legendre(m - 2)(xi)) / math.sqrt(2 * (2 * m - 1))
        # -(2/h) (h/2 l(psi_m)) psi_m' at xi = 1 and -1.
        slope = math.sqrt((2 * m - 1) / 2) * (load * bubble).sum(axis=1)
        right -= slope
        left -= slope * (-1) ** (m - 1)
    return phi, left, right


def _check_field(path, data, x, configuration):
    """phi and E as the program's elements give them (discrete_solution),
    to what the printed digits, the solver's tolerance and the program's
    rho allow. A residual r below the tolerance leaves an error A^-1 r: at
    a vertex it is r . G_j, at most tol (R - L) sqrt(n_dofs); in E at a
    cell's end, through the projection onto each Legendre polynomial of
    the cell, at most tol (sqrt(n_dofs) + (p - 1) sqrt(p + 1)). Both are
    taken twice, for the residual CG updates rather than computes. The
    slack of rho adds (R - L)^2/2 and (R - L) times itself. Files of another
    degree, k, eps or velocity grid, or with phi or E edited, miss this
    wherever their values differ by more than the printed digits."""
    exact = ExactSolution(configuration)
    p, length = configuration.degree, configuration.x_right - configuration.x_left
    n_dofs = configuration.n_cells * p + 1
    slack = _density_slack(configuration, exact)
    phi, left, right = discrete_solution(configuration)
    E = np.empty(2 * configuration.n_cells)
    E[0::2], E[1::2] = left, right
    for name, predicted, beyond in (
            ("potential", np.repeat(phi, 2)[1:-1],
             2 * SOLVER_TOLERANCE * length * math.sqrt(n_dofs) + slack * length ** 2 / 2),
            ("electric_field", E,
             2 * SOLVER_TOLERANCE * (math.sqrt(n_dofs) + (p - 1) * math.sqrt(p + 1))
             + slack * length)):
        values = data[name]
        allowed = printed_error(values) + beyond
        misfit = np.abs(values - predicted)
        if np.any(misfit > allowed):
            i = int(np.argmax(misfit - allowed))
            raise ReadError(f"{path}: not the {name} of {configuration.origin}: at x = "
                            f"{x[i]:.6g}, on the cell from {x[i - i % 2]:.6g} to "
                            f"{x[i - i % 2 + 1]:.6g}, it is {values[i]:.6g}, where its elements "
                            f"give {predicted[i]:.6g} to within {allowed[i]:.2g}: "
                            f"{OTHER_PROGRAM}")
