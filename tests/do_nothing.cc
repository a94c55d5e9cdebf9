/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2026 - 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
 */

// The cost floor of any program on deal.II: linked like tarvex_poisson
// against the same library, loading it, and doing nothing.

#include <deal.II/base/utilities.h>

int main()
{
  // One reference into the library, never called, so that the linker keeps
  // the library among the program's dependencies.
  volatile auto keep_library = &dealii::Utilities::int_to_string;
  (void)keep_library;
  return 0;
}
