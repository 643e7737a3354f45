/*
 * Keeps one replaceable set of player callbacks and forwards each sound request to it, answering 0
 * where the needed callback is empty.
 */
#include "wave/SoundSystem.h"

#include <utility>

namespace {

TSoundSystem& Installed() {
  // Built on first use, so even calls during static initialization find it.
  static TSoundSystem System;
  return System;
}

}  // namespace

void SetSoundSystem(TSoundSystem System) { Installed() = std::move(System); }

int SystemPlayImage(const std::uint8_t* Image, std::size_t Size) {
  return Installed().PlayImage ? Installed().PlayImage(Image, Size) : 0;
}

int SystemPlayFile(const std::string& FileName) {
  return Installed().PlayFile ? Installed().PlayFile(FileName) : 0;
}

int SystemStopSound() { return Installed().Stop ? Installed().Stop() : 0; }

void SystemPlayTheme(const std::string& SchemeEvent) {
  if (Installed().PlayTheme) Installed().PlayTheme(SchemeEvent);
}
