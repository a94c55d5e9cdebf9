/* ------------------------------------------------------------------------
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 * Copyright (C) 2026 - 2027 by the tarvex_poisson authors
 *
 * This file is part of tarvex_poisson.
 *
 * ------------------------------------------------------------------------
 */

// Unit tests of the kinetic model, against closed forms where they exist,
// and of the electric field's postprocessor. Part of the test driver
// (driver.cc), which includes them after the program's source and runs them
// when given no command of its own; its seams then pass every call through.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

namespace
{
  const double xs[] = {0.0, 3.0, M_PI, 6.0, 12.0};

  // The limit Nv -> infinity at x = 0: 1 - 1.01 * I with
  // I = int_{-6}^{6} v^2 exp(-v^2/2) / sqrt(2 pi) dv
  //   = erf(6 / sqrt 2) - 12 exp(-18) / sqrt(2 pi)   (by parts).
  double rho_limit_at_0()
  {
    const double I =
      std::erf(6.0 / std::sqrt(2.0)) - 12.0 * std::exp(-18.0) / std::sqrt(2 * M_PI);
    return 1.0 - 1.01 * I;
  }
} // namespace


TEST(InitialDistribution, VanishesAtZeroVelocityAndIsExactlyEvenInV)
{
  for (const double x : xs)
    {
      EXPECT_EQ(f0(x, 0.0, EPS, WAVE_NR), 0.0) << "x = " << x;
      for (const double v : {1e-3, 0.5, 1.0, std::sqrt(2.0), 3.0, 5.994, 6.0})
        EXPECT_EQ(f0(x, -v, EPS, WAVE_NR), f0(x, v, EPS, WAVE_NR))
          << "x = " << x << ", v = " << v;
    }
}

TEST(InitialDistribution, MatchesClosedForm)
{
  const struct
  {
    double x, v, expected;
  } cases[] = {
    {0.0, 1.0, 1.01 * std::exp(-0.5) / std::sqrt(2 * M_PI)},
    {6.0, 1.0, (1 + 0.01 * std::cos(3.0)) * std::exp(-0.5) / std::sqrt(2 * M_PI)},
    {0.0, std::sqrt(2.0), 1.01 * 2 * std::exp(-1.0) / std::sqrt(2 * M_PI)},
    {0.0, 6.0, 1.01 * 36 * std::exp(-18.0) / std::sqrt(2 * M_PI)},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(f0(c.x, c.v, EPS, WAVE_NR), c.expected, 1e-15 * c.expected)
      << "x = " << c.x << ", v = " << c.v;

  // The maximum over v lies at sqrt 2, about 0.296.
  EXPECT_NEAR(f0(0.0, std::sqrt(2.0), EPS, WAVE_NR), 0.296, 5e-4);
  EXPECT_GT(f0(0.0, std::sqrt(2.0), EPS, WAVE_NR), f0(0.0, 1.4, EPS, WAVE_NR));
  EXPECT_GT(f0(0.0, std::sqrt(2.0), EPS, WAVE_NR), f0(0.0, 1.43, EPS, WAVE_NR));
}

TEST(ChargeDensity, ZeroAndOneVelocityCellsGiveTheBackgroundExactly)
{
  // No cell: an empty sum. One cell: its centre is v = 0, where f0 vanishes.
  for (const double x : xs)
    {
      EXPECT_EQ(compute_rho(x, 0), 1.0) << "x = " << x;
      EXPECT_EQ(compute_rho(x, 1), 1.0) << "x = " << x;
    }
}

TEST(ChargeDensity, TwoVelocityCells)
{
  // Centres at -3 and 3, each of width 6.
  const double expected =
    1.0 - 2 * 6 * 1.01 * 9 * std::exp(-4.5) / std::sqrt(2 * M_PI);
  EXPECT_NEAR(compute_rho(0.0, 2), expected, 1e-15);
  EXPECT_NEAR(compute_rho(0.0, 2), 0.517, 5e-4);
}

TEST(ChargeDensity, IsThePerturbationToWithin1e7)
{
  for (const double x : xs)
    EXPECT_NEAR(compute_rho(x, NV), -0.01 * std::cos(x / 2), 1e-7)
      << "x = " << x;

  // Where cos(x/2) vanishes only the truncation of the velocity range is left.
  EXPECT_NEAR(compute_rho(M_PI, NV), 7.49e-8, 0.01e-8);
}

TEST(ChargeDensity, ConvergesInTheNumberOfVelocityCells)
{
  const double limit = rho_limit_at_0();
  for (const unsigned int Nv : {100u, 1000u, 10000u})
    EXPECT_NEAR(compute_rho(0.0, Nv), limit, 2e-9) << "Nv = " << Nv;
  EXPECT_NEAR(compute_rho(0.0, 1000), limit, 1e-10);

  const double error_of_10 = std::abs(compute_rho(0.0, 10) - limit);
  EXPECT_GT(error_of_10, 5e-5);
  EXPECT_LT(error_of_10, 7e-5);
}

TEST(ChargeDensity, FunctionObjectEvaluatesItsOwnNv)
{
  // eps and k of the object play no part: compute_rho uses EPS and WAVE_NR.
  for (const unsigned int Nv : {2u, 10u, 1000u})
    {
      const ChargeDensity<1> rho(0.5, 3.0, Nv);
      EXPECT_EQ(rho.n_components, 1u);
      for (const double x : xs)
        EXPECT_EQ(rho.value(Point<1>(x)), compute_rho(x, Nv))
          << "Nv = " << Nv << ", x = " << x;
    }
}


namespace
{
  // The postprocessor's input for a list of gradient values.
  DataPostprocessorInputs::Scalar<1> gradients(const std::vector<double> &g)
  {
    DataPostprocessorInputs::Scalar<1> input;
    for (const double value : g)
      {
        Tensor<1, 1> gradient;
        gradient[0] = value;
        input.solution_gradients.push_back(gradient);
      }
    return input;
  }
} // namespace


TEST(ElectricFieldPostprocessor, NegatesEveryGradientBitForBit)
{
  const std::vector<double> g = {2.5,
                                 +0.0,
                                 -0.0,
                                 -1e-3,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max()};
  const ElectricFieldPostprocessor<1> postprocessor;
  std::vector<Vector<double>>         E(g.size(), Vector<double>(1));
  postprocessor.evaluate_scalar_field(gradients(g), E);

  for (unsigned int p = 0; p < g.size(); ++p)
    {
      EXPECT_EQ(E[p][0], -g[p]) << "point " << p;
      EXPECT_NE(std::signbit(E[p][0]), std::signbit(g[p])) << "point " << p;
    }
}

TEST(ElectricFieldPostprocessorDeathTest, MismatchedSizesAbortWithDiagnostic)
{
  // The library may run worker threads; a forked child would inherit none.
  // Each check is told by the sizes it compares, which the library's
  // diagnostic names.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ElectricFieldPostprocessor<1> postprocessor;

  std::vector<Vector<double>> two_points(2, Vector<double>(1));
  EXPECT_EXIT(postprocessor.evaluate_scalar_field(gradients({1, 2, 3}),
                                                  two_points),
              testing::KilledBySignal(SIGABRT),
              "solution_gradients\\.size\\(\\).*computed_quantities\\.size\\(\\)");

  std::vector<Vector<double>> second_entry_too_long = {Vector<double>(1),
                                                       Vector<double>(2)};
  EXPECT_EXIT(postprocessor.evaluate_scalar_field(gradients({1, 2}),
                                                  second_entry_too_long),
              testing::KilledBySignal(SIGABRT),
              "computed_quantities\\[p\\]\\.size\\(\\)");
}
