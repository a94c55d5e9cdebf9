# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The configuration the program is specified with, written here rather than
read from the program: the suite checks the results of exactly these
constants.

Run with a program, it checks that the program was compiled with them and
otherwise names, in one line, each constant that differs: the ctest fixture
that the tests of the specified configuration need (tests/CMakeLists.txt)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import program_constants  # noqa: E402
import reading  # noqa: E402

SPECIFIED = program_constants.Configuration(x_left=0.0, x_right=12.0, refinement=7, degree=3,
                                            v_left=-6.0, v_right=6.0, Nv=1000, eps=0.01, k=0.5)

if __name__ == "__main__":
    program = sys.argv[1]
    try:
        compiled = program_constants.program_configuration(program)
    except reading.ReadError as e:
        print(f"{e}: the suite cannot tell which constants the program was compiled with",
              file=sys.stderr)
        sys.exit(1)
    differences = [f"{name} = {getattr(compiled, field)!r}, not {getattr(SPECIFIED, field)!r}"
                   for name, field in program_constants.CONSTANTS.items()
                   if getattr(compiled, field) != getattr(SPECIFIED, field)]
    if differences:
        print(f"{program} was compiled with other constants than the suite checks: "
              f"{'; '.join(differences)}. The tests of those constants do not run; "
              "those that hold for any constants do", file=sys.stderr)
        sys.exit(1)
