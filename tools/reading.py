# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""What the readers of a program and of its result files share: the error
they raise, and the reading of a file that must be a regular one."""

import os
import stat


class ReadError(Exception):
    """A program whose constants cannot be read, or a result file that is
    missing, damaged or not that program's."""


class MissingProgram(ReadError):
    """No program at the path given."""


def _open_without_waiting(path, flags):
    # A named pipe would keep the open waiting for a writer.
    return os.open(path, flags | os.O_NONBLOCK)


def open_regular(path):
    """The file, opened for reading in binary, where it is a regular file:
    a named pipe, a device or a directory is refused at once. Raises
    ReadError, for its caller to name the path, and OSError for a file that
    cannot be opened."""
    f = open(path, "rb", opener=_open_without_waiting)
    if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
        f.close()
        raise ReadError("not a regular file")
    return f
