/*
 * Checks the arithmetic behind the visualization pictures and the saving of the graph options. The
 * numeric tests feed small sample buffers or tables of worked values to free functions: statistics
 * over raw bytes, the mapping of columns to samples and of values to rows, and the bins, bar tops
 * and windowed input of the spectrum. The option tests pass the global settings through an ini
 * file with RWGraphOptions, whose flag selects writing (true) or reading (false). Because those
 * settings are globals, the fixture resets them before each case.
 */
#include "visual/VisualMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unistd.h>
#include <vector>

#include "core/uDIniFile.h"
#include "visual/VisualSettings.h"

namespace {

// Packs each value as two bytes, low byte first, so -3 (0xFFFD) becomes FD FF. The result is twice
// as long as the input, and callers pass that byte length, not the sample count.
std::vector<std::uint8_t> Samples16(const std::vector<int>& values) {
  std::vector<std::uint8_t> b;
  for (int v : values) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

}  // namespace

TEST(VisualStatisticsTest, RawValuesOfBothSampleSizes) {
  const std::vector<std::uint8_t> silence8(100, 128);
  const TSampleStats s8 = SampleStatistics(silence8.data(), 100, 8);
  EXPECT_EQ(s8.Count, 100);
  EXPECT_EQ(s8.Min, 128);
  EXPECT_EQ(s8.Max, 128);
  EXPECT_EQ(s8.Mean, 128);

  const auto b = Samples16({-32768, 32767, -3, 1000});
  // The stated length is 9 while the vector holds 8 bytes, so only whole samples may be counted
  // and read.
  const TSampleStats s16 = SampleStatistics(b.data(), static_cast<int>(b.size()) + 1, 16);  // trailing byte ignored
  EXPECT_EQ(s16.Count, 4);
  EXPECT_EQ(s16.Min, -32768);
  EXPECT_EQ(s16.Max, 32767);
  EXPECT_EQ(s16.Mean, 249);  // 996 / 4
  EXPECT_EQ(SampleStatistics(nullptr, 0, 16).Count, 0);
}

// The sums 3 / 2 and -3 / 2 are the exact halves and go to 2 and -2. 4 / 3, -4 / 3 and -1 / 4 go
// to the nearest integer, which plain truncation would also give.
TEST(VisualStatisticsTest, MeanRoundsHalfAwayFromZero) {
  const struct {
    std::vector<int> values;
    int mean;
  } cases[] = {{{1, 2}, 2}, {{-1, -2}, -2}, {{1, 1, 2}, 1}, {{-1, -1, -2}, -1}, {{0, -1, 0, 0}, 0}};
  for (const auto& c : cases) {
    const auto b = Samples16(c.values);
    EXPECT_EQ(SampleStatistics(b.data(), static_cast<int>(b.size()), 16).Mean, c.mean) << c.values.size();
  }
}

TEST(VisualScopeTest, ColumnsNeverReadPastTheLastSample) {
  for (int n : {1, 2, 3, 7, 2048}) {
    // The width 4 * n + 1 gives more columns than samples, so indexes must repeat. They may never
    // step back or reach n.
    for (int w : {1, 2, 5, 343, 4 * n + 1}) {
      int previous = 0;
      for (int x = 0; x < w; ++x) {
        const int i = ScopeSampleIndex(x, w, n);
        ASSERT_GE(i, previous);
        ASSERT_LT(i, n) << "n " << n << " w " << w << " x " << x;
        previous = i;
      }
    }
  }
  EXPECT_EQ(ScopeSampleIndex(1, 4, 2), 1);  // 0.5 rounds up
  EXPECT_EQ(ScopeSampleIndex(3, 4, 2), 1);  // 1.5 rounds to 2, limited to 1
}

TEST(VisualScopeTest, RowMapping) {
  const int H = 230;
  const struct {
    int value, bits, zoom;
    std::int64_t row;
  } cases[] = {
      {0, 16, 1, 115},          {32767, 16, 1, 115 + 114},  {-32768, 16, 1, 0},
      {-1000, 16, 1, 115 - 3},  // truncates toward zero: -3.5 -> -3
      {1000, 16, 1, 115 + 3},   {1000, 16, 0, 115},         {1000, 16, -1, 115 - 3},
      {128, 8, 1, 115},         {255, 8, 1, 229},           {0, 8, 1, 0},
      {127, 8, 1, 114},         // 29210 / 256 rounds down
      {0, 8, 2, -115},          // negative numerator: above the picture
      {200, 8, 0, 115},         {200, 8, -1, 50},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScopeRow(c.value, c.bits, H, c.zoom), c.row) << c.value << " " << c.bits << " zoom " << c.zoom;
  // No overflow at any zoom.
  EXPECT_EQ(ScopeRow(32767, 16, 1080, INT_MAX), 540 + (1080LL * INT_MAX * 32767) / 65536);
  // The expected values are computed in 64 bits as well, because 1080 * INT_MIN * -128 is about
  // 3.0e14.
  EXPECT_EQ(ScopeRow(0, 8, 1080, INT_MIN), (1080LL * INT_MIN * -128 + 128 * 1080) / 256);
}

// The expected values fit a step of 1 + k / 16 in integer division: 15 leads to 16, 16 to 18 and
// 32 to 35.
TEST(VisualSpectrumTest, BinsGrowByASixteenth) {
  std::vector<int> bins;
  int k = 0;
  for (int b = 0; b < 85; ++b) bins.push_back(k = NextSpectrumBin(k));
  for (int b = 0; b < 16; ++b) EXPECT_EQ(bins[b], b + 1);
  EXPECT_EQ(bins[16], 18);
  EXPECT_EQ(bins[23], 32);
  EXPECT_EQ(bins[24], 35);
  EXPECT_EQ(bins[84], 1647);  // the 85 bars of W = 343 end below 2048
}

// At height 100 and zoom 1 a row stands for a magnitude of 10000, and the top is 99 minus the
// rows. Huge values stop at row 0, so a bar never starts above the picture.
TEST(VisualSpectrumTest, BarTop) {
  const int H = 100;
  const struct {
    TComplex value;
    int zoom, top;
  } cases[] = {
      {{0, 0}, 1, 99},        {{30000, 40000}, 1, 94},  // |v| = 50000 -> 5 rows
      {{30000, 40000}, 0, 99}, {{30000, 40000}, -7, 99},  // nothing shown for zero or negative zoom
      {{3e9f, 0}, 1, 0},       {{3e9f, 0}, INT_MAX, 0},  {{1e30f, 1e30f}, INT_MIN, 99},
      {{14000, 0}, 1, 98},     // 1.4 -> 1
  };
  for (const auto& c : cases) EXPECT_EQ(SpectrumBarTop(c.value, c.zoom, H), c.top) << c.value.Re << " " << c.zoom;
}

TEST(VisualSpectrumTest, BlackmanLoadGoesIntoBothParts) {
  const int n = 64;
  std::vector<int> values(n, 20000);
  values[n / 2] = -32768;
  const auto b = Samples16(values);
  std::vector<TComplex> in(n);
  LoadSpectrumInput(b.data(), n, 16, in.data());
  for (const TComplex& c : in) EXPECT_EQ(c.Re, c.Im);
  EXPECT_EQ(in[0].Re, 0.0f);                          // the window is 0 at the ends
  EXPECT_EQ(in[n / 2].Re, -32768.0f * 65535 / 65536);  // and 1 (65535/65536) in the middle
  // A quarter of the way in, the Blackman window is 0.42 - 0.08 = 0.34, so about 6800 is expected,
  // with a tolerance for rounding in the window.
  EXPECT_NEAR(in[n / 4].Re, 20000.0 * 0.34, 1.0);

  const std::vector<std::uint8_t> bytes(n, 255);  // 8 bits: byte - 128
  LoadSpectrumInput(bytes.data(), n, 8, in.data());
  EXPECT_EQ(in[n / 2].Re, static_cast<float>(127.0 * 65535 / 65536));
}

class GraphOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // One folder per process: ctest runs the cases side by side.
    dir_ = std::filesystem::temp_directory_path() / ("sonavi_graph_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Visualization = viOscilloscope;
    Scope = scDot;
    Source = soInput;
    RefreshRate = cDefaultRefreshRate;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return (dir_ / "Sonavi.ini").string(); }
  std::filesystem::path dir_;
};

