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
analytic continuation of its value above the real axis. Each of the
program's g is a sum of components a h((v - u)/s)/s, h a polynomial times
the Maxwellian M(v) = exp(-v^2/2)/sqrt(2 pi), shifted by u and scaled by
s; a component's integral is a/s^2 times that of h' at (z - u)/s, a
combination of

    J_n(z) = int v^n M(v) / (v - z) dv,
    J_0(z) = Z(z/sqrt 2)/sqrt 2,   J_n(z) = m_(n-1) + z J_(n-1)(z),

with m_n the moments of M and Z the plasma dispersion function, Z(xi) = i
sqrt(pi) w(xi) through Faddeeva's w, which is entire: its values below the
real axis are the continuation Landau's contour asks for (s > 0 keeps
(z - u)/s on z's side of the axis). The program's truncation of v to
[-V, V] is left out; it changes D by less than g(V).
"""

import json
import math
import os
import sys
import warnings

import numpy as np
from scipy import optimize, special

# M's moments int v^n M dv: (n - 1)!! for even n, 0 for odd n.
MAXWELLIAN_MOMENTS = tuple(float(np.prod(np.arange(n - 1, 0, -2))) if n % 2 == 0
                           else 0.0 for n in range(40))

# h'(w) = sum_n c_n w^n M(w) of the two h: for M, h' = -w M; for w^2 M,
# (2 w - w^3) M.
MAXWELLIAN_DERIVATIVE = {1: -1.0}
SQUARED_DERIVATIVE = {1: 2.0, 3: -1.0}

# The drift of each of the two drifting Maxwellians, and the bump-on-tail's
# beam: a tenth of the electrons at 4.5 thermal speeds with half the bulk's
# thermal speed (the program's classical values).
DRIFT = 2.4
BEAM_FRACTION, BEAM_VELOCITY, BEAM_SPREAD = 0.1, 4.5, 0.5

# Each g as its components (a, u, s, h'): g = sum a h((v - u)/s)/s.
COMPONENTS = {
    "Maxwellian": ((1.0, 0.0, 1.0, MAXWELLIAN_DERIVATIVE),),
    "two-stream": ((1.0, 0.0, 1.0, SQUARED_DERIVATIVE),),
    "two drifting Maxwellians": ((0.5, -DRIFT, 1.0, MAXWELLIAN_DERIVATIVE),
                                 (0.5, DRIFT, 1.0, MAXWELLIAN_DERIVATIVE)),
    "bump-on-tail": ((1 - BEAM_FRACTION, 0.0, 1.0, MAXWELLIAN_DERIVATIVE),
                     (BEAM_FRACTION, BEAM_VELOCITY, BEAM_SPREAD,
                      MAXWELLIAN_DERIVATIVE)),
}

# <v^2> of each g, for the Bohm-Gross frequency sqrt(1 + 3 k^2 <v^2>): a
# component's is a (u^2 + s^2 <w^2>_h), <w^2> 1 for M and 3 for w^2 M.
SECOND_MOMENTS = {
    distribution: sum(a * (u**2 + s**2 * (3.0 if h is SQUARED_DERIVATIVE else 1.0))
                      for a, u, s, h in components)
    for distribution, components in COMPONENTS.items()}


def even(distribution):
    """Whether g(-v) = g(v): then each root omega has its mirror -conj(omega),
    and a perturbation cos(k x) excites both, a standing wave whose |E1|
    oscillates at 2 Re omega; an uneven g's least damped wave travels, and
    its |E1| grows or decays without oscillating."""
    components = COMPONENTS[distribution]
    mirrored = [(a, -u, s, h) for a, u, s, h in components]
    return all(component in components for component in mirrored)


def velocity_profile(distribution, v):
    """g(v) of the program's distribution, at the velocities v."""
    v = np.asarray(v, dtype=float)
    g = np.zeros_like(v)
    for a, u, s, h in COMPONENTS[distribution]:
        w = (v - u) / s
        polynomial = w**2 if h is SQUARED_DERIVATIVE else 1.0
        g = g + a / s * polynomial * np.exp(-w**2 / 2) / np.sqrt(2 * np.pi)
    return g

