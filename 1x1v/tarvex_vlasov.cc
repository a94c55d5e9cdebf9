/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
 *
 * tarvex_vlasov: the 1x1v Vlasov-Poisson system evolved from the initial
 * state whose field tarvex_poisson computes,
 *   df/dt + v df/dx - E df/dv = 0,  rho = 1 - int f dv,  -phi'' = rho,
 *   E = -phi',
 * periodic in x over m wavelengths 2 pi m/k (one by default), with f zero
 * beyond |v| = V.
 *
 * The advection is split as Cheng and Knorr split it: half a step in x,
 * a step in v with the field of the half-step, half a step in x. Each
 * split step shifts f along one axis by a constant per grid line, evaluated
 * by cubic spline interpolation. The field is solved at every step with
 * continuous elements of degree 4 on a periodic mesh, from the cubic spline
 * of the density, to fourth order in the grid step as the splines are.
 *
 * Parameters come from a ParameterHandler file named on the command line;
 * without one the program runs its defaults.
 *
 * ------------------------------------------------------------------------
 */

// @sect3{Include files}

// The deal.II headers are those of step-3's and step-6's programs, for the
// field's mesh, elements, matrices and solver, together with
// <code>ParameterHandler</code> for the run's parameters (as in step-29),
// <code>TimerOutput</code> for the timing of its parts (as in step-40), and
// <code>SparseILU</code>, the field's preconditioner. The phase-space
// distribution itself is kept on a plain tensor grid in a
// <code>std::vector</code>; <code>unistd.h</code> gives <code>isatty</code>,
// which decides whether the run shows its progress.
#include <deal.II/base/exceptions.h>
#include <deal.II/base/numbers.h>
#include <deal.II/base/parameter_handler.h>
#include <deal.II/base/point.h>
#include <deal.II/base/quadrature_lib.h>
#include <deal.II/base/timer.h>
#include <deal.II/base/utilities.h>

#include <deal.II/dofs/dof_handler.h>
#include <deal.II/dofs/dof_renumbering.h>
#include <deal.II/dofs/dof_tools.h>

#include <deal.II/fe/fe_q.h>
#include <deal.II/fe/fe_values.h>
#include <deal.II/fe/mapping_q1.h>

#include <deal.II/grid/grid_generator.h>
#include <deal.II/grid/tria.h>

#include <deal.II/lac/affine_constraints.h>
#include <deal.II/lac/dynamic_sparsity_pattern.h>
#include <deal.II/lac/full_matrix.h>
#include <deal.II/lac/solver_cg.h>
#include <deal.II/lac/solver_control.h>
#include <deal.II/lac/sparse_ilu.h>
#include <deal.II/lac/sparse_matrix.h>
#include <deal.II/lac/sparsity_pattern.h>
#include <deal.II/lac/vector.h>

#include <deal.II/numerics/data_out.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// As in all of deal.II's tutorial programs:
using namespace dealii;



// @sect3{The velocity profiles}

// Each distribution's g(v) is a sum of components a h((v - u)/s)/s: the
// Maxwellian M(w) = exp(-w^2/2)/sqrt(2 pi), or w^2 M(w), of weight a,
// shifted by u and scaled by s. The classical cases are the Maxwellian
// (Landau damping), v^2 M (a two-stream instability), two Maxwellians
// drifting at +-2.4 (the two-stream instability of two beams), and the
// bump-on-tail: nine tenths in the bulk and a tenth at 4.5 thermal speeds,
// with half the bulk's thermal speed. Each component's weights sum to one.
struct VelocityComponent
{
  double weight;
  double shift;
  double scale;
  bool   squared;
};



// @sect4{velocity_components}

// The components of the distribution the parameter file names.
std::vector<VelocityComponent>
velocity_components(const std::string &distribution)
{
  if (distribution == "two-stream")
    return {{1, 0, 1, true}};
  if (distribution == "two drifting Maxwellians")
    return {{0.5, -2.4, 1, false}, {0.5, 2.4, 1, false}};
  if (distribution == "bump-on-tail")
    return {{0.9, 0, 1, false}, {0.1, 4.5, 0.5, false}};
  return {{1, 0, 1, false}};
}



// @sect4{scaled_profile}

// sqrt(2 pi) g(v), the sum of the components' a/s (w^2 or 1) exp(-w^2/2)
// at w = (v - u)/s. For the one unshifted, unscaled component of the
// Maxwellian and of v^2 M, each operation with a, u or s is exact.
double
scaled_profile(const std::vector<VelocityComponent> &components, const double v)
{
  double sum = 0;
  for (const VelocityComponent &component : components)
    {
      const double w = (v - component.shift) / component.scale;
      sum += component.weight / component.scale *
             ((component.squared ? w * w : 1.) * std::exp(-w * w / 2));
    }
  return sum;
}



// @sect3{The run's parameters}

// Everything a run may change is an entry of a <code>ParameterHandler</code>
// file, declared with its default, its pattern and its documentation, as
// deal.II's programs declare theirs. <code>read()</code> parses the file, if
// there is one, and copies the values into the members below, which the rest
// of the program reads. Every value is checked there, before anything is
// computed or written: a bad one ends the run with one line that names the
// file and the entry.
struct RunParameters
{
  RunParameters();

  void
  read(const std::string &parameter_file);

  ParameterHandler prm;

  // The parameters' file, or "the default parameters", for messages.
  std::string source;

  std::string distribution;
  double      amplitude;
  double      wave_number;
  // The number of the perturbation's wavelengths in x's period.
  unsigned int        n_wavelengths;
  unsigned int        n_cells_x;
  unsigned int        n_cells_v;
  double              velocity_bound;
  double              time_step;
  double              final_time;
  std::vector<double> output_times;
  bool                print_timing;

  // The case the run computes, named for the table's header: the physics
  // of its distribution and amplitude, and its parameters.
  std::string case_name;
};



// @sect4{RunParameters::RunParameters}

// The constructor declares the entries of the four subsections: the initial
// state f0 = (1 + eps cos(k x)) g(v), the phase-space grid, the time steps,
// and the output, among it whether the run prints the timing of its parts
// at its end. The patterns already refuse what is out of range for an entry
// on its own; what depends on several entries is checked in
// <code>read()</code>.
RunParameters::RunParameters()
{
  prm.enter_subsection("Initial state");
  {
    prm.declare_entry(
      "Distribution",
      "two-stream",
      Patterns::Selection(
        "two-stream|Maxwellian|two drifting Maxwellians|bump-on-tail"),
      "f0 = (1 + eps cos(k x)) g(v) with, for M(v) = exp(-v^2/2)/sqrt(2 pi), "
      "g(v) = v^2 M(v) (two-stream, unstable), M(v) (Maxwellian, Landau "
      "damping), (M(v - 2.4) + M(v + 2.4))/2 (two drifting Maxwellians, "
      "unstable for k below 0.52, with V >= 9.43) or 0.9 M(v) + 0.2 M((v - "
      "4.5)/0.5) (bump-on-tail, unstable for k near 0.3)");
    prm.declare_entry("Amplitude",
                      "0.01",
                      Patterns::Double(-1, 1),
                      "eps: f0 stays non-negative for |eps| <= 1");
    prm.declare_entry("Wave number",
                      "0.5",
                      Patterns::Double(0),
                      "k, in inverse Debye lengths; x is periodic over m "
                      "wavelengths, [0, 2 pi m/k], and |eps|/k must lie below "
                      "V");
  }
  prm.leave_subsection();

  prm.enter_subsection("Phase space");
  {
    prm.declare_entry("Wavelengths in x",
                      "1",
                      Patterns::Integer(1),
                      "m: x's period holds m of the perturbation's "
                      "wavelengths, and the modes k/m, 2k/m, ...; the table's "
                      "E1_amplitude is the mode k's");
    prm.declare_entry("Cells in x",
                      "128",
                      Patterns::Integer(3),
                      "Nx: grid points x_i = i 2 pi/(k Nx), i < Nx; at least "
                      "3, for the periodic spline");
    prm.declare_entry("Cells in v",
                      "256",
                      Patterns::Integer(1),
                      "Nv: grid points v_j = -V + j 2V/Nv, j <= Nv; enough "
                      "for the grid's sum of f0 to be its mass to 1e-12 (21 "
                      "two-stream, 20 Maxwellian, 24 bump-on-tail at V = 8, 23 "
                      "two drifting Maxwellians at V = 10); past the "
                      "recurrence time 2 pi/(k dv) a run is warned of");
    prm.declare_entry("Velocity bound",
                      "8",
                      Patterns::Double(0),
                      "V, in thermal speeds: v lies in [-V, V], and f is "
                      "zero beyond; at most 1e-12 of f0's mass may lie "
                      "beyond (V >= 7.676 two-stream, 7.131 Maxwellian, "
                      "7.853 bump-on-tail, 9.434 two drifting Maxwellians)");
  }
  prm.leave_subsection();

  prm.enter_subsection("Time stepping");
  {
    prm.declare_entry("Time step",
                      "0.1",
                      Patterns::Double(0),
                      "Below the splitting's bound for the distribution, k, "
                      "Nx and the final time (1.73 Maxwellian, 0.688 "
                      "two-stream at k = 0.5, Nx = 128, t = 40): no harmonic "
                      "n k that linear theory damps grows by 2 in the run");
    prm.declare_entry("Final time",
                      "40",
                      Patterns::Double(0),
                      "The run's end, rounded to the nearest whole step, a "
                      "half step up; at most 4294967294 steps");
  }
  prm.leave_subsection();

  prm.enter_subsection("Output");
  {
    prm.declare_entry("Phase-space times",
                      "0, 20, 30, 40",
                      Patterns::List(Patterns::Double(0)),
                      "The times at which f is written over phase space, "
                      "each rounded to the nearest step");
    prm.declare_entry("Print timing",
                      "false",
                      Patterns::Bool(),
                      "Whether the wall times of the run's parts are "
                      "printed at its end");
  }
  prm.leave_subsection();
}



