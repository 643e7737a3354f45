/*
 * Registers the file watch's pass as the callback for application activation.
 */
#include "shell/uSettingsWatch.h"

#include "core/uWatch.h"
#include "platform/uActivation.h"

void InstallSettingsWatch() { OnApplicationActivated(FileWatchActivated); }
