// The arithmetic of the visualization window's pictures: sample statistics,
// oscilloscope mapping, the windowed spectrum input and the bar bins. Plain
// C++ so it can be checked without a display.
#pragma once

#include <cstdint>

#include "visual/FFTs.h"

// Bytes per sample: ceiling(Bits/8), at least 1.
int SampleBytes(int Bits);

// Number of whole samples in a buffer of Size bytes.
int SampleCount(int Size, int Bits);

// Raw value of sample i: a little-endian signed 16-bit integer for 16 bits,
// otherwise the unsigned byte (silence near 128).
inline int SampleValue(const std::uint8_t* Bytes, int i, int Bits) {
  if (Bits == 16) {
    const std::uint8_t* p = Bytes + static_cast<std::size_t>(i) * 2;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  }
  return Bytes[static_cast<std::size_t>(i) * SampleBytes(Bits)];
}

// The same value as a signed amplitude (8 bits: byte - 128).
inline int SignedSample(const std::uint8_t* Bytes, int i, int Bits) {
  const int v = SampleValue(Bytes, i, Bits);
  return Bits == 16 ? v : v - 128;
}

struct TSampleStats {
  int Count = 0;  // samples
  int Min = 0;
  int Max = 0;
  int Mean = 0;   // rounded half away from zero
};

// Raw statistics over every whole sample; Count 0 for an empty buffer.
TSampleStats SampleStatistics(const std::uint8_t* Bytes, int Size, int Bits);

// Sample shown in column x of W: x*N/W rounded half away from zero, at most
// N - 1.
int ScopeSampleIndex(int x, int W, int N);

// Row of a raw sample value in a picture H rows high, centre H div 2; larger
// values lie lower. May lie outside 0 .. H - 1 (then the point is not drawn).
// Computed in 64 bits, so no Zoom overflows.
std::int64_t ScopeRow(int Value, int Bits, int H, int Zoom);

// Fills Input[0 .. N-1] with the Blackman-windowed signed samples in both the
// real and the imaginary part. The window weights are kept for the last N.
void LoadSpectrumInput(const std::uint8_t* Bytes, int N, int Bits, TComplex* Input);

// The next bar's bin: the first bar shows bin 1, then 2 .. 16, then the step
// grows by one every 16 bins.
inline int NextSpectrumBin(int k) { return k + k / 16 + 1; }

// Top row of the bar of a transform value in a picture H rows high: one row
// (H - 1) for nothing or a zero or negative Zoom, 0 at most.
int SpectrumBarTop(const TComplex& Value, int Zoom, int H);