// @sect4{one_line}

// The library describes an exception over several lines. The program's
// refusals are one line each, and so the description of an exception of the
// parameter file is joined into one here, its words separated by single
// spaces.
std::string
one_line(const ExceptionBase &exc)
{
  std::ostringstream description;
  exc.print_info(description);
  std::istringstream words(description.str());
  std::string        line, word;
  while (words >> word)
    line += (line.empty() ? "" : " ") + word;
  return line;
}



// @sect4{significant}

// A number for a message, to three significant digits.
std::string
significant(const double value)
{
  std::ostringstream text;
  text << std::setprecision(3) << value;
  return text.str();
}



// @sect4{The splitting's stability bound}

// Linearised about f0's g, with v continuous and the x shifts exact, the
// harmonic kappa of the perturbation evolves by one step of the splitting as
// follows. Let a_n(v) be its part after the first half step in x of step
// n + 1, N_n = int a_n dv its density, and E_n = i N_n/kappa the field. The
// v shift adds E_n dt g'(v), and the two half steps in x multiply by
// exp(-i kappa v dt), so that a_n is a sum over the earlier fields.
// Integrated over v, with int g' exp(-i kappa v t) dv = i kappa t ghat(kappa
// t) and ghat g's Fourier transform, this is the recursion
//   N_n + dt^2 sum_{m >= 1} m ghat(kappa m dt) N_{n-m} = (free streaming),
// whose modes N_n = w^{-n} are the zeros of
//   D(w) = 1 + dt^2 sum_{m >= 1} m ghat(kappa m dt) w^m.
// A zero in |w| < 1 grows, as |w|^{-n}. For a cold plasma, ghat = 1, D is
// (w^2 - (2 - dt^2) w + 1)/(1 - w)^2, Stoermer-Verlet's step of the plasma
// oscillation. The step is unstable where D has more zeros in |w| < 1,
// growing faster than a rate that read() sets, than linear theory has
// growing modes (penrose_integral() below): none for the Maxwellian, and
// for the two-stream g one where kappa < 1.
//
// The functions below work from the distribution's components, so that a
// new distribution needs nothing more. The first of them,
// velocity_transform(), is
// ghat(s) = int g(v) exp(-i s v) dv: of a component a h((v - u)/s')/s' it is
// a exp(-i s u) hhat(s s'), with hhat(q) = exp(-q^2/2) for the Maxwellian
// and (1 - q^2) exp(-q^2/2) for w^2 M. Both fall below 1e-20 beyond
// q = 10, s beyond transform_support().
std::complex<double>
velocity_transform(const std::vector<VelocityComponent> &components,
                   const double                          s)
{
  std::complex<double> sum = 0;
  for (const VelocityComponent &component : components)
    {
      const double q = s * component.scale;
      sum += component.weight * std::polar(1., -s * component.shift) *
             ((component.squared ? 1 - q * q : 1.) * std::exp(-q * q / 2));
    }
  return sum;
}



double
transform_support(const std::vector<VelocityComponent> &components)
{
  double narrowest = std::numeric_limits<double>::infinity();
  for (const VelocityComponent &component : components)
    narrowest = std::min(narrowest, component.scale);
  return 10 / narrowest;
}



// @sect4{penrose_integral}

// Linear theory's growing modes, by Penrose's criterion: the wave number
// kappa grows where g has a minimum v0 with
// P(v0) = int (g(v) - g(v0))/(v - v0)^2 dv above kappa^2, and nowhere where
// g has none. This is the largest P(v0), or minus infinity. For v^2 M, the
// minimum at 0 has P = 1: the two-stream g grows for kappa < 1; the
// Maxwellian has no minimum. The integrand is smooth, and the midpoint rule
// on a grid whose points straddle v0 never meets its 0/0. A wave number
// within 1e-6 of the marginal one counts as marginal, not growing: the
// rule's own error is far smaller, and so is such a mode's rate.
double
penrose_integral(const std::vector<VelocityComponent> &components)
{
  double reach = 0;
  for (const VelocityComponent &component : components)
    reach = std::max(reach, std::abs(component.shift) + 12 * component.scale);
  const double        h = 1e-3;
  const unsigned int  n = static_cast<unsigned int>(2 * reach / h);
  std::vector<double> g(n + 1);
  for (unsigned int i = 0; i <= n; ++i)
    g[i] =
      scaled_profile(components, -reach + i * h) / std::sqrt(2 * numbers::PI);
  double largest = -std::numeric_limits<double>::infinity();
  for (unsigned int i = 1; i < n; ++i)
    if (g[i] < g[i - 1] && g[i] <= g[i + 1])
      {
        const double v0       = -reach + i * h;
        double       integral = 0;
        for (double v = -reach + h / 2; v < reach; v += h)
          integral +=
            (scaled_profile(components, v) / std::sqrt(2 * numbers::PI) -
             g[i]) /
            ((v - v0) * (v - v0)) * h;
        largest = std::max(largest, integral);
      }
  return largest;
}



// @sect4{growing_split_modes}

// The number of zeros of D in |w| < exp(-rate dt), the modes that grow
// faster than rate, by the argument principle: D on that circle, at the roots
// of unity by a fast Fourier transform of its coefficients, and between two of
// them wherever D's argument turns by more than pi/4, by Horner's rule, until
// it turns less.
unsigned int
growing_split_modes(const std::vector<VelocityComponent> &components,
                    const double                          kappa,
                    const double                          dt,
                    const double                          rate)
{
  using complex        = std::complex<double>;
  const double       s = kappa * dt;
  const unsigned int n_terms =
    static_cast<unsigned int>(std::floor(transform_support(components) / s));
  if (n_terms == 0)
    return 0;
  const double         radius = std::exp(-rate * dt);
  std::vector<complex> coefficient(n_terms + 1);
  coefficient[0] = 1;
  for (unsigned int m = 1; m <= n_terms; ++m)
    coefficient[m] =
      dt * dt * m * velocity_transform(components, s * m) * std::pow(radius, m);

  unsigned int n_samples = 64;
  while (n_samples < 8 * (n_terms + 1))
    n_samples *= 2;
  // The transform, iterative radix 2: value[j] = D(radius e^{2 pi i j/N}).
  std::vector<complex> value(n_samples, 0.);
  for (unsigned int m = 0; m <= n_terms; ++m)
    value[m] = coefficient[m];
  for (unsigned int i = 1, j = 0; i < n_samples; ++i)
    {
      unsigned int bit = n_samples >> 1;
      for (; j & bit; bit >>= 1)
        j ^= bit;
      j ^= bit;
      if (i < j)
        std::swap(value[i], value[j]);
    }
  for (unsigned int length = 2; length <= n_samples; length *= 2)
    {
      const complex root = std::polar(1., 2 * numbers::PI / length);
      for (unsigned int start = 0; start < n_samples; start += length)
        {
          complex twiddle = 1;
          for (unsigned int p = 0; p < length / 2; ++p)
            {
              const complex even = value[start + p];
              const complex odd  = value[start + p + length / 2] * twiddle;
              value[start + p]   = even + odd;
              value[start + p + length / 2] = even - odd;
              twiddle *= root;
            }
        }
    }

  const auto at = [&](const double theta) {
    const complex w = std::polar(1., theta);
    complex       d = 0;
    for (unsigned int m = n_terms + 1; m-- > 0;)
      d = d * w + coefficient[m];
    return d;
  };
  // The turn of D's argument from theta_a to theta_b.
  std::function<double(double, complex, double, complex, unsigned int)> turn =
    [&](const double       theta_a,
        const complex      d_a,
        const double       theta_b,
        const complex      d_b,
        const unsigned int depth) {
      const double angle = std::arg(d_b / d_a);
      if (std::abs(angle) <= numbers::PI / 4 || depth == 60)
        return angle;
      const double  theta_c = (theta_a + theta_b) / 2;
      const complex d_c     = at(theta_c);
      return turn(theta_a, d_a, theta_c, d_c, depth + 1) +
             turn(theta_c, d_c, theta_b, d_b, depth + 1);
    };
  double winding = 0;
  for (unsigned int j = 0; j < n_samples; ++j)
    winding += turn(2 * numbers::PI * j / n_samples,
                    value[j],
                    2 * numbers::PI * (j + 1) / n_samples,
                    value[(j + 1) % n_samples],
                    0);
  return std::lround(std::max(winding / (2 * numbers::PI), 0.));
}



