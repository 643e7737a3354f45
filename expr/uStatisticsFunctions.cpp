/*
 * Registers the functions of the "Statistics" group. Each argument is a vector of its own, and the
 * lambdas write their result through r; several return early on too few arguments and leave r as
 * the caller passed it. Avg and Variance0 carry the element-by-element work on which the deviation
 * functions build, while others reduce an argument to its sum or first element. Random is the only
 * one with lasting state, a generator shared by all calls without a lock.
 */
#include "expr/uStatisticsFunctions.h"

#include <chrono>
#include <cmath>
#include <random>

#include "expr/uNamespace.h"

namespace {

using TArgs = std::vector<TVector>;

// Seeded once, on the first call, from clock and random device together; later calls continue the
// same sequence.
std::mt19937& Generator() {
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  return generator;
}

// Averages element by element, with missing elements counting as 0: {1, 2} and {3} give {2, 1}.
TVector Avg(const TArgs& x) {
  if (x.empty()) return {};
  TVector s;
  for (const TVector& v : x) s = AddVector(s, v);
  return DivideVector(s, Scalar(static_cast<long double>(x.size())));
}

// Divides by n, not n - 1: for 2 and 4 the mean is 3 and the result (1 + 1) / 2 = 1. Fewer than
// two arguments give an empty vector.
TVector Variance0(const TArgs& x) {
  if (x.size() < 2) return {};
  const TVector m = Avg(x);
  TVector s;
  for (const TVector& v : x) s = AddVector(s, SquareVector(SubtractVector(v, m)));
  return DivideVector(s, Scalar(static_cast<long double>(x.size())));
}

// The argument with the smallest (sign -1) or largest (sign 1) sum; the
// first of equal ones.
TVector Extreme(const TArgs& x, int sign) {
  if (x.empty()) return {};
  std::size_t best = 0;
  long double bestSum = Sum(x[0]);
  for (std::size_t i = 1; i < x.size(); ++i) {
    const long double s = Sum(x[i]);
    // The strict comparison keeps the earlier of equal sums, and a later NaN sum cannot win.
    if (sign < 0 ? s < bestSum : s > bestSum) {
      best = i;
      bestSum = s;
    }
  }
  return x[best];
}

}  // namespace

void RegisterStatisticsFunctions() {
  const std::string group = "Statistics";
  const std::string link = "https://en.wikipedia.org/wiki/";
  Register(group, "Avg", [](const TArgs& x, int, TVector& r) { r = Avg(x); }, link + "Arithmetic_mean");
  Register(group, "Sum",
           [](const TArgs& x, int, TVector& r) {
             // Adds onto what r already holds, so the caller must pass it empty.
             for (const TVector& v : x) r = AddVector(r, v);
           },
           link + "Summation");
  Register(group, "Count", [](const TArgs& x, int, TVector& r) { r = Scalar(static_cast<long double>(x.size())); },
           link + "Counting");
  Register(group, "Min", [](const TArgs& x, int, TVector& r) { r = Extreme(x, -1); }, link + "Maxima_and_minima");
  Register(group, "Max", [](const TArgs& x, int, TVector& r) { r = Extreme(x, 1); }, link + "Maxima_and_minima");
  Register(group, "AvgG",
           [](const TArgs& x, int, TVector& r) {
             if (x.empty()) return;
             long double p = First(x[0]);
             for (std::size_t i = 1; i < x.size(); ++i) p *= Sum(x[i]);
             // For 2 and 8, p is 16 and the root 4. With two or more arguments a negative p gives
             // NaN.
             r = Scalar(std::pow(p, 1.0L / static_cast<long double>(x.size())));
           },
           link + "Geometric_mean");
  Register(group, "AvgH",
           [](const TArgs& x, int, TVector& r) {
             if (x.empty()) return;
             long double s = 0;
             // An argument with sum 0 adds infinity here, which makes the mean 0.
             for (const TVector& v : x) s += First(DivideVector(Scalar(1), v));
             r = Scalar(static_cast<long double>(x.size()) / s);
           },
           link + "Harmonic_mean");
  Register(group, "Variance0", [](const TArgs& x, int, TVector& r) { r = Variance0(x); }, link + "Variance");
  Register(group, "ex", [](const TArgs& x, int, TVector& r) { r = SquareRootVector(Variance0(x)); },
           link + "Standard_deviation");
  Register(group, "dx",
           [](const TArgs& x, int, TVector& r) {
             if (x.size() < 2) return;
             const TVector m = Avg(x);
             long double s = 0;
             // Only the first element of each deviation counts: 1 and 3 have mean 2 and give (1 +
             // 1) / 2 = 1.
             for (const TVector& v : x) s += std::fabs(First(SubtractVector(v, m)));
             r = Scalar(s / static_cast<long double>(x.size()));
           },
           link + "Average_absolute_deviation");
  Register(group, "VarianceCoef",
           [](const TArgs& x, int, TVector& r) { r = SquareRootVector(DivideVector(Variance0(x), Avg(x))); }, "");
  Register(group, "Skew",
           [](const TArgs& x, int, TVector& r) {
             if (x.empty()) return;
             const TVector sigma = SquareRootVector(Variance0(x));
             const auto n = static_cast<long double>(x.size());
             long double m3 = 0, m2 = 0;
             for (const TVector& v : x) {
               const long double f = First(v);
               m3 += f * f * f;
               m2 += f * f;
             }
             m3 /= n;
             m2 /= n;
             r = DivideVector(Scalar(m3 - m2 * m2), PowerVector(sigma, Scalar(3)));
           },
           link + "Skewness");
  Register(group, "Random",
           [](const TArgs& x, int, TVector& r) {
             if (x.empty()) {
               // The largest draw is one below the divisor, so the result is at least 0 and less
               // than 1.
               std::uniform_int_distribution<long> d(0, 2147483646);
               r = Scalar(static_cast<long double>(d(Generator())) / 2147483647.0L);
               return;
             }
             const std::int64_t range = RoundToInt64(First(x[0]));
             // Must come before the distribution, whose upper bound range - 1 may not fall below
             // 0. NaN or a value beyond 64 bits has already thrown in RoundToInt64.
             if (range <= 1) {
               r = Scalar(0);
               return;
             }
             std::uniform_int_distribution<std::int64_t> d(0, range - 1);
             r = Scalar(static_cast<long double>(d(Generator())));
           },
           link + "Random_number_generation");
}
