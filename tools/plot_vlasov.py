#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""Draws a tarvex_vlasov run: the electric energy over time on a log axis,
with the slope linear theory gives it, and f over phase space at the times
the run wrote it.

    plot_vlasov.py [FOLDER]

reads diagnostics.txt, parameters.json and distribution.pvd's files in
FOLDER (default: the current directory) and writes vlasov.png there.
"""

import math
import os
import sys
import warnings
import xml.etree.ElementTree as ElementTree

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules. Its siblings are found through its real path, from anywhere.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import process  # noqa: E402

MODULES = process.VLASOV_MODULES

if __name__ == "__main__":
    # Before the slow imports, so that a Ctrl-C there ends the tool as well.
    process.catch_stop_signals()
    process.exit_without_modules("plot_vlasov", MODULES, "[FOLDER]")

import numpy as np  # noqa: E402

import linear_theory  # noqa: E402
import reading  # noqa: E402

PICTURE_NAME = "vlasov.png"

# The columns of diagnostics.txt the plot reads, by their names in its
# header: the program may write more after them.
COLUMNS = ("time", "electric_energy", "kinetic_energy", "total_energy",
           "mass", "L2_norm", "E1_amplitude", "L1_norm", "entropy",
           "minimum")

# The windows doc/vlasov.md measures the rates over, after the transient
# of the damped modes and, at small amplitude, before saturation.
WINDOWS = {"two-stream": (20.0, 40.0), "Maxwellian": (5.0, 40.0),
           "two drifting Maxwellians": (30.0, 60.0), "bump-on-tail": (15.0, 40.0)}

# Nonlinear Landau damping, the Maxwellian beyond the linear bound: the
# maxima of |E1| first fall, over its first four maxima, then grow again
# as the trapped electrons' phase mixing turns (the published -0.287 and
# +0.082 at eps = 0.5, k = 0.5).
NONLINEAR_WINDOWS = ((0.0, 12.0), (20.0, 40.0))

# The run is linear while the wave's density perturbation k |E1| stays at
# most this, from t = 0, where it is |eps|, on. Beyond it the trapped electrons' bounce
# frequency sqrt(k |E1|) is no longer small beside the rates (0.26 and
# 0.15 at k = 0.5), and linear theory's line would mislead.
LINEAR_BOUND = 0.01

# Phase-space panels in rows of at most this many, each row 4 inches high
# on a picture 12 inches wide.
PANELS_IN_A_ROW = 4


def read_case(folder):
    """The case diagnostics.txt's second line names, or None where it names
    none."""
    with open(os.path.join(folder, "diagnostics.txt")) as table:
        table.readline()
        line = table.readline()
    return line[len("# case: "):].strip() if line.startswith("# case: ") else None


def read_diagnostics(folder):
    """diagnostics.txt's columns by their names in its header."""
    path = os.path.join(folder, "diagnostics.txt")
    with open(path) as table:
        header = table.readline()
    names = header.lstrip("#").split()
    if not header.startswith("#"):
        raise ValueError("%s: no header, not tarvex_vlasov's table" % path)
    missing = [name for name in COLUMNS if name not in names]
    if missing:
        raise ValueError("%s: no column %s in its header" % (path, ", ".join(missing)))
    # numpy warns of a table without rows, which is refused below.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        values = np.loadtxt(path, ndmin=2)
    if values.shape[0] < 2:
        raise ValueError("%s: fewer than two rows, no time to draw over" % path)
    if values.shape[1] != len(names):
        raise ValueError("%s: %d columns under a header of %d"
                         % (path, values.shape[1], len(names)))
    if not np.all(np.isfinite(values)):
        raise ValueError("%s: a value that is not finite" % path)
    return {name: values[:, names.index(name)] for name in COLUMNS}


def _envelope(time, amplitude, oscillating):
    """The times and logarithms of amplitude, or, for a wave that
    oscillates, of its maxima, each placed by the parabola through the
    three samples around it."""
    logarithm = np.log(amplitude)
    step = time[1] - time[0]
    if oscillating:
        peaks = np.where((logarithm[1:-1] > logarithm[:-2])
                         & (logarithm[1:-1] >= logarithm[2:]))[0] + 1
        before, at, after = (logarithm[peaks - 1], logarithm[peaks],
                             logarithm[peaks + 1])
        offset = 0.5 * (before - after) / (before - 2 * at + after)
        time = time[peaks] + offset * step
        logarithm = at - 0.25 * (before - after) * offset
    return time, logarithm


def _inside(time, window, step):
    # Half a sample's slack, so that the window's ends count whatever the
    # round-off of the times.
    slack = 0.5 * step
    return (time >= window[0] - slack) & (time <= window[1] + slack)


