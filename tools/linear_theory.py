# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""Linear theory of tarvex_vlasov's initial states: the frequency and rate
of the wave that a small perturbation cos(k x) of g(v) grows or decays as.

    python3 linear_theory.py FOLDER

prints omega and gamma for the run in FOLDER (its parameters.json).

A perturbation exp(i (k x - omega t)) of f = g(v) grows as exp(gamma t),
gamma = Im omega, where omega solves the dispersion relation

    D(omega) = 1 - (1/k^2) int g'(v) / (v - omega/k) dv = 0,

the integral taken along Landau's contour: for Im omega <= 0 it is the
analytic continuation of its value above the real axis. Both of the
program's g are polynomials times the Maxwellian M(v) = exp(-v^2/2)/sqrt(2
pi), so the integral is a combination of

    J_n(z) = int v^n M(v) / (v - z) dv,
    J_0(z) = Z(z/sqrt 2)/sqrt 2,   J_n(z) = m_(n-1) + z J_(n-1)(z),

with m_n the moments of M and Z the plasma dispersion function, Z(xi) = i
sqrt(pi) w(xi) through Faddeeva's w, which is entire: its values below the
real axis are the continuation Landau's contour asks for. The program's
truncation of v to [-V, V] is left out; it changes D by less than g(V).
"""

import json
import os
import sys
import warnings

import numpy as np
from scipy import optimize, special

# M's moments int v^n M dv, n = 0, 1, 2, 3.
MAXWELLIAN_MOMENTS = (1.0, 0.0, 1.0, 0.0)

# g'(v) = sum_n c_n v^n M(v): for M, g' = -v M; for v^2 M, (2 v - v^3) M.
DERIVATIVE_COEFFICIENTS = {
    "Maxwellian": {1: -1.0},
    "two-stream": {1: 2.0, 3: -1.0},
}


def dispersion(omega, k, distribution):
    """D(omega) for the program's distribution at wave number k."""
    z = omega / k
    integrals = [special.wofz(z / np.sqrt(2)) * 1j * np.sqrt(np.pi / 2)]
    for n in range(1, 4):
        integrals.append(MAXWELLIAN_MOMENTS[n - 1] + z * integrals[-1])
    integral = sum(c * integrals[n]
                   for n, c in DERIVATIVE_COEFFICIENTS[distribution].items())
    return 1 - integral / k**2


def least_damped_root(k, distribution):
    """The root of D with the largest Im omega and Re omega >= 0: the wave
    that a perturbation ends up as, found by the secant iteration from a
    grid of starts with 0 <= Re omega <= 3 and |Im omega| <= 1."""
    starts = [complex(real, imaginary) for real in np.linspace(0, 3, 7)
              for imaginary in np.linspace(-1, 1, 5)]
    roots = []
    # Starts far from a root may run off to where w overflows; those are
    # dropped below, without a warning each.
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for start in starts:
            try:
                root = optimize.newton(dispersion, start, x1=start + 1e-3,
                                       args=(k, distribution), tol=1e-14,
                                       maxiter=100)
            except (RuntimeError, OverflowError):
                continue
            if (np.isfinite(root) and root.real >= -1e-12
                    and abs(dispersion(root, k, distribution)) < 1e-10):
                roots.append(complex(max(root.real, 0.0), root.imag))
    if not roots:
        raise RuntimeError("no root of the dispersion relation found for "
                           "%s at k = %g" % (distribution, k))
    return max(roots, key=lambda root: root.imag)


def run_parameters(folder):
    """The distribution and wave number a run used, from the parameter file
    the program wrote beside its results."""
    with open(os.path.join(folder, "parameters.json")) as parameters_file:
        parameters = json.load(parameters_file)
    initial_state = parameters["Initial state"]
    return (initial_state["Distribution"]["value"],
            float(initial_state["Wave number"]["value"]))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: linear_theory.py FOLDER")
    distribution, k = run_parameters(sys.argv[1])
    omega = least_damped_root(k, distribution)
    print("%s at k = %g: omega = %.6f, gamma = %.6f"
          % (distribution, k, omega.real, omega.imag))


if __name__ == "__main__":
    main()