# Beyond |z| = 20, J_n = m_n + z J_(n-1) would cancel away about |z|^2 of
# the digits (all of them for the Maxwellian at k = 1e-8), and the series
# of J_n in 1/z, with Landau's residue below the axis, takes over: its
# terms fall by 400 at each of the 15 kept.
ASYMPTOTIC_BEYOND = 20.0
ASYMPTOTIC_TERMS = 15


def _integrals(z):
    """J_0(z) ... J_3(z)."""
    if abs(z) < ASYMPTOTIC_BEYOND:
        integrals = [special.wofz(z / np.sqrt(2)) * 1j * np.sqrt(np.pi / 2)]
        for n in range(1, 4):
            integrals.append(MAXWELLIAN_MOMENTS[n - 1] + z * integrals[-1])
        return integrals
    # 1/(v - z) = -sum_j v^j / z^(j + 1) off the pole; below the real axis
    # the contour passes under the pole, whose residue adds 2 pi i z^n M(z),
    # half of it on the axis.
    residue = 0.0
    if z.imag <= 0:
        residue = ((1.0 if z.imag < 0 else 0.5) * 2j * np.pi
                   * np.exp(-z * z / 2) / np.sqrt(2 * np.pi))
    return [-sum(MAXWELLIAN_MOMENTS[n + j] / z**(j + 1)
                 for j in range(ASYMPTOTIC_TERMS)) + residue * z**n
            for n in range(4)]


def dispersion(omega, k, distribution):
    """D(omega) for the program's distribution at wave number k."""
    return 1 - _integral(complex(omega) / k, distribution)[0] / k**2


def check_case(k, distribution):
    """Refuses what the dispersion relation has no root for: a wave number
    that is not a positive number, or a g the theory does not know."""
    if distribution not in COMPONENTS:
        raise ValueError("no linear theory for the distribution %r (it knows %s)"
                         % (distribution, ", ".join(COMPONENTS)))
    if not (math.isfinite(k) and k > 0):
        raise ValueError("the wave number must be a positive number, not %g" % k)


def _integral(z, distribution):
    """int g'(v) / (v - z) dv along Landau's contour, and the sum of its
    terms' sizes, which bounds its round-off."""
    terms = []
    for a, u, s, h in COMPONENTS[distribution]:
        integrals = _integrals((z - u) / s)
        terms += [a / s**2 * c * integrals[n] for n, c in h.items()]
    return sum(terms), sum(abs(term) for term in terms)


def _root(start, k, distribution):
    """The secant iteration's root from the omega start, or None where it
    finds none. It solves k^2 D = k^2 - int g'/(v - z) dv = 0 for z =
    omega/k, whose terms are all of the size of k^2 D's: D's own lose their
    digits as 1/k^2 where k is small."""
    def residual(z):
        return k**2 - _integral(z, distribution)[0]

    z0 = start / k
    # Starts far from a root may run off to where w overflows; those are
    # dropped, without a warning each.
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            z = optimize.newton(residual, z0, x1=z0 * (1 + 1e-3) + 1e-4,
                                tol=1e-300, rtol=1e-14, maxiter=100)
        except (RuntimeError, OverflowError, ZeroDivisionError):
            return None
        if np.isfinite(z) and abs(residual(z)) < 1e-9 * (k**2 + _integral(z, distribution)[1]):
            return complex(z) * k
    return None


# The wave number whose roots the others continue from: the grid of
# starts finds them all here.
REFERENCE_K = 0.5
CONTINUATION_FACTOR = 1.05


def _grid_roots(k, distribution):
    return [root for root in (
        _root(complex(real, imaginary), k, distribution)
        for real in np.linspace(0, 3, 7) for imaginary in np.linspace(-1, 1, 5))
        if root is not None]


