#!/usr/bin/python3
"""Draws the fields of a tarvex_poisson run: reads density.vtk and
electric_field.vtk from DIRECTORY (default: the current one) and writes
fields.png beside them, with the exact solution of the constants that the
program which wrote the files was compiled with. That program is the clone's
build/tarvex_poisson unless --program names another."""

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

# The PNG being written, while there is one.
_temporary = None


def _stop(signum, frame):
    """Removes the temporary PNG and ends the process as the signal would."""
    if _temporary is not None:
        try:
            os.unlink(_temporary)
        except FileNotFoundError:
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _exit_without_modules():
    """One line, and status 1, where this Python lacks a module the tool
    needs."""
    missing = [name for name, module in (("numpy", "numpy"), ("matplotlib", "matplotlib"),
                                         ("vtk", "vtkmodules"))
               if importlib.util.find_spec(module) is None]
    if missing:
        print(f"plot_fields: {sys.executable} has no {', '.join(missing)}: install "
              f"{'it' if len(missing) == 1 else 'them'} for this Python (Debian's python3-numpy, "
              "python3-matplotlib, python3-vtk9; pip's numpy, matplotlib, vtk), or draw with "
              f"one that has them: /path/to/python3 {shlex.quote(sys.argv[0])} [DIRECTORY]",
              file=sys.stderr)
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

# Running the tool leaves the clone as it was: no __pycache__ beside
# fields.py.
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
import matplotlib.pyplot as plt
import numpy as np

# Through the real path: a symbolic link to the tool elsewhere still
# finds its clone.
TOOLS = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TOOLS)
import fields

PNG_NAME = "fields.png"
# The clone's program: build/'s, as run.sh builds it, or that of a build in
# the clone itself (cmake .), as deal.II's examples are built.
PROGRAMS = [os.path.join(os.path.dirname(TOOLS), "build", "tarvex_poisson"),
            os.path.join(os.path.dirname(TOOLS), "tarvex_poisson")]
PROGRAM = next((program for program in PROGRAMS if os.path.exists(program)), PROGRAMS[0])


def figure(density, field, configuration):
    """The four panels: rho, phi and E with the exact solution under the
    last two, and the errors with the band of the printed digits."""
    x = field.x
    x_fine = np.linspace(configuration.x_left, configuration.x_right, 1201)
    exact = fields.ExactSolution(configuration)
    phi = field.data["potential"]
    E = field.data["electric_field"]

    fig, axes = plt.subplots(4, 1, figsize=(8, 11), sharex=True, constrained_layout=True)
    rho_axes, phi_axes, E_axes, error_axes = axes

    rho_axes.plot(density.x, density.data["density"], color="tab:green", label="computed")
    rho_axes.set_ylabel("charge density ρ")

    for ax, values, exact_function, label in (
            (phi_axes, phi, exact.potential, "potential φ"),
            (E_axes, E, exact.electric_field, "electric field E = −φ′")):
        ax.plot(x_fine, exact_function(x_fine), color="0.75", linewidth=4, label="exact")
        ax.plot(x, values, color="tab:blue", linewidth=1.2, label="computed")
        ax.set_ylabel(label)
        ax.legend(loc="best")

    # Zero errors (phi at x = 0) have no place on a log axis: leave them out.
    positive = []
    for values, exact_values, label, colour in (
            (phi, exact.potential(x), "|φ − φ exact|", "tab:blue"),
            (E, exact.electric_field(x), "|E − E exact|", "tab:red")):
        error = np.abs(values - exact_values)
        positive.extend(error[error > 0])
        error_axes.plot(x[error > 0], error[error > 0], ".", markersize=3,
                        color=colour, label=label)
        error_axes.plot(x, fields.DIGITS * np.abs(exact_values), linewidth=0.8, linestyle="--",
                        color=colour, alpha=0.6, label=f"6 printed digits of {label[1]}")
    error_axes.set_yscale("log")
    if positive:
        # The errors, not the band where the exact value passes through 0.
        error_axes.set_ylim(min(positive) / 3, max(positive) * 30)
    error_axes.set_ylabel("error")
    error_axes.legend(loc="upper center", fontsize="small", ncol=2)

    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(configuration.x_left, configuration.x_right)
    error_axes.set_xlabel("x")
    # Which run this is: the constants its files were checked against.
    fig.suptitle("tarvex_poisson: initial state of the 1x1v Vlasov–Poisson model\n"
                 + configuration.describe(), fontsize="medium")
    return fig


def save_whole(fig, png):
    """Writes the PNG under a temporary name beside it and renames it into
    place, so that an existing one is replaced whole or not at all. The
    name is known before the file is made, so whatever stops the writing
    removes it."""
    global _temporary
    _temporary = os.path.join(os.path.dirname(png), f".{PNG_NAME}.{os.getpid()}")
    try:
        descriptor = os.open(_temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except BaseException:
        # Another's file of that name (a symbolic link, say) stays untouched.
        _temporary = None
        raise
    try:
        with os.fdopen(descriptor, "wb") as f:
            fig.savefig(f, format="png", dpi=100)
        os.replace(_temporary, png)
    except BaseException:
        try:
            os.unlink(_temporary)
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
    parser.add_argument("--program", default=PROGRAM, metavar="FILE",
                        help="the program that wrote the files (default: %(default)s)")
    options = parser.parse_args(arguments)
    png = os.path.join(options.directory, PNG_NAME)
    try:
        configuration = fields.program_configuration(options.program)
        density = fields.read(os.path.join(options.directory, "density.vtk"), fields.DENSITY,
                              configuration)
        field = fields.read(os.path.join(options.directory, "electric_field.vtk"),
                            fields.ELECTRIC_FIELD, configuration)
        save_whole(figure(density, field, configuration), png)
    except fields.ReadError as e:
        report(e)
        return 1
    except OSError as e:
        report(f"{png}: cannot write: {e.strerror}")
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
