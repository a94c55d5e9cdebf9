# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""matplotlib as the plots draw with it: off screen, quiet about its
configuration directory, with its own defaults whatever the user's
configuration says; and a panel's legend where it covers no data."""

import logging
import os

# matplotlib warns when it cannot write its configuration directory
# (another user's HOME, say) and works in a temporary one: no concern of
# a plot.
logging.getLogger("matplotlib").setLevel(logging.ERROR)

# Off screen whatever the environment asks for: matplotlib reads
# MPLBACKEND as it is imported.
os.environ["MPLBACKEND"] = "Agg"
# matplotlib's own defaults from the import on, the same picture for every
# user: as it is imported, matplotlib reads the first matplotlibrc of the
# working directory, MATPLOTLIBRC and the user's configuration, and none of
# them can then stop, stall or swell the tool. It is imported from this
# module's directory, which holds none, with MATPLOTLIBRC an empty file.
os.environ["MATPLOTLIBRC"] = os.devnull
_working_directory = os.open(".", os.O_PATH)
os.chdir(os.path.dirname(os.path.realpath(__file__)))
try:
    import matplotlib
finally:
    os.fchdir(_working_directory)
    os.close(_working_directory)

matplotlib.use("Agg")
matplotlib.rcdefaults()
import matplotlib.backend_bases  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402


def legend_above(ax, **options):
    """The panel's legend in a row above its frame, where it covers no
    data; the layout makes room for it."""
    ax.legend(loc="lower right", bbox_to_anchor=(1, 1), ncol=4, frameon=False,
              borderaxespad=0.2, **options)
