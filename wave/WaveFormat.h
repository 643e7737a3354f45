// The PCM stream format shared by the devices, the sample path and the WAV
// writer, with the byte layout of the "fmt " chunk of a WAV file.
#pragma once

#include <cstdint>

struct PCMWAVEFORMAT {
  std::uint16_t wFormatTag = 1;  // 1: PCM
  std::uint16_t nChannels = 1;
  std::uint32_t nSamplesPerSec = 44100;
  std::uint32_t nAvgBytesPerSec = 88200;  // nSamplesPerSec * nBlockAlign
  std::uint16_t nBlockAlign = 2;          // wBitsPerSample * nChannels / 8
  std::uint16_t wBitsPerSample = 16;      // 8 (unsigned) or 16 (signed little-endian)
};
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT must match the 16-byte format chunk");

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// A PCM format with the derived fields filled in.
constexpr PCMWAVEFORMAT MakePcmWaveFormat(std::uint16_t Channels, std::uint32_t SamplesPerSec,
                                          std::uint16_t BitsPerSample) {
  PCMWAVEFORMAT F;
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = Channels;
  F.nSamplesPerSec = SamplesPerSec;
  F.wBitsPerSample = BitsPerSample;
  F.nBlockAlign = static_cast<std::uint16_t>(BitsPerSample * Channels / 8);
  F.nAvgBytesPerSec = SamplesPerSec * F.nBlockAlign;
  return F;
}
