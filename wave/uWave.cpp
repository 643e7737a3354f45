/*
 * Reads WAV files into memory images that can be handed to the system player, and computes
 * lengths, single samples and panned stereo copies from them. LoadFromFile walks the chunks and
 * fills Format, SampleCount and DataSize; at the data chunk LoadData fetches the image and turns
 * A-law or mu-law codes into 16-bit PCM through lookup tables. The format chunk has to come before
 * the data chunk, because the frame count and the expansion depend on Format. Sample, ToStereo and
 * Play then work from the same fields, so Format, HeaderSize, DataSize and Image must be changed
 * together.
 */
#include "wave/uWave.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "messages/uMsg.h"
#include "wave/SoundSystem.h"
#include "wave/uWaveFile.h"

namespace {

// Built byte by byte, so P needs no alignment and the host's byte order does not matter: 10 27 00
// 00 gives 10000. Each byte is widened before its shift, which keeps a high top byte out of the
// sign bit of an int.
std::uint32_t Get32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
         static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | P[1] << 8);
}

// Compares exactly four bytes, so a shorter name needs its padding, as in "fmt " with the space.
bool IsId(const std::uint8_t* P, const char* Id) { return std::memcmp(P, Id, 4) == 0; }

bool AcceptedTag(std::uint16_t Tag) {
  return Tag == WAVE_FORMAT_PCM || Tag == WAVE_FORMAT_ADPCM || Tag == WAVE_FORMAT_ALAW ||
         Tag == WAVE_FORMAT_MULAW || Tag == WAVE_FORMAT_IMA_ADPCM;
}

// Information chunks that are skipped without a word.
bool SilentId(const std::uint8_t* P) {
  for (const char* Id : {"ICRD", "IENG", "ISBJ", "ICOP", "DISP", "ISFT", "ICMT"})
    if (IsId(P, Id)) return true;
  return false;
}

// The zeros matter: a zero rate makes Duration return 0 and a zero frame size makes FramesIn
// return 0, so an unloaded sound never divides by zero.
PCMWAVEFORMAT ZeroFormat() {
  PCMWAVEFORMAT F;
  F.wFormatTag = 0;
  F.nChannels = 0;
  F.nSamplesPerSec = 0;
  F.nAvgBytesPerSec = 0;
  F.nBlockAlign = 0;
  F.wBitsPerSample = 0;
  return F;
}

// P must hold 16 bytes. Fields are taken one at a time at their file offsets, independent of how
// the struct is laid out in memory.
PCMWAVEFORMAT ReadFormat(const std::uint8_t* P) {
  PCMWAVEFORMAT F;
  F.wFormatTag = Get16(P);
  F.nChannels = Get16(P + 2);
  F.nSamplesPerSec = Get32(P + 4);
  F.nAvgBytesPerSec = Get32(P + 8);
  F.nBlockAlign = Get16(P + 12);
  F.wBitsPerSample = Get16(P + 14);
  return F;
}

// Whole frames in Bytes of the format; 0 when the format has no frame size.
std::uint64_t FramesIn(std::uint64_t Bytes, const PCMWAVEFORMAT& F) {
  // Counted in bits because a sample may be smaller than a byte. 1000 bytes of 16-bit stereo give
  // 8000 / 32 = 250 frames; a partial last frame is dropped.
  const std::uint64_t BitsPerFrame = std::uint64_t{F.wBitsPerSample} * F.nChannels;
  return BitsPerFrame == 0 ? 0 : Bytes * 8 / BitsPerFrame;
}

// Saturates at the largest 32-bit value, where a plain cast would wrap to a small, plausible one.
std::uint32_t Clamp32(std::uint64_t V) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(V, std::numeric_limits<std::uint32_t>::max()));
}

