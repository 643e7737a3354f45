// TWave: one sound held in memory as a complete RIFF/WAVE file image, ready
// for the system sound player. It reads such an image from a WAV file by
// walking the file's chunks, expands A-law and mu-law data to 16-bit PCM,
// measures a file's length, and makes panned stereo copies.
//
// Loading never throws; every problem is reported through messages/uMsg and
// leaves an empty or partial sound. Memory is bounded by the file: chunk
// sizes are checked against the file's length before anything is allocated,
// so the image of a sound holds at most the file's bytes (twice the data
// for A-law and mu-law, which expand to 16 bits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wave/WaveFormat.h"

class TFile;

// Format tags the reader accepts.
inline constexpr std::uint16_t WAVE_FORMAT_ADPCM = 2;
inline constexpr std::uint16_t WAVE_FORMAT_ALAW = 6;
inline constexpr std::uint16_t WAVE_FORMAT_MULAW = 7;
inline constexpr std::uint16_t WAVE_FORMAT_IMA_ADPCM = 17;

// Gains of ToStereo are fixed-point: this is 1.
inline constexpr std::int32_t UnityGain = 65536;

class TWave {
 public:
  // An empty sound: no image, a zero format.
  TWave();
  // A PCM format (tag 1) with the derived fields rounded up; no image yet.
  TWave(std::uint16_t Channels, std::uint32_t SamplesPerSec, std::uint16_t BitsPerSample);
  TWave(const TWave&) = delete;
  TWave& operator=(const TWave&) = delete;

  PCMWAVEFORMAT Format;
  std::uint32_t SampleCount = 0;  // sample frames per channel
  std::uint32_t HeaderSize = 0;   // bytes of Image before the sample data
  std::uint64_t DataSize = 0;     // bytes of sample data
  // The whole playable file image: header, then data. Empty: none.
  std::vector<std::uint8_t> Image;
  // Loading walks the chunks but reads no data.
  bool HeaderOnly = false;

  // The start of the sample data in Image, or null without an image.
  const std::uint8_t* Data() const { return Image.empty() ? nullptr : Image.data() + HeaderSize; }
  std::uint8_t* Data() { return Image.empty() ? nullptr : Image.data() + HeaderSize; }

  // Walks the file's chunks and loads the format, the frame count and (unless
  // HeaderOnly) the image: the file's own bytes up to the end of the data
  // chunk. Used on fresh objects.
  void LoadFromFile(const std::string& FileName);
  // Makes an image of N frames behind a canonical 44-byte header; nothing
  // happens when N equals SampleCount. The samples are zero.
  void SetSampleCount(std::uint32_t N);
  // SampleCount in milliseconds, rounded half away from zero; 0 without a rate.
  std::uint64_t Duration() const;
  // One sample: the unsigned byte (8 bits), the signed value (16 and 32 bits),
  // otherwise 0; also 0 outside the data.
  std::int32_t Sample(std::uint32_t Frame, std::uint32_t Channel) const;
  // A two-channel copy with the same rate and sample size, every frame's
  // channels scaled by the gains (UnityGain = 1; truncating toward zero).
  // A mono source feeds both sides. Sample sizes other than 8, 16 and 32
  // bits give silence.
  std::unique_ptr<TWave> ToStereo(std::int32_t LeftGain, std::int32_t RightGain) const;
  // Hands the image to the system sound player, asynchronously; a failure
  // is reported with the system's error text.
  void Play() const;

 private:
  bool LoadData(TFile& File, std::uint64_t Position, const std::string& FileName);
};

// The length of a WAV file in milliseconds; 0 when the file does not exist.
std::uint64_t FileDuration(const std::string& FileName);

// G.711 expansion of one code to a 16-bit linear sample.
std::int16_t ALawToLinear(std::uint8_t Code);
std::int16_t MuLawToLinear(std::uint8_t Code);
