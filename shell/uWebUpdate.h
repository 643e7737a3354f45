// The update check: the newest published version is fetched from the
// program's folder on the web site (the version table's web address), compared
// with the running version, and a newer package is offered for download.
#pragma once

#include <functional>
#include <string>

#include "core/VersionCompare.h"
#include "platform/uDownload.h"

class QAction;
class QMenu;

// The published version file is refused above this size.
inline constexpr int MaxVersionFileSize = 4096;

// The text of Base + "version.txt", exactly as read, or "?" when it could not
// be fetched (the warning "%1, can not receive project version from %2!" has
// then been shown). The file goes through ProgramTempFolder and is deleted.
std::string GetWebVersion(const std::string& Base);

// The whole check against the version table's web address and product
// version. Interactive false (at start-up) shows nothing when the versions
// are equal; everything else is reported in both forms.
void CheckForUpdate(bool Interactive);
// The same against any base address and running version.
void CheckForUpdateAt(const std::string& Base, const std::string& Mine, bool Interactive);

// Runs Check unless a check runs already, with the "Check For Update..."
// item disabled meanwhile (enabled again however the check ends). The window
// stays responsive: the download waits on the event loop.
void RunUpdateCheck(const std::function<void()>& Check);
bool UpdateCheckRunning();

// The "Check For Update..." item: appended to the menu, its command sets
// LastUpdate to now and runs the interactive check.
QAction* AddCheckForUpdateItem(QMenu* Menu);
// The item that is disabled while a check runs (the common menu's).
void SetCheckForUpdateItem(QAction* Item);
void CheckForUpdateClick();

// The quiet check is due when it is switched on and more than Days days
// (not equal) have passed since LastUpdate.
bool UpdateCheckDue(bool Enabled, double Now, double LastUpdate, int Days);
// At start-up: when due, LastUpdate becomes now and the quiet check runs as
// soon as the event loop runs with no dialog open, so the window appears
// without waiting for the web site.
void ScheduleQuietUpdateCheck();