def measured_rate(time, amplitude, window, oscillating):
    """The rate of exponential growth of the amplitude of a mode over the
    window [start, end]: the least-squares slope of its logarithm, or, for
    a wave that oscillates, of the logarithm of its maxima."""
    points, logarithm = _envelope(time, amplitude, oscillating)
    inside = _inside(points, window, time[1] - time[0])
    if np.count_nonzero(inside) < 2:
        raise ValueError("fewer than two points in the window [%g, %g]"
                         % window)
    return np.polyfit(points[inside], logarithm[inside], 1)[0]


def theory_line(time, energy, rate, window, oscillating):
    """exp(rate t) through the energy over the window, at the offset of
    the least-squares fit of that slope to its logarithm (of its maxima,
    for a wave that oscillates): the times and values of the line over
    the window, or None where the window holds fewer than two points."""
    points, logarithm = _envelope(time, energy, oscillating)
    step = time[1] - time[0]
    inside = _inside(points, window, step)
    if np.count_nonzero(inside) < 2:
        return None
    offset = np.mean(logarithm[inside] - rate * points[inside])
    drawn = time[_inside(time, window, step)]
    return drawn, np.exp(offset + rate * drawn)


def read_distributions(folder):
    """The times and files of f that distribution.pvd records."""
    path = os.path.join(folder, "distribution.pvd")
    try:
        record = ElementTree.parse(path)
    except ElementTree.ParseError as error:
        raise ValueError("%s: not a readable PVD record (%s)" % (path, error))
    snapshots = []
    for dataset in record.iter("DataSet"):
        if dataset.get("timestep") is None or dataset.get("file") is None:
            raise ValueError("%s: a DataSet without its timestep or file" % path)
        try:
            time = float(dataset.get("timestep"))
        except ValueError:
            raise ValueError("%s: the timestep %r is no number" % (path, dataset.get("timestep")))
        snapshots.append((time, os.path.join(folder, dataset.get("file"))))
    if not snapshots:
        raise ValueError("%s: no DataSet in it" % path)
    return snapshots


def read_distribution(path, with_time=False):
    """f on its grid: the x and v coordinates, and f[v, x]; with_time, the
    time the file holds as well."""
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

    import result_files

    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    result_files.update(reader, path)
    grid = reader.GetOutput()
    values = grid.GetPointData().GetArray("f")
    if values is None or grid.GetPoints() is None:
        raise ValueError("%s: no data set f" % path)
    points = vtk_to_numpy(grid.GetPoints().GetData())
    # Each cell writes its own vertices; the grid's lines are those of the
    # coordinates' distinct values.
    x, column = np.unique(points[:, 0], return_inverse=True)
    v, row = np.unique(points[:, 1], return_inverse=True)
    f = np.zeros((len(v), len(x)))
    f[row, column] = vtk_to_numpy(values)
    if not with_time:
        return x, v, f
    times = grid.GetFieldData().GetArray("TIME")
    return x, v, f, None if times is None else times.GetValue(0)


def _number(parameters, *path):
    text = linear_theory.entry(parameters, *path)
    try:
        return float(text)
    except ValueError:
        raise ValueError("parameters.json: %s = %r is no number" % ("/".join(path), text))


def initial_distribution(x, v, distribution, amplitude, k):
    """f0 = (1 + eps cos k x) g(v) on the grid, f0[v, x]."""
    g = linear_theory.velocity_profile(distribution, v)
    return (1 + amplitude * np.cos(k * x))[None, :] * g[:, None]


