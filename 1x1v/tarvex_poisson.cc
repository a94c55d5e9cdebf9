/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2026 - 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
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
 * ------------------------------------------------------------------------
 */

// @sect3{Include files}

// The program is step-3's and step-6's: a mesh, finite elements and their
// degrees of freedom, a sparse matrix assembled cell by cell with
// <code>FEValues</code> and solved by CG with SSOR, and
// <code>DataOut</code> for the output. Beyond those, the constraint of the
// Dirichlet condition is an <code>AffineConstraints</code> object, as in
// step-6, and the electric field is written through a
// <code>DataPostprocessorVector</code>.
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

// As in all of deal.II's tutorial programs:
using namespace dealii;


// @sect3{The constants of a run}

// The program reads no input. Every parameter of a run is fixed here, at
// compile time: the dimension of x, the domain, the velocity interval and
// its number of cells, the refinement of the mesh, the degree of the
// elements, and the amplitude and wave number of the perturbation. Changing
// one means rebuilding, which <code>run.sh NAME=VALUE</code> does without
// editing the source.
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



// @sect3{The kinetic model}

// @sect4{f0}

// The initial distribution f0(x, v) = (1 + eps cos(k x)) v^2 exp(-v^2/2) /
// sqrt(2 pi), a velocity profile that vanishes at v = 0 and peaks at v =
// +-sqrt(2), modulated in space. Each operation is rounded on its own, in
// the order written (the build forbids fused multiply-adds), so that the
// last bits of the charge density depend only on the platform's cos and
// exp.
double
f0(const double x, const double v, const double eps, const double k)
{
  // sqrt(2 pi) as evaluated in double precision: one ulp below the double
  // nearest to the exact value.
  const double sqrt_two_pi = 2.5066282746310002;

  const double prefactor = 1.0 + std::cos(k * x) * eps;
  const double profile   = v * v / sqrt_two_pi;
  const double gaussian  = std::exp(v * -0.5 * v) * profile;
  return prefactor * gaussian;
}



// @sect4{compute_rho}

// The charge density against the neutralising background of 1, rho(x) = 1 -
// int f0(x, v) dv over [V_DOMAIN_LEFT, V_DOMAIN_RIGHT]. The integral is the
// midpoint rule with Nv cells, summed in ascending order from 0.0, so that
// its rounding is fixed too.
double
compute_rho(const double x, const unsigned int Nv)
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



// @sect4{The <code>ChargeDensity</code> class}

// The charge density as a deal.II <code>Function</code> of x, the
// right-hand side of Poisson's equation, which the assembly evaluates at the
// quadrature points and the output interpolates at the support points. Its
// constructor takes eps and k beside Nv; they are stored but take no part in
// value(): compute_rho always uses EPS and WAVE_NR.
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

  virtual double
  value(const Point<dim> &p, const unsigned int component = 0) const override
  {
    (void)component;
    return compute_rho(p[0], Nv);
  }

private:
  const double       eps;
  const double       k;
  const unsigned int Nv;
};



// @sect3{The <code>PoissonProblem</code> class template}

// The main class has the layout of step-3's and step-6's: a constructor,
// <code>run()</code>, and one member function for each part of the solution
// of -phi'' = rho, the set-up of the system, its assembly, its solution and
// the output. <code>set_Nv()</code> changes the number of velocity cells of
// the charge density before a run. The class is a template on the
// dimension, as the tutorials' classes are; the program instantiates it for
// DIMENSION, the one dimension of x.
template <int dim>
class PoissonProblem
{
public:
  PoissonProblem(const unsigned int degree, const unsigned int Nv);

