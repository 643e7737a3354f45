// The WAV reader against files made by sox, decoded a second time by sox;
// damaged and foreign files; the memory a lying header may cost; lengths;
// the panned stereo copies.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "WaveTestFiles.h"
#include "wave/uSounds.h"
#include "wave/uWave.h"
#include "wave/uWaveFile.h"

// Every allocation of the test program is counted while Counting is set, so
// a test can tell the most memory a call held at once.
namespace {
std::atomic<bool> Counting{false};
std::atomic<std::size_t> Live{0};
std::atomic<std::size_t> Peak{0};

void* CountedAlloc(std::size_t Size) {
  // The size is kept in front of the block, so delete can count it back.
  auto* P = static_cast<std::size_t*>(std::malloc(Size + sizeof(std::max_align_t)));
  if (!P) throw std::bad_alloc();
  *P = Size;
  if (Counting) {
    const std::size_t Now = Live += Size;
    std::size_t Before = Peak;
    while (Now > Before && !Peak.compare_exchange_weak(Before, Now)) {
    }
  }
  return reinterpret_cast<char*>(P) + sizeof(std::max_align_t);
}

void CountedFree(void* Block) {
  if (!Block) return;
  auto* P = reinterpret_cast<std::size_t*>(static_cast<char*>(Block) - sizeof(std::max_align_t));
  if (Counting) Live -= std::min<std::size_t>(*P, Live);
  std::free(P);
}
}  // namespace

void* operator new(std::size_t Size) { return CountedAlloc(Size); }
void* operator new[](std::size_t Size) { return CountedAlloc(Size); }
void operator delete(void* P) noexcept { CountedFree(P); }
void operator delete[](void* P) noexcept { CountedFree(P); }
void operator delete(void* P, std::size_t) noexcept { CountedFree(P); }
void operator delete[](void* P, std::size_t) noexcept { CountedFree(P); }

