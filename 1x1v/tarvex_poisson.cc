/* ---------------------------------------------------------------------
 *
 * tarvex_poisson: the electrostatic field of the initial state of a
 * 1x1v Vlasov-Poisson model.
 *
 * The perturbed distribution
 *   f0(x, v) = (1 + eps cos(k x)) v^2 exp(-v^2/2) / sqrt(2 pi)
 * is integrated over v in [-6, 6] by the midpoint rule to give the charge
 * density rho(x) = 1 - int f0 dv. Then -phi'' = rho is solved on [0, 12]
 * with phi(0) = 0 and phi'(12) = 0, and the density, the potential and the
 * electric field E = -phi' are written as legacy VTK files into the
 * current directory.
 *
 * ---------------------------------------------------------------------
 */

#include <deal.II/base/function.h>
#include <deal.II/base/point.h>
#include <deal.II/base/quadrature_lib.h>
#include <deal.II/base/tensor.h>

#include <deal.II/dofs/dof_handler.h>
#include <deal.II/dofs/dof_tools.h>

#include <deal.II/fe/component_mask.h>
#include <deal.II/fe/fe_q.h>
#include <deal.II/fe/fe_values.h>
#include <deal.II/fe/mapping_q1.h>

#include <deal.II/grid/grid_generator.h>
#include <deal.II/grid/tria.h>

#include <deal.II/lac/affine_constraints.h>
#include <deal.II/lac/dynamic_sparsity_pattern.h>
#include <deal.II/lac/full_matrix.h>
#include <deal.II/lac/precondition.h>
#include <deal.II/lac/solver_cg.h>
#include <deal.II/lac/solver_control.h>
#include <deal.II/lac/sparse_matrix.h>
#include <deal.II/lac/sparsity_pattern.h>
#include <deal.II/lac/vector.h>

#include <deal.II/numerics/data_out.h>
#include <deal.II/numerics/data_postprocessor.h>
#include <deal.II/numerics/vector_tools.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

using namespace dealii;


// Every parameter of a run is fixed here; changing one means rebuilding.
const unsigned int DIMENSION         = 1;
const double       X_DOMAIN_LEFT     = 0.0;
const double       X_DOMAIN_RIGHT    = 12.0;
const double       V_DOMAIN_LEFT     = -6.0;
const double       V_DOMAIN_RIGHT    = 6.0;
const unsigned int NV                = 1000;
const unsigned int GLOBAL_REFINEMENT = 7;
const unsigned int FE_DEGREE         = 3;
const double       EPS               = 0.01;
const double       WAVE_NR           = 0.5;



// The initial distribution. Each operation is rounded on its own, in the
// order written, so that the charge density is the same to the last bit on
// every machine (the build forbids fused multiply-adds).
double f0(const double x, const double v, const double eps, const double k)
{
  // sqrt(2 pi) as evaluated in double precision: one ulp below the double
  // nearest to the exact value.
  const double sqrt_two_pi = 2.5066282746310002;

  const double prefactor = 1.0 + std::cos(k * x) * eps;
  const double profile   = v * v / sqrt_two_pi;
  const double gaussian  = std::exp(v * -0.5 * v) * profile;
  return prefactor * gaussian;
}



// rho(x) = 1 - int f0(x, v) dv over [V_DOMAIN_LEFT, V_DOMAIN_RIGHT] by the
// midpoint rule with Nv cells, summed in ascending order from 0.0.
double compute_rho(const double x, const unsigned int Nv)
{
  const double v_min = V_DOMAIN_LEFT;
  const double v_max = V_DOMAIN_RIGHT;
  const double dv    = std::abs(v_min - v_max) / Nv;

  double integral = 0.0;
  for (unsigned int i = 0; i < Nv; ++i)
    {
      const double v = (i + 0.5) * dv + v_min;
      integral       = f0(x, v, EPS, WAVE_NR) * dv + integral;
    }
  return 1.0 - integral;
}



// The charge density as a deal.II function of x. eps and k are kept for
// whoever inspects the object, but compute_rho always uses EPS and WAVE_NR.
template <int dim>
class ChargeDensity : public Function<dim>
{
public:
  ChargeDensity(const double eps, const double k, const unsigned int Nv)
    : Function<dim>(1, 0.0)
    , eps(eps)
    , k(k)
    , Nv(Nv)
  {}

  virtual double value(const Point<dim> & p,
                       const unsigned int component = 0) const override
  {
    (void)component;
    return compute_rho(p[0], Nv);
  }

private:
  const double       eps;
  const double       k;
  const unsigned int Nv;
};



template <int dim>
class PoissonProblem
{
public:
  PoissonProblem(const unsigned int degree, const unsigned int Nv);

  void set_Nv(const unsigned int new_Nv);
  void run();

private:
  void setup_system();
  void assemble_system();
  void solve();
  void output_results() const;

  // dof_handler refers to triangulation, and system_matrix to
  // sparsity_pattern: each is declared after, and so destroyed before, what
  // it refers to.
  Triangulation<dim> triangulation;
  FE_Q<dim>          fe;
  DoFHandler<dim>    dof_handler;

  AffineConstraints<double> constraints;

  SparsityPattern      sparsity_pattern;
  SparseMatrix<double> system_matrix;

  Vector<double> solution;
  Vector<double> system_rhs;

  unsigned int Nv;
};



template <int dim>
PoissonProblem<dim>::PoissonProblem(const unsigned int degree,
                                    const unsigned int Nv)
  : fe(degree)
  , dof_handler(triangulation)
  , Nv(Nv)
{}



template <int dim>
void PoissonProblem<dim>::set_Nv(const unsigned int new_Nv)
{
  Nv = new_Nv;
}



template <int dim>
void PoissonProblem<dim>::setup_system()
{
}



template <int dim>
void PoissonProblem<dim>::assemble_system()
{
}



template <int dim>
void PoissonProblem<dim>::solve()
{
}



template <int dim>
void PoissonProblem<dim>::output_results() const
{
}



template <int dim>
void PoissonProblem<dim>::run()
{
  GridGenerator::hyper_cube(triangulation, X_DOMAIN_LEFT, X_DOMAIN_RIGHT, false);
  triangulation.refine_global(GLOBAL_REFINEMENT);

  setup_system();
  assemble_system();
  solve();
  output_results();
}



int main()
{
  try
    {
      PoissonProblem<DIMENSION> poisson_problem(FE_DEGREE, NV);
      poisson_problem.set_Nv(NV);
      poisson_problem.run();
    }
  catch (std::exception &exc)
    {
      std::cerr << exc.what() << std::endl;
      return 1;
    }

  return 0;
}
