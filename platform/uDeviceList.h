// The sound devices a user can choose from: ALSA's own list (its name hints:
// sound cards, "pulse", "pipewire", ...) and, where a PulseAudio server (or
// PipeWire's pulse server) runs, its sources and sinks by description. Every
// entry carries the ALSA device string that opens it.
#pragma once

#include <string>
#include <vector>

struct TSoundDevice {
  std::string Name;         // ALSA device string: "hw:CARD=PCH,DEV=0", "pulse:DEVICE=mic.monitor"
  std::string Description;  // one line, for a menu
};

// ALSA's PCM name hints for capture (Capture true) or playback, in ALSA's
// order; hints without a name or for the other direction only are left out.
std::vector<TSoundDevice> AlsaDeviceHints(bool Capture);

// The sound server's sources (Capture true; monitors of its sinks included)
// or sinks, as "pulse:DEVICE=<name>". Empty when no server answers within
// TimeoutMs (nothing is started for it).
std::vector<TSoundDevice> SoundServerDevices(bool Capture, int TimeoutMs = 1000);

// The ALSA device string for a sound server's device name: "pulse:DEVICE=",
// the name quoted where ALSA's argument syntax needs it.
std::string PulseDeviceString(const std::string& ServerName);
