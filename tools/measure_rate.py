#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""A tarvex_vlasov run's own rate and frequency, measured in its table as
the tests and the picture measure them, beside linear theory's.

    python3 measure_rate.py [FOLDER [START END]]

reads FOLDER's diagnostics.txt and parameters.json (default: the current
folder) and prints the rate gamma of |E1| over t in [START, END] (default:
the case's window, doc/vlasov.md), the least-squares slope of its
logarithm, or of its maxima' where the wave stands and oscillates; there,
also the frequency omega = pi over the mean spacing of the maxima; and
the least-damped root of linear theory for the run's g and k.
"""

import os
import sys

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import process  # noqa: E402

if __name__ == "__main__":
    process.exit_without_modules("measure_rate", process.VLASOV_MODULES,
                                 "[FOLDER [START END]]", "measure")

import numpy as np  # noqa: E402

import linear_theory  # noqa: E402
import plot_vlasov  # noqa: E402


def measured(folder, window=None):
    """The window, gamma, omega (None where the wave does not oscillate)
    and linear theory's root of the run in folder."""
    distribution, k = linear_theory.run_parameters(folder)
    table = plot_vlasov.read_diagnostics(folder)
    root = linear_theory.least_damped_root(k, distribution)
    oscillating = plot_vlasov.standing_oscillation(root, distribution)
    time, amplitude = table["time"], table["E1_amplitude"]
    window = ((window[0], min(window[1], time[-1])) if window
              else plot_vlasov.run_window(distribution, time))
    gamma = plot_vlasov.measured_rate(time, amplitude, window, oscillating)
    omega = None
    if oscillating:
        # |E1| of a standing wave peaks twice a period.
        peaks = plot_vlasov.maxima_in(time, amplitude, window)
        if len(peaks) < 2:
            raise ValueError("fewer than two maxima of |E1| in t in [%g, %g]" % window)
        omega = np.pi / np.mean(np.diff(peaks))
    return window, gamma, omega, root


def main():
    if len(sys.argv) not in (1, 2, 4):
        print("usage: measure_rate.py [FOLDER [START END]]", file=sys.stderr)
        return 2
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    try:
        window = (tuple(float(end) for end in sys.argv[2:4])
                  if len(sys.argv) == 4 else None)
        if window is not None and not window[0] < window[1]:
            raise ValueError("the window [%g, %g] is empty" % window)
        window, gamma, omega, root = measured(folder, window)
    except (OSError, ValueError, RuntimeError) as error:
        print("measure_rate: %s" % error, file=sys.stderr)
        return 1
    print("t in [%g, %g]: gamma = %.6f%s; linear theory: omega = %.6f, gamma = %.6f"
          % (window[0], window[1], gamma,
             "" if omega is None else ", omega = %.6f" % omega, root.real, root.imag))
    return 0


if __name__ == "__main__":
    sys.exit(main())