template <typename T>
T ClampSample(std::int64_t V) {
  return static_cast<T>(std::clamp<std::int64_t>(V, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The ITU-T G.711 expansions.
std::int16_t ExpandALaw(std::uint8_t Code) {
  // A-law is stored with every other bit inverted; the XOR undoes that, leaving sign, three
  // segment bits and four step bits.
  const int A = Code ^ 0x55;
  int T = (A & 0x0F) << 4;
  const int Segment = (A & 0x70) >> 4;
  if (Segment == 0) {
    T += 8;
  } else {
    // Adds the implied leading bit (0x100) and half a step (8), so the result lies mid-interval.
    // Code 0xAA becomes A = 0xFF: 240 + 264 = 504, shifted by 6 gives 32256.
    T += 0x108;
    T <<= Segment - 1;
  }
  return static_cast<std::int16_t>((A & 0x80) ? T : -T);
}

std::int16_t ExpandMuLaw(std::uint8_t Code) {
  constexpr int Bias = 0x84;
  // Mu-law codes are stored inverted. The bias is added before the segment shift and taken off
  // after it: 0xFF gives 132 - 132 = 0, and 0x00 gives 132 - (252 << 7) = -32124.
  const int U = ~Code & 0xFF;
  const int T = (((U & 0x0F) << 3) + Bias) << ((U & 0x70) >> 4);
  return static_cast<std::int16_t>((U & 0x80) ? Bias - T : T - Bias);
}

using TExpansionTable = std::array<std::int16_t, 256>;

// Built once, on first use. With 256 entries, an index of one byte cannot leave the table.
const TExpansionTable& ALawTable() {
  static const TExpansionTable Table = [] {
    TExpansionTable T{};
    for (int i = 0; i < 256; ++i) T[static_cast<std::size_t>(i)] = ExpandALaw(static_cast<std::uint8_t>(i));
    return T;
  }();
  return Table;
}

const TExpansionTable& MuLawTable() {
  static const TExpansionTable Table = [] {
    TExpansionTable T{};
    for (int i = 0; i < 256; ++i) T[static_cast<std::size_t>(i)] = ExpandMuLaw(static_cast<std::uint8_t>(i));
    return T;
  }();
  return Table;
}

}  // namespace

std::int16_t ALawToLinear(std::uint8_t Code) { return ALawTable()[Code]; }
std::int16_t MuLawToLinear(std::uint8_t Code) { return MuLawTable()[Code]; }

TWave::TWave() : Format(ZeroFormat()) {}

TWave::TWave(std::uint16_t Channels, std::uint32_t SamplesPerSec, std::uint16_t BitsPerSample)
    : Format(ZeroFormat()) {
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = Channels;
  Format.nSamplesPerSec = SamplesPerSec;
  Format.wBitsPerSample = BitsPerSample;
  // 64 bits hold the largest product of channels, sample size and rate. 12-bit mono at 8001 Hz
  // needs 12001.5 bytes a second, stored as 12002, with a block of 2 bytes.
  const std::uint64_t FrameBits = std::uint64_t{Channels} * BitsPerSample;
  Format.nAvgBytesPerSec = Clamp32((std::uint64_t{SamplesPerSec} * FrameBits + 7) / 8);
  Format.nBlockAlign = static_cast<std::uint16_t>(std::min<std::uint64_t>((FrameBits + 7) / 8, 0xFFFF));
}

void TWave::LoadFromFile(const std::string& FileName) {
  TFile File;
  if (!File.Open(FileName, fmReadOnly, ofSequentialScan | ofNoMark)) return;
  // Zero means "not known yet": the data chunk derives the count from its size unless a fact chunk
  // has set one.
  SampleCount = 0;
  const std::uint64_t Size = static_cast<std::uint64_t>(std::max<std::int64_t>(File.FileSize(), 0));

  // None of these reports ends the load. A file of 12 bytes or fewer simply stops at the first
  // test of the walk.
  if (Size < 12) ReportFileErrorText(FileName, "File truncated.");
  std::uint8_t Head[12] = {};
  File.BlockRead(Head, sizeof Head);
  if (!IsId(Head, "RIFF") || !IsId(Head + 8, "WAVE")) ReportFileErrorText(FileName, "File is not wave.");
  // The walk below uses the file's real length; the size field only tells
  // whether the file was cut or grown after it was written.
  if (Size < 8 || Size - 8 != Get32(Head + 4)) ReportFileErrorText(FileName, "Wave bytes following repaired.");

  // The walk keeps, for every list it is inside, the limit of the level
  // around it and the pad bit of the list, packed into one value, so that
  // deeply nested lists cost less memory than their headers take in the file.
  std::vector<std::uint64_t> Outer;
  std::uint64_t Position = 12;
  std::uint64_t Limit = Size;
  for (;;) {
    if (Position >= Limit || Position >= Size) {
      // The end of the file ends the walk even inside lists; otherwise the end of a list returns
      // to the level around it.
      if (Outer.empty() || Position >= Size) break;
      const std::uint64_t Saved = Outer.back();
      Outer.pop_back();
      Position = Limit + (Saved & 1);  // behind the list and its pad byte
      Limit = Saved >> 1;
      continue;
    }
    std::uint8_t Chunk[8];
    // Positions are absolute, so it does not matter where the previous chunk's reads, or LoadData,
    // left the file pointer.
    File.Seek(static_cast<std::int64_t>(Position));
    // A short read (a file cut inside a chunk header) is reported by the file.
    if (!File.BlockRead(Chunk, sizeof Chunk)) break;
    const std::uint64_t P = Position + 8;
    const std::uint32_t ChunkSize = Get32(Chunk + 4);
    if (IsId(Chunk, "fmt ")) {
      // Only the 16 common bytes are read; an extension is passed over by the chunk size below. An
      // unaccepted tag is reported, but the format stays and the walk goes on.
      std::uint8_t Raw[16] = {};
      File.BlockRead(Raw, sizeof Raw);
      Format = ReadFormat(Raw);
      if (!AcceptedTag(Format.wFormatTag))
        ReportError("Invalid wave format. Chunk format tag is %1.", {std::to_string(Format.wFormatTag)});
    } else if (IsId(Chunk, "fact")) {
      std::uint8_t Raw[4] = {};
      File.BlockRead(Raw, sizeof Raw);
      SampleCount = Get32(Raw);
    } else if (IsId(Chunk, "data")) {
      DataSize = ChunkSize;
      // A chunk that claims more than the file holds is taken for what the
      // file holds: nothing is ever allocated for bytes that do not exist.
      if (DataSize > Size - P) {
        // Size - P cannot wrap, because the eight header bytes ending at P have just been read.
        ReportFileErrorText(FileName, "File truncated.");
        DataSize = Size - P;
      }
      if (SampleCount == 0) SampleCount = Clamp32(FramesIn(DataSize, Format));
      if (!HeaderOnly && !LoadData(File, P, FileName)) break;
    } else if (IsId(Chunk, "LIST")) {
      // Example: a list at 12 with size 5 has P = 20, so its limit is 25 and its first inner chunk
      // is at 24. On leaving, the saved pad bit moves the position to 26. An inner chunk that
      // claims more than its list is cut off at the list's end.
      Outer.push_back(Limit << 1 | (ChunkSize & 1));
      Limit = P + ChunkSize;
      Position = P + 4;
      continue;
    } else if (!SilentId(Chunk)) {
      ReportWarning("Unknown chunk id %1 in file %2!", {std::string(reinterpret_cast<const char*>(Chunk), 4), FileName});
    }
    // Chunks start at even offsets, so an odd size is followed by one pad byte. The 64-bit sum
    // cannot wrap, whatever 32-bit size the chunk claims.
    Position = P + ChunkSize + (ChunkSize & 1);
  }

  File.Close();
  // A frame count from a fact chunk never reaches past the data that is
  // there; a format without a frame size has no frames.
  SampleCount = Clamp32(std::min<std::uint64_t>(SampleCount, FramesIn(DataSize, Format)));
}

// Position is the file offset of the first sample; the caller has already limited DataSize to the
// file's length. Returns false to end the walk.
bool TWave::LoadData(TFile& File, std::uint64_t Position, const std::string& FileName) {
  if (Position > std::numeric_limits<std::uint32_t>::max()) {
    ReportFileErrorText(FileName, "File truncated.");
    return false;
  }
  HeaderSize = static_cast<std::uint32_t>(Position);
  // Zeroed first: a read that falls short (the file shrank meanwhile, a
  // read error ignored) leaves silence, never stale memory.
  Image.assign(HeaderSize + DataSize, 0);
  // Reads from the start of the file, not from Position, so the original headers stay in front of
  // the samples and Image is playable as it is.
  File.SeekBegin();
  File.BlockRead(Image.data(), Image.size());

  if (Format.wFormatTag != WAVE_FORMAT_ALAW && Format.wFormatTag != WAVE_FORMAT_MULAW) return true;
  const TExpansionTable& Table = Format.wFormatTag == WAVE_FORMAT_ALAW ? ALawTable() : MuLawTable();
  // One code per sample of every channel, as far as the data and the frame
  // count reach, and never more than a 32-bit data size can describe.
  const std::uint16_t Channels = std::max<std::uint16_t>(Format.nChannels, 1);
  std::uint64_t Codes = std::min<std::uint64_t>(std::uint64_t{SampleCount} * Channels, DataSize);
  Codes = std::min<std::uint64_t>(Codes, (std::numeric_limits<std::uint32_t>::max() - WaveHeaderSize) / 2);
  // Drops an incomplete last frame. Stereo with 1001 data bytes and a fact count of 600 gives
  // min(1200, 1001) = 1001, then 1000 codes: 500 frames and 2000 bytes of PCM.
  Codes -= Codes % Channels;
  std::vector<std::uint8_t> Expanded(WaveHeaderSize + 2 * Codes);
  const std::uint8_t* In = Image.data() + HeaderSize;
  for (std::uint64_t i = 0; i < Codes; ++i) {
    const auto V = static_cast<std::uint16_t>(Table[In[i]]);
    Expanded[WaveHeaderSize + 2 * i] = static_cast<std::uint8_t>(V);
    Expanded[WaveHeaderSize + 2 * i + 1] = static_cast<std::uint8_t>(V >> 8);
  }
  // The table was chosen by the old tag, so the format changes only now, and before the header is
  // built from it.
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.wBitsPerSample = 16;
  Format.nBlockAlign = static_cast<std::uint16_t>(2 * Channels);
  Format.nAvgBytesPerSec = Clamp32(std::uint64_t{Format.nSamplesPerSec} * Format.nBlockAlign);
  DataSize = 2 * Codes;
  SampleCount = static_cast<std::uint32_t>(Codes / Channels);
  const auto Header = WaveHeader(Format, static_cast<std::uint32_t>(DataSize));
  std::copy(Header.begin(), Header.end(), Expanded.begin());
  // Must follow the loop, since In points into the old image.
  Image = std::move(Expanded);
  HeaderSize = WaveHeaderSize;
  return true;
}

void TWave::SetSampleCount(std::uint32_t N) {
  if (N == SampleCount) return;
  SampleCount = N;
  // Rounds up to whole bytes: three frames of 12-bit mono are 36 bits, so 5 bytes. Previous
  // samples are discarded, not carried over.
  DataSize = (std::uint64_t{Format.wBitsPerSample} * Format.nChannels * N + 7) / 8;
  Image.assign(WaveHeaderSize + DataSize, 0);
  const auto Header = WaveHeader(Format, Clamp32(DataSize));
  std::copy(Header.begin(), Header.end(), Image.begin());
  HeaderSize = WaveHeaderSize;
}

std::uint64_t TWave::Duration() const {
  if (Format.nSamplesPerSec == 0) return 0;
  const std::uint64_t Rate = Format.nSamplesPerSec;
  // Adding half the divisor rounds: 1 frame at 2000 Hz is 0.5 ms, (2000 + 2000) / 4000 = 1.
  return (std::uint64_t{SampleCount} * 2000 + Rate) / (2 * Rate);
}

std::int32_t TWave::Sample(std::uint32_t Frame, std::uint32_t Channel) const {
  const std::uint32_t Bytes = Format.wBitsPerSample == 8 ? 1 : Format.wBitsPerSample == 16 ? 2
                              : Format.wBitsPerSample == 32 ? 4 : 0;
  if (Bytes == 0 || Image.empty()) return 0;
  // Channel must be below the channel count, as it is not checked: in a mono sound, channel 1
  // would be the next frame. In 16-bit stereo, frame 3 channel 1 is index 7, bytes 14 and 15.
  const std::uint64_t Index = std::uint64_t{Frame} * std::max<std::uint16_t>(Format.nChannels, 1) + Channel;
  const std::uint64_t Offset = Index * Bytes;
  if (Offset + Bytes > DataSize || HeaderSize + Offset + Bytes > Image.size()) return 0;
  const std::uint8_t* P = Data() + Offset;
  switch (Bytes) {
    case 1: return P[0];
    case 2: return static_cast<std::int16_t>(Get16(P));
    default: return static_cast<std::int32_t>(Get32(P));
  }
}

std::unique_ptr<TWave> TWave::ToStereo(std::int32_t LeftGain, std::int32_t RightGain) const {
  auto Result = std::make_unique<TWave>(2, Format.nSamplesPerSec, Format.wBitsPerSample);
  // With no frames this returns early and Out below is null, which is harmless because the loop
  // then does not run.
  Result->SetSampleCount(SampleCount);
  const std::uint16_t Bits = Format.wBitsPerSample;
  if (Bits != 8 && Bits != 16 && Bits != 32) return Result;
  std::uint8_t* Out = Result->Data();
  const bool Mono = Format.nChannels < 2;
  for (std::uint32_t i = 0; i < SampleCount; ++i) {
    // 64 bits hold any 32-bit sample times any 32-bit gain. Of a source with more than two
    // channels, only the first two are used.
    const std::int64_t S0 = Sample(i, 0);
    const std::int64_t S1 = Mono ? S0 : Sample(i, 1);
    // 8-bit samples are unsigned around 128, so the gain applies to the distance from 128: 200 at
    // gain 32768 gives 128 + 36 = 164.
    if (Bits == 8) {
      *Out++ = ClampSample<std::uint8_t>(128 + LeftGain * (S0 - 128) / UnityGain);
      *Out++ = ClampSample<std::uint8_t>(128 + RightGain * (S1 - 128) / UnityGain);
    } else if (Bits == 16) {
      for (const std::int64_t V : {LeftGain * S0 / UnityGain, RightGain * S1 / UnityGain}) {
        // Gains above UnityGain can leave the range: 30000 at gain 131072 gives 60000, held at
        // 32767 instead of wrapping negative.
        const auto U = static_cast<std::uint16_t>(ClampSample<std::int16_t>(V));
        *Out++ = static_cast<std::uint8_t>(U);
        *Out++ = static_cast<std::uint8_t>(U >> 8);
      }
    } else {
      for (const std::int64_t V : {LeftGain * S0 / UnityGain, RightGain * S1 / UnityGain}) {
        const auto U = static_cast<std::uint32_t>(ClampSample<std::int32_t>(V));
        for (int b = 0; b < 4; ++b) *Out++ = static_cast<std::uint8_t>(U >> (8 * b));
      }
    }
  }
  return Result;
}

void TWave::Play() const {
  if (const int Error = SystemPlayImage(Image.data(), Image.size())) ReportErrorCode(static_cast<std::uint32_t>(Error));
}

std::uint64_t FileDuration(const std::string& FileName) {
  if (!FileExists(FullPath(FileName))) return 0;
  TWave Wave;
  // Must be set before loading. The length then comes from the chunk headers alone: 8000 bytes of
  // 8-bit mono A-law at 8000 Hz give 1000 ms without being expanded.
  Wave.HeaderOnly = true;
  Wave.LoadFromFile(FileName);
  return Wave.Duration();
}
