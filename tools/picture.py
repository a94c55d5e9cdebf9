# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The picture of a run: rho, phi and E from its files over the exact
solution of its constants, and the errors of phi and E with the band of
the printed digits; or the files alone."""

import math
import os

import numpy as np

from drawing import legend_above, matplotlib, plt
import result_files
import solutions

# The picture, 8 x 11 inches at 100 dots an inch; matplotlib's tight layout
# places the panels, with room for the title and for every label.
SIZE, DPI = (8, 11), 100

# Where the exact curves have more waves than this, they oscillate faster
# than the panels' some 680 pixels can show: each is drawn as its band over
# as many columns, each at least a wave wide.
BAND_WAVES = 250


def joins_vertices(configuration):
    """Whether lines through the files' values show the curves: many cells,
    and many a wave, where a line between two vertices lies close to what
    the elements give. Elsewhere the values are drawn as markers alone, so
    that no line suggests values the elements did not give, nor a beat a
    wave the mesh cannot resolve."""
    return (configuration.n_cells >= 32
            and abs(configuration.k) * configuration.h <= 2 * math.pi / 16)


def exact_points(configuration):
    """How many points draw the exact curves as lines: some 20 a wave, so
    that they keep their shape, and at least 1201; None where they are drawn
    as their bands."""
    waves = abs(configuration.k) * (configuration.x_right - configuration.x_left) / (2 * math.pi)
    return None if waves > BAND_WAVES else int(max(1201, 20 * waves))


def _panels(n):
    """A picture of n panels above each other, sharing x, which only the
    last labels."""
    fig = plt.figure(figsize=SIZE, dpi=DPI)
    return fig, list(fig.subplots(n, 1, sharex=True))


def figure(density, field, configuration):
    """The four panels: rho, phi and E, each over the exact solution of the
    program's configuration, and the errors of phi and E with the band of
    the printed digits. Files without a program (configuration None) are
    drawn alone: three panels of their values."""
    x = field.x
    checked = configuration is not None
    L, R = (configuration.x_left, configuration.x_right) if checked else (x[0], x[-1])
    phi = field.data["potential"]
    E = field.data["electric_field"]
    # Without the constants, the cells alone decide.
    joined = joins_vertices(configuration) if checked else len(x) >= 2 * 32
    computed = (dict(linestyle="-", linewidth=1.2) if joined
                else dict(linestyle="none", marker="o", markersize=4))
    band = (dict(linestyle="--", linewidth=0.8) if joined
            else dict(linestyle="none", marker="_", markersize=10))

    fig, axes = _panels(4 if checked else 3)
    rho_axes, phi_axes, E_axes, error_axes = axes + [None] * (not checked)
    panels = ((rho_axes, density.data["density"], "density", "charge density ρ", "tab:green"),
              (phi_axes, phi, "potential", "potential φ", "tab:blue"),
              (E_axes, E, "electric_field", "electric field E = −φ′", "tab:blue"))
    if checked:
        exact = solutions.ExactSolution(configuration)
        points = exact_points(configuration)
        if points is None:
            # One column a wave or more wide: the band is what each spans.
            edges = np.linspace(L, R, BAND_WAVES + 1)
            bands = exact.bands(edges)
        else:
            x_fine = np.linspace(L, R, points)

    def draw_exact(ax, name):
        """The exact curve under a panel's values: a line, or its band."""
        if points is None:
            lower, upper = bands[name]
            # Outlined, so that a band thinner than a pixel still shows.
            ax.fill_between(np.repeat(edges, 2)[1:-1], np.repeat(lower, 2),
                            np.repeat(upper, 2), facecolor="0.75", edgecolor="0.55",
                            linewidth=0.8, label="exact: its band, faster than the pixels")
        else:
            ax.plot(x_fine, getattr(exact, name)(x_fine), color="0.75", linewidth=4,
                    label="exact")

    for ax, values, name, label, colour in panels:
        if checked:
            draw_exact(ax, name)
        ax.plot(x, values, color=colour, label="computed", **computed)
        ax.set_ylabel(label)
        # A field constant to its printed digits (k = 0, ε = 0, no velocity
        # cells) is drawn on an axis that shows its value, with the band of
        # those digits, rather than zoomed in to their rounding.
        reference = getattr(exact, name)(x) if checked else values
        digits = result_files.DIGITS * np.max(np.abs(reference))
        span = max(values.max(), reference.max()) - min(values.min(), reference.min())
        if span < 4 * digits:
            middle = (reference.max() + reference.min()) / 2
            ax.fill_between(x, reference - digits, reference + digits, color=colour, alpha=0.15,
                            linewidth=0, label=f"6 printed digits of {label.split()[-1]}")
            ax.set_ylim(middle - 10 * digits, middle + 10 * digits)
            ax.ticklabel_format(axis="y", useOffset=False)
        legend_above(ax, fontsize="small")

    if checked:
        # Zero errors (phi at x = L, say) have no place on a log axis: their
        # number is said in the legend.
        shown = []
        for values, exact_values, label, colour in (
                (phi, exact.potential(x), "|φ − φ exact|", "tab:blue"),
                (E, exact.electric_field(x), "|E − E exact|", "tab:red")):
            error = np.abs(values - exact_values)
            digits = result_files.DIGITS * np.abs(exact_values)
            shown.extend(error[error > 0])
            # The band, but where it dips to 0 with the exact value.
            shown.extend(digits[digits > digits.max() * 1e-6])
            zeros = np.count_nonzero(error == 0)
            if zeros:
                label += f", 0 at {zeros} point{'' if zeros == 1 else 's'}"
            error_axes.plot(x[error > 0], error[error > 0], ".", markersize=3,
                            color=colour, label=label)
            error_axes.plot(x, digits, color=colour, alpha=0.6,
                            label=f"6 printed digits of {label[1]}", **band)
        error_axes.set_yscale("log")
        # A tick a decade, over some ten decades: the minor ticks between
        # would show no more, and making them is a third of the drawing.
        error_axes.minorticks_off()
        if shown:
            error_axes.set_ylim(min(shown) / 3, max(shown) * 3)
        error_axes.set_ylabel("error")
        legend_above(error_axes, fontsize="small")

    # A margin at each end, so that the end points lie inside the frame.
    margin = 0.02 * (R - L) if R > L else 0.5
    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(L - margin, R + margin)
    axes[-1].set_xlabel("x")
    # Which run this is: the constants its files were checked against.
    n_cells = len(x) // 2
    described = (configuration.describe() if checked else
                 f"the files alone, {n_cells} cell{'' if n_cells == 1 else 's'}: not checked "
                 "against a program's constants, no exact solution")
    fig.suptitle("tarvex_poisson: initial state of the 1x1v Vlasov–Poisson model\n" + described,
                 fontsize="medium")
    # matplotlib's layout, once the picture is complete: room for the title
    # and for every label and offset, the panels apart.
    fig.tight_layout()
    return fig


# The formats matplotlib writes, by extension.
PICTURE_FORMATS = matplotlib.backend_bases.FigureCanvasBase.get_supported_filetypes()


def picture_format(path):
    """The format the picture's extension names, as matplotlib reads it
    (PNG where there is none), or None where matplotlib writes no such
    format."""
    extension = os.path.splitext(path)[1][1:].lower() or "png"
    return extension if extension in PICTURE_FORMATS else None


def write(fig, path):
    """A function that writes the picture, in the format path names, to a
    file. A PNG is compressed at zlib's fastest level: the same pixels, in
    a fifth of the time the default level takes."""
    format = picture_format(path)
    extra = dict(pil_kwargs={"compress_level": 1}) if format == "png" else {}
    return lambda f: fig.savefig(f, format=format, dpi=DPI, **extra)
