#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""The order of tarvex_vlasov's growth rate in one of its resolutions, the
others held fixed: the two-stream instability of doc/vlasov.md (eps =
1e-6, k = 0.5), its rate the slope of ln |E1| over t in [20, 40].

    python3 convergence.py PROGRAM VARIABLE [VALUE ...]

VARIABLE is dt, nx or nv; the values, coarse to fine, default to four
halvings. Each row prints the rate, its difference to the next row's, and
the order log2 of the ratio of two successive differences. The other
resolutions' errors are the same in every run, and drop out of the
differences; no reference solution is needed.
"""

import math
import os
import subprocess
import sys
import tempfile

# Running the tool leaves the clone as it was: no __pycache__ beside its
# modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import process  # noqa: E402

if __name__ == "__main__":
    process.exit_without_modules("convergence", process.VLASOV_MODULES,
                                 "PROGRAM VARIABLE [VALUE ...]", "run the study")

import plot_vlasov  # noqa: E402

# The fixed resolutions of each refinement: fine in the others, so that
# their cross terms with the refined one stay below its own error.
FIXED = {"dt": {"nx": 256, "nv": 512},
         "nx": {"dt": 0.1, "nv": 512},
         "nv": {"dt": 0.1, "nx": 256}}
VALUES = {"dt": (0.4, 0.2, 0.1, 0.05),
          "nx": (32, 64, 128, 256),
          "nv": (32, 64, 128, 256)}
ENTRIES = {"dt": ("Time stepping", "Time step"),
           "nx": ("Phase space", "Cells in x"),
           "nv": ("Phase space", "Cells in v")}
WINDOW = (20.0, 40.0)


def run(program, resolution, distribution="two-stream", amplitude=1e-6,
        final_time=40):
    """The diagnostics of a run at the resolution {dt, nx, nv}."""
    sections = {"Initial state": {"Distribution": distribution,
                                  "Amplitude": amplitude},
                "Phase space": {}, "Time stepping": {"Final time": final_time},
                "Output": {"Phase-space times": 0}}
    for name, value in resolution.items():
        subsection, entry = ENTRIES[name]
        sections[subsection][entry] = value
    text = "".join("subsection %s\n%send\n" % (subsection, "".join(
        "  set %s = %s\n" % item for item in entries.items()))
        for subsection, entries in sections.items())
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "run.prm"), "w") as prm:
            prm.write(text)
        process = subprocess.run([program, "run.prm"], cwd=folder,
                                 capture_output=True, text=True)
        if process.returncode != 0:
            raise RuntimeError(process.stderr.strip())
        return plot_vlasov.read_diagnostics(folder)


def orders(values):
    """The differences of successive values, and the orders of successive
    differences, for a refinement by halving."""
    differences = [a - b for a, b in zip(values, values[1:])]
    return differences, [math.log2(abs(a / b))
                         for a, b in zip(differences, differences[1:])]


def growth_rates(program, variable, values):
    """The rate measured at each value of the variable."""
    rates = []
    for value in values:
        table = run(program, dict(FIXED[variable], **{variable: value}))
        rates.append(plot_vlasov.measured_rate(
            table["time"], table["E1_amplitude"], WINDOW, False))
    return rates


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in FIXED:
        sys.exit(__doc__.strip())
    program, variable = os.path.abspath(sys.argv[1]), sys.argv[2]
    kind = float if variable == "dt" else int
    values = [kind(value) for value in sys.argv[3:]] or VALUES[variable]
    rates = growth_rates(program, variable, values)
    differences, ratios = orders(rates)
    print("%s refined; %s fixed" % (variable, ", ".join(
        "%s = %g" % item for item in FIXED[variable].items())))
    print("| %s | measured γ | difference to the next | order |" % variable)
    print("|---|---|---|---|")
    for n, (value, rate) in enumerate(zip(values, rates)):
        difference = ("%.2e" % differences[n] if n < len(differences)
                      else "")
        order = "%.2f" % ratios[n - 1] if 0 < n < len(differences) else ""
        print("| %g | %.7f | %s | %s |" % (value, rate, difference, order))


if __name__ == "__main__":
    main()
