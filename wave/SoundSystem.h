// The system sound player as the sounds of this layer use it: a WAV image or
// file played asynchronously on its own stream (a new sound stops the one
// before), a stop, and the desktop's theme sound for a scheme event. The
// platform layer installs it at start-up; until then nothing plays and every
// call succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TSoundSystem {
  // Each returns 0 or the errno code of the failure.
  std::function<int(const std::uint8_t* Image, std::size_t Size)> PlayImage;
  std::function<int(const std::string& FileName)> PlayFile;
  std::function<int()> Stop;
  // The theme sound standing for a scheme event ("SystemAsterisk"); failures
  // go to the debug log only.
  std::function<void(const std::string& SchemeEvent)> PlayTheme;
};

// An empty member (or an empty system) plays nothing.
void SetSoundSystem(TSoundSystem System);

int SystemPlayImage(const std::uint8_t* Image, std::size_t Size);
int SystemPlayFile(const std::string& FileName);
int SystemStopSound();
void SystemPlayTheme(const std::string& SchemeEvent);
