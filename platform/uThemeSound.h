// The desktop's sound theme for the Windows scheme events, through
// libcanberra under freedesktop sound names (SystemAsterisk:
// dialog-information, SystemHand: dialog-error, SystemExclamation:
// dialog-warning, SystemQuestion: dialog-question, .Default: bell, ...). A
// thread of its own talks to libcanberra, so opening the sound server never
// holds up the caller. Without a theme sound or an audio server nothing is
// heard, and the reason goes to the debug log only.
#pragma once

#include <string>
#include <vector>

// The freedesktop names for a scheme event, best first (a theme that lacks
// the first may have the next); empty for an unknown event.
std::vector<std::string> ThemeSoundNames(const std::string& SchemeEvent);

// Plays the first name of the event that the theme has, ending the theme
// sound before.
void PlayThemeSound(const std::string& SchemeEvent);
void StopThemeSound();
// Stops and ends the thread (shut-down); a later play starts it again.
void CloseThemeSound();
