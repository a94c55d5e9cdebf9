#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""Draws the fields of a tarvex_poisson run: reads density.vtk and
electric_field.vtk from DIRECTORY (default: the current one) and writes
fields.png beside them, or the picture --output names, with the exact
solution of the constants that the program which wrote the files was
compiled with. That program is DIRECTORY's tarvex_poisson, where make run
leaves it beside its files, else the clone's build/tarvex_poisson, unless
--program names another."""

import importlib.util
import os
import shlex
import signal
import sys

# Ctrl-C, TERM and HUP end the tool as they end any process, with nothing
# left behind. The handler does it all itself: an exception raised from it
# can be lost in C code (matplotlib's pybind11 calls turn it into a
# TypeError).
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# The picture being written under its temporary name, once this process has
# made that file.
_temporary = None


def _stop(signum, frame):
    """Removes the temporary picture and ends the process as the signal
    would."""
    if _temporary is not None:
        try:
            os.unlink(_temporary)
        except FileNotFoundError:
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


# The modules the tool needs: pip's name, the module imported, Debian's
# package.
MODULES = (("numpy", "numpy", "python3-numpy"), ("matplotlib", "matplotlib", "python3-matplotlib"),
           ("vtk", "vtkmodules", "python3-vtk9"), ("pyelftools", "elftools", "python3-pyelftools"))


def debian_family(os_release="/etc/os-release"):
    """Whether this is Debian or one of its derivatives, by os-release."""
    try:
        with open(os_release) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return False
    ids = f"{fields.get('ID', '')} {fields.get('ID_LIKE', '')}".replace('"', "").split()
    return "debian" in ids or "ubuntu" in ids


def install_hint(missing, python=sys.executable, os_release="/etc/os-release"):
    """How to install the missing modules: Debian's packages for Debian's
    own Python, pip's names elsewhere."""
    if python == "/usr/bin/python3" and debian_family(os_release):
        return "Debian's " + " ".join(debian for pip, _, debian in MODULES if pip in missing)
    return "pip install " + " ".join(missing)


def _exit_without_modules():
    """One line, and status 1, where this Python lacks a module the tool
    needs."""
    missing = [pip for pip, module, _ in MODULES if importlib.util.find_spec(module) is None]
    if missing:
        print(f"plot_fields: {sys.executable} has no {', '.join(missing)}: install "
              f"{'it' if len(missing) == 1 else 'them'} for this Python "
              f"({install_hint(missing)}), or draw with one that has them: /path/to/python3 "
              f"{shlex.quote(sys.argv[0])} [DIRECTORY]", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    # Before the slow imports, so that a Ctrl-C there ends the tool as well.
    # A signal ignored from the start (nohup's HUP) stays ignored.
    PREVIOUS_HANDLERS = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS}
    for signum, handler in PREVIOUS_HANDLERS.items():
        if handler != signal.SIG_IGN:
            signal.signal(signum, _stop)
    _exit_without_modules()

import argparse
import logging
import math

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules.
sys.dont_write_bytecode = True

# matplotlib warns when it cannot write its configuration directory
# (another user's HOME, say) and works in a temporary one: no concern of
# a plot.
logging.getLogger("matplotlib").setLevel(logging.ERROR)

# Off screen whatever the environment asks for: matplotlib reads
# MPLBACKEND as it is imported.
os.environ["MPLBACKEND"] = "Agg"
import matplotlib

matplotlib.use("Agg")
# matplotlib's own defaults, the same picture for every user: not a
# matplotlibrc of the working directory or the user's configuration.
matplotlib.rcdefaults()
import matplotlib.backend_bases
import matplotlib.pyplot as plt
import numpy as np

# Through the real path: a symbolic link to the tool elsewhere still
# finds its clone.
TOOLS = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TOOLS)
import program_constants
import result_files
import solutions

