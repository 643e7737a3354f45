// "Limit Delay": keeps the delay of the output "As Input" bounded. Captured
// sound that has waited longer than needed is dropped, and the cut is
// spliced with a short crossfade so that no click is heard. When a captured
// buffer arrives, the next playback block needs one buffer of it; whatever
// waits beyond that only makes the delay longer. Once that has been so at
// every captured buffer for a quarter of a second (in a stream's first half
// second, at once), the backlog is dropped down to one buffer. Without it
// the delay line only ever grows: every stall of capture or playback stays
// in the delay for good.
//
// Less than a buffer left over protects against nothing (a playback block
// never takes part of one), so nothing of it is kept: the output plays each
// captured buffer at the first playback block after it.
//
// The other way round, captured sound that comes too late for the output is
// made up by playing slower for a moment (DelayLimitStretchParts), so that
// the next time a little of it waits: two devices' clocks, or a sound
// server's, never run quite alike, and an output that runs faster than its
// input would otherwise use up what waits and play silence every few
// seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/uSamplePath.h"
#include "wave/WaveFormat.h"

// The backlog must stay above one buffer for this much captured sound.
inline constexpr std::uint32_t DelayLimitHoldMs = 250;
// Except in a stream's first DelayLimitStartMs of captured sound, where a
// backlog above one buffer is cut at once: what waits there is sound that
// came before the output ran, or in a lump after it ran short, and it
// would stay in the delay for the hold's quarter of a second. There is no
// normal unevenness yet that the hold would spare.
inline constexpr std::uint32_t DelayLimitStartMs = 500;
// Length of the crossfade over the cut.
inline constexpr std::uint32_t DelayLimitFadeMs = 10;
// When a played buffer comes back before the captured sound that refills
// it (capture came late, or the output's clock runs faster than the
// input's), the output plays the next blocks from (Parts - 1) / Parts of a
// block of sound each until the sound waits DelayLimitStretchMs longer: the
// next capture that comes as late then finds it waiting, where otherwise
// the output would run short and play silence. A wait that finds that much
// still waiting makes no more.
// A stretch starts at most once in DelayLimitStretchEveryMs of captured
// sound, counted from the start, so the margin grows by at most 2 ms a
// second: enough for clocks that run 2000 parts in a million apart, and a
// start or a burst of late sound does not pile it up at once.
inline constexpr std::uint32_t DelayLimitStretchParts = 16;
inline constexpr std::uint32_t DelayLimitStretchMs = 2;
inline constexpr std::uint32_t DelayLimitStretchEveryMs = 1000;
// A margin that no captured sound needed for DelayLimitGiveBackMs of it
// (some of it waited at every playback block) is given back the same way,
// all of it but DelayLimitStretchMs (at least that much), the output
// playing (Parts + 1) / Parts of a block of sound each: a stall long past
// would otherwise stay in the delay for good, below what the cut above
// takes. The next wait makes a margin up again.
inline constexpr std::uint32_t DelayLimitGiveBackMs = 4000;

class TDelayLimit {
 public:
  // Called at each captured buffer while the output is "As Input" (the
  // stream calls it just before the buffer enters the backlog). Once the
  // backlog has been above one playback buffer (and the crossfade) at every
  // captured buffer while DelayLimitHoldMs of sound was captured (in the
  // stream's first DelayLimitStartMs, at once), it drops the oldest bytes
  // down to that and returns how many it dropped.
  std::uint64_t Check(TDelayLine& Line, const PCMWAVEFORMAT& Format, std::uint32_t OutBufferSize);
  // Starts watching afresh (a new stream, "Reset Buffer", a mode change).
  void Reset() { FOver = false; }

 private:
  bool FOver = false;          // the backlog is above the limit
  std::uint64_t FOverSince = 0;  // W when it went above
  std::vector<std::uint8_t> FOld, FNew;
};

// Blends Frames frames of `From` (the sound that would have gone on) into
// `To` (the sound after the cut), in place in `To`: a raised-cosine fade
// from all `From` to all `To`, per sample value, in the stream's encoding.
void Crossfade(const std::uint8_t* From, std::uint8_t* To, std::size_t Frames, const PCMWAVEFORMAT& Format);
