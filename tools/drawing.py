# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""matplotlib as the plots draw with it: off screen, quiet about its
configuration directory, with its own defaults whatever the user's
configuration says; and a panel's legend where it covers no data."""

import logging
import os
import sys

# matplotlib warns when it cannot write its configuration directory
# (another user's HOME, say) and works in a temporary one: no concern of
# a plot.
logging.getLogger("matplotlib").setLevel(logging.ERROR)

# Off screen whatever the environment asks for: matplotlib reads
# MPLBACKEND as it is imported, and stops at a backend it does not know.
os.environ["MPLBACKEND"] = "Agg"
try:
    import matplotlib
except UnicodeDecodeError as e:
    # As it is imported, matplotlib reads the first matplotlibrc of the
    # working directory, MATPLOTLIBRC and the user's configuration, as
    # UTF-8, and stops at one it cannot decode.
    sys.exit(f"{os.path.splitext(os.path.basename(sys.argv[0]))[0]}: matplotlib cannot read "
             f"its configuration, a matplotlibrc that is not UTF-8 ({e})")

# matplotlib's own defaults over whatever that matplotlibrc says: the same
# picture for every user.
matplotlib.use("Agg")
matplotlib.rcdefaults()
import matplotlib.backend_bases  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402


def legend_above(ax, **options):
    """The panel's legend in a row above its frame, where it covers no
    data; the layout makes room for it."""
    ax.legend(loc="lower right", bbox_to_anchor=(1, 1), ncol=4, frameon=False,
              borderaxespad=0.2, **options)
