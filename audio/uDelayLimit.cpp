#include "audio/uDelayLimit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::uint64_t TDelayLimit::Check(TDelayLine& Line, const PCMWAVEFORMAT& Format, std::uint32_t OutBufferSize) {
  const std::uint64_t block = std::max<std::uint16_t>(Format.nBlockAlign, 1);
  const std::uint64_t rate = Format.nAvgBytesPerSec;
  const std::uint64_t fade = std::max<std::uint64_t>(rate * DelayLimitFadeMs / 1000 / block, 1) * block;
  // What may wait: one playback buffer, in whole frames, and never less than
  // the crossfade needs.
  const std::uint64_t keep = std::max<std::uint64_t>((OutBufferSize + block - 1) / block * block, fade);
  const std::uint64_t waiting = Line.Waiting();
  if (waiting <= keep) {
    FOver = false;
    return 0;
  }
  if (Line.Written() >= rate * DelayLimitStartMs / 1000) {
    if (!FOver) {
      FOver = true;
      FOverSince = Line.Written();
      return 0;
    }
    if (Line.Written() - FOverSince < rate * DelayLimitHoldMs / 1000) return 0;
  }

  const std::uint64_t drop = waiting - keep;
  // The block after the cut begins with the sound that would have come next
  // fading into the newest sound. A stretch that was never stored (captured
  // while the output was another mode) is silence already: no fade needed.
  if (Line.AllStored()) {
    const auto n = static_cast<std::size_t>(fade);
    FOld.resize(n);
    FNew.resize(n);
    Line.CopyOut(0, FOld.data(), n);
    Line.CopyOut(drop, FNew.data(), n);
    Crossfade(FOld.data(), FNew.data(), n / block, Format);
    Line.CopyIn(drop, FNew.data(), n);
  }
  Line.Drop(drop);
  FOver = false;
  return drop;
}

void Crossfade(const std::uint8_t* From, std::uint8_t* To, std::size_t Frames, const PCMWAVEFORMAT& Format) {
  const std::size_t values = Format.nChannels;
  const bool wide = Format.wBitsPerSample == 16;
  for (std::size_t f = 0; f < Frames; ++f) {
    const double t = (static_cast<double>(f) + 0.5) / static_cast<double>(Frames);
    const double in = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
    for (std::size_t c = 0; c < values; ++c) {
      const std::size_t i = f * values + c;
      if (wide) {
        const auto a = static_cast<std::int16_t>(From[2 * i] | (From[2 * i + 1] << 8));
        const auto b = static_cast<std::int16_t>(To[2 * i] | (To[2 * i + 1] << 8));
        const auto v = static_cast<std::int32_t>(std::lround(a + (b - a) * in));
        const auto u = static_cast<std::uint16_t>(std::clamp(v, -32768, 32767));
        To[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        To[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
      } else {
        const int a = From[i] - 128, b = To[i] - 128;
        const auto v = static_cast<std::int32_t>(std::lround(a + (b - a) * in));
        To[i] = static_cast<std::uint8_t>(std::clamp(v, -128, 127) + 128);
      }
    }
  }
}
