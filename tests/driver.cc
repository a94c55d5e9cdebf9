// Runs the program's entry point with a failure injected where a real run
// could meet one, or the program's problem with another element degree.
//
//   driver construction-fails   every allocation fails from the start
//   driver run-fails            mesh generation throws a std::runtime_error
//   driver run-throws-int       mesh generation throws an int
//   driver no-convergence       the solver is allowed a single step
//   driver degree P             PoissonProblem<1>(P, NV).run()

// The program's source brings its own main; rename it out of our way.
#define main tarvex_poisson_main
#include "tarvex_poisson.cc"
#undef main

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
  std::string failure;
  bool        fail_allocations = false;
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
  __real__ZN6dealii13SolverControlC1Ejdbb(solver_control,
                                          failure == "no-convergence" ? 1 :
                                                                        max_steps,
                                          tolerance,
                                          log_history,
                                          log_result);
}


int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  failure = argv[1];

  if (failure == "degree" && argc == 3)
    {
      PoissonProblem<DIMENSION> poisson_problem(std::stoi(argv[2]), NV);
      poisson_problem.set_Nv(NV);
      poisson_problem.run();
      return 0;
    }

  fail_allocations = (failure == "construction-fails");
  const int status = tarvex_poisson_main();
  fail_allocations = false;
  return status;
}
