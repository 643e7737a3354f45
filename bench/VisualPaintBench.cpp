// One full paint of the visualization picture at 1920 x 1080 from a
// 32768-byte 16-bit buffer (16384 samples of a 1 kHz tone at 44100 Hz with
// some noise): spectrum, and the oscilloscope in each trace style.
#include "visual/uVisual.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The seed is fixed, so each benchmark paints the same samples.
std::vector<std::uint8_t> TestBuffer() {
  std::vector<std::uint8_t> b;
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (int i = 0; i < 16384; ++i) {
    // The peak of 12000 leaves 20767 up to the 16-bit limit, about 69 times the noise deviation of
    // 300, so the narrowing below does not overflow in practice.
    const double v = 12000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100.0) + noise(gen);
    // Going through the unsigned type makes the shift well defined for negative samples, stored
    // low byte first: -2 becomes 0xFFFE, then the bytes FE and FF.
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

void BM_Paint(benchmark::State& state, TVisualization mode, TScope scope) {
  const std::vector<std::uint8_t> buffer = TestBuffer();
  QImage image(1920, 1080, QImage::Format_RGB32);
  TVisualPicture p;
  // The picture only points into the buffer, which therefore has to live until the loop ends.
  p.Samples = buffer.data();
  p.SamplesSize = static_cast<int>(buffer.size());
  p.SampleBits = 16;
  p.Mode = mode;
  p.Scope = scope;
  p.Zoom = 1;
  p.Font = QApplication::font();
  for (auto _ : state) {
    // Image and samples are set up once outside the loop, so each iteration times a repaint over
    // the previous picture.
    DrawVisual(image, p);
    benchmark::DoNotOptimize(image.constBits());
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable while QApplication is constructed, so it must be set first. A platform
  // already chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::RegisterBenchmark("Paint1920x1080/Spectrum", BM_Paint, viSpectrumAnalyser, scDot)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paint1920x1080/ScopeDot", BM_Paint, viOscilloscope, scDot)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paint1920x1080/ScopeLine", BM_Paint, viOscilloscope, scLine)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paint1920x1080/ScopeSolid", BM_Paint, viOscilloscope, scSolid)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
