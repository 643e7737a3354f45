// What happens to the bytes of each buffer between the devices: input volume,
// the delay line, the test tone, silence, the level test with its hold, and
// the delay estimate. Plain C++; the main window calls it from its handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

// Output modes, as the index of the output combo box.
enum TOutMode : int { omDisabled = 0, omFrequency = 1, omAsInput = 2 };

// Multiplies each sample of the first `size` bytes by volume/100, truncating
// toward zero and clamping; 100 leaves the bytes untouched.
void ApplyVolume(uint8_t* data, size_t size, int bitsPerSample, int32_t volume);

// True when one sample's magnitude is strictly above the threshold (given in
// 16-bit units; 8-bit samples compare with threshold div 256).
bool AboveThreshold(const uint8_t* data, size_t size, int bitsPerSample, int32_t threshold);

// Captured bytes waiting for playback. Positions are absolute 64-bit byte
// counts since the stream started: W counts everything captured, R what
// playback took. Only the bytes from R to W are kept; a stretch counted while
// the output was not "As Input" was never stored and plays as silence.
class TDelayLine {
 public:
  uint64_t Written() const { return w_; }  // W
  uint64_t Read() const { return r_; }     // R
  uint64_t Waiting() const { return w_ - r_; }
  size_t Capacity() const { return capacity_; }

  // A captured buffer of n bytes; stored only when `store` (output "As Input").
  void Enter(const uint8_t* data, size_t n, bool store);
  // Copies `size` waiting bytes into `out` and advances R; false (and `out`
  // untouched) when fewer than `size` bytes wait: a partial backlog is never
  // played.
  bool Take(uint8_t* out, size_t size, uint8_t silence);
  // Fills `size` bytes of `out` from the `consume` oldest waiting bytes
  // (both whole frames of `channels` samples of `bits`), played slower or
  // faster by linear interpolation, and advances R by `consume`: the sound
  // then waits longer or shorter by the difference, without a break. False (and
  // `out` untouched) when fewer than `consume` bytes wait, not all were
  // stored, a size is no whole number of frames or the samples are neither
  // 8- nor 16-bit.
  bool TakeStretched(uint8_t* out, size_t size, size_t consume, int bits, int channels);
  // R := W: drop what waits.
  void Reset();
  // Drops the n oldest waiting bytes (at most Waiting()).
  void Drop(uint64_t n);
  // Every waiting byte was stored (none counted while the output was not
  // "As Input"), so CopyOut and CopyIn reach all of them.
  bool AllStored();
  // Waiting bytes at [R + offset, R + offset + n), read or replaced in place;
  // only while AllStored() and within Waiting().
  void CopyOut(uint64_t offset, uint8_t* out, size_t n) const;
  void CopyIn(uint64_t offset, const uint8_t* in, size_t n);
  // W, R and the store back to nothing.
  void Clear();

 private:
  bool Grow(size_t needed);
  std::vector<uint8_t> scratch_;
  uint64_t w_ = 0, r_ = 0;
  // The ring holds stored bytes only, indexed by their running count.
  std::unique_ptr<uint8_t[]> ring_;
  size_t capacity_ = 0;  // power of two, or 0
  uint64_t storedW_ = 0, storedR_ = 0;
  // Position ranges [first, second) counted into W but not stored.
  std::deque<std::pair<uint64_t, uint64_t>> gaps_;
};

// The sample path's state for one program run.
struct TSamplePath {
  int32_t Volume = 100;          // percent, 0..1000
  long double ToneFrequency = 1000;  // Hz
  int32_t ToneIndex = 0;          // never reset, wraps
  int32_t Threshold = 512;        // 16-bit units, 0..32767
  static constexpr uint32_t HoldBuffers = 64;
  uint32_t HoldCount = 0;
  TDelayLine Backlog;

  // Fills a new playback block of `size` bytes for the given output mode.
  void FillOutput(uint8_t* block, size_t size, TOutMode mode, int bitsPerSample, uint32_t samplesPerSec);
  // The test tone: one value per sample slot, alternating channels in stereo.
  void FillTone(uint8_t* block, size_t size, int bitsPerSample, uint32_t samplesPerSec);
  // Level test with hold: a loud buffer lets the next HoldBuffers quiet ones
  // through.
  bool WriteGate(const uint8_t* data, size_t size, int bitsPerSample);
};

// Delay estimate in milliseconds: the queued playback, half a buffer, the
// waiting backlog and one more buffer, rounded half away from zero.
int64_t DelayEstimate(uint32_t outBufferSize, int32_t outQueued, uint64_t waiting, uint32_t avgBytesPerSec);