def least_damped_root(k, distribution):
    """The root of D with the largest Im omega and Re omega >= 0: the wave
    that a perturbation ends up as. The secant iteration starts from a grid
    with 0 <= Re omega <= 3 and |Im omega| <= 1, from the Bohm-Gross
    frequency, and from each root at k = 0.5 continued in steps of 5 % in
    k: far from k = 0.5 the roots leave the grid (the Maxwellian's at
    k >= 2 lie below Im omega = -2)."""
    check_case(k, distribution)
    roots = _grid_roots(k, distribution)
    bohm_gross = _root(complex(np.sqrt(1 + 3 * k**2 * SECOND_MOMENTS[distribution]),
                               -1e-3), k, distribution)
    if bohm_gross is not None:
        roots.append(bohm_gross)
    steps = int(abs(math.log(k / REFERENCE_K)) / math.log(CONTINUATION_FACTOR)) + 1
    for branch in _grid_roots(REFERENCE_K, distribution):
        for wave_number in np.geomspace(REFERENCE_K, k, steps + 1)[1:]:
            branch = _root(branch, wave_number, distribution)
            if branch is None:
                break
        else:
            roots.append(branch)
    roots = [complex(max(root.real, 0.0), root.imag) for root in roots
             if root.real >= -1e-12]
    if not roots:
        raise RuntimeError("no root of the dispersion relation found for "
                           "%s at k = %g" % (distribution, k))
    return max(roots, key=lambda root: root.imag)


def mangle(name):
    """name as deal.II 9.3's ParameterHandler writes it into JSON: every
    byte but a letter or a digit as _ and its two hex digits (a space as
    _20); 9.4 writes the name as it is."""
    return "".join(chr(byte) if chr(byte).isascii() and chr(byte).isalnum()
                   else "_%02x" % byte for byte in name.encode())


def entry(parameters, *path):
    """The value of the entry at path (its subsections, then its name) in
    the JSON of ParameterHandler, in either deal.II's form of the names."""
    where = "parameters.json"
    node = parameters
    for name in path + ("value",):
        if not isinstance(node, dict):
            raise ValueError("%s: %s is no subsection or entry" % (where, "/".join(path)))
        found = [key for key in (name, mangle(name)) if key in node]
        if not found:
            raise ValueError("%s: no entry %s" % (where, "/".join(path)))
        node = node[found[0]]
    if not isinstance(node, str):
        raise ValueError("%s: the value of %s is no string" % (where, "/".join(path)))
    return node


def read_parameters(folder):
    """The JSON of the parameters a run used, which the program wrote
    beside its results."""
    path = os.path.join(folder, "parameters.json")
    with open(path) as parameters_file:
        try:
            return json.load(parameters_file)
        except ValueError as error:
            raise ValueError("%s: not JSON (%s)" % (path, error))


def case(parameters):
    """The distribution and wave number of those parameters, checked."""
    distribution = entry(parameters, "Initial state", "Distribution")
    text = entry(parameters, "Initial state", "Wave number")
    try:
        k = float(text)
    except ValueError:
        raise ValueError("parameters.json: the wave number %r is no number" % text)
    check_case(k, distribution)
    return distribution, k


def run_parameters(folder):
    """The distribution and wave number a run used."""
    return case(read_parameters(folder))


def main():
    if len(sys.argv) != 2:
        print("usage: linear_theory.py FOLDER", file=sys.stderr)
        return 2
    try:
        distribution, k = run_parameters(sys.argv[1])
        omega = least_damped_root(k, distribution)
    except (OSError, ValueError, RuntimeError) as error:
        print("linear_theory: %s" % error, file=sys.stderr)
        return 1
    print("%s at k = %g: omega = %.6f, gamma = %.6f"
          % (distribution, k, omega.real, omega.imag))
    return 0


if __name__ == "__main__":
    sys.exit(main())
