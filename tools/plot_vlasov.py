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

import os
import sys
import xml.etree.ElementTree as ElementTree

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules. Its siblings are found through its real path, from anywhere.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import process  # noqa: E402

# The plot's modules: plot_fields.py's, SciPy for the linear theory in
# place of pyelftools.
MODULES = tuple(module for module in process.MODULES if module[1] != "elftools") + (
    ("scipy", "scipy", "python3-scipy"),)

if __name__ == "__main__":
    # Before the slow imports, so that a Ctrl-C there ends the tool as well.
    process.catch_stop_signals()
    process.exit_without_modules("plot_vlasov", MODULES, "[FOLDER]")

import numpy as np  # noqa: E402

import linear_theory  # noqa: E402
import reading  # noqa: E402

PICTURE_NAME = "vlasov.png"

# The columns of diagnostics.txt.
COLUMNS = ("time", "electric_energy", "kinetic_energy", "total_energy",
           "mass", "L2_norm", "E1_amplitude", "L1_norm", "entropy",
           "minimum")


def read_diagnostics(folder):
    """diagnostics.txt's columns by their names in its header."""
    path = os.path.join(folder, "diagnostics.txt")
    with open(path) as table:
        header = table.readline().lstrip("#").split()
    if tuple(header) != COLUMNS:
        raise ValueError("%s: its header is not tarvex_vlasov's" % path)
    values = np.loadtxt(path, ndmin=2)
    return {name: values[:, n] for n, name in enumerate(COLUMNS)}


def measured_rate(time, amplitude, window, oscillating):
    """The rate of exponential growth of the amplitude of a mode over the
    window [start, end]: the least-squares slope of its logarithm, or, for
    a wave that oscillates, of the logarithm of its maxima, each placed by
    the parabola through the three samples around it."""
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
    # Half a sample's slack, so that the window's ends count whatever the
    # round-off of the times.
    slack = 0.5 * step
    inside = (time >= window[0] - slack) & (time <= window[1] + slack)
    if np.count_nonzero(inside) < 2:
        raise ValueError("fewer than two points in the window [%g, %g]"
                         % window)
    return np.polyfit(time[inside], logarithm[inside], 1)[0]


def read_distributions(folder):
    """The times and files of f that distribution.pvd records."""
    record = ElementTree.parse(os.path.join(folder, "distribution.pvd"))
    return [(float(dataset.get("timestep")),
             os.path.join(folder, dataset.get("file")))
            for dataset in record.iter("DataSet")]


def read_distribution(path):
    """f on its grid: the x and v coordinates, and f[v, x]."""
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

    import result_files

    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    result_files.update(reader, path)
    grid = reader.GetOutput()
    values = grid.GetPointData().GetArray("f")
    if values is None:
        raise ValueError("%s: no data set f" % path)
    points = vtk_to_numpy(grid.GetPoints().GetData())
    # Each cell writes its own vertices; the grid's lines are those of the
    # coordinates' distinct values.
    x, column = np.unique(points[:, 0], return_inverse=True)
    v, row = np.unique(points[:, 1], return_inverse=True)
    f = np.zeros((len(v), len(x)))
    f[row, column] = vtk_to_numpy(values)
    return x, v, f


def draw(folder):
    """The picture of the run in folder, written there whole or not at
    all."""
    from drawing import legend_above, plt

    diagnostics = read_diagnostics(folder)
    distribution, k = linear_theory.run_parameters(folder)
    omega = linear_theory.least_damped_root(k, distribution)
    snapshots = read_distributions(folder)

    figure = plt.figure(figsize=(12, 8))
    grid = figure.add_gridspec(2, max(len(snapshots), 1))
    energy_axis = figure.add_subplot(grid[0, :])
    time = diagnostics["time"]
    energy = diagnostics["electric_energy"]
    energy_axis.semilogy(time, energy, label="electric energy ½∫E² dx")
    # The energy grows as exp(2 gamma t); the line is drawn through the
    # largest value in the two and a half time units before t = 10, a
    # maximum of a wave that oscillates.
    anchor = (time >= 7.5) & (time <= 10)
    if np.any(anchor):
        anchor_time = time[anchor][np.argmax(energy[anchor])]
        anchor_energy = np.max(energy[anchor])
        energy_axis.semilogy(
            time, anchor_energy * np.exp(2 * omega.imag * (time - anchor_time)),
            "--", label="linear theory, rate 2γ = %.4f" % (2 * omega.imag))
    energy_axis.set_ylim(energy[energy > 0].min() / 10, energy.max() * 10)
    energy_axis.set_xlabel("t")
    energy_axis.set_ylabel("electric energy")
    energy_axis.set_title("%s, k = %g: ω = %.4f, γ = %.4f"
                          % (distribution, k, omega.real, omega.imag), pad=24)
    legend_above(energy_axis)

    for n, (snapshot_time, path) in enumerate(snapshots):
        axis = figure.add_subplot(grid[1, n])
        x, v, f = read_distribution(path)
        image = axis.pcolormesh(x, v, f, shading="gouraud", cmap="viridis")
        # The velocities where f is more than round-off of its maximum.
        carrying = v[np.max(np.abs(f), axis=1) > 1e-6 * np.max(np.abs(f))]
        if len(carrying) > 1:
            axis.set_ylim(carrying.min(), carrying.max())
        axis.set_title("f at t = %g" % snapshot_time)
        axis.set_xlabel("x")
        if n == 0:
            axis.set_ylabel("v")
        figure.colorbar(image, ax=axis)
    figure.tight_layout()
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