PICTURE_NAME = "fields.png"
PROGRAM_NAME = "tarvex_poisson"
# The clone's program: build/'s, as run.sh builds it, or that of a build in
# the clone itself (cmake .), as deal.II's examples are built.
CLONE_PROGRAMS = [os.path.join(os.path.dirname(TOOLS), "build", PROGRAM_NAME),
                  os.path.join(os.path.dirname(TOOLS), PROGRAM_NAME)]


def default_program(directory):
    """The program beside the files (make run leaves both in the build
    directory), else the clone's."""
    candidates = [os.path.join(directory, PROGRAM_NAME)] + CLONE_PROGRAMS
    return next((program for program in candidates if os.path.isfile(program)),
                CLONE_PROGRAMS[0])


def joins_vertices(configuration):
    """Whether lines through the files' values show the curves: many cells,
    and many a wave, where a line between two vertices lies close to what
    the elements give. Elsewhere the values are drawn as markers alone, so
    that no line suggests values the elements did not give, nor a beat a
    wave the mesh cannot resolve."""
    return (configuration.n_cells >= 32
            and abs(configuration.k) * configuration.h <= 2 * math.pi / 16)


def figure(density, field, configuration):
    """The four panels: rho, phi and E, each over its exact solution, and
    the errors of phi and E with the band of the printed digits."""
    x = field.x
    L, R = configuration.x_left, configuration.x_right
    # Some 20 points a wave, so that the exact curves keep their shape.
    waves = abs(configuration.k) * (R - L) / (2 * math.pi)
    x_fine = np.linspace(L, R, int(max(1201, 20 * waves)))
    exact = solutions.ExactSolution(configuration)
    phi = field.data["potential"]
    E = field.data["electric_field"]
    joined = joins_vertices(configuration)
    computed = (dict(linestyle="-", linewidth=1.2) if joined
                else dict(linestyle="none", marker="o", markersize=4))
    band = (dict(linestyle="--", linewidth=0.8) if joined
            else dict(linestyle="none", marker="_", markersize=10))

    fig, axes = plt.subplots(4, 1, figsize=(8, 11), sharex=True, constrained_layout=True)
    rho_axes, phi_axes, E_axes, error_axes = axes

    for ax, values, exact_function, label, colour in (
            (rho_axes, density.data["density"], exact.density, "charge density ρ", "tab:green"),
            (phi_axes, phi, exact.potential, "potential φ", "tab:blue"),
            (E_axes, E, exact.electric_field, "electric field E = −φ′", "tab:blue")):
        ax.plot(x_fine, exact_function(x_fine), color="0.75", linewidth=4, label="exact")
        ax.plot(x, values, color=colour, label="computed", **computed)
        ax.set_ylabel(label)
        ax.legend(loc="best")

    # Zero errors (phi at x = 0) have no place on a log axis: leave them out.
    shown = []
    for values, exact_values, label, colour in (
            (phi, exact.potential(x), "|φ − φ exact|", "tab:blue"),
            (E, exact.electric_field(x), "|E − E exact|", "tab:red")):
        error = np.abs(values - exact_values)
        digits = result_files.DIGITS * np.abs(exact_values)
        shown.extend(error[error > 0])
        # The band, but where it dips to 0 with the exact value.
        shown.extend(digits[digits > digits.max() * 1e-6])
        error_axes.plot(x[error > 0], error[error > 0], ".", markersize=3,
                        color=colour, label=label)
        error_axes.plot(x, digits, color=colour, alpha=0.6,
                        label=f"6 printed digits of {label[1]}", **band)
    error_axes.set_yscale("log")
    if shown:
        # Room above for the legend.
        error_axes.set_ylim(min(shown) / 3, max(shown) * 30)
    error_axes.set_ylabel("error")
    error_axes.legend(loc="upper center", fontsize="small", ncol=2)

    # A margin at each end, so that the end points lie inside the frame.
    margin = 0.02 * (R - L)
    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(L - margin, R + margin)
    error_axes.set_xlabel("x")
    # Which run this is: the constants its files were checked against.
    fig.suptitle("tarvex_poisson: initial state of the 1x1v Vlasov–Poisson model\n"
                 + configuration.describe(), fontsize="medium")
    return fig


