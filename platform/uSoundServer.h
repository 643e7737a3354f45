// What the program tells the sound server (PulseAudio, or PipeWire's pulse
// server) about itself, and what it asks it for.
#pragma once

#include <string>

// Mixers show the program by these: application.name "Sonavi", its icon
// and the media role of its streams. They reach the server through the
// environment, which every PulseAudio client of the process (the ALSA
// "pulse" device among them) reads when it connects, so this must run before
// the first ALSA device opens. The name goes into PULSE_PROP_OVERRIDE, since
// the ALSA device names its client itself ("ALSA plug-in [sonavi]"), the
// rest into PULSE_PROP; what the user set in either stays in force. Runs
// once; later calls do nothing.
void SetSoundServerProperties();

// The value of PULSE_PROP (Override false) or PULSE_PROP_OVERRIDE (true)
// with the user's own value (nullptr: unset) after ours, so that it wins.
std::string SoundServerProperties(bool Override, const char* UserValue);