def read_run(folder):
    """The run in folder, its parts checked against each other: the
    table's steps against the parameters', the times of the phase-space
    files against the parameters' and the table's, each file's grid
    against the mesh the parameters ask for, and f at t = 0 against f0."""
    run = {"table": read_diagnostics(folder)}
    parameters = linear_theory.read_parameters(folder)
    run["distribution"], run["k"] = linear_theory.case(parameters)
    run["amplitude"] = _number(parameters, "Initial state", "Amplitude")
    run["wavelengths"] = _number(parameters, "Phase space", "Wavelengths in x")
    step = _number(parameters, "Time stepping", "Time step")
    bound = _number(parameters, "Phase space", "Velocity bound")
    cells = (_number(parameters, "Phase space", "Cells in x"),
             _number(parameters, "Phase space", "Cells in v"))
    times = linear_theory.entry(parameters, "Output", "Phase-space times")
    try:
        asked = [float(t) for t in times.split(",")] if times.strip() else []
    except ValueError:
        raise ValueError("parameters.json: Output/Phase-space times = %r is no list of "
                         "numbers" % times)

    time = run["table"]["time"]
    if step <= 0 or np.max(np.abs(np.diff(time) - step)) > 1e-9 * max(1.0, time[-1]):
        raise ValueError("%s: its rows are not the steps of %g that parameters.json "
                         "names" % (os.path.join(folder, "diagnostics.txt"), step))
    # Each asked time rounded to its step, halves up, as the program
    # writes them.
    asked = [step * math.floor(t / step + 0.5) for t in asked]
    run["snapshots"] = []
    if not asked:
        return run
    pvd = os.path.join(folder, "distribution.pvd")
    snapshots = read_distributions(folder)
    recorded = [t for t, _ in snapshots]
    if len(recorded) != len(asked) or not np.allclose(recorded, asked, rtol=0, atol=1e-9 * max(1.0, time[-1])):
        raise ValueError("%s: its times %s are not the times parameters.json asks for, %s"
                         % (pvd, ", ".join("%g" % t for t in recorded),
                            ", ".join("%g" % t for t in asked)))
    for t in recorded:
        if np.min(np.abs(time - t)) > 1e-9 * max(1.0, time[-1]):
            raise ValueError("%s: its time %g is no time of diagnostics.txt's, which "
                             "ends at %g" % (pvd, t, time[-1]))
    length = 2 * np.pi * run["wavelengths"] / run["k"]
    for t, path in snapshots:
        x, v, f, file_time = read_distribution(path, with_time=True)
        if (len(x), len(v)) != (cells[0] + 1, cells[1] + 1):
            raise ValueError("%s: a grid of %d x %d points, not the %d x %d cells of "
                             "parameters.json" % (path, len(x), len(v), *cells))
        # The files hold single precision.
        if abs(x[-1] - x[0] - length) > 1e-5 * length or abs(v[-1] - v[0] - 2 * bound) > 1e-5 * bound:
            raise ValueError("%s: its x over [%g, %g] and v over [%g, %g], not m = %g "
                             "wavelengths of 2 pi/k, %g, and [-%g, %g]"
                             % (path, x[0], x[-1], v[0], v[-1], run["wavelengths"],
                                length, bound, bound))
        if file_time is not None and abs(file_time - t) > 1e-6 * max(1.0, abs(t)):
            raise ValueError("%s: holds t = %g, but %s records it at t = %g"
                             % (path, file_time, pvd, t))
        if t == 0:
            f0 = initial_distribution(x - x[0], v, run["distribution"], run["amplitude"], run["k"])
            # Single precision, or six digits as text.
            if np.max(np.abs(f - f0)) > 1e-4 * np.max(np.abs(f0)):
                raise ValueError("%s: f at t = 0 is not the f0 of parameters.json's %s, "
                                 "eps = %g, k = %g" % (path, run["distribution"],
                                                       run["amplitude"], run["k"]))
        run["snapshots"].append((t, x, v, f))
    return run


def run_window(distribution, time):
    """The case's window of its measured rate, cut at the run's end."""
    window = WINDOWS[distribution]
    return window[0], min(window[1], time[-1])


def standing_oscillation(omega, distribution):
    """Whether |E1| of the wave of linear theory's root omega oscillates,
    and its rate is measured by its maxima: a wave that oscillates and,
    with g even, stands rather than travels."""
    return omega.real > 1e-6 * abs(omega) and linear_theory.even(distribution)


def maxima_in(time, amplitude, window):
    """The times of amplitude's maxima in the window, each placed by the
    parabola through the three samples around it."""
    points, _ = _envelope(time, amplitude, True)
    return points[_inside(points, window, time[1] - time[0])]


def linear_window(run, omega):
    """The window of the run's measured rate, the stretch of it where the
    run is linear (None where it is not), and whether the wave oscillates."""
    table = run["table"]
    time = table["time"]
    window = run_window(run["distribution"], time)
    oscillating = standing_oscillation(omega, run["distribution"])
    # Linear from t = 0 until k |E1| first passes the bound.
    beyond = run["k"] * table["E1_amplitude"] > LINEAR_BOUND * (1 + 1e-6)
    end = min(window[1], time[np.argmax(beyond)] if np.any(beyond) else time[-1])
    return window, (window[0], end) if end > window[0] else None, oscillating