TEST_F(GraphOptionsTest, StoredByElementNameAndReadBack) {
  {
    TDIniFile ini(Path());
    Visualization = viSpectrumAnalyser;
    Scope = scSolid;
    Source = soBoth;
    RefreshRate = 60;
    RWGraphOptions(ini, true);
    EXPECT_EQ(ini.ReadString("Graph", "Visualization", ""), "viSpectrumAnalyser");
    EXPECT_EQ(ini.ReadString("Graph", "Scope", ""), "scSolid");
    EXPECT_EQ(ini.ReadString("Graph", "Source", ""), "soBoth");
    EXPECT_EQ(ini.ReadString("Graph", "RefreshRate", ""), "60");
  }
  // Each variable gets a value other than the stored one, so a read that changed nothing would
  // fail.
  Visualization = viOff;
  Scope = scDot;
  Source = soInput;
  RefreshRate = 1;
  TDIniFile ini(Path());
  RWGraphOptions(ini, false);
  EXPECT_EQ(Visualization, viSpectrumAnalyser);
  EXPECT_EQ(Scope, scSolid);
  EXPECT_EQ(Source, soBoth);
  EXPECT_EQ(RefreshRate, 60);
}

TEST_F(GraphOptionsTest, RateDefaultsAndClamps) {
  const struct {
    const char* stored;  // nullptr: no key
    std::int32_t rate;
  } cases[] = {{nullptr, 25}, {"5000", 1000}, {"0", 1}, {"-3", 1}, {"1", 1}, {"1000", 1000}};
  // The rounds share one file, so the row without a key has to come first, before another round
  // writes it.
  for (const auto& c : cases) {
    TDIniFile ini(Path());
    if (c.stored) ini.WriteString("Graph", "RefreshRate", c.stored);
    // 400 lies inside the range, so getting 25 for the missing key proves that the default
    // replaces the variable.
    RefreshRate = 400;
    RWGraphOptions(ini, false);
    EXPECT_EQ(RefreshRate, c.rate) << (c.stored ? c.stored : "missing");
  }
}

TEST_F(GraphOptionsTest, UnknownValuesKeepTheVariables) {
  TDIniFile ini(Path());
  ini.WriteString("Graph", "Visualization", "viWaterfall");
  ini.WriteString("Graph", "Scope", "7");  // a number naming no element
  // A number that names an element is accepted: SetUp left soInput, and 2 turns it into soBoth.
  ini.WriteString("Graph", "Source", "2");
  Visualization = viOff;
  Scope = scLine;
  RWGraphOptions(ini, false);
  EXPECT_EQ(Visualization, viOff);
  EXPECT_EQ(Scope, scLine);
  EXPECT_EQ(Source, soBoth);
}
