# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The constants a tarvex_poisson program was compiled with, as the compiler
recorded them in its debug information, read with pyelftools."""

import contextlib
import dataclasses
import math
import os
import signal
import struct

import elftools
import numpy as np
from elftools.common.exceptions import DWARFError, ELFError, ELFRelocationError
from elftools.common.utils import struct_parse
from elftools.dwarf.dwarf_expr import DWARFExprParser
from elftools.dwarf import constants as dwarf_constants
from elftools.dwarf.constants import DW_ATE_float, DW_ATE_unsigned
from elftools.elf.elffile import ELFFile

from reading import MissingProgram, ReadError, open_regular


# solve()'s tolerance as the program has it.
TOLERANCE = 1e-12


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
    # The residual below which the solver stops (solve()'s tolerance).
    tolerance: float = TOLERANCE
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
        cells = f"{self.n_cells} cell{'' if self.n_cells == 1 else 's'}"
        velocity_cells = f"{self.Nv} cell{'' if self.Nv == 1 else 's'}"
        solver = (f";  solver tolerance {self.tolerance!r}" if self.tolerance != TOLERANCE
                  else "")
        return (f"x in [{self.x_left!r}, {self.x_right!r}], {cells} of degree "
                f"{self.degree};  ε = {self.eps!r}, k = {self.k!r};  "
                f"v in [{self.v_left!r}, {self.v_right!r}], {velocity_cells}{solver}")


def _listed_constants(path):
    """The program's constants by name, each with the Configuration field
    it fills, and the fields of the counts, as the list the build and the
    scripts read gives them."""
    constants, counts = {}, set()
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[:1] == ["constant"]:
                _, name, kind, field = words
                constants[name] = field
                if kind == "count":
                    counts.add(field)
    return constants, counts


CONSTANTS, COUNTS = _listed_constants(os.path.join(
    os.path.dirname(os.path.realpath(__file__)), "..", "scripts", "constants.txt"))
# The solver's tolerance, a constant of PoissonProblem<dim>::solve(); a
# program built before it was named there has the value above.
SOLVER = ("PoissonProblem", "solve", "tolerance")

# The namespaces of the libraries the program includes, which hold none of
# its constants: most of its debug information, and not visited.
LIBRARY_NAMESPACES = {"dealii", "std", "boost", "__gnu_cxx", "__cxxabiv1", "tbb", "Kokkos"}
CLASSES = {"DW_TAG_class_type", "DW_TAG_structure_type"}
# The entries a constant's type is written through, to its base type.
QUALIFIERS = {"DW_TAG_const_type", "DW_TAG_volatile_type", "DW_TAG_typedef"}

# The programs of other systems, by their first bytes (Mach-O's of either
# byte order and width, and its universal program; PE's DOS header).
OTHER_SYSTEMS = (
    ((b"\xfe\xed\xfa\xce", b"\xce\xfa\xed\xfe", b"\xfe\xed\xfa\xcf", b"\xcf\xfa\xed\xfe",
      b"\xca\xfe\xba\xbe"), "a Mach-O program (macOS)"),
    ((b"MZ",), "a PE program (Windows)"),
)

# pyelftools' version, and the first that reads the DWARF 5 that GCC 12 and
# clang 14 write: 0.27 (Debian 11's) stops at the header of a DWARF 5 unit,
# and 0.28 reads the header but misreads the entries (an abbreviation code
# it cannot find).
PYELFTOOLS = tuple(int(part) for part in elftools.__version__.split(".")[:2])
DWARF_5_READ = (0, 29)

# What a program whose debug information cannot be read here is rebuilt with.
WAY_ON = "build it as the project's build does, with -g -gdwarf-4 and without -gsplit-dwarf"
# A unit whose entries are in a .dwo file. DWARF 5 gives it the unit type
# DW_UT_skeleton (DWARF 5, section 7.5.1, table 7.2: 0x04), which
# pyelftools names from 0.28 on; DWARF 4 marks it with GCC's attribute
# DW_AT_GNU_dwo_name (0x2130, of GCC's DebugFission extension, in its
# include/dwarf2.def), which pyelftools 0.29 gives as a number, and 0.32 by
# name.
DW_UT_skeleton = getattr(dwarf_constants, "DW_UT_skeleton", 0x04)
DW_AT_GNU_dwo_name = 0x2130
SKELETON_UNIT_TYPES = {DW_UT_skeleton, "DW_UT_skeleton"}
DWO_NAMES = {DW_AT_GNU_dwo_name, "DW_AT_GNU_dwo_name"}


# What pyelftools 0.27 to 0.32 raise on damaged bytes, as they parse past
# what they break: ELFParseError (cut or shrunk sections, a damaged ELF
# header), DWARFError (a reference outside its unit) and AssertionError (a
# header it does not expect); KeyError (an entry's code not among the
# abbreviations), AttributeError (a string or an abbreviation that is not
# there), ValueError (an ELF file cut short), struct.error and
# OverflowError (a damaged number too large to unpack or to index with).
DAMAGED = (DWARFError, ELFError, AssertionError, AttributeError, KeyError, OverflowError,
           ValueError, struct.error)


def program_configuration(program):
    """The constants as the compiler recorded them in the program's debug
    information, at file scope or in a namespace: each a variable entry
    with its value (DW_AT_const_value: GCC writes a double as a block of
    its 8 bytes, clang as an integer of its bits) or with its storage
    (DW_AT_location, as GCC records it at -O0), read from the section that
    holds it. Each must be of the program's types, as its entry names them:
    a double of 8 bytes, an unsigned integer for the counts. Raises
    ReadError, whose line names the program."""
    try:
        with open_regular(program) as f, _time_bounded():
            values = _recorded_constants(f)
    except FileNotFoundError:
        raise MissingProgram(f"{program}: no such program") from None
    except OSError as e:
        raise ReadError(f"{program}: {e.strerror.lower()}") from None
    except ReadError as e:
        raise ReadError(f"{program}: {e}") from None
    return Configuration(**values, origin=f"the program {program}")


def _recorded_constants(f):
    """The Configuration's fields, as the program in the open file records
    them."""
    start = f.read(4)
    for magics, system in OTHER_SYSTEMS:
        if start.startswith(magics):
            raise ReadError(f"{system}: the plot reads Linux (ELF) programs only")
    f.seek(0)
    try:
        elf = ELFFile(f)
        machine = elf["e_machine"]
        sections = [elf.get_section_by_name(name) for name in (".debug_info", ".zdebug_info")]
    except DAMAGED as e:
        # "Magic number does not match", say, for a file that is not ELF;
        # the ELF file's own structure broken, for one that is.
        what = "a damaged ELF file" if start == b"\x7fELF" else "not an ELF program"
        raise ReadError(f"{what} ({e})") from None
    if not any(sections):
        raise ReadError("no debug information with the program's constants: "
                        "build it as the project's build does, with -g")
    try:
        dwarf = elf.get_dwarf_info()
        version = _dwarf_version(dwarf)
        if version >= 5 and PYELFTOOLS < DWARF_5_READ:
            raise ReadError(f"pyelftools {elftools.__version__} cannot read its debug "
                            f"information, DWARF {version} (it reads DWARF 5 from "
                            f"{'.'.join(map(str, DWARF_5_READ))} on); {WAY_ON}")
        named, solver = _named_constants(dwarf)
        missing = [name for name in CONSTANTS if name not in named]
        if missing:
            raise ReadError(f"its debug information holds no {', '.join(missing)}")
        values = {field: _value(elf, dwarf, name, *named[name], field in COUNTS)
                  for name, field in CONSTANTS.items()}
        if solver is not None:
            values["tolerance"] = _value(elf, dwarf, "solve()'s tolerance", *solver, False)
    except ELFRelocationError as e:
        # An object file's debug sections are relocated as they are read.
        raise ReadError(f"an object file for {machine}, whose debug information pyelftools "
                        f"{elftools.__version__} cannot relocate ({e}): name the program "
                        "linked from it") from None
    except DAMAGED as e:
        raise ReadError(f"its debug information is damaged ({type(e).__name__}: "
                        f"{_detail(e)}): build it again") from None
    tolerance = values.get("tolerance", TOLERANCE)
    if not 0 < tolerance < math.inf:
        raise ReadError(f"solve()'s tolerance is {tolerance!r}, which no solve stops at: "
                        "a tolerance is a finite number above 0")
    return values


# How long reading the constants may take: 0.3 s for the program. Damaged
# bytes can make pyelftools read a number of millions of digits where an
# entry's code belongs (a run of 0xff), in a time that grows with the square
# of its length: three minutes for 1.2 MB.
READ_SECONDS = 30


class _TooLong(Exception):
    pass


@contextlib.contextmanager
def _time_bounded():
    """Raises ReadError once the reading has taken READ_SECONDS."""
    def too_long(signum, frame):
        raise _TooLong()

    previous = signal.signal(signal.SIGALRM, too_long)
    signal.setitimer(signal.ITIMER_REAL, READ_SECONDS)
    try:
        yield
    except _TooLong:
        raise ReadError(f"its debug information did not read in {READ_SECONDS} s, as damaged "
                        "bytes make it (a number of millions of digits where an entry's code "
                        "belongs): build it again") from None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def _detail(error):
    """What the exception says, on one line and short: a number read from
    damaged bytes may have millions of digits, more than Python prints."""
    try:
        words = " ".join(str(error).split())
    except ValueError:
        words = ""
    return (words[:100] + " …" if len(words) > 100 else words) or "no detail"


def _dwarf_version(dwarf):
    """The highest DWARF version of the program's units, as their headers
    give it. pyelftools 0.27 stops at the header of a DWARF 5 unit as it
    makes the unit (it asserts on the address size it misreads there, or
    under python3 -O names the version it does not read); its layout of a
    unit's header, DWARF 2 to 4's, still reads the version of the first
    unit, which DWARF 5 keeps in the same place."""
    try:
        return max((unit.header["version"] for unit in dwarf.iter_CUs()), default=0)
    except DAMAGED:
        if PYELFTOOLS >= DWARF_5_READ:
            raise
        version = struct_parse(dwarf.structs.Dwarf_CU_header, dwarf.debug_info_sec.stream,
                               0)["version"]
        if version < 5:
            raise
        return version


def _named_constants(dwarf):
    """The variable entry of each of the program's constants found at file
    scope or in a namespace, by name, with the entry that declares it; one
    with a value or storage where there are several (a declaration, and the
    definition of another unit). And the same for solve()'s tolerance, or
    None where no definition of solve() records one."""
    named = {}
    solver = None
    solve_declared = solve_defined = False
    for unit in dwarf.iter_CUs():
        # A skeleton unit is told by its header: pyelftools 0.29 cannot
        # parse its entries.
        if (unit.header.get("unit_type") in SKELETON_UNIT_TYPES
                or DWO_NAMES & set(unit.get_top_DIE().attributes)):
            raise ReadError("its debug information is split into .dwo files (-gsplit-dwarf), "
                            f"which this reader does not follow: {WAY_ON}")
        # solve()'s declarations in the problem's class, by offset, and the
        # functions defined in the unit.
        solve_declarations = set()
        functions = []
        for entry in _scope_entries(unit.get_top_DIE()):
            if entry.tag in CLASSES:
                if _name(entry).startswith(SOLVER[0] + "<"):
                    solve_declarations.update(
                        child.offset for child in entry.iter_children()
                        if child.tag == "DW_TAG_subprogram" and _name(child) == SOLVER[1])
            elif entry.tag == "DW_TAG_subprogram":
                functions.append(entry)
            else:
                # GCC records a constant declared in a namespace where it
                # is declared, and its storage, if any, in an entry that
                # names that one.
                declaration = _referred(entry, "DW_AT_specification")
                name = _name(declaration)
                if name in CONSTANTS and (name not in named or _holds_value(entry)):
                    named[name] = (entry, declaration)
        # solve()'s definitions name its declaration; the concrete
        # instances of an inlined one name their abstract instance, which
        # does.
        definitions = [function for function in functions
                       if "DW_AT_specification" in function.attributes
                       and _referred(function, "DW_AT_specification").offset
                       in solve_declarations]
        defined = {definition.offset for definition in definitions}
        instances = [function for function in functions
                     if "DW_AT_abstract_origin" in function.attributes
                     and _referred(function, "DW_AT_abstract_origin").offset in defined]
        for function in instances + definitions:
            solver = solver or _solver_tolerance(function)
        solve_declared = solve_declared or bool(solve_declarations)
        solve_defined = solve_defined or bool(definitions)
    # A definition without the tolerance is a program built before it was
    # named, which has the default; a solve() whose definition is nowhere
    # (clang records an inlined one's constants in an entry that names no
    # function) may have had any.
    if solver is None and solve_declared and not solve_defined:
        raise ReadError("its debug information holds no definition of solve(), whose "
                        f"tolerance it cannot tell therefore: {WAY_ON}")
    return named, solver


def _scope_entries(scope):
    """The variable, class and function entries of a scope and of the
    namespaces within it, but the libraries'."""
    for child in scope.iter_children():
        if child.tag == "DW_TAG_namespace":
            if _name(child) not in LIBRARY_NAMESPACES:
                yield from _scope_entries(child)
        elif child.tag in ("DW_TAG_variable", "DW_TAG_subprogram") or child.tag in CLASSES:
            yield child


