# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2027 by the tarvex_poisson authors

"""tarvex_vlasov's default run as a user would write it in numpy: the same
splitting, the same cubic spline shifts and the same linear elements for
the field, on the same grid and steps, vectorised over whole arrays.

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


# The field: linear elements on the periodic mesh, K phi = M rho, whose
# circulant matrices Fourier space diagonalises; E at a vertex is the mean
# of the gradients of its two cells.
stiffness_symbol = (2 - 2 * np.cos(theta)) / dx
mass_symbol = dx * (4 + 2 * np.cos(theta)) / 6


def solve_field(f):
    rho = 1 - f.sum(axis=0) * dv
    rho_hat = np.fft.rfft(rho - rho.mean())
    phi_hat = np.zeros_like(rho_hat)
    phi_hat[1:] = mass_symbol[1:] * rho_hat[1:] / stiffness_symbol[1:]
    phi = np.fft.irfft(phi_hat, n=NX)
    return -(np.roll(phi, -1) - np.roll(phi, 1)) / (2 * dx), phi


def diagnostics(f, field, phi, time):
    gradient = (np.roll(phi, -1) - phi) / dx
    electric = 0.5 * np.sum(gradient**2) * dx
    line_mass = f.sum(axis=1)
    kinetic = np.sum(line_mass * v**2 / 2) * dx * dv
    mass = line_mass.sum() * dx * dv
    l2 = np.sqrt(np.sum(f**2) * dx * dv)
    mode = abs(np.sum(field * np.exp(-1j * K * x)) * 2 / NX)
    return time, electric, kinetic, electric + kinetic, mass, l2, mode


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    final_time = float(sys.argv[2]) if len(sys.argv) > 2 else FINAL_TIME
    f = ((1 + EPS * np.cos(K * x))[None, :]
         * (v**2 * np.exp(-v**2 / 2) / np.sqrt(2 * np.pi))[:, None])
    field, phi = solve_field(f)
    rows = [diagnostics(f, field, phi, 0.0)]
    np.save(os.path.join(folder, "distribution-00000.npy"), f)
    for step in range(1, int(round(final_time / DT)) + 1):
        f = advect_x(f, DT / 2)
        field, _ = solve_field(f)
        f = advect_v(f, field, DT)
        f = advect_x(f, DT / 2)
        field, phi = solve_field(f)
        rows.append(diagnostics(f, field, phi, step * DT))
        if step in OUTPUT_STEPS:
            np.save(os.path.join(folder, "distribution-%05d.npy" % step), f)
    np.savetxt(os.path.join(folder, "diagnostics.txt"), rows, fmt="%.16g",
               header="time electric_energy kinetic_energy total_energy mass "
               "L2_norm E1_amplitude")


if __name__ == "__main__":
    main()
