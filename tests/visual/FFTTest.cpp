/*
 * Checks the single precision transform in three ways: against a direct sum in extended precision,
 * against closed-form results, and bit for bit against a plain stepwise version of the same
 * stages. Random signals come from fixed seeds, so a failing length can be run again with the same
 * input. The helpers chain together: a list of bins selects what the direct sum computes, and the
 * error measure then pairs that result with the same list. The remaining tests cover the order of
 * stages, rejected lengths, work in place and concurrent calls.
 */
#include "visual/FFTs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The transform as its stages are written, without tables or vectors.
void FFTStepwise(const TComplex* Input, TComplex* Output, int N);

namespace {

using LComplex = std::complex<long double>;
constexpr long double cPi = 3.141592653589793238462643383279502884L;

// The same n and seed give the same signal on each run. Braces evaluate left to right, so Re is
// drawn before Im.
std::vector<TComplex> RandomSignal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<TComplex> x(static_cast<std::size_t>(n));
  for (auto& c : x) c = {dist(gen), dist(gen)};
  return x;
}

// Bins of the direct transform at extended precision.
std::vector<LComplex> DirectDFT(const std::vector<TComplex>& x, const std::vector<int>& bins) {
  const int n = static_cast<int>(x.size());
  std::vector<long double> cosines(static_cast<std::size_t>(n)), sines(cosines.size());
  for (int m = 0; m < n; ++m) {
    // Cosine and negated sine together tabulate exp(-2 pi i m/n), the forward direction.
    cosines[m] = std::cos(2.0L * cPi * m / n);
    sines[m] = -std::sin(2.0L * cPi * m / n);
  }
  const long double* cr = cosines.data();
  const long double* ci = sines.data();
  const TComplex* in = x.data();
  std::vector<LComplex> out;
  out.reserve(bins.size());
  for (int k : bins) {
    long double re = 0, im = 0;
    int idx = 0;
    for (int m = 0; m < n; ++m) {
      // Complex product of the sample and the table entry, where idx equals k*m mod n.
      re += in[m].Re * cr[idx] - in[m].Im * ci[idx];
      im += in[m].Re * ci[idx] + in[m].Im * cr[idx];
      idx += k;
      // One subtraction is enough because idx and k are both below n, so bins must lie in 0..n-1.
      // For n = 8 and k = 5, idx runs 0, 5, 2, 7, 4.
      if (idx >= n) idx -= n;
    }
    out.emplace_back(re, im);
  }
  return out;
}

std::vector<int> AllBins(int n) {
  std::vector<int> bins(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) bins[k] = k;
  return bins;
}

// sqrt(sum |y - ref|^2 / sum |ref|^2) over the given bins.
double RelativeRms(const std::vector<TComplex>& y, const std::vector<LComplex>& ref,
                   const std::vector<int>& bins) {
  long double err = 0, norm = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    // y is indexed by the bin number but ref by the position in the list, so ref must have been
    // computed from the same bins.
    const LComplex d = LComplex(y[bins[i]].Re, y[bins[i]].Im) - ref[i];
    err += std::norm(d);
    norm += std::norm(ref[i]);
  }
  // The reference must not be all zero over these bins, or the division has no meaning.
  return static_cast<double>(std::sqrt(err / norm));
}

std::vector<int> Factors(int n) {
  const TFFTFactors f = FFTFactors(n);
  // Only the first Count entries of the array are in use.
  return std::vector<int>(f.Factor.begin(), f.Factor.begin() + f.Count);
}

// Stricter than comparing values: +0 and -0 differ here, and so does any rounding in the last bit.
bool SameBits(const std::vector<TComplex>& a, const std::vector<TComplex>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TComplex)) == 0;
}

}  // namespace

