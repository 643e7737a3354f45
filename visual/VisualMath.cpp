/*
 * Turns raw sample buffers into numbers for drawing: statistics, oscilloscope points and spectrum
 * bars. For the scope, ScopeSampleIndex maps a column to a sample and ScopeRow a raw value to a
 * row. For the spectrum, LoadSpectrumInput prepares the transform's input and SpectrumBarTop turns
 * one output value into a bar height. The weight table in LoadSpectrumInput is the only state kept
 * between calls.
 */
#include "visual/VisualMath.h"

#include <cmath>
#include <limits>
#include <vector>

int SampleBytes(int Bits) { return Bits > 8 ? (Bits + 7) / 8 : 1; }

int SampleCount(int Size, int Bits) { return Size > 0 ? Size / SampleBytes(Bits) : 0; }

TSampleStats SampleStatistics(const std::uint8_t* Bytes, int Size, int Bits) {
  TSampleStats s;
  s.Count = Bytes ? SampleCount(Size, Bits) : 0;
  if (s.Count == 0) return s;
  s.Min = std::numeric_limits<int>::max();
  s.Max = std::numeric_limits<int>::min();
  std::int64_t sum = 0;
  for (int i = 0; i < s.Count; ++i) {
    const int v = SampleValue(Bytes, i, Bits);
    if (v < s.Min) s.Min = v;
    if (v > s.Max) s.Max = v;
    sum += v;
  }
  const std::int64_t twice = 2 * sum;
  // Adding half the divisor to the magnitude rounds halves away from zero: sum -5 over 2 samples
  // gives -(12 / 4) = -3.
  s.Mean = static_cast<int>(sum >= 0 ? (twice + s.Count) / (2 * s.Count) : -((-twice + s.Count) / (2 * s.Count)));
  return s;
}

int ScopeSampleIndex(int x, int W, int N) {
  // W must not be zero. With W = 4 and N = 2, column 3 gives 16 / 8 = 2, which the cap below
  // brings back to 1.
  const std::int64_t i = (2 * static_cast<std::int64_t>(x) * N + W) / (2 * static_cast<std::int64_t>(W));
  return static_cast<int>(i < N - 1 ? i : N - 1);
}

std::int64_t ScopeRow(int Value, int Bits, int H, int Zoom) {
  const std::int64_t h = H, zoom = Zoom;
  if (Bits == 16) return h / 2 + (h * zoom * Value) / 65536;  // truncates toward zero
  // Silence at 128 leaves 128 * h, so the row is h / 2 at any zoom.
  const std::int64_t num = h * zoom * (Value - 128) + 128 * h;
  return num >= 0 ? num / 256 : -((-num + 255) / 256);  // rounds down
}

void LoadSpectrumInput(const std::uint8_t* Bytes, int N, int Bits, TComplex* Input) {
  // Quantised Blackman weights, computed once per length (the window paints
  // on the UI thread only).
  static std::vector<std::int32_t> weights;
  // No valid length equals -1, so the first call builds the table.
  static int weightsFor = -1;
  if (weightsFor != N) {
    constexpr long double cTwoPi = 6.283185307179586477L;
    weights.assign(static_cast<std::size_t>(N), 0);
    for (int i = 0; i < N; ++i) {
      const long double a = cTwoPi * i / N;
      const long double w = 0.42L - 0.5L * std::cos(a) + 0.08L * std::cos(2 * a);
      weights[i] = static_cast<std::int32_t>(std::lround(w * 65535));
    }
    weightsFor = N;
  }
  for (int i = 0; i < N; ++i) {
    const std::int64_t sq = static_cast<std::int64_t>(SignedSample(Bytes, i, Bits)) * weights[i];
    const float v = static_cast<float>(static_cast<double>(sq) / 65536.0);
    Input[i] = {v, v};
  }
}

int SpectrumBarTop(const TComplex& Value, int Zoom, int H) {
  const double m = std::sqrt(static_cast<double>(Value.Re) * Value.Re + static_cast<double>(Value.Im) * Value.Im);
  const double h = std::nearbyint(m * Zoom * 0.0001);
  const double top = (H - 1) - h;
  // Tested before the cast, because converting NaN or an out-of-range double to int is undefined.
  if (!(top < H)) return H - 1;  // also NaN
  if (top < 0) return 0;
  return static_cast<int>(top);
}
