// The Options menu's "Input Device" and "Output Device" submenus.
#pragma once

#include <functional>
#include <string>

class QMenu;

// Fills Menu afresh with the devices of one side: "Default" (the empty
// string), ALSA's devices and the sound server's, each by its description,
// with Current checked (kept as an entry of its own when it is not listed,
// an unplugged device for instance). Choose gets the ALSA device string of
// the item the user picks.
void FillDeviceMenu(QMenu* Menu, bool Capture, const std::string& Current,
                    const std::function<void(const std::string&)>& Choose);