// For n above 0 the stages multiply back to n, as in 7*7*3*3*5*10 = 22050. The prime 1021 stays a
// single stage, and 3^19 = 1162261467 gives 19 stages and still fits an int.
TEST(FFTFactorsTest, StageOrder) {
  const struct {
    int n;
    std::vector<int> stages;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {6, {2, 3}},
      {12, {3, 4}},
      {16, {4, 4}},
      {32, {4, 8}},
      {48, {4, 3, 4}},
      {96, {3, 4, 8}},
      {100, {10, 10}},
      {1000, {10, 10, 10}},
      {1024, {4, 4, 8, 8}},
      {2000, {2, 10, 10, 10}},
      {2048, {4, 8, 8, 8}},
      {4096, {8, 8, 8, 8}},
      {22050, {7, 7, 3, 3, 5, 10}},
      {32768, {8, 8, 8, 8, 8}},
      {1021, {1021}},
      {1162261467, std::vector<int>(19, 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Factors(c.n), c.stages) << "N = " << c.n;
}

TEST(FFTFactorsTest, PrimeFactorAboveLimitRaisesBeforeWriting) {
  // 1031 is prime and just above the accepted 1021. The two products check that it is also found
  // behind a small factor.
  for (int n : {1031, 2062, 7 * 1031}) {
    std::vector<TComplex> in(static_cast<std::size_t>(n), TComplex{1.0f, 2.0f});
    // Marker values: if they are still there after the exception, nothing was written to the
    // output.
    std::vector<TComplex> out(static_cast<std::size_t>(n), TComplex{-3.0f, 5.0f});
    try {
      FFT(in.data(), out.data(), n);
      ADD_FAILURE() << "N = " << n << " did not raise";
    } catch (const EFFTError& e) {
      EXPECT_STREQ(e.what(),
                   "Prime factor for FFT length too large. Change value for cMaxPrimeFactor in FFTs unit");
    }
    for (const TComplex& c : out) ASSERT_TRUE(c.Re == -3.0f && c.Im == 5.0f) << "N = " << n;
    EXPECT_THROW(FFTFactors(n), EFFTError);
  }
  // The length has to be rejected before the null pointers are used.
  EXPECT_THROW(FFT(nullptr, nullptr, -4), std::invalid_argument);
}

TEST(FFTTest, ZeroLengthTouchesNothingAndOneCopies) {
  FFT(nullptr, nullptr, 0);
  const TComplex in{0.25f, -7.5f};
  TComplex out{9.0f, 9.0f};
  FFT(&in, &out, 1);
  EXPECT_EQ(out.Re, 0.25f);
  EXPECT_EQ(out.Im, -7.5f);
}

// Small lengths cover every kernel, the 8-then-2 rewrite and mixed orders.
TEST(FFTTest, MatchesDirectTransformForLengthsUpTo64) {
  for (int n = 1; n <= 64; ++n) {
    const auto x = RandomSignal(n, static_cast<unsigned>(n));
    std::vector<TComplex> y(x.size());
    FFT(x.data(), y.data(), n);
    const auto bins = AllBins(n);
    EXPECT_LE(RelativeRms(y, DirectDFT(x, bins), bins), 1e-6) << "N = " << n;
  }
}

struct TLongCase {
  int n;
  double limit;  // relative RMS error of single precision
};

class FFTLongTest : public testing::TestWithParam<TLongCase> {};

TEST_P(FFTLongTest, MatchesDirectTransform) {
  const TLongCase c = GetParam();
  const auto x = RandomSignal(c.n, 77);
  std::vector<TComplex> y(x.size());
  FFT(x.data(), y.data(), c.n);
  // Taking every bin costs n * n steps in the direct sum, about 1.07 billion for 32768.
  const auto bins = AllBins(c.n);
  const double rms = RelativeRms(y, DirectDFT(x, bins), bins);
  EXPECT_LE(rms, c.limit);
  std::printf("N = %d: relative RMS error %.3g\n", c.n, rms);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FFTLongTest,
                         testing::Values(TLongCase{1021, 1e-4}, TLongCase{1024, 1e-4}, TLongCase{4096, 1e-4},
                                         TLongCase{22050, 1e-3}, TLongCase{32768, 1e-3}),
                         [](const testing::TestParamInfo<TLongCase>& info) { return "N" + std::to_string(info.param.n); });

// Lengths beyond the twiddle tables run the stepwise stages.
TEST(FFTTest, LengthBeyondTablesMatchesDirectTransformOnSampleBins) {
  const int n = 40000;
  const auto x = RandomSignal(n, 5);
  std::vector<TComplex> y(x.size());
  FFT(x.data(), y.data(), n);
  std::vector<int> bins;
  // Bins 0, 997 and so on up to 39880 make 41, and the last bin 39999 is added below. All 40000
  // bins would take 1.6 billion steps.
  for (int k = 0; k < n; k += 997) bins.push_back(k);
  bins.push_back(n - 1);
  EXPECT_LE(RelativeRms(y, DirectDFT(x, bins), bins), 1e-3);
}

// Sign and direction: an impulse at m gives exp(-2 pi i k m/N); a constant
// gives N times itself at bin 0.
TEST(FFTTest, ImpulseAndConstant) {
  for (int n : {7, 48, 100, 1024}) {
    for (int m : {0, 1, n / 3, n - 1}) {
      std::vector<TComplex> x(static_cast<std::size_t>(n), TComplex{0.0f, 0.0f}), y(x.size());
      x[m] = {1.0f, 0.0f};
      FFT(x.data(), y.data(), n);
      for (int k = 0; k < n; ++k) {
        // The product is reduced modulo n in integers, which keeps the angle within one turn and
        // precise. For n = 100, k = 50 and m = 99, 4950 % 100 = 50 gives -pi.
        const long double a = -2.0L * cPi * static_cast<long double>((static_cast<long>(k) * m) % n) / n;
        ASSERT_NEAR(y[k].Re, std::cos(a), 2e-5) << "N = " << n << " m = " << m << " k = " << k;
        ASSERT_NEAR(y[k].Im, std::sin(a), 2e-5) << "N = " << n << " m = " << m << " k = " << k;
      }
    }
    std::vector<TComplex> c(static_cast<std::size_t>(n), TComplex{0.5f, -0.25f}), y(c.size());
    FFT(c.data(), y.data(), n);
    // Bin 0 adds up n equal samples, so the tolerance grows with n: for 1024 it is 512 within
    // about 0.01.
    EXPECT_NEAR(y[0].Re, 0.5 * n, 1e-5 * n);
    EXPECT_NEAR(y[0].Im, -0.25 * n, 1e-5 * n);
    for (int k = 1; k < n; ++k) ASSERT_NEAR(std::hypot(y[k].Re, y[k].Im), 0.0, 1e-5 * n) << "N = " << n;
  }
}

TEST(FFTTest, InPlaceEqualsSeparateArrays) {
  for (int n : {1, 2, 15, 48, 1021, 4096, 22050}) {
    const auto x = RandomSignal(n, 11);
    std::vector<TComplex> y(x.size());
    FFT(x.data(), y.data(), n);
    // A copy, so that x remains the input of both calls and z is overwritten by its own result.
    std::vector<TComplex> z = x;
    FFT(z.data(), z.data(), n);
    EXPECT_TRUE(SameBits(y, z)) << "N = " << n;
  }
}

// The fast path (tables, groups outer, vector lanes) must give exactly the
// bits of the stages as written.
TEST(FFTTest, FastPathIsBitIdenticalToStepwiseStages) {
  // Each length from 1 to 130, then selected longer ones including the large prime 1021 and its
  // multiple 3063.
  std::vector<int> lengths;
  for (int n = 1; n <= 130; ++n) lengths.push_back(n);
  for (int n : {343, 1000, 1021, 1024, 2000, 2048, 3 * 1021, 4096, 22050, 32768}) lengths.push_back(n);
  for (int n : lengths) {
    const auto x = RandomSignal(n, 3);
    std::vector<TComplex> fast(x.size()), stepwise(x.size());
    FFT(x.data(), fast.data(), n);
    FFTStepwise(x.data(), stepwise.data(), n);
    EXPECT_TRUE(SameBits(fast, stepwise)) << "N = " << n;
  }
}

// Concurrent callers share nothing but the tables, which serve one at a time.
TEST(FFTTest, ConcurrentCallersGetCorrectResults) {
  const int n = 4096;
  const auto x = RandomSignal(n, 21);
  std::vector<TComplex> expected(x.size());
  // The reference comes from the stepwise version, so an error in the fast path cannot hide in
  // both sides of the comparison.
  FFTStepwise(x.data(), expected.data(), n);
  // Both threads only read x and expected. Each has its own y and its own flag.
  auto run = [&](bool* ok) {
    std::vector<TComplex> y(x.size());
    *ok = true;
    for (int i = 0; i < 200; ++i) {
      // Every third call uses length 1024, so the two threads keep asking for different lengths.
      // Those results are not compared; the other 133 of the 200 calls are.
      FFT(x.data(), y.data(), (i % 3 == 0) ? 1024 : n);
      if (i % 3 != 0 && !SameBits(y, expected)) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(run, &ok1), t2(run, &ok2);
  t1.join();
  t2.join();
  // Read only after both joins, so the flags are final and no longer written.
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}
