// The WAV reader on arbitrary bytes: loading never reads or allocates past
// what the file holds, the loaded sound is consistent with its image, and
// its stereo copies and samples stay inside their images.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/uMsg.h"
#include "wave/uWave.h"

namespace {
std::string Folder;

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// The invariants of a loaded sound.
void CheckSound(const TWave& Wave, std::size_t FileSize) {
  const std::uint64_t FrameBits = std::uint64_t{Wave.Format.wBitsPerSample} * Wave.Format.nChannels;
  if (!Wave.Image.empty()) {
    Check(Wave.Image.size() == Wave.HeaderSize + Wave.DataSize);
    // A-law and mu-law double the data behind a 44-byte header.
    Check(Wave.Image.size() <= 44 + 2 * std::uint64_t{FileSize});
  }
  if (FrameBits != 0) Check(std::uint64_t{Wave.SampleCount} * FrameBits / 8 <= Wave.DataSize);
  Wave.Duration();
  for (std::uint32_t F = 0; F < Wave.SampleCount && F < 64; ++F) Wave.Sample(F, Wave.Format.nChannels);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char Shm[] = "/dev/shm/sonavi-fuzz-wave-XXXXXX";
  char Tmp[] = "/tmp/sonavi-fuzz-wave-XXXXXX";
  char* Template = ::mkdtemp(Shm) ? Shm : Tmp;
  if (Template == Tmp && !::mkdtemp(Tmp)) return 1;
  Folder = std::string(Template) + "/";
  std::atexit([] {
    ::unlink((Folder + "in.wav").c_str());
    ::rmdir(Folder.c_str());
  });
  SetMessagePresenter([](const TMessageRequest&) { return TMessageAnswer{}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Name = Folder + "in.wav";
  if (FILE* F = std::fopen(Name.c_str(), "wb")) {
    if (Size) std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  } else {
    return 0;
  }
  TWave Header;
  Header.HeaderOnly = true;
  Header.LoadFromFile(Name);
  Check(Header.Image.empty());
  CheckSound(Header, Size);

  TWave Wave;
  Wave.LoadFromFile(Name);
  CheckSound(Wave, Size);
  for (const auto& [Left, Right] : {std::pair{UnityGain, 0}, std::pair{20000, 45000}}) {
    const auto Stereo = Wave.ToStereo(Left, Right);
    Check(Stereo->Format.nChannels == 2);
    Check(Stereo->SampleCount == Wave.SampleCount);
    CheckSound(*Stereo, 2 * Size + 64);
    const std::uint16_t Bits = Wave.Format.wBitsPerSample;
    // Full gain keeps the first channel as it is.
    if (Left == UnityGain && (Bits == 8 || Bits == 16 || Bits == 32))
      for (std::uint32_t F = 0; F < Wave.SampleCount && F < 64; ++F) Check(Stereo->Sample(F, 0) == Wave.Sample(F, 0));
  }
  return 0;
}
