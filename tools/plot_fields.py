#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""Draws the fields of a tarvex_poisson run: reads density.vtk and
electric_field.vtk from DIRECTORY (default: the current one) and writes
fields.png beside them, or the picture --output names, with the exact
solution of the constants that the program which wrote the files was
compiled with. That program is DIRECTORY's tarvex_poisson, where make run
leaves it beside its files, else the clone's build/tarvex_poisson, unless
--program names another; --files-only draws the files alone."""

import os
import sys

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules.
sys.dont_write_bytecode = True
# Through the real path: a symbolic link to the tool elsewhere still
# finds its clone.
TOOLS = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, TOOLS)
import process  # noqa: E402

if __name__ == "__main__":
    # Before the slow imports, so that a Ctrl-C there ends the tool as well.
    process.catch_stop_signals()
    process.exit_without_modules()

import argparse  # noqa: E402

import picture  # noqa: E402
import program_constants  # noqa: E402
import reading  # noqa: E402
import result_files  # noqa: E402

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


def report(message):
    """One line on stderr, with a path's bytes as the file system has them."""
    sys.stderr.buffer.write(os.fsencode(f"plot_fields: {message}\n"))
    sys.stderr.flush()


def missing_program_way_on():
    """Where no program is: the way on where the user stands, a clone
    run.sh may build in (its build/, else the clone), or one shared
    read-only."""
    clone = os.path.dirname(TOOLS)
    build = os.path.join(clone, "build")
    build = ("build it (run.sh)" if os.access(build if os.path.exists(build) else clone, os.W_OK)
             else "build it elsewhere, as doc/setup.md says (Building by hand)")
    return f"{build}, or name the program that wrote the files with --program FILE"


def main(arguments):
    parser = argparse.ArgumentParser(prog="plot_fields.py", description=__doc__)
    parser.add_argument("directory", nargs="?", default=".", metavar="DIRECTORY")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--program", metavar="FILE",
                        help="the program that wrote the files (default: DIRECTORY's "
                        f"{PROGRAM_NAME}, else {CLONE_PROGRAMS[0]})")
    source.add_argument("--files-only", action="store_true",
                        help="draw the files alone, without a program: their layout checked, "
                        "not their values; no exact solution")
    parser.add_argument("--output", metavar="FILE",
                        help=f"the picture, in the format its extension names: .png, .pdf, "
                        f".svg, ... (default: {PICTURE_NAME} in DIRECTORY)")
    options = parser.parse_args(arguments)
    output = options.output or os.path.join(options.directory, PICTURE_NAME)
    if picture.picture_format(output) is None:
        report(f"{output}: matplotlib writes no pictures of that extension; name one that "
               f"ends in one of {', '.join(sorted(picture.PICTURE_FORMATS))}")
        return 1
    density_path = os.path.join(options.directory, "density.vtk")
    field_path = os.path.join(options.directory, "electric_field.vtk")
    # A folder without a run is told so before any program is looked for.
    if not (os.path.lexists(density_path) or os.path.lexists(field_path)):
        report(f"{density_path}, {field_path}: no such files: no run here (run.sh runs the "
               "program in the current directory)")
        return 1
    try:
        if options.files_only:
            configuration = None
            density, field = result_files.read_alone(density_path, field_path)
        else:
            program = options.program or default_program(options.directory)
            configuration = program_constants.program_configuration(program)
            density = result_files.read(density_path, result_files.DENSITY, configuration)
            field = result_files.read(field_path, result_files.ELECTRIC_FIELD, configuration)
        fig = picture.figure(density, field, configuration)
        process.save_whole(picture.write(fig, output), output)
    except reading.MissingProgram as e:
        report(f"{e}: {missing_program_way_on()}")
        return 1
    except reading.ReadError as e:
        report(e)
        return 1
    except OSError as e:
        report(f"{output}: cannot write: {e.strerror}")
        return 1
    return 0


if __name__ == "__main__":
    status = main(sys.argv[1:])
    process.release_stop_signals()
    sys.exit(status)
