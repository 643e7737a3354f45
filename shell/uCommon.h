// The common menu and the global options: the items every main window of the
// program carries (File, Options and Help), their pictures and owner-drawn
// look, their commands, and the nine global options with their storage, the
// dialog that edits them and what each change does at once.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "kit/uOptions.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class TDIniFile;

enum TGlobalOption : std::uint8_t {
  goStartMenuIcon,
  goDesktopIcon,
  goQuickLaunchIcon,
  goRunAfterStartUp,
  goShowSplashScreenWhenApplicationStarts,
  goWindowBackgroundTexture,
  goWindowBackgroundColor,
  goAutomaticallyCheckForUpdate,
  goCheckForUpdateDaysPeriod
};
inline constexpr int GlobalOptionCount = goCheckForUpdateDaysPeriod + 1;

// The option table (names from the identifiers) and the current values. A
// Boolean is true when its value is odd.
extern TOptions GlobalOptionTable;
extern TParams GlobalOptions;
bool GlobalOption(TGlobalOption Option);
// Date-time of the last update check (days since 1899-12-30; 0: never).
extern double LastUpdate;

// The target of the menu commands; one instance, CommonMenu.
class TCommonMenu {
 public:
  QPointer<QAction> CheckForUpdate1;  // disabled while a check runs
  QPointer<QMenu> LoggingLevel1;      // its items are radio items

  // Closes Main (or the main window) even while audio runs.
  void Exit1Click(QWidget* Main = nullptr);
  void GlobalOptions1Click();
  void Sounds1Click();
  void ViewIniFile1Click();
  void ViewLogFile1Click();
  void ViewAllLogFiles1Click();
  void LoggingLevelClick(QAction* Item);
  void WebHomepage1Click();
  void LocalHomepage1Click();
  void Messages1Click();
  void Parameters1Click();
  void CheckForUpdate1Click();
  void About1Click();
};
extern TCommonMenu CommonMenu;

// Adds the common items to the menus named "File1", "Options1" and "Help1"
// of a menu bar, or of a pop-up menu's submenus; a missing one gets none.
void AddCommonMenu(QMenuBar* Menu);
void AddCommonMenu(QMenu* Menu);
// Owner drawing and a picture for every item, recursively.
void PrepareMenu(QMenuBar* Menu);
void PrepareMenu(QMenu* Menu);
// The window's menu (its menu bar, or its first pop-up menu) gets the common
// items and is prepared. False when the window has no menu.
bool AddCommonMenuToWindow(QWidget* Window);

// The picture file of a menu item: GraphicsFolder + "Images/" + the item's
// name without its trailing digits (and one "_" before them) + ".png", the
// name cut before its last capital letter while no such file exists
// ("ViewLogFile" -> "ViewLog" -> "View"). Empty when none is found.
std::string MenuIconFile(const std::string& ItemName);
// The name of a Logging Level item: the level's display name reduced to
// letters, digits and "_" ("N" in front when that does not begin with a
// letter), followed by "21".
std::string LoggingLevelItemName(const std::string& DisplayName);

// The global options dialog; true when closed with OK.
bool ShowGlobalOptions();
// Carries out the change of an option at once.
void ApplyGlobalOption(int Index);
// Reads (Save false) or writes (Save true) the common settings of Ini.
void RWCommonOptions(TDIniFile& Ini, bool Save);
// Start-up and shut-down: registers RWCommonOptions with AppIni (which reads
// them at once) and unregisters it (which stores them).
void RegisterCommonOptionsRW();
void UnregisterCommonOptionsRW();
// Options 0 to 3 from the system: launchers present, automatic start registered.
void RecordSystemOptions();

// The window background options, read by the window kit when it paints.
bool IsWindowTextureOn();
TColor WindowBackgroundColor();

