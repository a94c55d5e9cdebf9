# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""What the plots' commands owe the user as a process, apart from what
they draw: the stop signals, the picture replaced whole or not at all, and
the modules each needs, named where they are missing. The standard library
alone, so that it serves before the slow imports."""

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
# The stop signals' handlers before the tool's own.
_previous_handlers = {}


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


def catch_stop_signals():
    """The tool's handler for each stop signal; one ignored from the start
    (nohup's HUP) stays ignored."""
    for signum in STOP_SIGNALS:
        _previous_handlers[signum] = signal.getsignal(signum)
        if _previous_handlers[signum] != signal.SIG_IGN:
            signal.signal(signum, _stop)


def release_stop_signals():
    """The default actions again, for the interpreter's shutdown, where the
    handler's modules may be gone: the signals then end the process as
    they would, not by Python's KeyboardInterrupt."""
    for signum, handler in _previous_handlers.items():
        if handler != signal.SIG_IGN:
            signal.signal(signum, signal.SIG_DFL)


def save_whole(write, path):
    """Writes the file through write(f) under a temporary name beside it and
    renames it into place, so that an existing one is replaced whole or not
    at all. The stop signals wait while the file is made, so that the
    handler removes it exactly when this process made it."""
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
            write(f)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    finally:
        _temporary = None


# The modules the tool needs: pip's name, the module imported, Debian's
# package.
MODULES = (("numpy", "numpy", "python3-numpy"), ("matplotlib", "matplotlib", "python3-matplotlib"),
           ("vtk", "vtkmodules", "python3-vtk9"), ("pyelftools", "elftools", "python3-pyelftools"))
# Those of tarvex_vlasov's tools: the plot's, SciPy for the linear theory in
# place of pyelftools.
VLASOV_MODULES = tuple(module for module in MODULES if module[1] != "elftools") + (
    ("scipy", "scipy", "python3-scipy"),)


def debian_family(os_release="/etc/os-release"):
    """Whether this is Debian or one of its derivatives, by os-release."""
    try:
        with open(os_release) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return False
    ids = f"{fields.get('ID', '')} {fields.get('ID_LIKE', '')}".replace('"', "").split()
    return "debian" in ids or "ubuntu" in ids


def install_hint(missing, python=sys.executable, os_release="/etc/os-release", modules=MODULES):
    """How to install the missing modules: Debian's packages for Debian's
    own Python, pip's names elsewhere."""
    if python == "/usr/bin/python3" and debian_family(os_release):
        return "Debian's " + " ".join(debian for pip, _, debian in modules if pip in missing)
    return "pip install " + " ".join(missing)


def exit_without_modules(tool="plot_fields", modules=MODULES, arguments="[DIRECTORY]",
                         way="draw"):
    """One line, and status 1, where this Python lacks a module the tool
    needs (MODULES, or those given in their form); the way on is to draw,
    or to do what the tool does, with a Python that has them."""
    missing = [pip for pip, module, _ in modules if importlib.util.find_spec(module) is None]
    if missing:
        print(f"{tool}: {sys.executable} has no {', '.join(missing)}: install "
              f"{'it' if len(missing) == 1 else 'them'} for this Python "
              f"({install_hint(missing, modules=modules)}), or {way} with one that has them: "
              f"/path/to/python3 {shlex.quote(sys.argv[0])} {arguments}", file=sys.stderr)
        sys.exit(1)
