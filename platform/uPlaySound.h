// PlaySound: one sound at a time from a WAV file or a WAV file image in
// memory, on a playback stream of its own (the ALSA PCM "default", or the
// PCM named by SONAVI_ALSA_PLAYBACK, opened for each sound and closed when it
// has been played), independent of the monitoring stream. A sound thread
// does the work, so no call waits for the device; a new sound, or a stop,
// ends the one before at once.
//
// Playable: PCM of 8, 16, 24 and 32 bits, 32/64-bit float, A-law and mu-law
// (expanded to 16 bits), also in the extensible format record.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags, with their winmm values. Sounds always play asynchronously and
// never fall back to a default sound, so SND_ASYNC and SND_NODEFAULT are
// accepted and change nothing.
inline constexpr std::uint32_t SND_ASYNC = 0x0001;
inline constexpr std::uint32_t SND_NODEFAULT = 0x0002;
inline constexpr std::uint32_t SND_MEMORY = 0x0004;
inline constexpr std::uint32_t SND_FILENAME = 0x00020000;

// Sound is a file name (SND_FILENAME, a zero-terminated string) or a WAV
// image of Size bytes (SND_MEMORY; copied, so the caller may free it at
// once); null only stops. False with errno set when the file cannot be
// opened (the file's own errno) or the image is no playable WAV (EINVAL). A
// file that turns out unplayable, and a device that fails, are written to
// the debug log. An image without sample frames plays nothing.
bool PlaySound(const void* Sound, std::size_t Size, std::uint32_t Flags);

// True from a PlaySound call with a sound until that sound has been played
// or stopped.
bool SoundPlaying();

// Stops the sound and ends the sound thread (shut-down); a later PlaySound
// starts it again.
void ClosePlaySound();

// Installs PlaySound and the desktop's theme sounds as the sound system of
// the wave layer (wave/SoundSystem.h): a file or image sound and a theme
// sound each end the other. Uninstall removes it, stops both and ends their
// threads.
void InstallSoundSystem();
void UninstallSoundSystem();