# The formats matplotlib writes, by extension.
PICTURE_FORMATS = matplotlib.backend_bases.FigureCanvasBase.get_supported_filetypes()


def picture_format(path):
    """The format the picture's extension names, as matplotlib reads it
    (PNG where there is none), or None where matplotlib writes no such
    format."""
    extension = os.path.splitext(path)[1][1:].lower() or "png"
    return extension if extension in PICTURE_FORMATS else None


def save_whole(fig, path):
    """Writes the picture under a temporary name beside it and renames it
    into place, so that an existing one is replaced whole or not at all.
    The stop signals wait while the file is made, so that the handler
    removes it exactly when this process made it."""
    global _temporary
    directory, name = os.path.split(path)
    temporary = os.path.join(directory, f".{name}.{os.getpid()}")
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        # Another's file of that name (a symbolic link, say) stays untouched.
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        _temporary = temporary
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    try:
        with os.fdopen(descriptor, "wb") as f:
            fig.savefig(f, format=picture_format(path), dpi=100)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    finally:
        _temporary = None


def report(message):
    """One line on stderr, with a path's bytes as the file system has them."""
    sys.stderr.buffer.write(os.fsencode(f"plot_fields: {message}\n"))
    sys.stderr.flush()


def main(arguments):
    parser = argparse.ArgumentParser(prog="plot_fields.py", description=__doc__)
    parser.add_argument("directory", nargs="?", default=".", metavar="DIRECTORY")
    parser.add_argument("--program", metavar="FILE",
                        help="the program that wrote the files (default: DIRECTORY's "
                        f"{PROGRAM_NAME}, else {CLONE_PROGRAMS[0]})")
    parser.add_argument("--output", metavar="FILE",
                        help=f"the picture, in the format its extension names: .png, .pdf, "
                        f".svg, ... (default: {PICTURE_NAME} in DIRECTORY)")
    options = parser.parse_args(arguments)
    output = options.output or os.path.join(options.directory, PICTURE_NAME)
    if picture_format(output) is None:
        report(f"{output}: matplotlib writes no pictures of that extension; name one that "
               f"ends in one of {', '.join(sorted(PICTURE_FORMATS))}")
        return 1
    program = options.program or default_program(options.directory)
    try:
        configuration = program_constants.program_configuration(program)
        density = result_files.read(os.path.join(options.directory, "density.vtk"),
                                    result_files.DENSITY, configuration)
        field = result_files.read(os.path.join(options.directory, "electric_field.vtk"),
                                  result_files.ELECTRIC_FIELD, configuration)
        save_whole(figure(density, field, configuration), output)
    except program_constants.MissingProgram as e:
        # The way on where the user stands: a clone run.sh may build in (its
        # build/, else the clone), or one shared read-only.
        clone = os.path.dirname(TOOLS)
        build = os.path.join(clone, "build")
        build = ("build it (run.sh)" if os.access(build if os.path.exists(build) else clone,
                                                  os.W_OK)
                 else "build it elsewhere, as doc/setup.md says (Building by hand)")
        report(f"{e}: {build}, or name the program that wrote the files with --program FILE")
        return 1
    except program_constants.ReadError as e:
        report(e)
        return 1
    except OSError as e:
        report(f"{output}: cannot write: {e.strerror}")
        return 1
    return 0


if __name__ == "__main__":
    status = main(sys.argv[1:])
    # The interpreter's shutdown, where the handler's modules may be gone,
    # ends as the signals would: by their default actions, not Python's
    # KeyboardInterrupt.
    for signum, handler in PREVIOUS_HANDLERS.items():
        if handler != signal.SIG_IGN:
            signal.signal(signum, signal.SIG_DFL)
    sys.exit(status)
