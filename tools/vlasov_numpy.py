# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""tarvex_vlasov's default run as a user would write it in numpy: the same
splitting, the same cubic spline shifts and the same field, of elements of
degree 4 loaded by the density's spline, on the same grid and steps,
vectorised over whole arrays.

    python3 vlasov_numpy.py [FOLDER [FINAL_TIME]]

writes diagnostics.txt, with tarvex_vlasov's columns, and f at the same
times as distribution-NNNNN.npy into FOLDER (default: the current one), up
to FINAL_TIME (default 40). benchmark.sh times it against the program.
"""

import os
import sys

import numpy as np

EPS, K = 0.01, 0.5
NX, NV, V = 128, 256, 8.0
DT, FINAL_TIME = 0.1, 40.0
OUTPUT_STEPS = (0, 200, 300, 400)

L = 2 * np.pi / K
dx, dv = L / NX, 2 * V / NV
x = dx * np.arange(NX)
v = -V + dv * np.arange(NV + 1)


def bspline_weights(alpha):
    """The four cubic B-spline weights of a shift by alpha in [0, 1)."""
    beta = 1 - alpha
    return np.stack([beta**3 / 6, (4 - 6 * alpha**2 + 3 * alpha**3) / 6,
                     (4 - 6 * beta**2 + 3 * beta**3) / 6, alpha**3 / 6])


# x: the periodic spline's shift is a circulant operator, diagonal in
# Fourier space: the shifted B-splines' symbol over the (1 4 1)/6 one.
theta = 2 * np.pi * np.fft.rfftfreq(NX)
spline_symbol = (4 + 2 * np.cos(theta)) / 6


def advect_x(f, duration):
    shift = v * duration / dx
    whole = np.floor(shift)
    w = bspline_weights(shift - whole)
    # The value at x_i weighs coefficient i + 1 - whole - p with w[p].
    offsets = 1 - whole[None, :] - np.arange(4)[:, None]
    symbol = np.sum(w * np.exp(1j * theta[:, None, None] * offsets), axis=1).T
    return np.fft.irfft(np.fft.rfft(f, axis=1) * symbol / spline_symbol,
                        n=NX, axis=1)


# v: coefficients zero beyond the ends, through the inverse of (1 4 1)/6.
spline_matrix = (np.diag(np.full(NV + 1, 4.0)) + np.diag(np.ones(NV), 1)
                 + np.diag(np.ones(NV), -1)) / 6
spline_inverse = np.linalg.inv(spline_matrix)
padded = np.zeros((NV + 1 + 6, NX))
columns = np.arange(NX)


def advect_v(f, field, duration):
    padded[3:-3] = spline_inverse @ f
    shift = -field * duration / dv
    whole = np.clip(np.floor(shift), -NV - 3, NV + 3)
    w = bspline_weights(shift - whole)
    result = np.zeros_like(f)
    rows = np.arange(NV + 1)[:, None]
    for p in range(4):
        index = rows - whole[None, :].astype(int) + 1 - p + 3
        inside = (index >= 0) & (index < NV + 7)
        result += w[p] * np.where(
            inside, padded[np.clip(index, 0, NV + 6), columns], 0)
    return result


# The field: elements of degree 4 on the periodic mesh, loaded by the
# density's periodic cubic spline rho_h, and E at a vertex the mean of its
# two cells' -phi_h'. In 1D, with the load integrated exactly, phi_h is the
# exact potential of rho_h at the vertices, and -phi_h' on a cell the L2
# projection onto cubics of the exact E = -phi', whose derivative is rho_h.
# The map from rho at the grid points to E is circulant: for each Fourier
# mode, E on cell 0 is E(0) plus the integral of rho_h, with E(dx) =
# e^(i theta) E(0); its projection's ends give the mode's vertex value.
gauss_t, gauss_w = np.polynomial.legendre.leggauss(8)
local = (gauss_t + 1) / 2  # the Gauss points on [0, 1]


def _spline_on_cell(t):
    """rho_h of mode theta at t dx in [0, 1] over the mode's coefficient:
    the four B-splines of coefficients -1 to 2 that cover the cell."""
    w = bspline_weights(np.asarray(t))
    return sum(w[p][:, None] * np.exp(1j * theta[None, :] * (p - 1))
               for p in range(4)) / spline_symbol[None, :]


def _field_on_cell():
    """E of each mode at the Gauss points of cell 0, per unit of the mode's
    density."""
    # The integral of rho_h from 0 to t dx, by the Gauss rule on [0, t].
    integral = dx * local[:, None] * sum(
        w / 2 * _spline_on_cell(local * (u + 1) / 2)
        for u, w in zip(gauss_t, gauss_w))
    whole = dx * sum(w / 2 * _spline_on_cell([(u + 1) / 2])[0]
                     for u, w in zip(gauss_t, gauss_w))
    start = np.zeros_like(whole)
    start[1:] = whole[1:] / (np.exp(1j * theta[1:]) - 1)
    return start[None, :] + integral


def _projection_ends(values):
    """The L2 projection onto cubics of values at the Gauss points, at the
    cell's left and right ends, and its integral of squares over dx."""
    coefficients = [(2 * n + 1) / 2 * np.sum(
        gauss_w[:, None] * np.polynomial.legendre.legval(gauss_t, [0] * n + [1])[:, None]
        * values, axis=0) for n in range(4)]
    left = sum(c * (-1) ** n for n, c in enumerate(coefficients))
    right = sum(coefficients)
    squares = dx / 2 * sum(abs(c) ** 2 * 2 / (2 * n + 1) for n, c in enumerate(coefficients))
    return left, right, squares