  void
  set_Nv(const unsigned int new_Nv);
  void
  run();

private:
  void
  setup_system();
  void
  assemble_system();
  void
  solve();
  void
  output_results() const;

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



// @sect3{The <code>PoissonProblem</code> class implementation}

// @sect4{PoissonProblem::PoissonProblem}

// The constructor sets the degree of the elements and the number of
// velocity cells; the mesh is made in <code>run()</code>.
template <int dim>
PoissonProblem<dim>::PoissonProblem(const unsigned int degree,
                                    const unsigned int Nv)
  : fe(degree)
  , dof_handler(triangulation)
  , Nv(Nv)
{}



// @sect4{PoissonProblem::set_Nv}

// The number of velocity cells of the charge density in the next run.
template <int dim>
void
PoissonProblem<dim>::set_Nv(const unsigned int new_Nv)
{
  Nv = new_Nv;
}



// @sect4{PoissonProblem::setup_system}

// The degrees of freedom are distributed, the constraints built, and the
// sparsity pattern, the matrix and the vectors sized, as in step-6. The only
// constraint is the essential boundary condition phi(0) = 0; the natural
// one, phi'(12) = 0, needs nothing.
template <int dim>
void
PoissonProblem<dim>::setup_system()
{
  dof_handler.distribute_dofs(fe);

  // phi(0) = 0 is the only constraint. The mesh generator gives the left end
  // boundary id 0 and the right end id 1; x = 12 keeps the natural condition.
  constraints.clear();
  DoFTools::make_hanging_node_constraints(dof_handler, constraints);
  VectorTools::interpolate_boundary_values(dof_handler,
                                           0,
                                           Functions::ZeroFunction<dim>(1),
                                           constraints,
                                           ComponentMask());
  constraints.close();

  // Keeping the couplings of the constrained DoF (true) leaves its row and
  // column stored: 1921 entries instead of 1915.
  DynamicSparsityPattern dsp(dof_handler.n_dofs());
  DoFTools::make_sparsity_pattern(
    dof_handler, dsp, constraints, true, numbers::invalid_subdomain_id);
  sparsity_pattern.copy_from(dsp);

  system_matrix.reinit(sparsity_pattern);
  solution.reinit(dof_handler.n_dofs(), false);
  system_rhs.reinit(dof_handler.n_dofs(), false);
}



// @sect4{The <code>ElectricFieldPostprocessor</code> class}

// E = -phi' is not a finite element function of the program's own: it is
// evaluated from the gradient of the potential at every output point while
// <code>output_results()</code> below builds the second result file, by a
// <code>DataPostprocessorVector</code> whose
// <code>evaluate_scalar_field()</code> receives the gradients of the
// solution there.
template <int dim>
class ElectricFieldPostprocessor : public DataPostprocessorVector<dim>
{
public:
  ElectricFieldPostprocessor()
    : DataPostprocessorVector<dim>("electric_field", update_gradients)
  {}

