/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2026 - 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
 */

// One evaluation of the charge density: the inner loop of assembly and of
// the density's interpolation.

// The program's source brings its own main; rename it out of the way.
#define main tarvex_poisson_main
#include "tarvex_poisson.cc"
#undef main

#include <benchmark/benchmark.h>

static void BM_compute_rho(benchmark::State &state)
{
  double x = 0.0;
  for (auto _ : state)
    {
      benchmark::DoNotOptimize(compute_rho(x, NV));
      x = x < 12.0 ? x + 0.09375 : 0.0;
    }
  state.SetItemsProcessed(state.iterations() * NV);
}
BENCHMARK(BM_compute_rho);
