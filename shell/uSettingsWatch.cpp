#include "shell/uSettingsWatch.h"

#include <QPointer>

#include <memory>

#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uWatch.h"
#include "platform/uActivation.h"

void InstallSettingsWatch() { OnApplicationActivated(FileWatchActivated); }

void RegisterMainWindowSettings(TfMain& Main) {
  if (!AppIni) return;
  // The window read its settings when it was created, so the call that
  // registration makes at once is skipped; later reads are reloads. (The
  // settings object calls copies of the callback: the flag is shared.)
  auto Registered = std::make_shared<bool>(false);
  AppIni->RegisterRW(&Main, [Window = QPointer<TfMain>(&Main), Registered](bool Save) {
    if (!Window) return;
    if (Save) {
      Window->RWOptions(true);
    } else if (!*Registered) {
      *Registered = true;
    } else {
      Window->RWOptions(false);
      Window->ApplyOptions();
    }
  });
}
