#!/usr/bin/python3
"""Draws the fields of a tarvex_poisson run: reads density.vtk and
electric_field.vtk from DIRECTORY (default: the current one) and writes
fields.png beside them.

usage: plot_fields.py [DIRECTORY]
"""

import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fields  # noqa: E402

PNG_NAME = "fields.png"


def figure(density, field):
    exact = fields.ExactSolution()
    x = fields.vertex_positions(field.points)
    x_fine = np.linspace(fields.X_LEFT, fields.X_RIGHT, 1201)
    phi = field.data["potential"]
    E = field.data["electric_field"]

    fig, axes = plt.subplots(4, 1, figsize=(8, 11), sharex=True, constrained_layout=True)
    rho_axes, phi_axes, E_axes, error_axes = axes

    rho_axes.plot(fields.vertex_positions(density.points), density.data["density"],
                  color="tab:green", label="computed")
    rho_axes.set_ylabel("charge density ρ")

    for ax, values, exact_values, label in (
            (phi_axes, phi, exact.potential, "potential φ"),
            (E_axes, E, exact.electric_field, "electric field E = −φ′")):
        ax.plot(x_fine, exact_values(x_fine), color="0.75", linewidth=4, label="exact")
        ax.plot(x, values, color="tab:blue", linewidth=1.2, label="computed")
        ax.set_ylabel(label)
        ax.legend(loc="best")

    # Zero errors (phi at x = 0) have no place on a log axis: leave them out.
    positive = []
    for values, exact_values, label, colour in (
            (phi, exact.potential(x), "|φ − φ exact|", "tab:blue"),
            (E, exact.electric_field(x), "|E − E exact|", "tab:red")):
        error = np.abs(values - exact_values)
        positive.append(error[error > 0])
        error_axes.plot(x[error > 0], error[error > 0], ".", markersize=3,
                        color=colour, label=label)
        error_axes.plot(x, fields.DIGITS * np.abs(exact_values), linewidth=0.8, linestyle="--",
                        color=colour, alpha=0.6, label=f"6 printed digits of {label[1]}")
    error_axes.set_yscale("log")
    positive = np.concatenate(positive)
    if positive.size:
        error_axes.set_ylim(positive.min() / 3, positive.max() * 30)
    error_axes.set_ylabel("error")
    error_axes.legend(loc="upper center", fontsize="small", ncol=2)

    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(fields.X_LEFT, fields.X_RIGHT)
    error_axes.set_xlabel("x")
    fig.suptitle("tarvex_poisson: initial state of the 1x1v Vlasov–Poisson model")
    return fig


def save_whole(fig, path):
    """Writes the PNG under a temporary name beside it and renames it into
    place, so that an existing PNG is replaced whole or not at all."""
    directory = os.path.dirname(path) or "."
    handle, temporary = tempfile.mkstemp(prefix=".fields-", suffix=".png", dir=directory)
    try:
        with os.fdopen(handle, "wb") as f:
            fig.savefig(f, format="png", dpi=100)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    directory = sys.argv[1] if len(sys.argv) == 2 else "."
    png = os.path.join(directory, PNG_NAME)
    try:
        density = fields.read(os.path.join(directory, "density.vtk"), required=("density",))
        field = fields.read(os.path.join(directory, "electric_field.vtk"),
                            required=("potential", "electric_field"))
        save_whole(figure(density, field), png)
    except fields.ReadError as e:
        print(f"plot_fields: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"plot_fields: {png}: cannot write: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
