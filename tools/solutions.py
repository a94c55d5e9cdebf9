# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The solutions a tarvex_poisson run approximates: the exact one of its
constants, and the one its finite elements give, computed without a linear
solve."""

import math

import numpy as np


def velocity_terms(configuration):
    """The terms of S, the midpoint sum of v^2 exp(-v^2/2) / sqrt(2 pi) dv
    over the velocity cells, as the program computes them; none over no
    cells."""
    if configuration.Nv == 0:
        return np.zeros(0)
    dv = abs(configuration.v_left - configuration.v_right) / configuration.Nv
    v = (np.arange(configuration.Nv) + 0.5) * dv + configuration.v_left
    return v * v / math.sqrt(2 * math.pi) * np.exp(v * -0.5 * v) * dv


class ExactSolution:
    """rho = c0 - c1 cos(k x) with c0 = 1 - S and c1 = eps S, and the
    solution of -phi'' = rho on [L, R] with phi(L) = 0 and phi'(R) = 0,
    written through sinc(u) = sin(u)/u so that it stays accurate as k -> 0
    and holds for k = 0:

        E(x)   = (R - x) (c1 cos(k (R + x)/2) sinc(k (R - x)/2) - c0),
        phi(x) = (x - L) (c0 (R - (x + L)/2)
                          + c1 ((x + L)/2 sinc(k (x + L)/2) sinc(k (x - L)/2)
                                - R sinc(k R))).

    The first is -phi' = c0 (x - R) + (c1/k) (sin kR - sin kx); the second
    its integral from L, (c1/k^2) (cos kL - cos kx) - (c1/k) (x - L) sin kR
    for the c1 part."""

    def __init__(self, configuration):
        # Both correctly rounded: S, and the background 1 - S, which is far
        # smaller than S where the velocity interval is wide.
        terms = velocity_terms(configuration)
        self.c0 = math.fsum(np.concatenate(([1.0], -terms)))
        self.c1 = configuration.eps * math.fsum(terms)
        self.k = configuration.k
        self.L, self.R = configuration.x_left, configuration.x_right

    def density(self, x):
        return self.c0 - self.c1 * np.cos(self.k * x)

    def potential(self, x):
        L, R = self.L, self.R
        middle = (x + L) / 2
        return (x - L) * (self.c0 * (R - middle)
                          + self.c1 * (middle * _sinc(self.k * middle) * _sinc(self.k * (x - L) / 2)
                                       - R * _sinc(self.k * R)))

    def electric_field(self, x):
        R = self.R
        return (R - x) * (self.c1 * np.cos(self.k * (R + x) / 2) * _sinc(self.k * (R - x) / 2)
                          - self.c0)

    def bands(self, edges):
        """The lower and upper ends of rho, phi and E over each interval
        between the edges, by name, where each interval spans a wave or
        more (k != 0): each is a smooth part plus a wave of amplitude
        |c1|, |c1|/k^2 and |c1/k| respectively, whose whole range an
        interval holds."""
        L, R, k, c0, c1 = self.L, self.R, self.k, self.c0, self.c1
        smooth = {
            "density": (lambda x: np.full_like(x, c0), abs(c1)),
            "potential": (lambda x: (x - L) * (c0 * (R - (x + L) / 2) - c1 / k * math.sin(k * R))
                          + c1 / k ** 2 * math.cos(k * L), abs(c1) / k ** 2),
            "electric_field": (lambda x: c0 * (x - R) + c1 / k * math.sin(k * R), abs(c1 / k)),
        }
        # The smooth parts, of degree 2 at most, at five points of each
        # interval.
        x = edges[:-1, None] + np.linspace(0, 1, 5) * np.diff(edges)[:, None]
        bands = {}
        for name, (part, amplitude) in smooth.items():
            values = part(x)
            bands[name] = (values.min(axis=1) - amplitude, values.max(axis=1) + amplitude)
        return bands


def _sinc(u):
    return np.sinc(u / np.pi)


def discrete_solution(configuration):
    """phi at the vertices and E at the two ends of each cell, as the
    program's elements of its degree p on its mesh give them for rho =
    c0 - c1 cos(k x), with the load integrated by the program's Gauss rule
    of p + 1 points and the linear system solved exactly.

    In 1D the Galerkin solution is exact at the vertices for that load:
    G_j(y) = min(y, x_j) - L, the Green's function of x_j, lies in the
    elements' space, so phi_h(x_j) = a(phi_h, G_j) = l(G_j). On each cell
    phi_h is the line through its vertex values plus the bubbles
    psi_m = (P_m - P_(m-2)) / sqrt(2 (2m - 1)), m = 2..p, in the cell's
    coordinate xi in [-1, 1]: their derivatives sqrt((2m - 1)/2) P_(m-1)
    are orthonormal and orthogonal to the line's, so each bubble's
    coefficient is h/2 l(psi_m) alone. E_h = -phi_h' is then, on each cell,
    the projection of the exact E onto polynomials of degree p - 1.

    Returns (phi at the n + 1 vertices, E at each cell's left end, E at its
    right end)."""
    exact = ExactSolution(configuration)
    p, n, h = configuration.degree, configuration.n_cells, configuration.h
    xi, weights = np.polynomial.legendre.leggauss(p + 1)
    # y - L at each cell's quadrature points, and the load there.
    offset = (np.arange(n)[:, None] + (xi + 1) / 2) * h
    load = weights * h / 2 * exact.density(configuration.x_left + offset)
    mass = load.sum(axis=1)
    phi = (np.concatenate(([0.0], np.cumsum((load * offset).sum(axis=1))))
           + np.arange(n + 1) * h * np.concatenate((np.cumsum(mass[::-1])[::-1], [0.0])))
    left = -np.diff(phi) / h
    right = left.copy()
    legendre = np.polynomial.legendre.Legendre.basis
    for m in range(2, p + 1):
        bubble = (legendre(m)(xi) - legendre(m - 2)(xi)) / math.sqrt(2 * (2 * m - 1))
        # -(2/h) (h/2 l(psi_m)) psi_m' at xi = 1 and -1.
        slope = math.sqrt((2 * m - 1) / 2) * (load * bubble).sum(axis=1)
        right -= slope
        left -= slope * (-1) ** (m - 1)
    return phi, left, right
