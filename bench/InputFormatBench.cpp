// FloatFromText on what the program's numeric fields typically hold: plain
// numbers, locale decimals, small expressions, a function call and a bound,
// with and without a message collection, plus a time span.
#include <benchmark/benchmark.h>

#include <string>

#include "expr/uInputFormat.h"

namespace {

const char* const cFieldInputs[] = {"44100", "1,5", "8*4", "2*3+1", "90%", "$FF", "sqrt(2)", "Max", "1:30",
                                    "1e3", ""};

void BM_FloatFromText(benchmark::State& state) {
  const std::string text = cFieldInputs[state.range(0)];
  state.SetLabel(text.empty() ? "(empty)" : text);
  for (auto _ : state) {
    TParserMessages messages;
    benchmark::DoNotOptimize(FloatFromText(text, false, &messages, 0, 7, 100000));
  }
}
BENCHMARK(BM_FloatFromText)->DenseRange(0, sizeof cFieldInputs / sizeof cFieldInputs[0] - 1);

void BM_FloatFromTextWithoutCollection(benchmark::State& state) {
  const std::string text = "2*3+1";
  for (auto _ : state) benchmark::DoNotOptimize(FloatFromText(text, false, nullptr, 0, 7, 100000));
}
BENCHMARK(BM_FloatFromTextWithoutCollection);

void BM_FloatFromTextOutOfRange(benchmark::State& state) {
  // The range message is built each time: the cost of a clamped value.
  const std::string text = "200000";
  for (auto _ : state) {
    TParserMessages messages;
    benchmark::DoNotOptimize(FloatFromText(text, false, &messages, 0, 7, 100000));
  }
}
BENCHMARK(BM_FloatFromTextOutOfRange);

void BM_DurationFromText(benchmark::State& state) {
  const std::string text = "1:02:03.5";
  for (auto _ : state) benchmark::DoNotOptimize(DurationFromText(text, 0, 0, 4000000000u, false));
}
BENCHMARK(BM_DurationFromText);

}  // namespace

BENCHMARK_MAIN();