def _referred(entry, attribute):
    """The entry that the attribute of the entry names, or the entry itself
    where it has no such attribute."""
    return (entry.get_DIE_from_attribute(attribute) if attribute in entry.attributes
            else entry)


def _name(entry):
    name = entry.attributes.get("DW_AT_name")
    return name.value.decode(errors="replace") if name is not None else ""


def _solver_tolerance(solve):
    """The variable entry of the tolerance in a definition of solve(), or
    in its abstract instance, that records its value, and the entry that
    declares it; None where there is none."""
    scopes = [solve]
    while scopes:
        for child in scopes.pop().iter_children():
            if child.tag == "DW_TAG_lexical_block":
                scopes.append(child)
            elif child.tag == "DW_TAG_variable":
                declaration = _referred(child, "DW_AT_abstract_origin")
                if _name(declaration) == SOLVER[2]:
                    for entry in (child, declaration):
                        if _holds_value(entry):
                            return entry, declaration
    return None


def _holds_value(entry):
    return "DW_AT_const_value" in entry.attributes or "DW_AT_location" in entry.attributes


def _base_type(entry):
    """The entry of the type its DW_AT_type names, through const, volatile
    and typedefs."""
    while "DW_AT_type" in entry.attributes:
        entry = entry.get_DIE_from_attribute("DW_AT_type")
        if entry.tag not in QUALIFIERS:
            return entry
    return None