_left, _right, _squares = _projection_ends(_field_on_cell())
field_symbol = (_right * np.exp(-1j * theta) + _left) / 2
field_symbol[0] = 0
# Each rfft mode but 0 and NX/2 stands for itself and its conjugate.
energy_weights = np.where((np.arange(theta.size) == 0)
                          | (np.arange(theta.size) == NX // 2), 1.0, 2.0) * _squares
energy_weights[0] = 0


def solve_field(f):
    """E at the grid points, and the field's energy, 1/2 int E_h^2."""
    rho = 1 - f.sum(axis=0) * dv
    rho_hat = np.fft.rfft(rho - rho.mean())
    energy = 0.5 * np.sum(energy_weights * abs(rho_hat / NX) ** 2) * NX
    return np.fft.irfft(field_symbol * rho_hat, n=NX), energy


def diagnostics(f, field, energy, time):
    line_mass = f.sum(axis=1)
    kinetic = np.sum(line_mass * v**2 / 2) * dx * dv
    mass = line_mass.sum() * dx * dv
    l2 = np.sqrt(np.sum(f**2) * dx * dv)
    mode = abs(np.sum(field * np.exp(-1j * K * x)) * 2 / NX)
    l1 = np.sum(abs(f)) * dx * dv
    # f ln|f| is 0 where f is 0, its limit.
    nonzero = f[f != 0]
    entropy = -np.sum(nonzero * np.log(abs(nonzero))) * dx * dv
    return time, energy, kinetic, energy + kinetic, mass, l2, mode, l1, entropy, f.min()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    final_time = float(sys.argv[2]) if len(sys.argv) > 2 else FINAL_TIME
    f = ((1 + EPS * np.cos(K * x))[None, :]
         * (v**2 * np.exp(-v**2 / 2) / np.sqrt(2 * np.pi))[:, None])
    field, energy = solve_field(f)
    rows = [diagnostics(f, field, energy, 0.0)]
    np.save(os.path.join(folder, "distribution-00000.npy"), f)
    for step in range(1, int(round(final_time / DT)) + 1):
        f = advect_x(f, DT / 2)
        field, _ = solve_field(f)
        f = advect_v(f, field, DT)
        f = advect_x(f, DT / 2)
        field, energy = solve_field(f)
        rows.append(diagnostics(f, field, energy, step * DT))
        if step in OUTPUT_STEPS:
            np.save(os.path.join(folder, "distribution-%05d.npy" % step), f)
    np.savetxt(os.path.join(folder, "diagnostics.txt"), rows, fmt="%.16g",
               header="time electric_energy kinetic_energy total_energy mass "
               "L2_norm E1_amplitude L1_norm entropy minimum")


if __name__ == "__main__":
    main()
