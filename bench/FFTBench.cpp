// The program's FFT next to FFTW (single precision, FFTW_ESTIMATE) and
// KissFFT at the lengths the visualization meets, in one run; a table of the
// time ratios follows the usual output.
#include "visual/FFTs.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Of these only 22050 is not a power of two: it factors as 2 * 3^2 * 5^2 * 7^2. The list drives
// both the registration and the table in main, so a new length needs adding only here.
constexpr int cLengths[] = {1024, 4096, 22050, 32768};

// Memory from fftwf_malloc has to go back through fftwf_free; the default deleter would apply
// delete[] to it.
struct TFftwfFree {
  void operator()(void* p) const { fftwf_free(p); }
};
using TFftwfBuffer = std::unique_ptr<fftwf_complex[], TFftwfFree>;

// The fixed seed gives every run of a length the same samples, real and imaginary parts each from
// -1 up to 1. Output buffers are filled the same way, so their memory has been written to before
// timing starts.
TFftwfBuffer Signal(int n) {
  TFftwfBuffer b(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(n))));
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int i = 0; i < n; ++i) {
    b[i][0] = dist(gen);
    b[i][1] = dist(gen);
  }
  return b;
}

void BM_Sonavi(benchmark::State& state, int n) {
  auto in = Signal(n);
  auto out = Signal(n);
  // The casts rely on TComplex being laid out like fftwf_complex, as two adjacent floats.
  const auto* x = reinterpret_cast<const TComplex*>(in.get());
  auto* y = reinterpret_cast<TComplex*>(out.get());
  for (auto _ : state) {
    // This call takes no prepared plan, whereas the other two libraries build theirs before the
    // loop, outside the measured time.
    FFT(x, y, n);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
  }
}

void BM_FFTW(benchmark::State& state, int n) {
  auto in = Signal(n);
  auto out = Signal(n);
  // FFTW_ESTIMATE chooses a plan without trial transforms, so the signal already in the arrays is
  // not overwritten. The plan is bound to these two arrays, which is why fftwf_execute needs only
  // the plan.
  fftwf_plan plan = fftwf_plan_dft_1d(n, in.get(), out.get(), FFTW_FORWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
}

void BM_KissFFT(benchmark::State& state, int n) {
  auto in = Signal(n);
  auto out = Signal(n);
  // The 0 selects the forward transform, matching FFTW_FORWARD. With both null pointers KissFFT
  // allocates the configuration itself, to be released by kiss_fft_free.
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  for (auto _ : state) {
    kiss_fft(cfg, reinterpret_cast<const kiss_fft_cpx*>(in.get()), reinterpret_cast<kiss_fft_cpx*>(out.get()));
    benchmark::ClobberMemory();
  }
  kiss_fft_free(cfg);
}

// Collects the processor time per iteration of every run for the ratio
// table (steadier than wall time on a shared machine).
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows such as mean or median are left out. When a benchmark is repeated, its last
    // repetition overwrites the earlier ones.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int n : cLengths) {
    // Name and suffix form the key under which the reporter stores the time, so the lookup after
    // the runs must build the same string.
    const std::string suffix = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("Sonavi" + suffix).c_str(), BM_Sonavi, n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FFTW" + suffix).c_str(), BM_FFTW, n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("KissFFT" + suffix).c_str(), BM_KissFFT, n)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%8s %12s %12s %12s %14s %14s\n", "N", "Sonavi us", "FFTW us", "KissFFT us", "KissFFT/Sonavi",
              "Sonavi/FFTW");
  for (int n : cLengths) {
    const std::string suffix = "/" + std::to_string(n);
    const auto own = reporter.Times.find("Sonavi" + suffix);
    const auto fftw = reporter.Times.find("FFTW" + suffix);
    const auto kiss = reporter.Times.find("KissFFT" + suffix);
    // A benchmark filter on the command line can leave out a run; that length then gets no row.
    if (own == reporter.Times.end() || fftw == reporter.Times.end() || kiss == reporter.Times.end()) continue;
    // Above 1, the first ratio means KissFFT is slower than FFT, the second that FFTW is faster.
    // Times of 10, 5 and 20 us print 2.00 in both columns.
    std::printf("%8d %12.2f %12.2f %12.2f %14.2f %14.2f\n", n, own->second, fftw->second, kiss->second,
                kiss->second / own->second, own->second / fftw->second);
  }
  return 0;
}
