/*
 * Fetches the published version text, compares it with the running version and reports the result
 * or offers the download. The menu command and the start-up schedule both go through
 * RunUpdateCheck, whose Running flag lets one check run at a time while event loops nest. Both
 * store the time of the check before it starts, so a failed check also counts as done.
 * QuietPending links the two paths: a menu check clears it and so drops the waiting quiet one.
 */
#include "shell/uWebUpdate.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <exception>

#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uProjectInfo.h"
#include "messages/uMsg.h"
#include "platform/uShellOpen.h"
#include "shell/uCommon.h"

namespace {

bool Running = false;
// The quiet check waits for the main loop; a check from the menu meanwhile
// makes it unnecessary.
bool QuietPending = false;
// Becomes null by itself when the menu deletes the item, even during a check, hence the tests
// before each use.
QPointer<QAction> CheckItem;

std::string TrimmedMessage(const std::string& Text) {
  // The explicit length keeps the leading NUL in the set; without it the string would end there
  // and be empty.
  const std::string Blanks("\0\t\n\v\r ", 6);
  const auto First = Text.find_first_not_of(Blanks);
  if (First == std::string::npos) return {};
  return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

// The update settings are the global options "AutomaticallyCheckForUpdate"
// and "CheckForUpdateDaysPeriod" and the common "LastUpdate", which the
// common options read, clamp and store.
bool AutomaticCheckOn() { return GlobalOption(goAutomaticallyCheckForUpdate); }

int CheckDays() { return GlobalOptions[goCheckForUpdateDaysPeriod].Num; }

double StoredLastUpdate() { return LastUpdate; }

void StoreLastUpdate() { LastUpdate = NowDateTime(); }

void StartQuietCheckWhenIdle() {
  if (!QuietPending) return;
  // Only from the main loop itself: never inside a dialog of the start-up.
  if (QThread::currentThread()->loopLevel() != 1 || Running) {
    // QuietPending stays set, so this polls four times a second until the check can start or a
    // menu check cancels it.
    QTimer::singleShot(250, qApp, StartQuietCheckWhenIdle);
    return;
  }
  QuietPending = false;
  RunUpdateCheck([] { CheckForUpdate(false); });
}

}  // namespace

std::string GetWebVersion(const std::string& Base) {
  const std::string Local = ProgramTempFolder + "version.txt";
  const std::string Address = Base + "version.txt";
  try {
    DownloadFile(Address, Local, MaxVersionFileSize);
    std::string Text;
    // An unreadable file yields an empty text, not "?", so the caller still goes on to compare it.
    if (!ReadStringFromFile(Local, Text)) Text.clear();
    if (FileExists(Local)) DeleteFileReport(Local);
    return Text;
  } catch (const EDownloadError& E) {
    if (FileExists(Local)) DeleteFileReport(Local);
    // A cancelled download gives no warning, but still returns "?" and ends the check.
    if (!E.Canceled())
      ReportWarning("%1, can not receive project version from %2!", {TrimmedMessage(E.what()), Address});
    return "?";
  }
}

void CheckForUpdateAt(const std::string& Base, const std::string& Mine, bool Interactive) {
  const std::string Published = GetWebVersion(Base);
  if (Published == "?") return;
  // Published comes first: 1.2 on the web against 1.3 here gives -1, the reverse gives 1.
  switch (CompareVersion(Published, Mine)) {
    case -1:
      ReportWarning("You are using newer version " + Mine + " that version " + Published + " on the web!");
      break;
    case 1:
      if (AskConfirmation("New version " + Published + " is available. Your version is " + Mine +
                              ". Do you want to download it?",
                          DlgSet(dbYes, dbNo)) == dbYes)
        ShellOpen(Base + GetProjectInfo(piInternalName) + ".zip");
      break;
    default:
      if (Interactive) ReportInformation("You are using the latest version " + Mine + ".");
  }
}

void CheckForUpdate(bool Interactive) {
  CheckForUpdateAt(GetProjectInfo(piWeb), GetProjectInfo(piProductVersion), Interactive);
}

void RunUpdateCheck(const std::function<void()>& Check) {
  if (Running) return;
  Running = true;
  if (CheckItem) CheckItem->setEnabled(false);
  // Enabled again however the check ends.
  struct TRestore {
    TRestore() = default;
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;
    // Restore outlives the try block, so the item stays disabled while an exception is being
    // reported.
    ~TRestore() {
      Running = false;
      if (CheckItem) CheckItem->setEnabled(true);
    }
  } Restore;
  try {
    Check();
  } catch (const std::exception& E) {
    ReportException(E);
  }
}

bool UpdateCheckRunning() { return Running; }

void SetCheckForUpdateItem(QAction* Item) { CheckItem = Item; }

QAction* AddCheckForUpdateItem(QMenu* Menu) {
  if (!Menu) return nullptr;
  QAction* Item = Menu->addAction(QObject::tr("Check For Update..."));
  Item->setObjectName(QStringLiteral("CheckForUpdate1"));
  QObject::connect(Item, &QAction::triggered, Item, [] { CheckForUpdateClick(); });
  SetCheckForUpdateItem(Item);
  return Item;
}

void CheckForUpdateClick() {
  // Tested before the time is stored, so an ignored click leaves LastUpdate alone.
  if (Running) return;
  QuietPending = false;
  StoreLastUpdate();
  RunUpdateCheck([] { CheckForUpdate(true); });
}

bool UpdateCheckDue(bool Enabled, double Now, double LastUpdate, int Days) {
  // With Days 7, a difference of exactly 7.0 is not due, 7.01 is.
  return Enabled && Now - LastUpdate > Days;
}

void ScheduleQuietUpdateCheck() {
  if (!AppIni || !UpdateCheckDue(AutomaticCheckOn(), NowDateTime(), StoredLastUpdate(), CheckDays())) return;
  StoreLastUpdate();
  QuietPending = true;
  QTimer::singleShot(0, qApp, StartQuietCheckWhenIdle);
}