// @sect4{split_step_grows}

// Whether a step dt lets a harmonic n k of the grid, n <= Nx/2, grow faster
// than rate that linear theory has decaying (or grow by more modes than
// theory has).
bool
split_step_grows(const std::vector<VelocityComponent> &components,
                 const double                          penrose,
                 const double                          k,
                 const unsigned int                    n_cells_x,
                 const double                          dt,
                 const double                          rate)
{
  // The longest waves, kappa dt below 1e-3, are checked as kappa = 1e-3/dt,
  // which keeps the series below 1e4 terms: there both g's bounds fall as
  // kappa grows, and the check errs on the safe side.
  double checked = 0;
  for (unsigned int n = 1; n <= n_cells_x / 2; ++n)
    {
      const double kappa = std::max(n * k, 1e-3 / dt);
      if (kappa * dt > transform_support(components))
        break;
      if (kappa == checked)
        continue;
      checked = kappa;
      if (growing_split_modes(components, kappa, dt, rate) >
          (kappa * kappa < (1 - 1e-6) * penrose ? 1u : 0u))
        return true;
    }
  return false;
}



// @sect4{stable_time_step_bound}

// The bound the program holds time steps to: the first step, in a scan by
// scan_step refined by bisection to 1e-6 of itself, at which a harmonic
// grows, and at most max_time_step, twice the cold plasma's bound 2. The
// scan stops at dt_asked: if it is stable, with every scanned step before
// it, it lies below the bound, which is then not needed and returned as
// infinity.
constexpr double scan_step     = 0.01;
constexpr double max_time_step = 4;

double
stable_time_step_bound(const std::vector<VelocityComponent> &components,
                       const double                          k,
                       const unsigned int                    n_cells_x,
                       const double                          dt_asked,
                       const double                          rate)
{
  const double penrose = penrose_integral(components);
  double       stable  = 0;
  for (unsigned int j = 1;; ++j)
    {
      // A step below the scan's first is checked as that one: the smaller
      // the step, the nearer the continuous system, and the longer the
      // series.
      const double dt =
        std::min({j * scan_step, std::max(dt_asked, scan_step), max_time_step});
      if (split_step_grows(components, penrose, k, n_cells_x, dt, rate))
        {
          double unstable = dt;
          while (unstable - stable > 1e-6 * unstable)
            {
              const double middle = (stable + unstable) / 2;
              if (split_step_grows(
                    components, penrose, k, n_cells_x, middle, rate))
                unstable = middle;
              else
                stable = middle;
            }
          return unstable;
        }
      if (dt == max_time_step)
        return max_time_step;
      if (dt >= dt_asked)
        return std::numeric_limits<double>::infinity();
      stable = dt;
    }
}



// @sect4{RunParameters::read}

