/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2026 - 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
 */

// Runs the program's entry point with a failure injected where a real run
// could meet one, or the program's problem with another element degree;
// given no command, or GoogleTest's options, the unit tests (unit_tests.cc),
// as ctest runs them. One program for both, since each compiles the
// program's source, the longest step of the tests' build.
//
//   driver construction-fails   every allocation fails from the start
//   driver run-fails            mesh generation throws a std::runtime_error
//   driver run-throws-int       mesh generation throws an int
//   driver no-convergence       the solver is allowed a single step
//   driver degree P             PoissonProblem<1>(P, NV).run()
//   driver set-Nv N             PoissonProblem<1>(FE_DEGREE, NV), set_Nv(N), run()
//   driver observe              a normal run that prints, on stdout, the
//                               constraints as closed, the sparsity pattern
//                               as copied, the solver control's settings, the
//                               solver's history from the library's log stream
//                               to 17 digits, the solution to the last bit and
//                               each evaluation of the charge density (its x
//                               and how often it called cos and exp); the
//                               vectors' fresh memory is filled with a pattern
//   driver kinetic              reads lines "f0 X V" and "rho X NV" (X and V
//                               as hexadecimal floats) from stdin and prints
//                               f0(X, V, EPS, WAVE_NR) and compute_rho(X, NV)
//                               as hexadecimal floats
//   driver OTHER                status 2

// The program's source brings its own main; rename it out of our way.
#define main tarvex_poisson_main
#include "tarvex_poisson.cc"
#undef main

#include "unit_tests.cc"

#include <deal.II/base/logstream.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
  std::string failure;
  bool        fail_allocations = false;
} // namespace


// Each evaluation of the charge density, as the C library's cos and exp see
// it (below). Whatever else the driver prints ends the evaluation first, so
// that the output keeps the order of the run.
namespace
{
  struct Evaluation
  {
    bool          open      = false;
    double        argument  = 0.0;
    unsigned long cos_calls = 0;
    unsigned long exp_calls = 0;
  } evaluation;

  void end_evaluation()
  {
    if (evaluation.open)
      std::printf("rho %a cos %lu exp %lu\n",
                  evaluation.argument,
                  evaluation.cos_calls,
                  evaluation.exp_calls);
    evaluation = Evaluation();
  }
} // namespace


