// The stream's device calls bound to the ALSA wave devices of the platform
// layer, with their events going to a receiver object.
#pragma once

#include "audio/uAudioStream.h"

class QObject;

// Device 0 of each side; Receiver gets every buffer event (it must outlive
// the devices, which the stream closes before it goes).
TWaveOps WaveDeviceOps(QObject* Receiver);