// Reading the parameters has three parts. First, the file is read, once and
// whole, if one is named, and parsed; a file that cannot be read, one that
// is no text of lines, or one whose text the library refuses, is reported
// with the file's name. Then each subsection's values are copied into the
// members. Last, what the patterns cannot check is checked: a wave number
// and a velocity bound that leave the domain finite, a wave whose electrons
// stay within the velocity bound, a grid whose points can be counted and
// that holds f0's mass, a time step below the splitting's stability bound,
// a number of steps that fits an <code>unsigned int</code>, and output
// times within the run. A run past the recurrence time is warned of.
void
RunParameters::read(const std::string &parameter_file)
{
  if (!parameter_file.empty())
    {
      // The file is read once, whole, and parsed from memory: a FIFO gives
      // its text only once. A directory opens, but its read fails.
      std::string text;
      {
        std::FILE *file = std::fopen(parameter_file.c_str(), "rb");
        if (file == nullptr)
          throw std::runtime_error(parameter_file + ": " +
                                   std::strerror(errno));
        std::array<char, 4096> buffer;
        std::size_t            n_read;
        while ((n_read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
          text.append(buffer.data(), n_read);
        const int  error  = errno;
        const bool failed = std::ferror(file);
        std::fclose(file);
        if (failed)
          throw std::runtime_error(parameter_file + ": " +
                                   std::strerror(error));
      }
      // The library reads lines ended by '\n': a file of an old Mac's line
      // ends, '\r' alone, would be one comment or one wrong line, and a NUL
      // byte ends the text of a value and of its message.
      const auto line_of = [&](const std::size_t position) {
        return std::to_string(
          1 + std::count(text.begin(), text.begin() + position, '\n'));
      };
      const std::size_t nul = text.find('\0');
      if (nul != std::string::npos)
        throw std::runtime_error(parameter_file + ": line " + line_of(nul) +
                                 " holds a NUL byte, which no text file has");
      const std::string lone_carriage_return =
        " ends in a carriage return alone, which the library does not read "
        "as the end of a line; the file's lines must end in a line feed";
      for (std::size_t cr = text.find('\r'); cr != std::string::npos;
           cr             = text.find('\r', cr + 1))
        if (cr + 1 == text.size() || text[cr + 1] != '\n')
          throw std::runtime_error(parameter_file + ": line " + line_of(cr) +
                                   lone_carriage_return);
      std::istringstream input(text);
      try
        {
          prm.parse_input(input, parameter_file);
        }
      catch (const ExceptionBase &exc)
        {
          // The library names the file where it knows the line.
          const std::string description = one_line(exc);
          throw std::runtime_error(description.find(parameter_file) ==
                                       std::string::npos ?
                                     parameter_file + ": " + description :
                                     description);
        }
    }

  source = parameter_file.empty() ? "the default parameters" : parameter_file;
  // A value the patterns admit but the run cannot take: one line naming
  // the entry and the file, as the library's own messages do.
  const auto refuse = [&](const std::string &subsection,
                          const std::string &entry,
                          const std::string &why) {
    throw std::runtime_error(source + ": the entry <" + entry +
                             "> of subsection <" + subsection + "> is " +
                             prm.get(entry) + ": " + why);
  };
  // The pattern admits a number that the conversion then refuses, one of
  // magnitude below the smallest normal double, 2.2e-308.
  const auto get_double = [&](const std::string &subsection,
                              const std::string &entry) {
    try
      {
        return prm.get_double(entry);
      }
    catch (const ExceptionBase &)
      {
        refuse(subsection,
               entry,
               "no number of double precision; a magnitude must be 0 or "
               "between 2.2e-308 and 1.8e308");
        return 0.;
      }
  };

  prm.enter_subsection("Initial state");
  distribution = prm.get("Distribution");
  amplitude    = get_double("Initial state", "Amplitude");
  wave_number  = get_double("Initial state", "Wave number");
  if (!(wave_number > 0) || !std::isfinite(2 * numbers::PI / wave_number))
    refuse("Initial state", "Wave number", "k must be positive and finite");
  // The Maxwellian's damping is linear while the wave's density
  // perturbation, |eps| at the start, stays small beside the rates, up to
  // 0.01 as the plot reckons it; beyond, the trapped electrons' bounce
  // frequency is not small, and the damping turns to growth.
  const std::map<std::string, std::string> physics = {
    {"Maxwellian",
     std::abs(amplitude) <= 0.01 ? "linear Landau damping" :
                                   "nonlinear Landau damping"},
    {"two-stream", "two-stream instability of v^2 M"},
    {"two drifting Maxwellians",
     "two-stream instability of two Maxwellians drifting at +-2.4"},
    {"bump-on-tail", "bump-on-tail instability"}};
  case_name = physics.at(distribution) + ": " + distribution +
              ", eps = " + prm.get("Amplitude") +
              ", k = " + prm.get("Wave number");
  prm.leave_subsection();

  prm.enter_subsection("Phase space");
  n_wavelengths = prm.get_integer("Wavelengths in x");
  if (!std::isfinite(2 * numbers::PI * n_wavelengths / wave_number))
    refuse("Phase space",
           "Wavelengths in x",
           "x's period 2 pi m/k must be finite");
  case_name += ", " + prm.get("Wavelengths in x") +
               (n_wavelengths == 1 ? " wavelength" : " wavelengths") + " in x";
  n_cells_x      = prm.get_integer("Cells in x");
  n_cells_v      = prm.get_integer("Cells in v");
  velocity_bound = get_double("Phase space", "Velocity bound");
  if (!(velocity_bound > 0) || !std::isfinite(velocity_bound))
    refuse("Phase space", "Velocity bound", "V must be positive and finite");
  // The grid's points, and the phase-space mesh's vertices, are counted in
  // unsigned int.
  const double n_vertices = (n_cells_x + 1.) * (n_cells_v + 1.);
  if (n_vertices > std::numeric_limits<unsigned int>::max())
    refuse("Phase space",
           "Cells in v",
           "with <Cells in x> " + prm.get("Cells in x") +
             ", the phase-space mesh has " + significant(n_vertices) +
             " vertices, more than the " +
             std::to_string(std::numeric_limits<unsigned int>::max()) +
             " the program counts");
  // The initial wave's electrons oscillate with the velocity amplitude
  // (omega/k) |eps|, at least |eps|/k: at V or beyond, the grid cannot hold
  // them, and the field of a wave so long accelerates them out of it at the
  // first step (at k = 1e-18, eps = 0.01, the field's solve then fails).
  if (!(std::abs(amplitude) / wave_number < velocity_bound))
    {
      prm.leave_subsection();
      prm.enter_subsection("Initial state");
      refuse("Initial state",
             "Wave number",
             "the wave's electrons oscillate at |eps|/k = " +
               significant(std::abs(amplitude) / wave_number) +
               " thermal speeds or more, beyond the velocity bound " +
               significant(velocity_bound));
    }
  // The scheme takes f to be zero beyond V, and the field's solve removes
  // the mean of rho, which would hide a charge missing from the start: f0's
  // mass must lie on the grid, to the tolerance below, and the grid must
  // hold it. Beyond b = (V - u)/s, a component has erfc(b/sqrt 2)/2 of its
  // weight, and for w^2 times it, b exp(-b^2/2)/sqrt(2 pi) more; below -V,
  // the same at b = (V + u)/s.
  const std::vector<VelocityComponent> components =
    velocity_components(distribution);
  const double mass_tolerance = 1e-12;
  double       outside        = 0;
  for (const VelocityComponent &component : components)
    for (const double b :
         {(velocity_bound - component.shift) / component.scale,
          (velocity_bound + component.shift) / component.scale})
      outside += component.weight *
                 (std::erfc(b / std::sqrt(2.)) / 2 +
                  (component.squared ?
                     b * std::exp(-b * b / 2) / std::sqrt(2 * numbers::PI) :
                     0.));
  if (outside > mass_tolerance)
    refuse("Phase space",
           "Velocity bound",
           "f0 has " + significant(outside) +
             " of its mass beyond +-V, more than " +
             significant(mass_tolerance));
  // On the grid, f0's mass is dv times the sum of g over v_j, times the
  // length. The sum, in long double against its round-off on fine grids,
  // misses g's integral over [-V, V] where the grid is too coarse to
  // resolve g.
  const double dv  = 2 * velocity_bound / n_cells_v;
  long double  sum = 0;
  for (unsigned int j = 0; j <= n_cells_v; ++j)
    {
      const double v = -velocity_bound + j * dv;
      sum += scaled_profile(components, v);
    }
  const double grid_mass = dv * sum / std::sqrt(2 * numbers::PI);
  if (!(std::abs(grid_mass / (1 - outside) - 1) <= mass_tolerance))
    refuse("Phase space",
           "Cells in v",
           "a grid of cells of " + significant(dv) +
             " thermal speeds holds f0's mass only to " +
             significant(std::abs(grid_mass / (1 - outside) - 1)) +
             " of itself, more than " + significant(mass_tolerance));
  prm.leave_subsection();

  prm.enter_subsection("Time stepping");
  time_step  = get_double("Time stepping", "Time step");
  final_time = get_double("Time stepping", "Final time");
  if (!(time_step > 0))
    refuse("Time stepping", "Time step", "the time step must be positive");
  if (!std::isfinite(final_time) ||
      final_time / time_step > std::numeric_limits<unsigned int>::max() - 1)
    refuse("Time stepping", "Final time", "more steps than a run can count");
  // Linearised, each harmonic n k of the grid, n <= Nx/2, evolves by the
  // recursion of stable_time_step_bound(): the step must let none of them
  // grow that linear theory has decaying, faster than by a factor of 2 in
  // the run. That rate is at least 1e-6: the Maxwellian's weakly damped
  // modes (Landau's rate is 1e-20 at k = 0.1) are neutral in the scheme to
  // about 1e-9, on either side. The marginal mode of the two-stream g at
  // k = 1 grows in the scheme at 0.034 dt^2, which the rate lets pass at
  // small steps.
  const double growth_rate =
    std::max(std::log(2.) / std::max(final_time, 1e-300), 1e-6);
  // A run of no step lets nothing grow.
  const double stable_time_step =
    final_time / time_step < 0.5 ?
      max_time_step :
      stable_time_step_bound(velocity_components(distribution),
                             wave_number,
                             n_cells_x,
                             time_step,
                             growth_rate);
  if (!(time_step < stable_time_step))
    {
      std::ostringstream bound;
      bound << std::setprecision(6) << stable_time_step;
      refuse("Time stepping",
             "Time step",
             "the splitting is stable only for time steps below " +
               bound.str() +
               " for this distribution, wave number, <Cells in x> and final "
               "time: beyond, a harmonic n k that linear theory has decaying "
               "grows by more than 2 in the run");
    }
  prm.leave_subsection();

  prm.enter_subsection("Output");
  try
    {
      output_times = Utilities::string_to_double(
        Utilities::split_string_list(prm.get("Phase-space times")));
    }
  catch (const ExceptionBase &)
    {
      refuse("Output",
             "Phase-space times",
             "a time of no number of double precision; a magnitude must be "
             "0 or between 2.2e-308 and 1.8e308");
    }
  for (const double time : output_times)
    if (time > final_time)
      refuse("Output",
             "Phase-space times",
             "a time past the final time is never reached");
  print_timing = prm.get_bool("Print timing");
  prm.leave_subsection();

  // On the velocity grid, free streaming turns f0's perturbation cos(k x)
  // into cos(k (x - v_j t)), which at T_R = 2 pi/(k dv) is the same on
  // every line v_j again: the initial state recurs, which the continuous
  // system never does. A run past it is still a run, but its later times
  // show the grid, not the plasma.
  const double recurrence_time = 2 * numbers::PI / (wave_number * dv);
  const double end_time = std::lround(final_time / time_step) * time_step;
  if (end_time > recurrence_time)
    std::cerr << source << ": warning: the final time " << end_time
              << " passes the recurrence time 2 pi/(k dv) = "
              << significant(recurrence_time)
              << ", where the velocity grid brings f0's perturbation back"
              << std::endl;
}



// @sect3{Cubic spline shifts}

// Each split step of the advection shifts f along one axis, by a constant
// on each grid line. The <code>SplineShift</code> class evaluates such a
// shift of a function on a uniform grid through its cubic spline
// interpolant: the grid values are turned into B-spline coefficients (a
// tridiagonal solve with rows (1 4 1)/6), which the shifted B-splines then
// weigh. One object serves every line of an axis: the factorisation of the
// tridiagonal matrix depends on the number of points alone, and is computed
// once.
//
// In the periodic case the shift keeps the sum of the values exactly: the
// coefficients sum to the values' sum, and the shifted B-splines sum to one
// at every grid point. In the bounded case the coefficients beyond the ends
// are zero, so what is shifted past an end is gone.
class SplineShift
{
public:
  SplineShift(const unsigned int n_points, const bool periodic);

  // The coefficients of n_lines lines at once, line l's value at point p
  // being values[p * stride + l * line_step]; overwritten in place.
  void
  coefficients(double            *values,
               const unsigned int stride,
               const unsigned int n_lines,
               const unsigned int line_step) const;

  // The weights of the four B-splines around a point shifted by alpha in
  // [0, 1) of a grid step.
  static std::array<double, 4>
  weights(const double alpha);

private:
  // Solves (1 4 1) c = 6 f along each line, with the cyclic matrix's first
  // and last diagonal entries changed where it is periodic.
  void
  solve_tridiagonal(double            *values,
                    const unsigned int stride,
                    const unsigned int n_lines,
                    const unsigned int line_step) const;

  unsigned int n_points;
  bool         periodic;

  // The cyclic matrix is the tridiagonal one with its first and last
  // diagonal entries changed, plus u v^T, u = (gamma, 0, ..., 0, 1),
  // v = (1, 0, ..., 0, 1/gamma) (Sherman-Morrison).
  static constexpr double gamma = -4;

  // The Thomas algorithm's pivots, inverted; with the off-diagonal entries
  // 1 they are also its factors of the upper diagonal.
  std::vector<double> inverse_pivot;
  // The solution of the changed matrix for u, and 1 / (1 + v^T of it).
  std::vector<double> correction;
  double              correction_factor;
};



// @sect4{SplineShift::SplineShift}

// The constructor factors the matrix once. The Thomas algorithm's pivots are
// kept inverted, so that a solve multiplies rather than divides. In the
// periodic case, the cyclic matrix is the tridiagonal one changed in its
// corners plus a matrix of rank one, and the Sherman-Morrison formula needs
// the changed matrix's solution for u, computed here as well.
SplineShift::SplineShift(const unsigned int n_points, const bool periodic)
  : n_points(n_points)
  , periodic(periodic)
  , inverse_pivot(n_points)
{
  std::vector<double> diagonal(n_points, 4);
  if (periodic)
    {
      diagonal.front() -= gamma;
      diagonal.back() -= 1 / gamma;
    }
  inverse_pivot[0] = 1 / diagonal[0];
  for (unsigned int p = 1; p < n_points; ++p)
    inverse_pivot[p] = 1 / (diagonal[p] - inverse_pivot[p - 1]);

  if (periodic)
    {
      // The solve is for 6 times its right-hand side.
      correction.assign(n_points, 0);
      correction.front() = gamma / 6;
      correction.back()  = 1. / 6;
      solve_tridiagonal(correction.data(), 1, 1, 1);
      correction_factor =
        1 / (1 + correction.front() + correction.back() / gamma);
    }
}



// @sect4{SplineShift::solve_tridiagonal}

// This is the Thomas algorithm, a forward elimination and a back
// substitution, on many lines at once. The lines may lie in memory one after
// the other (a line of constant v, in x) or interleaved (the lines of
// constant x, in v): <code>stride</code> and <code>line_step</code> say
// which.
void
SplineShift::solve_tridiagonal(double            *values,
                               const unsigned int stride,
                               const unsigned int n_lines,
                               const unsigned int line_step) const
{
  // A block of lines at a time: the block's independent recurrences run
  // side by side, on data that stays in the cache however the lines lie in
  // memory.
  constexpr unsigned int block_size = 16;
  for (unsigned int first = 0; first < n_lines; first += block_size)
    {
      const unsigned int last = std::min(first + block_size, n_lines);

      const auto at = [&](const unsigned int p,
                          const unsigned int l) -> double & {
        return values[p * stride + l * line_step];
      };
      for (unsigned int l = first; l < last; ++l)
        at(0, l) *= 6 * inverse_pivot[0];
      for (unsigned int p = 1; p < n_points; ++p)
        for (unsigned int l = first; l < last; ++l)
          at(p, l) = (6 * at(p, l) - at(p - 1, l)) * inverse_pivot[p];
      for (unsigned int p = n_points - 1; p-- > 0;)
        for (unsigned int l = first; l < last; ++l)
          at(p, l) -= inverse_pivot[p] * at(p + 1, l);
    }
}



// @sect4{SplineShift::coefficients}

// The B-spline coefficients of the lines: the tridiagonal solve, and in the
// periodic case the Sherman-Morrison correction, which subtracts from each
// line the multiple of the correction that its first and last coefficients
// give.
void
SplineShift::coefficients(double            *values,
                          const unsigned int stride,
                          const unsigned int n_lines,
                          const unsigned int line_step) const
{
  solve_tridiagonal(values, stride, n_lines, line_step);
  if (periodic)
    for (unsigned int l = 0; l < n_lines; ++l)
      {
        double      *line = values + l * line_step;
        const double projection =
          correction_factor * (line[0] + line[(n_points - 1) * stride] / gamma);
        for (unsigned int p = 0; p < n_points; ++p)
          line[p * stride] -= projection * correction[p];
      }
}



// @sect4{SplineShift::weights}

// The values at a point of the four cubic B-splines whose support covers
// it, for a point alpha of a grid step to the right of a grid point. They
// sum to one for every alpha.
std::array<double, 4>
SplineShift::weights(const double alpha)
{
  const double beta = 1 - alpha;
  return {{beta * beta * beta / 6,
           (4 - 6 * alpha * alpha + 3 * alpha * alpha * alpha) / 6,
           (4 - 6 * beta * beta + 3 * beta * beta * beta) / 6,
           alpha * alpha * alpha / 6}};
}



// @sect3{The <code>VlasovPoissonProblem</code> class}

// The problem holds f on a tensor grid of phase space, x periodic over one
// wavelength and v in [-V, V], and the field on a periodic mesh of x. Its
// layout is that of step-6's class: a constructor, <code>run()</code>, and
// one member function for each part of the run, the set-up of the grids and
// the field's system, the initial state, the two advection steps, the field
// solve, the table's row and the output of f.
//
// Unlike deal.II's tutorial classes, the class is no template on the
// dimension: the splitting, the spline shifts and the grid of f are written
// for one dimension in x and one in v, and the class is instantiated for
// these alone. The field's mesh is therefore a
// <code>Triangulation<1></code> and the phase-space mesh, which serves the
// output only, a <code>Triangulation<2></code>. Beyond one dimension the
// design changes, as the program's documentation describes.
class VlasovPoissonProblem
{
public:
  VlasovPoissonProblem(const RunParameters &parameters);

  void
  run();

private:
  void
  make_phase_space_grid();
  void
  setup_field_system();
  void
  set_initial_distribution();
  void
  advect_in_x(const double duration);
  void
  advect_in_v(const double duration);
  void
  solve_field();
  void
  record_diagnostics(const double time);
  void
  output_distribution(const double time, const unsigned int step);

  // v_j, and the index i of the grid point x_i at x (x = L is x_0's).
  double
  velocity(const unsigned int j) const;
  unsigned int
  grid_point(const double x) const;

  // The degree of the field's elements. With degree 4, -phi' at a vertex is
  // fourth order in dx from either cell, as the cubic splines are.
  static constexpr unsigned int field_degree = 4;

  const RunParameters &parameters;

  const double       length;
  const unsigned int n_x;
  const unsigned int n_v;
  const double       dx;
  const double       dv;

  // f at x_i = i dx (i < n_x) and v_j = -V + j dv (j <= n_v), as
  // distribution[j * n_x + i].
  std::vector<double> distribution;
  std::vector<double> spline_coefficients;
  SplineShift         x_spline;
  SplineShift         v_spline;

  Triangulation<1>          field_triangulation;
  FE_Q<1>                   field_fe;
  DoFHandler<1>             field_dof_handler;
  AffineConstraints<double> field_constraints;
  SparsityPattern           field_sparsity_pattern;
  SparseMatrix<double>      stiffness_matrix;
  // The load matrix, int phi_d B_i dx for each shape function phi_d and
  // each periodic cubic B-spline B_i centred at x_i, without the
  // constraints: it turns the B-spline coefficients of the density's spline
  // into the right-hand side.
  SparsityPattern      load_sparsity_pattern;
  SparseMatrix<double> load_matrix;
  SparseILU<double>    field_preconditioner;
  Vector<double>       density_coefficients;
  Vector<double>       potential;
  Vector<double>       field_rhs;
  // E = -phi' at x_i, the mean of its values in the two cells around it,
  // and the weights that give it from phi: (grid point, dof, weight).
  std::vector<double> electric_field;
  std::vector<std::tuple<unsigned int, types::global_dof_index, double>>
    field_weights;

  Triangulation<2>                     phase_space_triangulation;
  FE_Q<2>                              phase_space_fe;
  DoFHandler<2>                        phase_space_dof_handler;
  std::vector<types::global_dof_index> dof_at_grid_point;

  std::ofstream                               diagnostics;
  std::vector<std::pair<double, std::string>> written_distributions;

  // The wall time of each part of the run, printed at its end on request,
  // as step-40 times its parts.
  TimerOutput computing_timer;
};



// @sect4{VlasovPoissonProblem::VlasovPoissonProblem}

// The constructor derives the grid's sizes from the parameters and sizes f.
// The field's mesh has a vertex at each grid point x_i, and its elements are
// of degree <code>field_degree</code>. The phase space's elements are
// bilinear, so that f is written as the interpolant of its grid values. The
// timer prints nothing by itself; <code>run()</code> prints its summary if
// the parameters ask for it.
VlasovPoissonProblem::VlasovPoissonProblem(const RunParameters &parameters)
  : parameters(parameters)
  , length(2 * numbers::PI * parameters.n_wavelengths / parameters.wave_number)
  , n_x(parameters.n_cells_x)
  , n_v(parameters.n_cells_v)
  , dx(length / n_x)
  , dv(2 * parameters.velocity_bound / n_v)
  , distribution(n_x * (n_v + 1))
  , spline_coefficients(distribution.size())
  , x_spline(n_x, true)
  , v_spline(n_v + 1, false)
  , field_fe(field_degree)
  , field_dof_handler(field_triangulation)
  , phase_space_fe(1)
  , phase_space_dof_handler(phase_space_triangulation)
  , computing_timer(std::cout, TimerOutput::never, TimerOutput::wall_times)
{}



// @sect4{VlasovPoissonProblem::velocity}

// The velocity v_j = -V + j dv of the grid's line j.
double
VlasovPoissonProblem::velocity(const unsigned int j) const
{
  return -parameters.velocity_bound + j * dv;
}



// @sect4{VlasovPoissonProblem::grid_point}

// The index i of the grid point x_i at x, from a vertex's or a support
// point's coordinate, rounded to the nearest point. The point at x = L is
// x_0, since x is periodic.
unsigned int
VlasovPoissonProblem::grid_point(const double x) const
{
  return std::lround(x / dx) % n_x;
}



// @sect4{VlasovPoissonProblem::make_phase_space_grid}

// The phase-space mesh serves the output only: f is written as a bilinear
// field on it, the column at x = L repeating the one at x = 0. Each of its
// degrees of freedom is mapped to the grid point of f it shows.
void
VlasovPoissonProblem::make_phase_space_grid()
{
  GridGenerator::subdivided_hyper_rectangle(
    phase_space_triangulation,
    {n_x, n_v},
    Point<2>(0, -parameters.velocity_bound),
    Point<2>(length, parameters.velocity_bound));
  phase_space_dof_handler.distribute_dofs(phase_space_fe);

  std::vector<Point<2>> support_points(phase_space_dof_handler.n_dofs());
  DoFTools::map_dofs_to_support_points(MappingQ1<2>(),
                                       phase_space_dof_handler,
                                       support_points);
  dof_at_grid_point.resize(phase_space_dof_handler.n_dofs());
  for (types::global_dof_index dof = 0; dof < support_points.size(); ++dof)
    {
      const unsigned int j =
        std::lround((support_points[dof][1] + parameters.velocity_bound) / dv);
      dof_at_grid_point[dof] = j * n_x + grid_point(support_points[dof][0]);
    }
}



// @sect4{VlasovPoissonProblem::setup_field_system}

// The field's mesh is periodic. With its ends colorized, boundary id 0 at
// x = 0 and 1 at x = L, the boundary-id form of
// <code>DoFTools::make_periodicity_constraints</code> finds the periodic
// faces itself, and constrains the degree of freedom at x = L to the one
// at x = 0. phi is fixed to zero there, which leaves -phi'' = rho uniquely
// solvable for a rho of zero mean.
//
// The elements are of degree 4, one cell per grid interval. The density
// enters through its periodic cubic spline, whose B-spline coefficients the
// x shift's factorisation gives: the load int rho_h phi_d dx is a matrix,
// assembled here, times those coefficients. Both the load and the element
// are fourth order, and so is -phi' at the vertices. A piecewise linear
// density would leave the field second order, whatever the element.
//
// The stiffness matrix and the load matrix are assembled once, as in
// step-3, and so are the weights that give E at each grid point from phi:
// the gradients of the shape functions at the cells' vertices. The field's
// solves then need no assembly.
void
VlasovPoissonProblem::setup_field_system()
{
  GridGenerator::subdivided_hyper_cube(field_triangulation,
                                       n_x,
                                       0,
                                       length,
                                       /*colorize=*/true);
  field_dof_handler.distribute_dofs(field_fe);
  // Numbered in the order of x, the matrix is banded, and the incomplete
  // factorisation below nearly its exact one: CG takes three steps.
  DoFRenumbering::downstream(field_dof_handler,
                             Point<1>(1.),
                             /*dof_wise_renumbering=*/true);
  field_constraints.clear();
  DoFTools::make_periodicity_constraints(
    field_dof_handler, 0, 1, 0, field_constraints);

  std::vector<Point<1>> support_points(field_dof_handler.n_dofs());
  DoFTools::map_dofs_to_support_points(MappingQ1<1>(),
                                       field_dof_handler,
                                       support_points);
  // phi is fixed at x = 0, on whichever of its two degrees of freedom the
  // periodicity left free. The support points inside a cell lie dx/degree
  // apart, so only x = 0's own lie within half of that.
  types::global_dof_index fixed_dof = 0;
  for (types::global_dof_index dof = 0; dof < support_points.size(); ++dof)
    if (std::abs(support_points[dof][0]) < dx / (2 * field_degree) &&
        !field_constraints.is_constrained(dof))
      fixed_dof = dof;
  field_constraints.add_line(fixed_dof);
  field_constraints.close();

  DynamicSparsityPattern dsp(field_dof_handler.n_dofs());
  DoFTools::make_sparsity_pattern(field_dof_handler,
                                  dsp,
                                  field_constraints,
                                  /*keep_constrained_dofs=*/false);
  field_sparsity_pattern.copy_from(dsp);
  stiffness_matrix.reinit(field_sparsity_pattern);

  // On the cell [x_c, x_c+1], the B-splines of x_c-1 to x_c+2 are nonzero.
  DynamicSparsityPattern load_dsp(field_dof_handler.n_dofs(), n_x);
  std::vector<types::global_dof_index> local_dof_indices(
    field_fe.n_dofs_per_cell());
  for (const auto &cell : field_dof_handler.active_cell_iterators())
    {
      cell->get_dof_indices(local_dof_indices);
      const unsigned int c = grid_point(cell->vertex(0)[0]);
      for (const types::global_dof_index dof : local_dof_indices)
        for (unsigned int p = 0; p < 4; ++p)
          load_dsp.add(dof, (c + n_x - 1 + p) % n_x);
    }
  load_sparsity_pattern.copy_from(load_dsp);
  load_matrix.reinit(load_sparsity_pattern);

  // Exact for the stiffness matrix and, with the cubic B-splines, for the
  // load.
  const QGauss<1> quadrature(field_degree);

  FEValues<1> fe_values(field_fe,
                        quadrature,
                        update_values | update_gradients |
                          update_quadrature_points | update_JxW_values);

  const QTrapezoid<1> at_vertices;

  FEValues<1> vertex_values(field_fe,
                            at_vertices,
                            update_gradients | update_quadrature_points);

  FullMatrix<double> cell_stiffness(field_fe.n_dofs_per_cell(),
                                    field_fe.n_dofs_per_cell());

  for (const auto &cell : field_dof_handler.active_cell_iterators())
    {
      fe_values.reinit(cell);
      cell->get_dof_indices(local_dof_indices);
      const unsigned int c = grid_point(cell->vertex(0)[0]);
      cell_stiffness       = 0;
      for (const unsigned int q : fe_values.quadrature_point_indices())
        {
          for (const unsigned int i : fe_values.dof_indices())
            for (const unsigned int j : fe_values.dof_indices())
              cell_stiffness(i, j) += fe_values.shape_grad(i, q) *
                                      fe_values.shape_grad(j, q) *
                                      fe_values.JxW(q);
          const auto spline =
            SplineShift::weights(fe_values.quadrature_point(q)[0] / dx - c);
          for (const unsigned int i : fe_values.dof_indices())
            for (unsigned int p = 0; p < 4; ++p)
              load_matrix.add(local_dof_indices[i],
                              (c + n_x - 1 + p) % n_x,
                              fe_values.shape_value(i, q) * spline[p] *
                                fe_values.JxW(q));
        }
      field_constraints.distribute_local_to_global(cell_stiffness,
                                                   local_dof_indices,
                                                   stiffness_matrix);

      // Each vertex takes half of -phi' of each of its two cells.
      vertex_values.reinit(cell);
      for (const unsigned int q : vertex_values.quadrature_point_indices())
        for (const unsigned int i : vertex_values.dof_indices())
          field_weights.emplace_back(grid_point(
                                       vertex_values.quadrature_point(q)[0]),
                                     local_dof_indices[i],
                                     -vertex_values.shape_grad(i, q)[0] / 2);
    }
  field_preconditioner.initialize(stiffness_matrix);

  density_coefficients.reinit(n_x);
  potential.reinit(field_dof_handler.n_dofs());
  field_rhs.reinit(field_dof_handler.n_dofs());
  electric_field.assign(n_x, 0);
}



// @sect4{VlasovPoissonProblem::set_initial_distribution}

// f0 = (1 + eps cos(k x)) g(v) at each grid point, with g the sum of the
// distribution's components.
void
VlasovPoissonProblem::set_initial_distribution()
{
  const double                         eps = parameters.amplitude;
  const double                         k   = parameters.wave_number;
  const std::vector<VelocityComponent> components =
    velocity_components(parameters.distribution);
  for (unsigned int j = 0; j <= n_v; ++j)
    {
      const double v = velocity(j);
      const double g =
        scaled_profile(components, v) / std::sqrt(2 * numbers::PI);
      for (unsigned int i = 0; i < n_x; ++i)
        distribution[j * n_x + i] = (1 + eps * std::cos(k * i * dx)) * g;
    }
}



// @sect4{VlasovPoissonProblem::advect_in_x}

// The step in x solves df/dt + v df/dx = 0 over the given duration exactly:
// f(x, v) becomes f(x - v duration, v). Each line of constant v shifts by
// its own distance, through the periodic spline, line by line in v.
void
VlasovPoissonProblem::advect_in_x(const double duration)
{
  TimerOutput::Scope timer_section(computing_timer, "advection in x");

  spline_coefficients = distribution;
  x_spline.coefficients(spline_coefficients.data(), 1, n_v + 1, n_x);
  // A line's coefficients twice over, and three more in front, so that
  // the periodic indices below need no modulo.
  std::vector<double> periodic_line(2 * n_x + 3);
  for (unsigned int j = 0; j <= n_v; ++j)
    {
      const double *c = &spline_coefficients[j * n_x];
      std::copy(c + n_x - 3, c + n_x, periodic_line.begin());
      std::copy(c, c + n_x, periodic_line.begin() + 3);
      std::copy(c, c + n_x, periodic_line.begin() + 3 + n_x);

      const double v     = velocity(j);
      const double shift = v * duration / dx;
      const double whole = std::floor(shift);
      const auto   w     = SplineShift::weights(shift - whole);
      // The value at x_i weighs the coefficients i + 1 - whole - p, p < 4;
      // in periodic_line, from i + first - p on.
      const unsigned int first =
        3 + std::lround(std::fmod(std::fmod(1 - whole, n_x) + n_x, n_x));
      double *out = &distribution[j * n_x];
      for (unsigned int i = 0; i < n_x; ++i)
        out[i] = w[0] * periodic_line[i + first] +
                 w[1] * periodic_line[i + first - 1] +
                 w[2] * periodic_line[i + first - 2] +
                 w[3] * periodic_line[i + first - 3];
    }
}



// @sect4{VlasovPoissonProblem::advect_in_v}

// The step in v solves df/dt - E df/dv = 0 with the field held fixed: f(x,
// v) becomes f(x, v + E(x) duration). Each line of constant x shifts by its
// own distance, through the bounded spline, whose coefficients beyond
// [-V, V] are zero. The lines of constant x are interleaved in memory, and
// are solved all at once.
void
VlasovPoissonProblem::advect_in_v(const double duration)
{
  TimerOutput::Scope timer_section(computing_timer, "advection in v");

  spline_coefficients = distribution;
  v_spline.coefficients(spline_coefficients.data(), n_x, n_x, 1);

  std::vector<std::array<double, 4>> w(n_x);
  std::vector<long>                  whole(n_x);
  for (unsigned int i = 0; i < n_x; ++i)
    {
      const double shift = -electric_field[i] * duration / dv;
      const double floor = std::floor(shift);
      // Farther than the interval is long, everything leaves it.
      whole[i] = std::lround(std::max(std::min(floor, 2. * n_v), -2. * n_v));
      w[i]     = SplineShift::weights(shift - floor);
    }
  const long n_points = n_v + 1;
  for (long j = 0; j < n_points; ++j)
    for (unsigned int i = 0; i < n_x; ++i)
      {
        double value = 0;
        for (long p = 0; p < 4; ++p)
          {
            const long m = j - whole[i] + 1 - p;
            if (m >= 0 && m < n_points)
              value += w[i][p] * spline_coefficients[m * n_x + i];
          }
        distribution[j * n_x + i] = value;
      }
}



// @sect4{VlasovPoissonProblem::solve_field}

// The field solve computes rho = 1 - int f dv at each x_i, removes its mean
// (what the truncation and round-off leave of it), takes the B-spline
// coefficients of its periodic spline, and solves -phi'' = rho by CG, as
// step-3 solves its system. E at the grid points follows from phi by the
// weights of the set-up.
void
VlasovPoissonProblem::solve_field()
{
  TimerOutput::Scope timer_section(computing_timer, "field solve");

  std::vector<double> rho(n_x, 1.);
  for (unsigned int j = 0; j <= n_v; ++j)
    for (unsigned int i = 0; i < n_x; ++i)
      rho[i] -= distribution[j * n_x + i] * dv;
  double mean = 0;
  for (const double value : rho)
    mean += value / n_x;
  for (unsigned int i = 0; i < n_x; ++i)
    density_coefficients[i] = rho[i] - mean;
  // The periodic spline's coefficients sum to the values' sum, zero: the
  // load keeps the zero mean that the periodic problem needs.
  x_spline.coefficients(density_coefficients.data(), 1, 1, n_x);

  // The right-hand side of the density's spline, with what falls on a
  // constrained degree of freedom moved to the one it is bound to.
  load_matrix.vmult(field_rhs, density_coefficients);
  field_constraints.condense(field_rhs);

  SolverControl            solver_control(1000, 1e-12 * field_rhs.l2_norm());
  SolverCG<Vector<double>> solver(solver_control);
  solver.solve(stiffness_matrix, potential, field_rhs, field_preconditioner);
  field_constraints.distribute(potential);

  std::fill(electric_field.begin(), electric_field.end(), 0.);
  for (const auto &[grid_point, dof, weight] : field_weights)
    electric_field[grid_point] += weight * potential[dof];
}



// @sect4{VlasovPoissonProblem::record_diagnostics}

// One row of the table <code>diagnostics.txt</code> at each step: the
// electric energy of the finite-element field, the kinetic energy, mass and
// L2 norm of f by the grid's sums, the amplitude of E's first Fourier
// mode, whose growth or damping the linear theory predicts, and then f's L1
// norm, its entropy -int f ln|f| and its minimum.
void
VlasovPoissonProblem::record_diagnostics(const double time)
{
  TimerOutput::Scope timer_section(computing_timer, "diagnostics");

  // 1/2 int phi'^2 = 1/2 phi^T K phi. The stiffness matrix lacks the
  // couplings of the two constrained degrees of freedom, at x = 0 and
  // x = L, but phi is zero on both.
  const double electric_energy =
    stiffness_matrix.matrix_norm_square(potential) / 2;

  // The interpolation lets f undershoot where it is steep, and f < 0 is
  // no density: the L1 norm, the entropy and f's minimum show how much.
  // The entropy's f ln|f| is taken as 0 where f is 0, its limit.
  double kinetic_energy = 0, mass = 0, l2_norm_squared = 0;
  double l1_norm = 0, entropy = 0;
  double minimum = std::numeric_limits<double>::infinity();
  for (unsigned int j = 0; j <= n_v; ++j)
    {
      const double v         = velocity(j);
      double       line_mass = 0, line_square = 0;
      double       line_absolute = 0, line_entropy = 0;
      for (unsigned int i = 0; i < n_x; ++i)
        {
          const double value = distribution[j * n_x + i];
          line_mass += value;
          line_square += value * value;
          line_absolute += std::abs(value);
          if (value != 0)
            line_entropy -= value * std::log(std::abs(value));
          minimum = std::min(minimum, value);
        }
      mass += line_mass * dx * dv;
      kinetic_energy += line_mass * v * v / 2 * dx * dv;
      l2_norm_squared += line_square * dx * dv;
      l1_norm += line_absolute * dx * dv;
      entropy += line_entropy * dx * dv;
    }

  std::complex<double> first_mode = 0;
  for (unsigned int i = 0; i < n_x; ++i)
    first_mode += electric_field[i] *
                  std::polar(2. / n_x, -parameters.wave_number * i * dx);

  diagnostics << time << ' ' << electric_energy << ' ' << kinetic_energy << ' '
              << electric_energy + kinetic_energy << ' ' << mass << ' '
              << std::sqrt(l2_norm_squared) << ' ' << std::abs(first_mode)
              << ' ' << l1_norm << ' ' << entropy << ' ' << minimum << '\n';
}



// @sect4{VlasovPoissonProblem::output_distribution}

// f over phase space at one step, as a compressed VTU file of
// <code>DataOut</code>, with its time and step in the file, and the
// <code>.pvd</code> record of every file written so far, from which
// ParaView reads the times, written anew each time.
void
VlasovPoissonProblem::output_distribution(const double       time,
                                          const unsigned int step)
{
  TimerOutput::Scope timer_section(computing_timer, "output");

  Vector<double> f(phase_space_dof_handler.n_dofs());
  for (types::global_dof_index dof = 0; dof < f.size(); ++dof)
    f[dof] = distribution[dof_at_grid_point[dof]];

  DataOut<2> data_out;
  data_out.attach_dof_handler(phase_space_dof_handler);
  data_out.add_data_vector(f, "f");
  data_out.build_patches();
  DataOutBase::VtkFlags flags;
  flags.time                = time;
  flags.cycle               = step;
  flags.print_date_and_time = false;
  // zlib's best compression would take longer than the run's steps.
#if DEAL_II_VERSION_GTE(9, 5, 0)
  flags.compression_level = DataOutBase::CompressionLevel::best_speed;
#else
  flags.compression_level = DataOutBase::VtkFlags::best_speed;
#endif
  data_out.set_flags(flags);

  const std::string filename =
    "distribution-" + Utilities::int_to_string(step, 5) + ".vtu";
  std::ofstream output(filename);
  data_out.write_vtu(output);
  AssertThrow(output, ExcIO());
  written_distributions.emplace_back(time, filename);

  // The record ParaView reads the times from.
  std::ofstream record("distribution.pvd");
  DataOutBase::write_pvd_record(record, written_distributions);
  AssertThrow(record, ExcIO());
}



// @sect4{VlasovPoissonProblem::run}

// The run sets the problem up, writes the parameters it uses, and then takes
// its steps. Each is Strang's splitting of Cheng and Knorr: half a step in x,
// the field of the half-step, a whole step in v, and another half step in x,
// after which the field is solved again for the table. On a terminal a line
// shows the time reached, at most once a second. At the end, the timer's
// summary is printed if the parameters ask for it.
void
VlasovPoissonProblem::run()
{
  {
    TimerOutput::Scope timer_section(computing_timer, "setup");
    make_phase_space_grid();
    setup_field_system();
    set_initial_distribution();
  }

  const double       dt      = parameters.time_step;
  const unsigned int n_steps = std::lround(parameters.final_time / dt);
  // The steps at which f is written: those nearest the times asked.
  std::vector<unsigned int> output_steps;
  for (const double time : parameters.output_times)
    output_steps.push_back(std::lround(time / dt));
  const auto write_now = [&](const unsigned int step) {
    return std::find(output_steps.begin(), output_steps.end(), step) !=
           output_steps.end();
  };

  {
    TimerOutput::Scope timer_section(computing_timer, "output");
    diagnostics.open("diagnostics.txt");
    diagnostics << std::setprecision(16)
                << "# time electric_energy kinetic_energy total_energy mass "
                   "L2_norm E1_amplitude L1_norm entropy minimum\n"
                << "# case: " << parameters.case_name << '\n';
    std::ofstream used("parameters.json");
    parameters.prm.print_parameters(used, ParameterHandler::JSON);
    AssertThrow(used, ExcIO());
  }

  // Progress for a person watching, at most once a second.
  const bool on_terminal = isatty(STDOUT_FILENO);
  auto       last_report = std::chrono::steady_clock::now();

  solve_field();
  record_diagnostics(0);
  if (write_now(0))
    output_distribution(0, 0);
  for (unsigned int step = 1; step <= n_steps; ++step)
    {
      advect_in_x(dt / 2);
      solve_field();
      advect_in_v(dt);
      advect_in_x(dt / 2);

      solve_field();
      record_diagnostics(step * dt);
      if (write_now(step))
        output_distribution(step * dt, step);

      if (on_terminal && std::chrono::steady_clock::now() - last_report >
                           std::chrono::seconds(1))
        {
          last_report = std::chrono::steady_clock::now();
          // Formatted apart, so that std::cout keeps its own format.
          std::ostringstream progress;
          progress << "\rt = " << std::fixed << std::setprecision(1)
                   << step * dt << " of " << n_steps * dt;
          std::cout << progress.str() << std::flush;
        }
    }
  {
    TimerOutput::Scope timer_section(computing_timer, "output");
    diagnostics.close();
    AssertThrow(diagnostics, ExcIO());
  }
  if (on_terminal)
    std::cout << "\r\033[K" << std::flush;

  if (parameters.print_timing)
    computing_timer.print_summary();
}



// @sect3{The <code>main</code> function}

// <code>main</code> takes one parameter file, or none for the defaults, or
// <code>--print-parameters</code>, which prints the defaults as a file to
// start from. Any exception ends the run with its description on one line
// of standard error and status 1.
int
main(int argc, char **argv)
{
  // Where the run gets to its grid, what it asked of memory, for a run that
  // finds none.
  std::string grid;
  try
    {
      const std::string usage =
        "usage: tarvex_vlasov [PARAMETER_FILE | --print-parameters]";
      RunParameters parameters;
      if (argc > 2)
        throw std::runtime_error(usage);
      const std::string argument = (argc == 2 ? argv[1] : "");
      if (argument == "--print-parameters")
        {
          // The units, once, above the entries.
          std::cout << "# tarvex_vlasov's parameters: the 1x1v "
                       "Vlasov-Poisson system in\n"
                    << "# units of the plasma frequency and the Debye "
                       "length: time in 1/omega_p,\n"
                    << "# lengths in Debye lengths, velocities in thermal "
                       "speeds.\n";
          parameters.prm.print_parameters(std::cout, ParameterHandler::PRM);
          return 0;
        }
      // An empty name is no file, and not the defaults either.
      if (argc == 2 && argument.empty())
        throw std::runtime_error(
          "tarvex_vlasov: the parameter file's name is empty");
      if (!argument.empty() && argument[0] == '-')
        throw std::runtime_error(usage);
      parameters.read(argument);

      const double n_points =
        parameters.n_cells_x * (parameters.n_cells_v + 1.);
      grid = parameters.source + ": the entries <Cells in x> " +
             std::to_string(parameters.n_cells_x) + " and <Cells in v> " +
             std::to_string(parameters.n_cells_v) +
             " of subsection <Phase space> ask for " + significant(n_points) +
             " grid points, whose f and spline coefficients alone take " +
             significant(2 * sizeof(double) * n_points / 1e9) + " GB";
      try
        {
          VlasovPoissonProblem problem(parameters);
          problem.run();
        }
      catch (const ExceptionBase &exc)
        {
          // The library's message, without its stack trace.
          throw std::runtime_error(parameters.source +
                                   ": the run failed: " + one_line(exc));
        }
    }
  catch (const std::bad_alloc &)
    {
      std::cerr << (grid.empty() ? "tarvex_vlasov: out of memory" :
                                   grid + ", more memory than there is")
                << std::endl;
      return 1;
    }
  catch (std::exception &exc)
    {
      std::cerr << exc.what() << std::endl;
      return 1;
    }

  return 0;
}