// A replaceable global allocator, so that any allocation can be made to fail.
void *operator new(std::size_t size)
{
  if (fail_allocations)
    throw std::bad_alloc();
  if (void *memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}


// Linked with --wrap, so that the program's call of the library's mesh
// generator comes here; __real_ is the library's own function.
extern "C" void
__real__ZN6dealii13GridGenerator10hyper_cubeILi1ELi1EEEvRNS_13TriangulationIXT_EXT0_EEEddb(
  Triangulation<1> &, double, double, bool);

extern "C" void
__wrap__ZN6dealii13GridGenerator10hyper_cubeILi1ELi1EEEvRNS_13TriangulationIXT_EXT0_EEEddb(
  Triangulation<1> &triangulation,
  const double      left,
  const double      right,
  const bool        colorize)
{
  if (failure == "run-fails")
    throw std::runtime_error("injected failure\nwith a second line");
  if (failure == "run-throws-int")
    throw 42;
  __real__ZN6dealii13GridGenerator10hyper_cubeILi1ELi1EEEvRNS_13TriangulationIXT_EXT0_EEEddb(
    triangulation, left, right, colorize);
}


extern "C" void __real__ZN6dealii13SolverControlC1Ejdbb(SolverControl *,
                                                        unsigned int,
                                                        double,
                                                        bool,
                                                        bool);

extern "C" void
__wrap__ZN6dealii13SolverControlC1Ejdbb(SolverControl     *solver_control,
                                        const unsigned int max_steps,
                                        const double       tolerance,
                                        const bool         log_history,
                                        const bool         log_result)
{
  if (failure == "observe")
    {
      end_evaluation();
      std::cout << "solver control " << max_steps << ' ' << tolerance << ' '
                << log_history << ' ' << log_result << '\n';
    }
  __real__ZN6dealii13SolverControlC1Ejdbb(solver_control,
                                          failure == "no-convergence" ? 1 :
                                                                        max_steps,
                                          tolerance,
                                          log_history || failure == "observe",
                                          log_result);
}


// The library's aligned allocator, which its vectors call from the program's
// code: when observing, fresh memory is filled with a pattern (doubles of
// about 1.4e306), so that whatever the program reads of it before it writes
// shows in the results.
extern "C" void __real__ZN6dealii9Utilities6System14posix_memalignEPPvmm(void **,
                                                                       std::size_t,
                                                                       std::size_t);

extern "C" void __wrap__ZN6dealii9Utilities6System14posix_memalignEPPvmm(
  void **memory, const std::size_t alignment, const std::size_t size)
{
  __real__ZN6dealii9Utilities6System14posix_memalignEPPvmm(memory, alignment, size);
  if (failure == "observe")
    std::memset(*memory, 0x7F, size);
}


// The program's constraints, as it closes them.
extern "C" void __real__ZN6dealii17AffineConstraintsIdE5closeEv(AffineConstraints<double> *);

extern "C" void
__wrap__ZN6dealii17AffineConstraintsIdE5closeEv(AffineConstraints<double> *constraints)
{
  __real__ZN6dealii17AffineConstraintsIdE5closeEv(constraints);
  if (failure != "observe")
    return;
  end_evaluation();
  std::cout << "constraints " << constraints->n_constraints() << '\n';
  for (const auto &line : constraints->get_lines())
    std::cout << "constrained " << line.index << " value " << line.inhomogeneity
              << " entries " << line.entries.size() << '\n';
}


// The program's sparsity pattern, as it is copied from the dynamic one.
extern "C" void
__real__ZN6dealii15SparsityPattern9copy_fromERKNS_22DynamicSparsityPatternE(
  SparsityPattern *, const DynamicSparsityPattern &);

extern "C" void
__wrap__ZN6dealii15SparsityPattern9copy_fromERKNS_22DynamicSparsityPatternE(
  SparsityPattern *sparsity_pattern, const DynamicSparsityPattern &dsp)
{
  __real__ZN6dealii15SparsityPattern9copy_fromERKNS_22DynamicSparsityPatternE(
    sparsity_pattern, dsp);
  if (failure != "observe")
    return;
  end_evaluation();
  std::cout << "pattern " << sparsity_pattern->n_rows() << " x "
            << sparsity_pattern->n_cols() << " entries "
            << sparsity_pattern->n_nonzero_elements() << " rows of length";
  for (unsigned int row = 0; row < sparsity_pattern->n_rows(); ++row)
    std::cout << ' ' << sparsity_pattern->row_length(row);
  std::cout << '\n';
}


// The program's solution, as the constraint is applied to it after the solve.
extern "C" void __real__ZNK6dealii17AffineConstraintsIdE10distributeINS_6VectorIdEEEEvRT_(
  const AffineConstraints<double> *, Vector<double> &);

extern "C" void __wrap__ZNK6dealii17AffineConstraintsIdE10distributeINS_6VectorIdEEEEvRT_(
  const AffineConstraints<double> *constraints, Vector<double> &solution)
{
  __real__ZNK6dealii17AffineConstraintsIdE10distributeINS_6VectorIdEEEEvRT_(constraints,
                                                                        solution);
  if (failure != "observe")
    return;
  end_evaluation();
  std::printf("solution");
  for (const double value : solution)
    std::printf(" %a", value);
  std::printf("\n");
}


// The C library's cos and exp. Each evaluation of the charge density calls
// exp once per velocity cell, and cos with k x: once, where the compiler
// computes cos(k x) outside the loop over the velocity cells (as it may with
// -fno-math-errno), or once per cell, where it does not (at -O0, say). So
// consecutive calls of cos with the same argument belong to one evaluation,
// and so do the calls of exp that follow them.
extern "C" double __real_cos(double);
extern "C" double __real_exp(double);

extern "C" double __wrap_cos(const double argument)
{
  if (failure == "observe")
    {
      if (!evaluation.open || evaluation.argument != argument)
        {
          end_evaluation();
          evaluation.open     = true;
          evaluation.argument = argument;
        }
      ++evaluation.cos_calls;
    }
  return __real_cos(argument);
}

extern "C" double __wrap_exp(const double argument)
{
  if (failure == "observe")
    ++evaluation.exp_calls;
  return __real_exp(argument);
}


// The kinetic model at the points the test asks for, to the last bit.
int print_kinetic_model()
{
  std::string what;
  while (std::cin >> what)
    {
      std::string x, second;
      std::cin >> x >> second;
      const double position = std::strtod(x.c_str(), nullptr);
      const double value =
        what == "f0" ?
          f0(position, std::strtod(second.c_str(), nullptr), EPS, WAVE_NR) :
          compute_rho(position, std::stoul(second));
      std::printf("%a\n", value);
    }
  return 0;
}


int main(int argc, char **argv)
{
  if (argc < 2 || std::strncmp(argv[1], "--gtest_", 8) == 0)
    {
      testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  failure = argv[1];

  if (failure == "degree" && argc == 3)
    {
      PoissonProblem<DIMENSION> poisson_problem(std::stoi(argv[2]), NV);
      poisson_problem.set_Nv(NV);
      poisson_problem.run();
      return 0;
    }

  if (failure == "set-Nv" && argc == 3)
    {
      PoissonProblem<DIMENSION> poisson_problem(FE_DEGREE, NV);
      poisson_problem.set_Nv(std::stoi(argv[2]));
      poisson_problem.run();
      return 0;
    }

  if (failure == "kinetic")
    return print_kinetic_model();

  // Any other command is the caller's mistake, told by status 2: a
  // misspelt one, or GoogleTest's options taken for a command, would
  // otherwise be a plain run, and ctest would find no unit tests.
  const std::string runs[] = {
    "construction-fails", "run-fails", "run-throws-int", "no-convergence", "observe"};
  if (std::find(std::begin(runs), std::end(runs), failure) == std::end(runs))
    return 2;

  // The solver control's history goes to the library's log stream, which
  // writes to the console only when asked to.
  if (failure == "observe")
    {
      deallog.depth_console(10);
      deallog.precision(17);
    }

  fail_allocations = (failure == "construction-fails");
  const int status = tarvex_poisson_main();
  fail_allocations = false;
  end_evaluation();
  return status;
}