  virtual void
  evaluate_scalar_field(
    const DataPostprocessorInputs::Scalar<dim> &input_data,
    std::vector<Vector<double>> &computed_quantities) const override
  {
    AssertDimension(input_data.solution_gradients.size(),
                    computed_quantities.size());

    for (unsigned int p = 0; p < input_data.solution_gradients.size(); ++p)
      {
        AssertDimension(computed_quantities[p].size(), dim);
        // Unary minus flips the sign bit: +0.0 becomes -0.0.
        for (unsigned int d = 0; d < dim; ++d)
          computed_quantities[p][d] = -input_data.solution_gradients[p][d];
      }
  }
};



// @sect4{PoissonProblem::assemble_system}

// The assembly of the weak form, int phi' v' dx = int rho v dx, cell by
// cell with the Gauss rule of degree + 1 points, as in step-3. rho is
// evaluated once at each quadrature point, and the cell's matrix and
// right-hand side are added to the global ones through the constraints, as
// in step-6.
template <int dim>
void
PoissonProblem<dim>::assemble_system()
{
  const QGauss<dim> quadrature_formula(fe.degree + 1);

  FEValues<dim> fe_values(fe,
                          quadrature_formula,
                          update_values | update_gradients |
                            update_quadrature_points | update_JxW_values);

  const unsigned int dofs_per_cell = fe.n_dofs_per_cell();
  const unsigned int n_q_points    = quadrature_formula.size();

  FullMatrix<double> cell_matrix(dofs_per_cell, dofs_per_cell);
  Vector<double>     cell_rhs(dofs_per_cell);

  std::vector<types::global_dof_index> local_dof_indices(dofs_per_cell);

  const ChargeDensity<dim> rhs_function(EPS, WAVE_NR, Nv);

  for (const auto &cell : dof_handler.active_cell_iterators())
    {
      fe_values.reinit(cell);
      cell_matrix = 0;
      cell_rhs    = 0;

      for (unsigned int q = 0; q < n_q_points; ++q)
        {
          // Each evaluation of rho is a sum over Nv velocity cells: once per
          // quadrature point, not once per shape function.
          const double rho =
            rhs_function.value(fe_values.quadrature_point(q), 0);

          for (unsigned int i = 0; i < dofs_per_cell; ++i)
            {
              for (unsigned int j = 0; j < dofs_per_cell; ++j)
                cell_matrix(i, j) +=
                  (fe_values.shape_grad(i, q) * fe_values.shape_grad(j, q)) *
                  fe_values.JxW(q);

              cell_rhs(i) +=
                (fe_values.shape_value(i, q) * rho) * fe_values.JxW(q);
            }
        }

      // The constraint is applied while the cell's contribution is added, so
      // the solver receives the condensed, symmetric positive definite system.
      cell->get_dof_indices(local_dof_indices);
      constraints.distribute_local_to_global(cell_matrix,
                                             cell_rhs,
                                             local_dof_indices,
                                             system_matrix,
                                             system_rhs,
                                             false);
    }
}



// @sect4{PoissonProblem::solve}

// The condensed matrix is symmetric and positive definite, the system for
// which CG is made, with SSOR as its preconditioner. The tolerance is
// absolute; failing to reach it in max_steps steps throws
// SolverControl::NoConvergence, which main reports. The plot reads the
// tolerance from the program's debug information, as it reads the
// constants above: a static variable kept in the program's data is recorded
// there at every optimisation level, -O0 included, where a local constant
// lives on the stack without a recorded value.
//
// The preconditioner's settings are spelled out for each deal.II release,
// since the arguments of their constructor changed in 9.4 and 9.6. The
// constraint is then applied to the solution, which gives the constrained
// degree of freedom its value.
template <int dim>
void
PoissonProblem<dim>::solve()
{
  // The solver's settings; the tolerance is kept in the program's data
  // (gnu::used), where the debug information records it.
  const unsigned int                max_steps  = 1000;
  [[gnu::used]] static const double tolerance  = 1e-12;
  const double                      relaxation = 1.2;

  SolverControl            solver_control(max_steps, tolerance, false, true);
  SolverCG<Vector<double>> solver(solver_control);

  PreconditionSSOR<SparseMatrix<double>> preconditioner;
#if DEAL_II_VERSION_GTE(9, 6, 0)
  preconditioner.initialize(
    system_matrix,
    PreconditionSSOR<SparseMatrix<double>>::AdditionalData(
      relaxation,
      1,
      0.0,
      8,
      0.01,
      1.0,
      PreconditionSSOR<
        SparseMatrix<double>>::AdditionalData::EigenvalueAlgorithm::lanczos));
#elif DEAL_II_VERSION_GTE(9, 4, 0)
  // Before 9.6 only the relaxation and the number of iterations exist; the
  // other settings above are the defaults and have no effect on SSOR.
  preconditioner.initialize(
    system_matrix,
    PreconditionSSOR<SparseMatrix<double>>::AdditionalData(relaxation, 1));
#else
  // Before 9.4 only the relaxation exists; SSOR is applied once per step.
  preconditioner.initialize(
    system_matrix,
    PreconditionSSOR<SparseMatrix<double>>::AdditionalData(relaxation));
#endif

  solver.solve(system_matrix, solution, system_rhs, preconditioner);

  constraints.distribute(solution);
}



// @sect4{PoissonProblem::output_results}

// The output is two legacy VTK files, written with <code>DataOut</code> as
// in step-3: <code>density.vtk</code> with rho interpolated at the support
// points, and <code>electric_field.vtk</code> with the potential and E. Both
// hold the x coordinate of each support point as a data set as well, for
// readers of the files that want x beside the values.
template <int dim>
void
PoissonProblem<dim>::output_results() const
{
  std::vector<Point<dim>> support_points(dof_handler.n_dofs());
  const MappingQ1<dim>    mapping;
  DoFTools::map_dofs_to_support_points(mapping,
                                       dof_handler,
                                       support_points,
                                       ComponentMask());

  Vector<double> x_coordinate(dof_handler.n_dofs());
  for (unsigned int i = 0; i < support_points.size(); ++i)
    x_coordinate[i] = support_points[i][0];

  const ChargeDensity<dim> rho(EPS, WAVE_NR, Nv);

  DataOut<dim> data_out_rho;
  data_out_rho.attach_dof_handler(dof_handler);

  // Nodal interpolation: every vertex is a support point, so the file holds
  // rho itself at the output points.
  Vector<double> density_nodal(solution.size());
  VectorTools::interpolate(dof_handler, rho, density_nodal, ComponentMask());

  data_out_rho.add_data_vector(density_nodal,
                               "density",
                               DataOut<dim>::type_automatic,
                               {});
  data_out_rho.add_data_vector(x_coordinate,
                               "x_coordinate",
                               DataOut<dim>::type_automatic,
                               {});
  data_out_rho.build_patches(0);

  std::ofstream out1("density.vtk", std::ios::out);
  data_out_rho.write_vtk(out1);

  DataOut<dim> data_out_E;
  data_out_E.attach_dof_handler(dof_handler);

  const ElectricFieldPostprocessor<dim> electric_field;

  data_out_E.add_data_vector(solution,
                             "potential",
                             DataOut<dim>::type_automatic,
                             {});
  data_out_E.add_data_vector(solution, electric_field);
  data_out_E.add_data_vector(x_coordinate,
                             "x_coordinate",
                             DataOut<dim>::type_automatic,
                             {});
  data_out_E.build_patches(0);

  std::ofstream out2("electric_field.vtk", std::ios::out);
  data_out_E.write_vtk(out2);
}



// @sect4{PoissonProblem::run}

// The mesh is the interval [X_DOMAIN_LEFT, X_DOMAIN_RIGHT], one cell
// refined GLOBAL_REFINEMENT times. The boundary ids are left as the
// generator gives them without colorizing: 0 at the left end and 1 at the
// right. Then the parts of the solution follow in turn.
template <int dim>
void
PoissonProblem<dim>::run()
{
  GridGenerator::hyper_cube(triangulation,
                            X_DOMAIN_LEFT,
                            X_DOMAIN_RIGHT,
                            false);
  triangulation.refine_global(GLOBAL_REFINEMENT);

  setup_system();
  assemble_system();
  solve();
  output_results();
}



// @sect3{The <code>main</code> function}

// As in the tutorials, <code>main</code> runs the problem and reports any
// exception: the library's description on standard error, and status 1.
// A run that completes is silent.
int
main()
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
