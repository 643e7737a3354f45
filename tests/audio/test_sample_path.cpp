/*
 * Checks the PCM processing between capture and playback on small hand-made buffers, with no sound
 * device involved. One helper packs numbers into raw bytes and the other reads them back, so the
 * 16-bit cases can state plain sample values. The cases run from volume scaling and the level test
 * with its hold to the test tone, the delay line and the delay formula. State that has to carry
 * over between calls, such as the hold, the tone counter and the read and write positions, is
 * tested by calling the same object repeatedly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/uSamplePath.h"

namespace {

// Packs samples as little-endian 16-bit PCM, two bytes each: -3 becomes FD FF. Bits above the
// sixteenth are dropped.
std::vector<uint8_t> Pcm16(std::initializer_list<int> samples) {
  std::vector<uint8_t> b;
  for (int s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

// The index counts samples, not bytes, and must be below half the size of b. The cast brings back
// the sign: bytes FF FF are 65535 as an int and -1 after it.
int S16(const std::vector<uint8_t>& b, size_t i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }

TEST(Volume, SixteenAndEightBitCases) {
  struct Case {
    int volume, in, out;
  };
  // The product is cut towards zero and then limited to the range: -3 at 50% is -1.5 and gives -1,
  // 4000 at 1000% is 40000 and stops at 32767.
  for (const Case c : {Case{100, 1234, 1234}, Case{1000, 4000, 32767}, Case{1000, -4000, -32768},
                       Case{0, -17, 0}, Case{50, -3, -1}, Case{200, 300, 600}, Case{1000, -32768, -32768}}) {
    auto b = Pcm16({c.in});
    ApplyVolume(b.data(), b.size(), 16, c.volume);
    EXPECT_EQ(S16(b, 0), c.out) << c.volume << " x " << c.in;
  }
  // 8-bit samples have their zero at 128, so the volume scales the distance from there: 200 is
  // +72, ten times that stops at +127 and gives 255; 125 is -3, half of it is cut to -1 and gives
  // 127.
  for (const Case c : {Case{1000, 200, 255}, Case{1000, 10, 0}, Case{0, 7, 128}, Case{50, 125, 127},
                       Case{100, 3, 3}}) {
    std::vector<uint8_t> b{static_cast<uint8_t>(c.in)};
    ApplyVolume(b.data(), 1, 8, c.volume);
    EXPECT_EQ(b[0], c.out) << c.volume << " x " << c.in;
  }
}

TEST(Volume, TouchesOnlyTheRecordedBytes) {
  auto b = Pcm16({1000, 1000});
  // The size is in bytes, so 2 covers the first sample only.
  ApplyVolume(b.data(), 2, 16, 200);
  EXPECT_EQ(S16(b, 0), 2000);
  EXPECT_EQ(S16(b, 1), 1000);
}

TEST(LevelTest, StrictComparisonIn16And8Bit) {
  EXPECT_FALSE(AboveThreshold(Pcm16({0, 512, -512}).data(), 6, 16, 512));
  EXPECT_TRUE(AboveThreshold(Pcm16({0, 513}).data(), 4, 16, 512));
  // The magnitude of -32768 is 32768, which no int16_t can hold; computed in 16 bits it would stay
  // negative and this sample would count as quiet.
  EXPECT_TRUE(AboveThreshold(Pcm16({-32768}).data(), 2, 16, 32767));
  // An odd trailing byte is no sample.
  auto odd = Pcm16({0, 30000});
  EXPECT_FALSE(AboveThreshold(odd.data(), 3, 16, 512));
  const uint8_t quiet[] = {128, 130, 126}, loud[] = {128, 131};
  EXPECT_FALSE(AboveThreshold(quiet, 3, 8, 512));  // |b - 128| > 2 needed
  // 131 is 3 from the middle and 3 * 256 = 768 is above 512, while the 2 of the quiet buffer gives
  // exactly 512.
  EXPECT_TRUE(AboveThreshold(loud, 2, 8, 512));
}

TEST(LevelTest, HoldLetsSixtyFourQuietBuffersThrough) {
  TSamplePath p;
  const auto loud = Pcm16({2000}), quiet = Pcm16({10});
  // No hold runs in a fresh path, so a quiet buffer is refused until a loud one has come.
  EXPECT_FALSE(p.WriteGate(quiet.data(), 2, 16));
  EXPECT_TRUE(p.WriteGate(loud.data(), 2, 16));
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(p.WriteGate(quiet.data(), 2, 16)) << i;
  EXPECT_FALSE(p.WriteGate(quiet.data(), 2, 16));
}

TEST(Tone, SixteenBitValuesFollowTheSine) {
  TSamplePath p;
  std::vector<uint8_t> b(2 * 100);
  p.FillTone(b.data(), b.size(), 16, 44100);
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(S16(b, static_cast<size_t>(k)),
              std::lround(32767.0 * std::sin(2 * M_PI * 1000.0 * k / 44100.0)))
        << k;
  EXPECT_EQ(p.ToneIndex, 100);
  // The counter runs on across blocks and counts values, not frames.
  std::vector<uint8_t> more(4);
  p.FillTone(more.data(), more.size(), 16, 44100);
  // The phase goes on at value 100; starting again at 0 would put a jump into the sine at each
  // block border.
  EXPECT_EQ(S16(more, 0), std::lround(32767.0 * std::sin(2 * M_PI * 1000.0 * 100 / 44100.0)));
  EXPECT_EQ(p.ToneIndex, 102);
}

TEST(Tone, EightBitAmplitudeIs127AroundTheMiddle) {
  TSamplePath p;
  p.ToneFrequency = 11025;  // a quarter of the rate: 0, +1, 0, -1
  std::vector<uint8_t> b(4);
  p.FillTone(b.data(), b.size(), 8, 44100);
  EXPECT_EQ(b[0], 128);
  EXPECT_EQ(b[1], 255);
  EXPECT_EQ(b[2], 128);
  EXPECT_EQ(b[3], 1);
}

TEST(Tone, CounterWrapsWithoutFault) {
  TSamplePath p;
  p.ToneIndex = INT32_MAX;
  std::vector<uint8_t> b(4);
  p.FillTone(b.data(), b.size(), 16, 44100);
  // Two values take the counter from INT32_MAX to INT32_MIN and one further. Overflow of a signed
  // int is undefined in C++, so the step must not be a plain signed increment.
  EXPECT_EQ(p.ToneIndex, INT32_MIN + 1);
}

TEST(DelayLine, PlaysWholeBlocksInOrderAndSilenceWhenShort) {
  TSamplePath p;
  std::vector<uint8_t> in(10000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  p.Backlog.Enter(in.data(), in.size(), true);
  std::vector<uint8_t> out(4096);
  p.FillOutput(out.data(), out.size(), omAsInput, 16, 44100);
  EXPECT_EQ(0, std::memcmp(out.data(), in.data(), 4096));
  p.FillOutput(out.data(), out.size(), omAsInput, 16, 44100);
  EXPECT_EQ(0, std::memcmp(out.data(), in.data() + 4096, 4096));
  EXPECT_EQ(p.Backlog.Read(), 8192u);
  // 1808 bytes wait: not a whole block, so silence and R stays.
  p.FillOutput(out.data(), out.size(), omAsInput, 16, 44100);
  EXPECT_EQ(out, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(p.Backlog.Read(), 8192u);
  std::vector<uint8_t> out8(4096);
  p.FillOutput(out8.data(), out8.size(), omAsInput, 8, 44100);
  // Silence depends on the sample width: 8-bit sound rests at 128, and zeros would be its lowest
  // level.
  EXPECT_EQ(out8, std::vector<uint8_t>(4096, 128));
}

TEST(DelayLine, ResetDropsTheBacklogAndTheStoreStaysBounded) {
  TDelayLine d;
  std::vector<uint8_t> chunk(1000, 5), out(1000);
  for (int i = 0; i < 1000; ++i) {
    d.Enter(chunk.data(), chunk.size(), true);
    ASSERT_TRUE(d.Take(out.data(), out.size(), 0));
  }
  // Written is a running total that taking does not lower: 1000 rounds of 1000 bytes.
  EXPECT_EQ(d.Written(), 1000000u);
  EXPECT_LE(d.Capacity(), 1024u);  // only R..W is kept
  d.Enter(chunk.data(), chunk.size(), true);
  d.Reset();
  EXPECT_EQ(d.Waiting(), 0u);
  EXPECT_FALSE(d.Take(out.data(), 1, 0));
  d.Clear();
  EXPECT_EQ(d.Written(), 0u);
  EXPECT_EQ(d.Capacity(), 0u);
}

TEST(DelayLine, StretchCountedWhileNotAsInputPlaysAsSilence) {
  TDelayLine d;
  std::vector<uint8_t> a(6, 1), b(4, 2), c(6, 3), out(16);
  d.Enter(a.data(), a.size(), true);
  d.Enter(b.data(), b.size(), false);  // output was the tone meanwhile
  d.Enter(c.data(), c.size(), true);
  // The 4 counted bytes keep their place in time, 6 + 4 + 6 = 16, so the last stretch is not heard
  // too early.
  ASSERT_TRUE(d.Take(out.data(), 16, 0));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3}));
  // Counts beyond 32 bits stay exact.
  TDelayLine big;
  std::vector<uint8_t> huge(1 << 20, 9);
  // 4200 * 2^20 is 4,404,019,200, above 2^32 = 4,294,967,296. Only the count grows here; the 6
  // bytes entered afterwards are all that needs storing.
  for (int i = 0; i < 4200; ++i) big.Enter(huge.data(), huge.size(), false);
  EXPECT_GT(big.Written(), uint64_t{1} << 32);
  big.Enter(a.data(), a.size(), true);
  EXPECT_EQ(big.Waiting(), 4200ull * (1 << 20) + 6);
  EXPECT_LE(big.Capacity(), 8u);
}

TEST(DelayLine, AStretchedTakePlaysTheSoundSlowerWithoutAJumpAndLeavesTheRestWaiting) {
  // A ramp, taken in blocks of 16 frames of which the first two take 15
  // frames of sound each: every channel still climbs in order, by steps of
  // 15/16 inside and across the stretched blocks, with no step back, no
  // silence and nothing skipped; what was not played waits.
  struct TCase {
    int Bits, Channels;
  };
  for (const TCase c : {TCase{16, 2}, TCase{8, 1}}) {
    SCOPED_TRACE(std::to_string(c.Bits) + "-bit, " + std::to_string(c.Channels) + " channel(s)");
    const size_t width = c.Bits / 8, frame = width * static_cast<size_t>(c.Channels);
    const int step = c.Bits == 16 ? 100 : 1;  // an 8-bit ramp of 64 frames stays within its range
    TDelayLine d;
    std::vector<uint8_t> in;
    for (int f = 0; f < 64; ++f)
      for (int ch = 0; ch < c.Channels; ++ch) {
        // The second channel falls while the first climbs, so values mixed between the channels
        // would show.
        const int v = (f * step) * (ch == 0 ? 1 : -1);
        if (c.Bits == 16) {
          in.push_back(static_cast<uint8_t>(v & 0xFF));
          in.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        } else {
          in.push_back(static_cast<uint8_t>(v + 64));
        }
      }
    d.Enter(in.data(), in.size(), true);
    std::vector<uint8_t> out(3 * 16 * frame);
    // The last frame of the block lies at 15 * 15 / 16 = 14.06, between input frames 14 and 15,
    // though frame 15 is left for the next take.
    ASSERT_TRUE(d.TakeStretched(out.data(), 16 * frame, 15 * frame, c.Bits, c.Channels));
    ASSERT_TRUE(d.TakeStretched(out.data() + 16 * frame, 16 * frame, 15 * frame, c.Bits, c.Channels));
    ASSERT_TRUE(d.Take(out.data() + 32 * frame, 16 * frame, 0));
    // 15 + 15 + 16 = 46 of the 64 frames are used up.
    EXPECT_EQ(d.Read(), 46 * frame);
    EXPECT_EQ(d.Waiting(), 18 * frame);
    for (int ch = 0; ch < c.Channels; ++ch) {
      const auto at = [&](size_t f) {
        const uint8_t* p = out.data() + f * frame + static_cast<size_t>(ch) * width;
        const int v = c.Bits == 16 ? static_cast<int16_t>(p[0] | (p[1] << 8)) : p[0] - 64;
        return (ch == 0 ? v : -v) / static_cast<double>(step);
      };
      for (size_t f = 0; f < 48; ++f) {
        // 32 stretched frames used up 30, so output frame 32 goes on at 30, right after 31 * 15 /
        // 16 = 29.06.
        const double expected = f < 32 ? f * 15.0 / 16 : static_cast<double>(f - 2);
        // The tolerance covers rounding to a whole sample value: half a unit is 0.005 of a frame
        // at step 100 and 0.5 at step 1.
        EXPECT_NEAR(at(f), expected, c.Bits == 16 ? 0.01 : 0.5) << "frame " << f;
      }
    }
  }
  // Too little waits, part of a frame is asked for, or part of what waits
  // was never stored: nothing is taken.
  TDelayLine d;
  std::vector<uint8_t> a(30, 1), out(32, 7);
  d.Enter(a.data(), a.size(), true);
  EXPECT_FALSE(d.TakeStretched(out.data(), 32, 32, 16, 1));
  EXPECT_FALSE(d.TakeStretched(out.data(), 32, 29, 16, 1));
  // Now 32 bytes wait, but the last 2 were only counted, so the same request still fails.
  d.Enter(a.data(), 2, false);
  EXPECT_FALSE(d.TakeStretched(out.data(), 32, 32, 16, 1));
  EXPECT_EQ(out, std::vector<uint8_t>(32, 7));
  EXPECT_EQ(d.Read(), 0u);
}

TEST(DelayEstimate, CountsQueueHalfBufferBacklogAndOneMore) {
  // In bytes: 8 queued buffers are 32768, half a buffer 2048, the backlog 0 and one more buffer
  // 4096. The sum 38912, times 1000 and divided by the bytes per second, gives milliseconds.
  EXPECT_EQ(DelayEstimate(4096, 8, 0, 88200), 441);  // 38912000 / 88200
  EXPECT_EQ(DelayEstimate(4096, 0, 0, 88200), 70);   // 6144000 / 88200 = 69.66
  EXPECT_EQ(DelayEstimate(4, 0, 0, 4000), 2);        // 1.5 rounds away from zero
  // A backlog beyond 32 bits, which is then multiplied by 1000, must not overflow on the way.
  EXPECT_EQ(DelayEstimate(4096, 8, uint64_t{1} << 33, 176400), 48695995);
}

}  // namespace
