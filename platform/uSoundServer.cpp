#include "platform/uSoundServer.h"

#include <cstdlib>
#include <mutex>

std::string SoundServerProperties(bool Override, const char* UserValue) {
  // A monitoring tool is no call ("phone" would duck other streams) nor
  // music; "production" is the role of live audio work.
  std::string value = Override ? "application.name='Sonavi'"
                               : "application.icon_name='audio-input-microphone' media.role='production'";
  // Later entries win: what the user set overrides ours.
  if (UserValue && *UserValue) value += std::string(" ") + UserValue;
  return value;
}

void SetSoundServerProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const bool override : {false, true}) {
      const char* name = override ? "PULSE_PROP_OVERRIDE" : "PULSE_PROP";
      ::setenv(name, SoundServerProperties(override, std::getenv(name)).c_str(), 1);
    }
  });
}
