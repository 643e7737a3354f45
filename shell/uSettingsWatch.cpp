#include "shell/uSettingsWatch.h"

#include <QPointer>

#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uWatch.h"
#include "platform/uActivation.h"

void InstallSettingsWatch() { OnApplicationActivated(FileWatchActivated); }

void RegisterMainWindowSettings(TfMain& Main) {
  if (!AppIni) return;
  // The window read its settings when it was created, so the call that
  // registration makes at once is skipped; later reads are reloads.
  AppIni->RegisterRW(&Main, [Window = QPointer<TfMain>(&Main), Registered = false](bool Save) mutable {
    if (!Window) return;
    if (Save) {
      Window->RWOptions(true);
    } else if (!Registered) {
      Registered = true;
    } else {
      Window->RWOptions(false);
      Window->ApplyOptions();
    }
  });
}
