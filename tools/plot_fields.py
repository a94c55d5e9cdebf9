#!/usr/bin/python3
"""Draws the fields of a tarvex_poisson run: reads density.vtk and
electric_field.vtk from DIRECTORY (default: the current one) and writes
fields.png beside them. The mesh and the exact solution are those of the
constants in 1x1v/tarvex_poisson.cc of the same clone, and files that do not
belong to them are refused.

usage: plot_fields.py [DIRECTORY]
"""

import logging
import math
import os
import signal
import stat
import sys
import tempfile

# Running a tool leaves the clone as it was: no __pycache__ beside fields.py.
sys.dont_write_bytecode = True

# matplotlib warns when it cannot write its configuration or cache directory
# (another user's HOME, say) and works in a temporary one: no concern of a
# plot, which is silent on success.
logging.getLogger("matplotlib").setLevel(logging.ERROR)

# The picture is drawn off screen whatever the environment asks for:
# matplotlib checks MPLBACKEND as it is imported.
os.environ["MPLBACKEND"] = "Agg"
import matplotlib  # noqa: E402

matplotlib.use("Agg")
# Drawn with matplotlib's own defaults, the same for every user: a
# matplotlibrc in the working directory or the user's configuration (one
# asking for LaTeX, say) is not this picture's.
matplotlib.rcdefaults()
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402
import numpy as np  # noqa: E402

# Through the real path: run through a symbolic link elsewhere, the tool
# still finds its own clone.
TOOLS = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TOOLS)
import fields  # noqa: E402

PNG_NAME = "fields.png"
# The program source whose constants the files are drawn against.
SOURCE = os.path.normpath(os.path.join(TOOLS, os.pardir, "1x1v", "tarvex_poisson.cc"))

# A linear axis computes its limits and ticks from the span of its values:
# values within this keep that span finite.
LARGEST = np.finfo(float).max / 8


def drawable(values):
    """The values as a linear axis can take them. The picture stays right:
    an axis that holds a value this large shows nothing else."""
    return np.clip(values, -LARGEST, LARGEST)


def set_decade_ticks(ax, low, high):
    """Ticks at the decades between the limits, at most about eight of them.
    The library's own log locator steps one stride beyond the limits, which
    near the largest double gives infinite ticks that it cannot label."""
    first, last = math.ceil(math.log10(low)), math.floor(math.log10(high))
    stride = max(1, math.ceil((last - first + 1) / 8))
    ax.yaxis.set_major_locator(FixedLocator([10.0 ** e for e in range(first, last + 1, stride)]))
    if stride > 1:
        ax.yaxis.set_minor_locator(NullLocator())


def figure(density, field, configuration):
    """The four panels. Raises fields.ReadError where the exact solution is
    not a finite number."""
    x = field.x
    x_fine = np.linspace(configuration.x_left, configuration.x_right, 1201)
    _, phi_exact_fine, E_exact_fine = fields.exact_values(configuration, x_fine)
    _, phi_exact, E_exact = fields.exact_values(configuration, x)
    phi = field.data["potential"]
    E = field.data["electric_field"]

    fig, axes = plt.subplots(4, 1, figsize=(8, 11), sharex=True, constrained_layout=True)
    rho_axes, phi_axes, E_axes, error_axes = axes

    rho = density.data["density"]
    rho_axes.plot(density.x, drawable(rho),
                  color="tab:green", label="computed")
    rho_axes.set_ylabel("charge density ρ")

    for ax, values, exact_values, label in (
            (phi_axes, phi, phi_exact_fine, "potential φ"),
            (E_axes, E, E_exact_fine, "electric field E = −φ′")):
        ax.plot(x_fine, exact_values, color="0.75", linewidth=4, label="exact")
        ax.plot(x, drawable(values), color="tab:blue", linewidth=1.2, label="computed")
        ax.set_ylabel(label)
        ax.legend(loc="best")

    # Zero errors (phi at x = 0) have no place on a log axis: leave them out.
    positive = []
    for values, exact_values, label, colour in (
            (phi, phi_exact, "|φ − φ exact|", "tab:blue"),
            (E, E_exact, "|E − E exact|", "tab:red")):
        error = np.abs(values - exact_values)
        positive.append(error[error > 0])
        error_axes.plot(x[error > 0], error[error > 0], ".", markersize=3,
                        color=colour, label=label)
        error_axes.plot(x, fields.DIGITS * np.abs(exact_values), linewidth=0.8, linestyle="--",
                        color=colour, alpha=0.6, label=f"6 printed digits of {label[1]}")
    error_axes.set_yscale("log")
    positive = np.concatenate(positive)
    if positive.size:
        # An error may be as small or as large as a double can be.
        low = max(positive.min() / 3, np.finfo(float).tiny)
        high = min(positive.max() * 30, np.finfo(float).max)
        error_axes.set_ylim(low, high)
        set_decade_ticks(error_axes, low, high)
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


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def interrupted(signum, frame):
    raise Interrupted(signum)


# The signals sent to stop a process whose default action ends it: each
# removes the temporary PNG first. Faults (SIGSEGV and the like) are not
# caught, SIGPIPE and SIGXFSZ Python ignores, and SIGKILL cannot be caught.
STOP_SIGNALS = {signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                signal.SIGPROF, signal.SIGXCPU, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
                *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)}


def new_file_mode(path):
    """The permissions a replaced regular file keeps, never setuid, setgid or
    sticky: a PNG is none of them. Anything else in its place, a symbolic
    link among them, is replaced by a new file with the mode the umask
    gives."""
    try:
        status = os.lstat(path)
        if stat.S_ISREG(status.st_mode):
            return status.st_mode & 0o777
    except FileNotFoundError:
        pass
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def save_whole(fig, path):
    """Writes the PNG under a temporary name beside it and renames it into
    place, so that an existing PNG is replaced whole or not at all. A stop
    signal is held back while the temporary file is created and while it is
    renamed; in between it removes the temporary file."""
    directory = os.path.dirname(path) or "."
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        handle, temporary = tempfile.mkstemp(prefix=".fields-", suffix=".png", dir=directory)
        try:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            with os.fdopen(handle, "wb") as f:
                fig.savefig(f, format="png", dpi=100)
                os.fchmod(f.fileno(), new_file_mode(path))
            signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def report(message):
    """One line on stderr, with a path's bytes as the file system has them."""
    sys.stderr.buffer.write(os.fsencode(f"plot_fields: {message}\n"))
    sys.stderr.flush()


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for signum in STOP_SIGNALS:
        # One ignored from the start (nohup's SIGHUP) stays ignored.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, interrupted)
    directory = sys.argv[1] if len(sys.argv) == 2 else "."
    png = os.path.join(directory, PNG_NAME)
    try:
        configuration = fields.program_configuration(SOURCE)
        density = fields.read(os.path.join(directory, "density.vtk"), fields.DENSITY,
                              configuration)
        field = fields.read(os.path.join(directory, "electric_field.vtk"),
                            fields.ELECTRIC_FIELD, configuration)
        # A log axis that reaches the largest double takes powers beyond it
        # while it lays itself out: they are infinite, and go unused.
        with np.errstate(over="ignore"):
            save_whole(figure(density, field, configuration), png)
    except fields.ReadError as e:
        report(e)
        return 1
    except OSError as e:
        report(f"{png}: cannot write: {e.strerror}")
        return 1
    except Interrupted as e:
        # Cleaned up: now end as the signal would have.
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
    return 0


if __name__ == "__main__":
    sys.exit(main())