def figure_of(folder):
    """The picture of the run in folder, as a matplotlib figure."""
    from drawing import legend_above, plt

    run = read_run(folder)
    distribution, k, table = run["distribution"], run["k"], run["table"]
    omega = linear_theory.least_damped_root(k, distribution)
    window, linear, oscillating = linear_window(run, omega)
    snapshots = run["snapshots"]

    rows = -(-len(snapshots) // PANELS_IN_A_ROW)
    columns = min(len(snapshots), PANELS_IN_A_ROW)
    figure = plt.figure(figsize=(12, 4 + 4 * rows if rows else 5))
    if rows:
        # The last, narrow column holds the phase-space panels' one colour
        # bar.
        grid = figure.add_gridspec(1 + rows, columns + 1,
                                   width_ratios=[1] * columns + [0.05])
        energy_axis = figure.add_subplot(grid[0, :columns])
    else:
        energy_axis = figure.add_subplot(1, 1, 1)
    time = table["time"]
    energy = table["electric_energy"]
    energy_axis.semilogy(time, energy, label="electric energy ½∫E² dx")
    rate = "2γ = %.4f" % (2 * omega.imag)
    line = None
    if linear is not None:
        line = theory_line(time, energy, 2 * omega.imag, linear, oscillating)
    if line is not None:
        energy_axis.semilogy(*line, "--", label="linear theory's %s, least-squares offset "
                             "over t ∈ [%g, %g]" % (rate, linear[0], linear[1]))
    # The run's own rate where linear theory's applies, its linear stretch
    # of the window: past it, a slope is the saturation's, no γ.
    if window[1] <= window[0]:
        measured = "no measured γ: the run ends before t = %g" % WINDOWS[distribution][0]
    elif linear is None:
        measured = "no measured γ: no linear stretch in t ∈ [%g, %g]" % window
    else:
        try:
            measured = "measured γ = %.4f over t ∈ [%g, %g]" % (measured_rate(
                time, table["E1_amplitude"], linear, oscillating), linear[0], linear[1])
        except ValueError:
            measured = "no measured γ: too few samples in t ∈ [%g, %g]" % linear
    positive = energy[energy > 0]
    if len(positive):
        energy_axis.set_ylim(positive.min() / 10, positive.max() * 10)
    energy_axis.set_xlabel("t")
    energy_axis.set_ylabel("electric energy")
    if linear is None and distribution == "Maxwellian" and window[1] > window[0]:
        # Nonlinear Landau damping: its two published rates, where the run
        # reaches their windows.
        rates = []
        for nonlinear in NONLINEAR_WINDOWS:
            try:
                if time[-1] >= nonlinear[1]:
                    rates.append("%+.4f over t ∈ [%g, %g]" % ((measured_rate(
                        time, table["E1_amplitude"], nonlinear, True),) + nonlinear))
            except ValueError:
                pass
        if rates:
            measured += "\nthe rates of |Ê₁|'s maxima: " + ", then ".join(rates)
    case = read_case(folder) or "%s, ε = %g, k = %g" % (distribution, run["amplitude"], k)
    title = ("%s\ntheory ω = %.4f, γ = %.4f; %s"
             % (case, omega.real, omega.imag, measured))
    if line is None:
        title += "\nlinear theory's small-amplitude %s, not drawn: " % rate
        if window[1] > window[0]:
            title += ("the run is linear (k|Ê₁| ≤ %g from t = 0) nowhere in t ∈ [%g, %g]"
                      % (LINEAR_BOUND, window[0], window[1]))
        else:
            title += "no window to fit it over"
    energy_axis.set_title(title, pad=24)
    legend_above(energy_axis)

    if snapshots:
        # One colour scale and one range of v for all: the velocities
        # where f is more than round-off of its largest value anywhere.
        largest = max(np.max(f) for _, _, _, f in snapshots)
        smallest = min(np.min(f) for _, _, _, f in snapshots)
        carrying = np.concatenate([
            v[np.max(np.abs(f), axis=1) > 1e-6 * max(largest, -smallest)]
            for _, _, v, f in snapshots])
    for n, (snapshot_time, x, v, f) in enumerate(snapshots):
        axis = figure.add_subplot(grid[1 + n // columns, n % columns])
        image = axis.pcolormesh(x, v, f, shading="gouraud", cmap="viridis",
                                vmin=smallest, vmax=largest)
        if len(carrying) > 1:
            axis.set_ylim(carrying.min(), carrying.max())
        axis.set_title("f at t = %g" % snapshot_time)
        axis.set_xlabel("x")
        if n % columns == 0:
            axis.set_ylabel("v")
    if snapshots:
        figure.colorbar(image, cax=figure.add_subplot(grid[1:, columns]), label="f")
    figure.tight_layout()
    return figure


def draw(folder):
    """The picture of the run in folder, written there whole or not at
    all."""
    from drawing import plt

    figure = figure_of(folder)
    process.save_whole(lambda f: figure.savefig(f, format="png", dpi=100),
                       os.path.join(folder, PICTURE_NAME))
    plt.close(figure)


def main():
    if len(sys.argv) > 2:
        print("usage: plot_vlasov.py [FOLDER]", file=sys.stderr)
        return 2
    folder = sys.argv[1] if len(sys.argv) == 2 else "."
    try:
        draw(folder)
    except (OSError, ValueError, KeyError, RuntimeError, reading.ReadError) as error:
        print("plot_vlasov: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    status = main()
    process.release_stop_signals()
    sys.exit(status)
