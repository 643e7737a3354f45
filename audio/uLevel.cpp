/*
 * Turns raw samples into a peak, the peak into decibels, and the peaks gathered between frames
 * into the level, hold and clip mark to show.
 */
#include "audio/uLevel.h"

#include <algorithm>
#include <cmath>

std::int32_t PeakMagnitude(const std::uint8_t* Data, std::size_t Size, int BitsPerSample) {
  std::int32_t peak = 0;
  if (BitsPerSample == 16) {
    // An odd last byte is ignored, and an empty buffer gives 0.
    for (std::size_t i = 0; i + 1 < Size; i += 2) {
      const auto s = static_cast<std::int16_t>(Data[i] | (Data[i + 1] << 8));
      // Widened before negating, so -32768 gives 32768, which 16 bits cannot hold.
      peak = std::max(peak, s < 0 ? -static_cast<std::int32_t>(s) : static_cast<std::int32_t>(s));
    }
    return peak;
  }
  for (std::size_t i = 0; i < Size; ++i) peak = std::max(peak, std::abs(Data[i] - 128) * 256);
  return peak;
}

double LevelDbfs(std::int32_t Magnitude) {
  if (Magnitude <= 0) return TLevelMeterState::FloorDb;
  return std::max(TLevelMeterState::FloorDb, 20.0 * std::log10(Magnitude / 32768.0));
}

bool TLevelMeterState::Frame(std::int64_t NowMs) {
  const double level = LevelDbfs(FPending);
  FPending = 0;
  FFramed = true;
  FLastFrame = NowMs;
  const double hold = FHold, before = FLevel;
  const bool clip = FClip;
  FLevel = level;
  // An equal level also restarts the hold time; once that runs out, the hold falls straight to the
  // current level.
  if (level >= FHold || NowMs - FHoldSince >= HoldMs) {
    FHold = level;
    FHoldSince = NowMs;
  }
  if (level >= ClipDb) {
    FClip = true;
    FClipSince = NowMs;
  } else if (FClip && NowMs - FClipSince >= HoldMs) {
    FClip = false;
  }
  return level != before || FHold != hold || FClip != clip;
}
