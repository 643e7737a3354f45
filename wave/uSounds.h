// Sound events: the program's own named events with a WAV file each, played
// panned to the screen position of the control that raised them, switched
// on and off per event and altogether; and the desktop's sounds for the
// scheme events of messages and the calibration. One sound plays at a time:
// a new one stops the one before.
//
// Settings, section "Sounds": "Enabled" and "Music" (always written), and for
// every event its file under the event's name and "<name> Enabled" (written
// only after the Sounds dialog changed an event).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wave/uWave.h"

// The scheme events, by index.
inline constexpr int WindowsSoundCount = 16;
extern const std::array<const char*, WindowsSoundCount> WindowsSoundNames;
// The index of a scheme event's name, or -1.
int WindowsSoundIndex(const std::string& Name);

// One registered event; its index is its position in Sounds.
struct TSound {
  std::unique_ptr<TWave> Wave;  // loaded on first play
  bool Enabled = false;
  std::string Name;             // also the settings key
  std::string FileName;         // empty: the desktop's default sound
  std::string DefaultFileName;  // "Sounds/<name>.wav"
};

// The Sounds dialog's working copy of one event.
struct TDSound {
  std::unique_ptr<TWave> Wave;  // loaded by Select..., handed to the event on Apply
  bool Enabled = false;
  bool Exists = false;          // the expanded file exists
  std::uint64_t Length = 0;     // the file's length in milliseconds
  std::string FileName;
};

extern std::vector<TSound> Sounds;
extern std::vector<TDSound> DSounds;
extern bool SoundsEnabled;  // "Enabled": false silences every event (not the scheme sounds)
extern bool Music;          // "Music": stored and shown only
extern bool EventsChanged;  // the dialog changed an event: the per-event keys are written

// Plays the desktop's sound for scheme event Index (or Name); logs
// "Play windows sound <name>." at the debug level.
void PlayWindowsSound(int Index);
void PlayWindowsSound(const std::string& Name);
// Logs "Play sound <file>." at the debug level and plays the expanded file,
// unless the name is empty. Failures are reported.
void PlaySoundFile(const std::string& FileName);
// Stops whatever plays. Failures are reported.
void StopSound();

// Appends one event per name ("Sounds/<name>.wav", Enabled as given).
void RegisterSounds(const std::vector<std::string>& Names, bool Enabled);
// Plays event Index panned by X within Width (the control's centre and the
// width of its screen's work area less one, in pixels): the left edge gives
// the left channel only, the right edge the right channel only.
void PlaySoundEvent(int Index, int X, int Width);
// The same by the event's name; nothing for an unknown name.
void PlaySoundEvent(const std::string& Name, int X, int Width);
// The fixed-point gains of a position: ((Width - X) * 65536) div Width and
// (X * 65536) div Width, each limited to 0 ... 65536.
void SoundEventGains(int X, int Width, std::int32_t& Left, std::int32_t& Right);

// The settings callback of section "Sounds".
void ReadWriteSounds(bool Save);
// Registers it with the settings (reading them) unless done already.
void RegisterSoundsOptions();
bool SoundsOptionsRegistered();

// What an open Sounds dialog does when the settings were read again, and to
// close it at shut-down; set by the dialog while it exists.
struct TSoundsDialogHooks {
  std::function<void()> Reload;
  std::function<void()> Close;
};
void SetSoundsDialogHooks(TSoundsDialogHooks Hooks);

// Shut-down: stops the sound, closes the dialog, unregisters the settings
// callback (storing the values), releases every sound and empties the lists.
// Harmless when called again.
void FreeSounds();