def _value(elf, dwarf, name, entry, declaration, count):
    """The constant of the entry that records it, of the type its
    declaration names."""
    base = _base_type(declaration)
    encoding, size = ((base.attributes["DW_AT_encoding"].value,
                       base.attributes["DW_AT_byte_size"].value)
                      if base is not None and base.tag == "DW_TAG_base_type" else (None, None))
    if not (encoding == DW_ATE_unsigned if count else (encoding, size) == (DW_ATE_float, 8)):
        # A base type, or an enumeration, by its name.
        type_name = base.attributes.get("DW_AT_name") if base is not None else None
        of_type = (f"of type {type_name.value.decode(errors='replace')}" if type_name
                   else "of no base type")
        raise ReadError(f"{name} is {of_type}, not "
                        f"{'an unsigned integer' if count else 'double'} as the program's "
                        "constants are")
    data = _recorded_bytes(elf, dwarf, name, entry, size)
    return int.from_bytes(data, "little") if count else struct.unpack("<d", data)[0]


def _recorded_bytes(elf, dwarf, name, entry, size):
    """The constant's bytes, from its value or from its storage."""
    value = entry.attributes.get("DW_AT_const_value")
    if value is not None:
        if isinstance(value.value, int):
            # A count, or the bits of a double (clang's DW_FORM_udata).
            return value.value.to_bytes(size, "little")
        return bytes(value.value)
    location = entry.attributes.get("DW_AT_location")
    operations = (DWARFExprParser(entry.cu.structs).parse_expr(location.value)
                  if location is not None else [])
    if len(operations) != 1 or operations[0].op_name not in ("DW_OP_addr", "DW_OP_addrx"):
        raise ReadError(f"{name} is recorded without its value")
    (operation,) = operations
    # DWARF 5's DW_OP_addrx (clang's) gives the address by its index in
    # the unit's table of addresses, .debug_addr.
    address = (operation.args[0] if operation.op_name == "DW_OP_addr"
               else dwarf.get_addr(entry.cu, operation.args[0]))
    return _stored(elf, name, address, size)


def _stored(elf, name, address, size):
    """The bytes at a program's address, from the segment that loads them."""
    if elf["e_type"] == "ET_REL":
        # An object file's sections have no addresses yet.
        raise ReadError(f"{name} is stored, not recorded, in this object file: "
                        "name the program linked from it")
    offsets = list(elf.address_offsets(address, size))
    if offsets:
        elf.stream.seek(offsets[0])
        return elf.stream.read(size)
    # Memory the program's loading gives no bytes from the file (.bss).
    if any(segment["p_type"] == "PT_LOAD"
           and segment["p_vaddr"] <= address < segment["p_vaddr"] + segment["p_memsz"]
           for segment in elf.iter_segments()):
        raise ReadError(f"{name} is computed as the program starts, not recorded in it")
    raise ReadError(f"{name} is stored at {address:#x}, outside the program's sections")
