// The level meter's arithmetic: peaks in dBFS, frames at most 25 a second,
// the peak hold and the clip mark.
#include <gtest/gtest.h>

#include <vector>

#include "audio/uLevel.h"

namespace {

std::vector<std::uint8_t> Samples16(std::initializer_list<int> Values) {
  std::vector<std::uint8_t> b;
  for (int v : Values) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

TEST(Level, PeaksInDbfs) {
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Data;
    int Bits;
    std::int32_t Peak;
    double Db;
  } cases[] = {
      {"16-bit silence", Samples16({0, 0, 0}), 16, 0, -60},
      {"16-bit full scale, negative", Samples16({100, -32768, 5}), 16, 32768, 0},
      {"16-bit half scale", Samples16({16384, -100}), 16, 16384, -6.0206},
      {"16-bit below the floor", Samples16({16}), 16, 16, -60},
      {"16-bit, odd last byte not a sample", {0x00, 0x40, 0xFF}, 16, 16384, -6.0206},
      {"8-bit silence", {128, 128}, 8, 0, -60},
      {"8-bit full scale", {128, 0, 200}, 8, 32768, 0},
      {"8-bit half scale", {192, 100}, 8, 16384, -6.0206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::int32_t peak = PeakMagnitude(c.Data.data(), c.Data.size(), c.Bits);
    EXPECT_EQ(peak, c.Peak);
    EXPECT_NEAR(LevelDbfs(peak), c.Db, 0.001);
  }
}

TEST(Level, FramesHoldAndClip) {
  TLevelMeterState m;
  EXPECT_TRUE(m.Due(0));
  m.Add(16384);
  m.Add(3000);  // the loudest since the last frame counts
  EXPECT_TRUE(m.Frame(0));
  EXPECT_NEAR(m.Level(), -6.02, 0.01);
  EXPECT_NEAR(m.Hold(), -6.02, 0.01);
  EXPECT_FALSE(m.Due(39));  // at most 25 frames a second
  EXPECT_TRUE(m.Due(40));
  m.Add(1000);
  m.Frame(40);
  EXPECT_NEAR(m.Level(), -30.3, 0.1);
  EXPECT_NEAR(m.Hold(), -6.02, 0.01);  // held ...
  m.Add(1000);
  m.Frame(1499);
  EXPECT_NEAR(m.Hold(), -6.02, 0.01);
  m.Add(1000);
  m.Frame(1500);  // ... for 1.5 s
  EXPECT_NEAR(m.Hold(), -30.3, 0.1);
  // The clip mark: from -1 dBFS (29204 of 32768) on, lit for 1.5 s.
  m.Add(29000);
  m.Frame(1600);
  EXPECT_FALSE(m.Clip());
  m.Add(29205);
  m.Frame(1700);
  EXPECT_TRUE(m.Clip());
  m.Frame(3100);
  EXPECT_TRUE(m.Clip());
  EXPECT_EQ(m.Level(), TLevelMeterState::FloorDb);  // no buffer since: silence
  m.Frame(3200);
  EXPECT_FALSE(m.Clip());
  m.Reset();
  EXPECT_EQ(m.Hold(), TLevelMeterState::FloorDb);
}

}  // namespace
