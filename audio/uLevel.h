// The input level meter's arithmetic, without Qt: the peak of a captured
// buffer in dBFS, and what the meter shows from one frame to the next (the
// loudest peak since the last frame, a peak hold, a clip mark).
#pragma once

#include <cstddef>
#include <cstdint>

// The loudest sample magnitude of a buffer on the 16-bit scale (0..32768;
// an 8-bit sample's distance from 128 is scaled by 256).
std::int32_t PeakMagnitude(const std::uint8_t* Data, std::size_t Size, int BitsPerSample);

// A magnitude on the 16-bit scale in dBFS: 32768 is 0 dB; 0 gives the meter's
// floor.
double LevelDbfs(std::int32_t Magnitude);

class TLevelMeterState {
 public:
  static constexpr double FloorDb = -60.0;  // the meter's left end
  static constexpr double ClipDb = -1.0;    // a peak from here on lights the clip mark
  static constexpr std::int64_t HoldMs = 1500;
  static constexpr std::int64_t FrameMs = 40;  // at most 25 frames a second

  // A captured buffer's peak magnitude.
  void Add(std::int32_t Magnitude) {
    if (Magnitude > FPending) FPending = Magnitude;
  }
  // Whether a new frame is due at NowMs (milliseconds on any steady clock).
  bool Due(std::int64_t NowMs) const { return !FFramed || NowMs - FLastFrame >= FrameMs; }
  // Takes a frame: the level becomes the loudest peak since the last frame;
  // the hold keeps the loudest level for HoldMs; the clip mark stays lit for
  // HoldMs after a peak at or above ClipDb. Returns whether anything shown
  // changed.
  bool Frame(std::int64_t NowMs);
  void Reset() { *this = TLevelMeterState(); }

  double Level() const { return FLevel; }  // dBFS, FloorDb at most silence
  double Hold() const { return FHold; }
  bool Clip() const { return FClip; }

 private:
  std::int32_t FPending = 0;
  bool FFramed = false;
  std::int64_t FLastFrame = 0;
  double FLevel = FloorDb;
  double FHold = FloorDb;
  std::int64_t FHoldSince = 0;
  bool FClip = false;
  std::int64_t FClipSince = 0;
};
