// "Limit Delay" on the delay line: what waits longer than needed is dropped
// down to one buffer, spliced with a crossfade; what only waits a moment is
// left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "audio/uDelayLimit.h"

namespace {

constexpr PCMWAVEFORMAT Mono16 = MakePcmWaveFormat(1, 44100, 16);
constexpr std::uint32_t Buffer = 1024;  // 512 frames, 11.6 ms

// A captured stream of a continuous tone, entered buffer by buffer, and the
// playback side taking buffers, with the limit checked after each change as
// the stream does.
struct TPath {
  TDelayLine Line;
  TDelayLimit Limit;
  bool On = true;
  std::uint64_t Frame = 0;  // next captured frame
  std::vector<std::int16_t> Captured, Played;
  std::uint64_t Dropped = 0;
  int Drops = 0;

  static std::int16_t Tone(std::uint64_t k) {
    return static_cast<std::int16_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * 440.0 * k / 44100)));
  }
  void Check() {
    if (!On) return;
    const std::uint64_t d = Limit.Check(Line, Mono16, Buffer);
    Dropped += d;
    Drops += d > 0;
  }
  void Capture(std::uint32_t Size = Buffer) {
    std::vector<std::uint8_t> b(Size);
    for (std::uint32_t i = 0; i < Size; i += 2) {
      const std::int16_t v = Tone(Frame++);
      Captured.push_back(v);
      b[i] = static_cast<std::uint8_t>(v & 0xFF);
      b[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    Line.Enter(b.data(), b.size(), true);
    Check();
  }
  void Play() {
    std::vector<std::uint8_t> b(Buffer);
    if (!Line.Take(b.data(), b.size(), 0)) std::fill(b.begin(), b.end(), 0);
    for (std::uint32_t i = 0; i < Buffer; i += 2)
      Played.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  }
  // Runs a pattern of 'c' (capture), 'h' (capture of half a buffer) and 'p'
  // (playback) events, n times.
  void Run(const std::string& Pattern, int n = 1) {
    for (int i = 0; i < n; ++i)
      for (char e : Pattern) e == 'c' ? Capture() : e == 'h' ? Capture(Buffer / 2) : Play();
  }
  // The stream's first half second, in step: from here on a backlog waits
  // for the hold.
  void PastStart() { Run("cp", static_cast<int>(88200 * DelayLimitStartMs / 1000 / Buffer) + 1); }
};

TEST(DelayLimit, OnlyABacklogThatStaysAboveOneBufferIsDropped) {
  // 250 ms of capture is 21.5 buffers of 1024 bytes at 88200 bytes/s.
  const struct {
    const char* Name;
    std::string Before;  // once
    std::string Steady;  // 100 times
    bool On;
    int Drops;
    std::uint64_t WaitingAfter;
  } cases[] = {
      {"in step", "", "cp", true, 0, 0},
      {"jitter of two buffers", "", "cpccpp", true, 0, 0},
      {"bursts in balance", "", "cccppp", true, 0, 0},
      {"capture late, then a burst", "pppcccc", "cp", true, 1, 0},
      {"half a buffer left over", "h", "cp", true, 1, 0},
      {"half a buffer left over, off", "h", "cp", false, 0, Buffer / 2},
      {"capture and playback in pairs", "", "ccpp", true, 0, 0},
      {"three buffers too many", "ccc", "cp", true, 1, 0},
      {"three too many, off", "ccc", "cp", false, 0, 3 * Buffer},
      // Capture half as fast again as playback: bounded all the same.
      {"growing by one buffer a cycle", "", "ccp", true, 8, 12 * Buffer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPath p;
    p.On = c.On;
    p.PastStart();
    p.Run(c.Before);
    p.Run(c.Steady, 100);
    EXPECT_EQ(p.Drops, c.Drops);
    // Left waiting after the last playback block.
    EXPECT_LE(p.Line.Waiting(), c.WaitingAfter);
  }
}

TEST(DelayLimit, TheDropWaitsAQuarterSecondOfCaptureAndKeepsOneBuffer) {
  TPath p;
  p.PastStart();
  p.Run("ccc");      // two buffers too many from here on
  p.Run("cp", 20);   // 20 buffers: 232 ms
  EXPECT_EQ(p.Drops, 0);
  EXPECT_EQ(p.Line.Waiting(), 3 * Buffer);
  p.Run("cp", 2);    // past 250 ms
  EXPECT_EQ(p.Drops, 1);
  // Dropped down to one buffer right after a capture: the next playback
  // takes the newest buffer.
  p.Run("c");
  EXPECT_LE(p.Line.Waiting(), 2 * Buffer);
  p.Run("p");
  EXPECT_LE(p.Line.Waiting(), Buffer);
}

TEST(DelayLimit, InAStreamsFirstHalfSecondABacklogIsCutAtOnce) {
  TPath p;
  // Sound captured before the output ran: each buffer beyond the first is
  // cut as it comes, and the first block plays the newest sound.
  p.Run("ccc");
  EXPECT_EQ(p.Drops, 2);
  EXPECT_EQ(p.Line.Waiting(), Buffer);
  p.Run("p");
  EXPECT_EQ(p.Played.back(), p.Captured.back());
  // A lump at the end of the half second too.
  p.Run("cp", 38);
  p.Run("cc");
  EXPECT_EQ(p.Drops, 3);
  EXPECT_EQ(p.Line.Waiting(), Buffer);
  // Past it, the same lump waits for the hold.
  p.Run("p");
  p.Run("cp", 3);
  p.Run("cc");
  EXPECT_EQ(p.Drops, 3);
  EXPECT_EQ(p.Line.Waiting(), 2 * Buffer);
}

TEST(DelayLimit, TheCutIsCrossfadedAndThenPlaysTheNewestInput) {
  TPath p;
  p.PastStart();
  p.Run("ccccc");  // a capture burst after a stall: four buffers too many
  p.Run("cp", 40);
  ASSERT_EQ(p.Drops, 1);
  // The tone's own largest step from one sample to the next.
  const double toneStep = 20000 * 2 * std::numbers::pi * 440 / 44100;
  int largest = 0;
  for (std::size_t k = 1; k < p.Played.size(); ++k) largest = std::max(largest, std::abs(p.Played[k] - p.Played[k - 1]));
  // No click: no step beyond the tone's own (a hard cut between two phases
  // of the tone jumps by up to 40000).
  EXPECT_LE(largest, toneStep * 1.3 + 2);
  // Playback took the capture from its start; the cut is at the start of a
  // played block, the fade fills its first 10 ms, and from there on the
  // played samples are the captured ones moved up by what was dropped.
  const std::size_t frames = Buffer / 2, fade = 44100 * DelayLimitFadeMs / 1000;
  const std::size_t dropped = p.Dropped / 2;
  std::size_t cut = 0;
  while (cut < p.Played.size() && p.Played[cut] == p.Captured[cut]) ++cut;
  cut = cut / frames * frames;
  ASSERT_LT(cut + fade, p.Played.size());
  EXPECT_GE(dropped, 3 * frames);
  for (std::size_t k = 0; k < cut; ++k) ASSERT_EQ(p.Played[k], p.Captured[k]) << k;
  for (std::size_t k = cut + fade; k < p.Played.size(); ++k) ASSERT_EQ(p.Played[k], p.Captured[k + dropped]) << k;
}

TEST(DelayLimit, CrossfadeGoesFromOneSoundToTheOtherPerChannel) {
  const struct {
    const char* Name;
    PCMWAVEFORMAT Format;
  } cases[] = {{"16-bit stereo", MakePcmWaveFormat(2, 44100, 16)}, {"8-bit stereo", MakePcmWaveFormat(2, 8000, 8)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t frames = 100, bytes = c.Format.wBitsPerSample / 8;
    const int full = bytes == 2 ? 30000 : 100, zero = bytes == 2 ? 0 : 128;
    // Left goes from +full to -full, right stays at +full.
    std::vector<std::uint8_t> from(frames * 2 * bytes), to(from.size());
    auto put = [&](std::vector<std::uint8_t>& b, std::size_t f, int ch, int v) {
      const std::size_t i = (f * 2 + static_cast<std::size_t>(ch)) * bytes;
      if (bytes == 2) {
        b[i] = static_cast<std::uint8_t>(v & 0xFF);
        b[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      } else {
        b[i] = static_cast<std::uint8_t>(v + zero);
      }
    };
    auto get = [&](const std::vector<std::uint8_t>& b, std::size_t f, int ch) {
      const std::size_t i = (f * 2 + static_cast<std::size_t>(ch)) * bytes;
      return bytes == 2 ? static_cast<int>(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8))) : b[i] - zero;
    };
    for (std::size_t f = 0; f < frames; ++f) {
      put(from, f, 0, full);
      put(to, f, 0, -full);
      put(from, f, 1, full);
      put(to, f, 1, full);
    }
    Crossfade(from.data(), to.data(), frames, c.Format);
    EXPECT_GE(get(to, 0, 0), full * 99 / 100);
    EXPECT_LE(get(to, frames - 1, 0), -full * 99 / 100);
    EXPECT_NEAR(get(to, frames / 2, 0), 0, full / 25);
    for (std::size_t f = 1; f < frames; ++f) EXPECT_LE(get(to, f, 0), get(to, f - 1, 0));
    for (std::size_t f = 0; f < frames; ++f) EXPECT_EQ(get(to, f, 1), full);
  }
}

}  // namespace