namespace {

using namespace wavetest;

const std::string FileTruncated = "File truncated.\n%1";
const std::string NotWave = "File is not wave.\n%1";
const std::string Repaired = "Wave bytes following repaired.\n%1";
const std::string UnknownChunk = "Unknown chunk id %1 in file %2!";

enum TEdit { edNone, edNoFact, edListBeforeData, edListAfterData, edRiffSizeZero };

struct TSoxCase {
  const char* Name;
  const char* Format;    // sox's output options
  const char* Signal;    // sox's synth arguments
  const char* Decode;    // encoding of sox's reference decoding
  int DecodeBits;
  TEdit Edit;
  std::vector<std::string> Reports;
};

void PrintTo(const TSoxCase& C, std::ostream* Out) { *Out << C.Name; }

class WaveReader : public ::testing::TestWithParam<TSoxCase> {};

// A file sox made, possibly rearranged, loads with sox's sample values.
TEST_P(WaveReader, LoadsWhatSoxDecodes) {
  const TSoxCase& C = GetParam();
  TTempFolder Folder;
  const std::string Made = Folder.Path + "made.wav";
  const std::string Name = Folder.Path + C.Name + ".wav";
  MakeWithSox(Made, C.Format, C.Signal);
  TBytes File = ReadAll(Made);
  std::vector<TChunk> Chunks = SplitChunks(File);
  const auto DataAt = [&] {
    for (std::size_t i = 0; i < Chunks.size(); ++i)
      if (Chunks[i].Id == "data") return i;
    return Chunks.size();
  };
  // The title entry is outside the reader's list of information chunks; the
  // comment and software entries are in it.
  const TChunk Info = InfoList({{"INAM", "Title"}, {"ICMT", "Odd comment"}, {"ISFT", "sox"}});
  switch (C.Edit) {
    case edNone: break;
    case edNoFact:
      std::erase_if(Chunks, [](const TChunk& K) { return K.Id == "fact"; });
      File = JoinChunks(Chunks);
      break;
    case edListBeforeData:
      Chunks.insert(Chunks.begin() + static_cast<std::ptrdiff_t>(DataAt()), Info);
      File = JoinChunks(Chunks);
      break;
    case edListAfterData:
      Chunks.push_back(Info);
      File = JoinChunks(Chunks);
      break;
    case edRiffSizeZero: Put32(File, 4, 0); break;
  }
  WriteAll(Name, File);

  const TBytes Reference = DecodeWithSox(Made, C.Decode, C.DecodeBits);
  std::string SoxInfo;
  ASSERT_TRUE(RunCommand("soxi -s " + Quote(Made) + " && soxi -c " + Quote(Made) + " && soxi -r " + Quote(Made), &SoxInfo));
  std::uint64_t SoxFrames = 0;
  unsigned SoxChannels = 0, SoxRate = 0;
  ASSERT_EQ(std::sscanf(SoxInfo.c_str(), "%lu %u %u", &SoxFrames, &SoxChannels, &SoxRate), 3) << SoxInfo;

  TReportRecorder Recorder;
  TWave Wave;
  Wave.LoadFromFile(Name);

  std::vector<std::string> Expected;
  for (const std::string& R : C.Reports) Expected.push_back(R);
  EXPECT_EQ(Recorder.Texts(), Expected);
  for (const TReport& R : Recorder.Reports) {
    if (R.Text == UnknownChunk) {
      EXPECT_EQ(R.Params, (std::vector<std::string>{"INAM", Name}));
    }
  }

  EXPECT_EQ(Wave.SampleCount, SoxFrames);
  EXPECT_EQ(Wave.Format.nChannels, SoxChannels);
  EXPECT_EQ(Wave.Format.nSamplesPerSec, SoxRate);
  EXPECT_EQ(Wave.Duration(), (SoxFrames * 2000 + SoxRate) / (2 * SoxRate));
  const unsigned Bytes = static_cast<unsigned>(C.DecodeBits / 8);
  ASSERT_EQ(Reference.size(), SoxFrames * SoxChannels * Bytes);
  std::size_t Differences = 0;
  for (std::uint32_t F = 0; F < SoxFrames; ++F) {
    for (std::uint32_t Ch = 0; Ch < SoxChannels; ++Ch) {
      const std::size_t At = (std::size_t{F} * SoxChannels + Ch) * Bytes;
      std::int32_t Want = 0;
      if (Bytes == 1) Want = Reference[At];
      else if (Bytes == 2) Want = static_cast<std::int16_t>(Reference[At] | Reference[At + 1] << 8);
      else Want = static_cast<std::int32_t>(Get32(Reference, At));
      if (Wave.Sample(F, Ch) != Want && ++Differences < 5)
        ADD_FAILURE() << "frame " << F << " channel " << Ch << ": " << Wave.Sample(F, Ch) << " against sox's " << Want;
    }
  }
  EXPECT_EQ(Differences, 0u);

  if (std::string(C.Decode) == "signed" && C.DecodeBits == 16 && std::string(C.Format).find("law") != std::string::npos) {
    // Expanded into a canonical 16-bit PCM image.
    EXPECT_EQ(Wave.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(Wave.Format.wBitsPerSample, 16);
    EXPECT_EQ(Wave.Format.nBlockAlign, 2 * SoxChannels);
    EXPECT_EQ(Wave.HeaderSize, WaveHeaderSize);
    const auto Header = WaveHeader(Wave.Format, static_cast<std::uint32_t>(Wave.DataSize));
    EXPECT_TRUE(std::equal(Header.begin(), Header.end(), Wave.Image.begin()));
  } else {
    // The image is the file's own bytes up to the end of the data chunk.
    ASSERT_LE(Wave.Image.size(), File.size());
    EXPECT_TRUE(std::equal(Wave.Image.begin(), Wave.Image.end(), File.begin()));
    EXPECT_EQ(Wave.Image.size(), Wave.HeaderSize + Wave.DataSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SoxFiles, WaveReader,
    ::testing::Values(
        TSoxCase{"pcm16_mono", "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 300", "signed", 16, edNone, {}},
        TSoxCase{"pcm16_stereo", "-r 44100 -c 2 -b 16 -e signed", "0.05 sine 300 sine 700", "signed", 16, edNone, {}},
        TSoxCase{"pcm8_mono", "-r 8000 -c 1 -b 8 -e unsigned", "0.05 sine 300", "unsigned", 8, edNone, {}},
        TSoxCase{"pcm8_stereo", "-r 11025 -c 2 -b 8 -e unsigned", "0.05 sine 300 square 50", "unsigned", 8, edNone, {}},
        TSoxCase{"pcm32_mono", "-r 8000 -c 1 -b 32 -e signed -t wavpcm", "0.05 sine 300", "signed", 32, edNone, {}},
        TSoxCase{"alaw_fact", "-r 8000 -c 1 -e a-law", "0.05 sine 300", "signed", 16, edNone, {}},
        TSoxCase{"alaw_no_fact", "-r 8000 -c 1 -e a-law", "0.05 sine 300", "signed", 16, edNoFact, {}},
        TSoxCase{"mulaw_fact", "-r 8000 -c 1 -e u-law", "0.05 sine 300", "signed", 16, edNone, {}},
        TSoxCase{"mulaw_stereo_no_fact", "-r 8000 -c 2 -e u-law", "0.05 sine 300 sine 900", "signed", 16, edNoFact, {}},
        TSoxCase{"alaw_stereo_fact", "-r 8000 -c 2 -e a-law", "0.05 sine 300 sine 900", "signed", 16, edNone, {}},
        TSoxCase{"list_before_data", "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 300", "signed", 16, edListBeforeData,
                 {UnknownChunk}},
        TSoxCase{"list_after_data", "-r 8000 -c 2 -b 16 -e signed", "0.05 sine 300", "signed", 16, edListAfterData,
                 {UnknownChunk}},
        // 401 one-byte frames: an odd data chunk, its pad byte, then the list.
        TSoxCase{"odd_data_then_list", "-r 8000 -c 1 -b 8 -e unsigned", "0.050125 sine 300", "unsigned", 8,
                 edListAfterData, {UnknownChunk}},
        TSoxCase{"riff_size_zero", "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 300", "signed", 16, edRiffSizeZero,
                 {Repaired}}),
    [](const ::testing::TestParamInfo<TSoxCase>& I) { return std::string(I.param.Name); });

// The G.711 tables at the values everybody quotes.
TEST(WaveReaderTables, G711Expansion) {
  EXPECT_EQ(ALawToLinear(0x00), -5504);
  EXPECT_EQ(ALawToLinear(0x55), -8);
  EXPECT_EQ(ALawToLinear(0xD5), 8);
  EXPECT_EQ(ALawToLinear(0xAA), 32256);
  EXPECT_EQ(MuLawToLinear(0xFF), 0);
  EXPECT_EQ(MuLawToLinear(0x7F), 0);
  EXPECT_EQ(MuLawToLinear(0x00), -32124);
  EXPECT_EQ(MuLawToLinear(0x80), 32124);
}

struct TDamagedCase {
  const char* Name;
  std::string Bytes;  // "sox16": a 16-bit mono sox file (44-byte header, 400 frames), then cut
  std::size_t CutTo;  // 0: not cut
  std::vector<std::string> Reports;  // "Reading only": the file's own short-read warning
  std::uint32_t SampleCount;
};

void PrintTo(const TDamagedCase& C, std::ostream* Out) { *Out << C.Name; }

class WaveReaderDamaged : public ::testing::TestWithParam<TDamagedCase> {};

// Damaged and foreign files give their reports and never crash or read
// past what the file holds.
TEST_P(WaveReaderDamaged, ReportsAndKeepsWhatIsThere) {
  const TDamagedCase& C = GetParam();
  TTempFolder Folder;
  const std::string Name = Folder.Path + C.Name;
  TBytes Full;
  if (C.Bytes == "sox16") {
    MakeWithSox(Folder.Path + "made.wav", "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 300");
    Full = ReadAll(Folder.Path + "made.wav");
    ASSERT_EQ(Full.size(), 44u + 800u);
  } else {
    Full.assign(C.Bytes.begin(), C.Bytes.end());
  }
  TBytes File = Full;
  if (C.CutTo) File.resize(C.CutTo);
  WriteAll(Name, File);

  TReportRecorder Recorder;
  TWave Wave;
  Wave.LoadFromFile(Name);
  ASSERT_EQ(Recorder.Reports.size(), C.Reports.size()) << ::testing::PrintToString(Recorder.Texts());
  for (std::size_t i = 0; i < C.Reports.size(); ++i) {
    if (C.Reports[i] == "Reading only") {
      EXPECT_EQ(Recorder.Reports[i].Level, mlWarning);
      EXPECT_EQ(Recorder.Reports[i].Text.rfind("Reading only", 0), 0u) << Recorder.Reports[i].Text;
    } else {
      EXPECT_EQ(Recorder.Reports[i].Text, C.Reports[i]);
    }
  }
  EXPECT_EQ(Wave.SampleCount, C.SampleCount);
  EXPECT_LE(Wave.Image.size(), File.size());
  // What is there is the file's own bytes.
  EXPECT_TRUE(std::equal(Wave.Image.begin(), Wave.Image.end(), File.begin()));
  if (C.Bytes == "sox16") {
    for (std::uint32_t F = 0; F < C.SampleCount; ++F)
      ASSERT_EQ(Wave.Sample(F, 0), static_cast<std::int16_t>(Full[44 + 2 * F] | Full[45 + 2 * F] << 8));
  }
  EXPECT_EQ(Wave.Sample(C.SampleCount, 0), 0);  // past the end
}

INSTANTIATE_TEST_SUITE_P(
    Files, WaveReaderDamaged,
    ::testing::Values(
        TDamagedCase{"empty.wav", "", 0, {FileTruncated, "Reading only", NotWave, Repaired}, 0},
        TDamagedCase{"riff_only.wav", "RIFF", 0, {FileTruncated, "Reading only", NotWave, Repaired}, 0},
        // The text's bytes 12 to 19 read as a chunk "a WA" of a huge size.
        TDamagedCase{"text.wav", "This is not a WAV file at all.", 0, {NotWave, Repaired, UnknownChunk}, 0},
        // Cut in the middle of the samples: 50 whole frames and a half.
        TDamagedCase{"cut_in_data.wav", "sox16", 44 + 101, {Repaired, FileTruncated}, 50},
        // Cut inside the format record.
        TDamagedCase{"cut_in_fmt.wav", "sox16", 30, {Repaired, "Reading only"}, 0},
        // Cut inside the data chunk's header.
        TDamagedCase{"cut_in_header.wav", "sox16", 40, {Repaired, "Reading only"}, 0}),
    [](const ::testing::TestParamInfo<TDamagedCase>& I) {
      std::string N = I.param.Name;
      return N.substr(0, N.find('.'));
    });

// A header that claims two gigabytes costs a few KiB and gives one report.
TEST(WaveReaderMemory, LyingSizesCostNoMemory) {
  TTempFolder Folder;
  struct TCase {
    const char* Name;
    TBytes Bytes;
    std::string Report;
  };
  const std::vector<TCase> Cases = {
      // Twelve bytes whose RIFF size claims 2 GiB.
      {"riff.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0x80, 'W', 'A', 'V', 'E'}, Repaired},
      // A data chunk of 2 GiB in a file of 20 bytes.
      {"data.wav", {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0x80}, FileTruncated},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteAll(Folder.Path + C.Name, C.Bytes);
    TReportRecorder Recorder;
    for (const bool HeaderOnly : {false, true}) {
      Recorder.Reports.clear();
      TWave Wave;
      Wave.HeaderOnly = HeaderOnly;
      Live = 0;
      Peak = 0;
      Counting = true;
      Wave.LoadFromFile(Folder.Path + C.Name);
      Counting = false;
      EXPECT_LE(Peak.load(), 4096u);
      EXPECT_EQ(Recorder.Texts(), std::vector<std::string>{C.Report});
      EXPECT_EQ(Wave.SampleCount, 0u);
      EXPECT_EQ(Wave.DataSize, 0u);
      EXPECT_LE(Wave.Image.size(), HeaderOnly ? 0u : C.Bytes.size());
    }
  }
}

// Lengths from the header alone, without reading the samples.
TEST(WaveReaderDuration, FileDuration) {
  TTempFolder Folder;
  TReportRecorder Recorder;
  EXPECT_EQ(FileDuration(Folder.Path + "missing.wav"), 0u);
  EXPECT_TRUE(Recorder.Reports.empty());

  struct TCase {
    PCMWAVEFORMAT Format;
    std::uint64_t Frames;
    std::uint64_t Ms;
  };
  for (const TCase& C : {TCase{MakePcmWaveFormat(2, 44100, 16), 44100, 1000},
                         TCase{MakePcmWaveFormat(1, 44100, 16), 44100ull * 600, 600000},
                         TCase{MakePcmWaveFormat(1, 8000, 8), 4, 1},      // 0.5 ms rounds up
                         TCase{MakePcmWaveFormat(1, 8000, 8), 3, 0}}) {  // 0.375 ms rounds down
    // A canonical header and a sparse data part of the full length.
    const std::uint64_t DataSize = C.Frames * C.Format.nBlockAlign;
    const auto Header = WaveHeader(C.Format, static_cast<std::uint32_t>(DataSize));
    const std::string Name = Folder.Path + std::to_string(C.Frames) + ".wav";
    WriteAll(Name, TBytes(Header.begin(), Header.end()));
    ASSERT_EQ(::truncate(Name.c_str(), static_cast<off_t>(WaveHeaderSize + DataSize)), 0);
    EXPECT_EQ(FileDuration(Name), C.Ms) << C.Frames;
    TWave Wave;
    Wave.HeaderOnly = true;
    Wave.LoadFromFile(Name);
    EXPECT_EQ(Wave.SampleCount, C.Frames);
    EXPECT_TRUE(Wave.Image.empty());
  }
  EXPECT_TRUE(Recorder.Reports.empty());
}

TEST(WaveReaderImage, SetSampleCountWritesCanonicalHeader) {
  TWave Wave(2, 22050, 16);
  EXPECT_EQ(Wave.Format.nBlockAlign, 4);
  EXPECT_EQ(Wave.Format.nAvgBytesPerSec, 88200u);
  Wave.SetSampleCount(10);
  EXPECT_EQ(Wave.DataSize, 40u);
  EXPECT_EQ(Wave.HeaderSize, WaveHeaderSize);
  ASSERT_EQ(Wave.Image.size(), WaveHeaderSize + 40);
  const auto Header = WaveHeader(Wave.Format, 40);
  EXPECT_TRUE(std::equal(Header.begin(), Header.end(), Wave.Image.begin()));
  // The same count again changes nothing.
  Wave.Data()[0] = 7;
  Wave.SetSampleCount(10);
  EXPECT_EQ(Wave.Data()[0], 7);
  // Odd sizes round up to whole bytes.
  TWave Odd(3, 8000, 4);
  EXPECT_EQ(Odd.Format.nBlockAlign, 2);
  EXPECT_EQ(Odd.Format.nAvgBytesPerSec, 12000u);
  Odd.SetSampleCount(3);
  EXPECT_EQ(Odd.DataSize, 5u);
}

// A sound of given samples (frame-major) in a fresh image.
std::unique_ptr<TWave> SoundOf(std::uint16_t Channels, std::uint16_t Bits, const std::vector<std::int32_t>& Samples) {
  auto W = std::make_unique<TWave>(Channels, 8000, Bits);
  W->SetSampleCount(static_cast<std::uint32_t>(Samples.size() / Channels));
  std::uint8_t* P = W->Data();
  for (const std::int32_t S : Samples)
    for (int b = 0; b < Bits / 8; ++b) *P++ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(S) >> (8 * b));
  return W;
}

// The stereo copies at the screen's edges and centre.
TEST(WaveReaderStereo, GainsAtEdgesAndCentre) {
  struct TCase {
    int X;
    std::int32_t L, R;
  };
  const int Width = 1919;
  // (1920 * 65536) div 1919 and (959 * 65536) div 1919.
  for (const TCase& C : {TCase{0, 65536, 0}, TCase{Width, 0, 65536}, TCase{959, 32785, 32750},
                         TCase{-40, 65536, 0}, TCase{Width + 40, 0, 65536}}) {
    std::int32_t L = -1, R = -1;
    SoundEventGains(C.X, Width, L, R);
    EXPECT_EQ(L, C.L) << C.X;
    EXPECT_EQ(R, C.R) << C.X;
  }

  struct TStereoCase {
    const char* Name;
    std::uint16_t Channels, Bits;
    std::vector<std::int32_t> Source;
    std::int32_t L, R;
    std::vector<std::int32_t> Want;  // left, right per frame
  };
  const std::vector<TStereoCase> Cases = {
      {"16-bit mono, left edge", 1, 16, {1000, -1000, 32767, -32768}, 65536, 0,
       {1000, 0, -1000, 0, 32767, 0, -32768, 0}},
      {"16-bit mono, right edge", 1, 16, {1000, -1000}, 0, 65536, {0, 1000, 0, -1000}},
      // Halves truncate toward zero: -3 / 2 gives -1.
      {"16-bit mono, centre", 1, 16, {-3, 3, 101}, 32768, 32768, {-1, -1, 1, 1, 50, 50}},
      {"16-bit stereo keeps its sides", 2, 16, {100, -200, 300, -400}, 65536, 32768, {100, -100, 300, -200}},
      {"8-bit mono, left edge", 1, 8, {128, 255, 0, 129}, 65536, 0, {128, 128, 255, 128, 0, 128, 129, 128}},
      {"8-bit mono, centre", 1, 8, {125, 131}, 32768, 32768, {127, 127, 129, 129}},
      {"32-bit mono, right edge", 1, 32, {2000000000, -7}, 0, 65536, {0, 2000000000, 0, -7}},
  };
  for (const TStereoCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Source = SoundOf(C.Channels, C.Bits, C.Source);
    const auto Stereo = Source->ToStereo(C.L, C.R);
    EXPECT_EQ(Stereo->Format.nChannels, 2);
    EXPECT_EQ(Stereo->Format.wBitsPerSample, C.Bits);
    EXPECT_EQ(Stereo->Format.nSamplesPerSec, 8000u);
    ASSERT_EQ(Stereo->SampleCount, C.Want.size() / 2);
    for (std::uint32_t F = 0; F < Stereo->SampleCount; ++F) {
      EXPECT_EQ(Stereo->Sample(F, 0), C.Want[2 * F]) << F;
      EXPECT_EQ(Stereo->Sample(F, 1), C.Want[2 * F + 1]) << F;
    }
  }
}

}  // namespace
