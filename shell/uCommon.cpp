/*
 * Builds the common menu items, carries out their commands, and keeps the global options in step
 * with the options file, the system and the windows. AddItems connects each item to a method of
 * the single CommonMenu, and PrepareMenu then finds pictures through the object names given there,
 * so it has to run after the items exist. Option values live in GlobalOptions, indexed by
 * TGlobalOption: RWCommonOptions loads and stores them, ShowGlobalOptions edits them, and
 * ApplyGlobalOption carries a changed value to shortcuts, automatic start, splash screen or window
 * background.
 */
#include "shell/uCommon.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QThreadPool>
#include <QWidget>

#include <cctype>
#include <exception>
#include <functional>

#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "core/uProjectInfo.h"
#include "kit/uAbout.h"
#include "kit/uDForm.h"
#include "kit/uInputDialogs.h"
#include "kit/uMenuPainter.h"
#include "kit/uSplash.h"
#include "kit/ufOptions.h"
#include "messages/DialogHooks.h"
#include "messages/uMsg.h"
#include "messages/uMsgDlg.h"
#include "platform/uShellOpen.h"
#include "shell/uCommonHooks.h"
#include "shell/uShortcuts.h"
#include "wave/ufSounds.h"

namespace {

TOptions MakeGlobalOptionTable() {
  // The rows stand in the order of TGlobalOption, because the enumeration indexes both this table
  // and GlobalOptions, and the names below follow the same order. A row moved alone would exchange
  // two settings. A check box that is on holds -1, whose lowest bit is the one GlobalOption tests.
  TOptions T = {
      {"", vsCheck, -1, 0, 0, ""},        // StartMenuIcon
      {"", vsCheck, -1, 0, 0, ""},        // DesktopIcon
      {"", vsCheck, -1, 0, 0, ""},        // QuickLaunchIcon
      {"", vsCheck, 0, 0, 0, ""},         // RunAfterStartUp
      {"", vsCheck, -1, 0, 0, ""},        // ShowSplashScreenWhenApplicationStarts
      {"", vsCheck, -1, 0, 0, ""},        // WindowBackgroundTexture
      {"", vsColor, clBtnFace, 0, 0, ""}, // WindowBackgroundColor
      {"", vsCheck, -1, 0, 0, ""},        // AutomaticallyCheckForUpdate
      {"", vsSpin, 14, 0, 365, ""},       // CheckForUpdateDaysPeriod
  };
  FillOptionNames(T, {"goStartMenuIcon", "goDesktopIcon", "goQuickLaunchIcon", "goRunAfterStartUp",
                      "goShowSplashScreenWhenApplicationStarts", "goWindowBackgroundTexture",
                      "goWindowBackgroundColor", "goAutomaticallyCheckForUpdate", "goCheckForUpdateDaysPeriod"});
  return T;
}

TParams DefaultValues(const TOptions& Table) {
  TParams V(Table.size());
  for (std::size_t i = 0; i < Table.size(); ++i) SetOptionDefault(Table[i], V[i]);
  return V;
}

const char* const OptionsSection = "Options";
const char* const GlobalSection = "Global Options";

// The window kit paints from its own copy of these two options, so this must follow each change of
// them in GlobalOptions.
void ApplyWindowOptions() {
  WindowOptions().TextureOn = IsWindowTextureOn();
  WindowOptions().BackgroundColor = ColorToQColor(WindowBackgroundColor());
}

// The object name is more than a label: SetItemIcon derives the picture file from it. Item is also
// the context object of the connection, so the command goes away together with the item.
QAction* AddItem(QMenu* Menu, const char* Name, const char* Caption, std::function<void()> Command) {
  QAction* Item = Menu->addAction(QString::fromLatin1(Caption));
  Item->setObjectName(QString::fromLatin1(Name));
  QObject::connect(Item, &QAction::triggered, Item, [Command = std::move(Command)] { Command(); });
  return Item;
}

QMenu* AddSubmenu(QMenu* Menu, const char* Name, const char* Caption) {
  QMenu* Sub = Menu->addMenu(QString::fromLatin1(Caption));
  // Menu and action both get the name: FindMenu accepts either one, while SetItemIcon sees the
  // action alone.
  Sub->setObjectName(QString::fromLatin1(Name));
  Sub->menuAction()->setObjectName(QString::fromLatin1(Name));
  return Sub;
}

// Items without a submenu are passed over. Null means that no menu has the name, and AddItems then
// leaves out that group.
QMenu* FindMenu(const QList<QAction*>& Items, const char* Name) {
  const QString N = QString::fromLatin1(Name);
  for (QAction* Item : Items) {
    QMenu* M = Item->menu();
    if (M && (M->objectName() == N || Item->objectName() == N)) return M;
  }
  return nullptr;
}

// Checks the Logging Level item of the log's current level.
void CheckLoggingLevel(QMenu* Levels) {
  // The number compared is the level that AddItems stored in the item's data, so captions play no
  // part here.
  for (QAction* Item : Levels->actions())
    Item->setChecked(AppLog && static_cast<int>(AppLog->LoggingLevel()) == Item->data().toInt());
}

// The items of the three menus; Window is closed by Exit.
void AddItems(QMenu* File, QMenu* Options, QMenu* Help, QWidget* Window) {
  TCommonMenu* C = &CommonMenu;
  if (File) {
    // The guarded pointer turns null when the window is destroyed before the item is used.
    // Exit1Click then falls back to DialogMainWindow(), as it does for a pop-up menu, which passes
    // no window at all.
    QPointer<QWidget> Main = Window;
    QAction* Exit = AddItem(File, "Exit1", "Exit", [C, Main] { C->Exit1Click(Main); });
    Exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  }
  if (Options) {
    AddLanguageMenu(Options);
    AddItem(Options, "GlobalOptions1", "Global Options...", [C] { C->GlobalOptions1Click(); });
    AddItem(Options, "Sounds1", "Sounds...", [C] { C->Sounds1Click(); });
    AddItem(Options, "ViewIniFile1", "View Options File", [C] { C->ViewIniFile1Click(); });
    QMenu* Log = AddSubmenu(Options, "Log1", "Log");
    AddItem(Log, "ViewLogFile1", "View Log File", [C] { C->ViewLogFile1Click(); });
    AddItem(Log, "ViewAllLogFiles1", "View All Log Files", [C] { C->ViewAllLogFiles1Click(); });
    QMenu* Levels = AddSubmenu(Log, "LoggingLevel1", "Logging Level");
    C->LoggingLevel1 = Levels;
    // The group is a child of the submenu and is deleted with it. Being exclusive, it makes the
    // checkable items behave as radio items.
    auto* Group = new QActionGroup(Levels);
    Group->setExclusive(true);
    // Walks the levels by number, so mlConfirmation to mlNone must stay a run without gaps. The
    // number goes into the item's data, where LoggingLevelClick and CheckLoggingLevel read it
    // back.
    for (int L = mlConfirmation; L <= mlNone; ++L) {
      const std::string Display = MessageLevelName(static_cast<TMessageLevel>(L));
      QAction* Item = Levels->addAction(QString::fromStdString(Display));
      Item->setObjectName(QString::fromStdString(LoggingLevelItemName(Display)));
      Item->setData(L);
      Item->setCheckable(true);
      Group->addAction(Item);
      QObject::connect(Item, &QAction::triggered, Item, [C, Item] { C->LoggingLevelClick(Item); });
    }
    CheckLoggingLevel(Levels);
    // The level may also change from the command line of a second start.
    QObject::connect(Levels, &QMenu::aboutToShow, Levels, [Levels] { CheckLoggingLevel(Levels); });
  }
  if (Help) {
    if (!Help->actions().isEmpty()) Help->addSeparator();
    AddItem(Help, "WebHomepage1", "Web Homepage", [C] { C->WebHomepage1Click(); });
    // The test is made once, while the menu is built; a page that appears later gets no item until
    // the menu is built again.
    if (FileExists(ProgramDataFolder + "ReadMe/index.html"))
      AddItem(Help, "LocalHomepage1", "Local Homepage", [C] { C->LocalHomepage1Click(); });
    AddItem(Help, "Messages1", "View Messages...", [C] { C->Messages1Click(); });
    AddItem(Help, "Parameters1", "View Parameters...", [C] { C->Parameters1Click(); });
    Help->addSeparator();
    C->CheckForUpdate1 = AddItem(Help, "CheckForUpdate1", "Check For Update...", [C] { C->CheckForUpdate1Click(); });
    AddItem(Help, "About", "About...", [C] { C->About1Click(); });
  }
}

void SetItemIcon(QAction* Item) {
  // An icon that is already set stays, so preparing a menu a second time replaces no picture.
  if (Item->isSeparator() || !Item->icon().isNull()) return;
  const std::string File = MenuIconFile(Item->objectName().toStdString());
  if (File.empty()) return;
  const QImage Picture(QString::fromStdString(File));
  if (Picture.isNull()) return;
  Item->setIcon(QIcon(QPixmap::fromImage(
      Picture.size() == QSize(16, 16) ? Picture
                                      : Picture.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
}

}  // namespace

TOptions GlobalOptionTable = MakeGlobalOptionTable();
// Must stay below GlobalOptionTable: objects of one source file are initialized in the order of
// their definitions, and the defaults are taken from the finished table.
TParams GlobalOptions = DefaultValues(GlobalOptionTable);
double LastUpdate = 0;
TCommonMenu CommonMenu;

bool GlobalOption(TGlobalOption Option) { return (GlobalOptions[Option].Num & 1) != 0; }
bool IsWindowTextureOn() { return GlobalOption(goWindowBackgroundTexture); }
TColor WindowBackgroundColor() { return GlobalOptions[goWindowBackgroundColor].Num; }

// Commands ---------------------------------------------------------------

void TCommonMenu::Exit1Click(QWidget* Main) {
  // The main window then closes even while audio runs.
  ExitRequested = true;
  // QWidget::close() runs the close event before it returns, so ExitRequested covers just this one
  // attempt. If the window refuses to close, the flag is false again for the next ordinary close.
  if (QWidget* W = Main ? Main : DialogMainWindow()) W->close();
  ExitRequested = false;
}

void TCommonMenu::GlobalOptions1Click() { ShowGlobalOptions(); }
void TCommonMenu::Sounds1Click() { ShowSoundsDialog(); }
void TCommonMenu::ViewIniFile1Click() { ShellOpen(SettingsPath); }
void TCommonMenu::ViewLogFile1Click() { ShellOpen(AppLog ? AppLog->FileName() : LogPath); }
void TCommonMenu::ViewAllLogFiles1Click() { ShellOpen(ExtractFilePath(LogPath)); }

void TCommonMenu::LoggingLevelClick(QAction* Item) {
  if (AppLog) AppLog->SetLoggingLevel(static_cast<TMessageLevel>(Item->data().toInt()));
  // A click has already checked the item; this gives a direct call the same result, and the group
  // then unchecks the previous level.
  Item->setChecked(true);
}

void TCommonMenu::WebHomepage1Click() { ShellOpen(GetProjectInfo(piWeb)); }
void TCommonMenu::LocalHomepage1Click() { ShellOpen(ProgramDataFolder + "ReadMe/index.html"); }
void TCommonMenu::Messages1Click() { ShowMessageHistory(); }
void TCommonMenu::Parameters1Click() { ShowParams(); }

void TCommonMenu::CheckForUpdate1Click() {
  LastUpdate = NowDateTime();
  const auto Check = UpdateCheckHook();
  if (!Check) {
    LogAdd("Check For Update: no update check in this build", mlDebug);
    return;
  }
  // The check waits for the network in an event loop of its own, so the
  // window stays responsive, and disables this item while it runs.
  try {
    // An exception must end here, because this runs from a signal and Qt does not support
    // exceptions that travel through its event loop.
    Check(false);
  } catch (const std::exception& E) {
    ReportException(E.what(), "TCommonMenu");
  }
}

void TCommonMenu::About1Click() { ShowAbout(DialogMainWindow()); }

// Menu construction ------------------------------------------------------

void AddCommonMenu(QMenuBar* Menu) {
  if (!Menu) return;
  const auto Items = Menu->actions();
  AddItems(FindMenu(Items, "File1"), FindMenu(Items, "Options1"), FindMenu(Items, "Help1"), Menu->window());
}

void AddCommonMenu(QMenu* Menu) {
  if (!Menu) return;
  const auto Items = Menu->actions();
  // A pop-up menu names no window of its own, so Exit closes the one DialogMainWindow() returns.
  AddItems(FindMenu(Items, "File1"), FindMenu(Items, "Options1"), FindMenu(Items, "Help1"), nullptr);
}

void PrepareMenu(QMenu* Menu) {
  if (!Menu) return;
  OwnerDrawMenu(Menu);
  // Submenus are handled by the recursion, so items appended to any level beforehand, such as
  // those of a language menu, are reached too.
  for (QAction* Item : Menu->actions()) {
    SetItemIcon(Item);
    if (Item->menu()) PrepareMenu(Item->menu());
  }
}

void PrepareMenu(QMenuBar* Menu) {
  if (!Menu) return;
  OwnerDrawMenu(Menu);
  // The bar shows captions only; pictures go to the items of its menus.
  for (QAction* Item : Menu->actions())
    if (Item->menu()) PrepareMenu(Item->menu());
}

bool AddCommonMenuToWindow(QWidget* Window) {
  if (!Window) return false;
  // The menu bar is looked for first because findChild searches all descendants: the menus of a
  // bar are QMenu objects as well and could be taken for a pop-up menu.
  if (auto* Bar = Window->findChild<QMenuBar*>()) {
    AddCommonMenu(Bar);
    PrepareMenu(Bar);
    return true;
  }
  if (auto* Popup = Window->findChild<QMenu*>()) {
    AddCommonMenu(Popup);
    PrepareMenu(Popup);
    return true;
  }
  return false;
}

std::string MenuIconFile(const std::string& ItemName) {
  std::string Icon = TrimTrailingDigits(ItemName);
  while (!Icon.empty()) {
    const std::string File = GraphicsFolder + "Images/" + Icon + ".png";
    if (FileExists(File)) return File;
    // Cut before the last capital letter.
    std::size_t Cut = Icon.size();
    while (Cut > 0 && !std::isupper(static_cast<unsigned char>(Icon[Cut - 1]))) --Cut;
    // Cut stands one past the last capital, so Cut - 1 removes the capital too: for "ViewLog" Cut
    // is 5 and the four letters of "View" remain. A name without a capital becomes empty, and so
    // does "Exit" after its first try, which ends the loop.
    Icon.resize(Cut > 0 ? Cut - 1 : 0);
  }
  return {};
}

std::string LoggingLevelItemName(const std::string& DisplayName) {
  std::string Kept;
  for (char Ch : DisplayName)
    if (std::isalnum(static_cast<unsigned char>(Ch)) || Ch == '_') Kept += Ch;
  // A name must begin with a letter.
  const bool Letter = !Kept.empty() && std::isalpha(static_cast<unsigned char>(Kept[0]));
  // A display name with no usable character gives "N21", so the result is never empty.
  // MenuIconFile trims the digits again and looks for a picture under the level's own name.
  return (Letter ? std::string() : std::string("N")) + Kept + "21";
}

// Global options ---------------------------------------------------------

bool ShowGlobalOptions() {
  return ShowOptions("Global Options", GlobalOptionTable, {}, ApplyGlobalOption, GlobalOptions);
}

void ApplyGlobalOption(int Index) {
  if (Index < 0 || Index >= GlobalOptionCount) return;
  // The value is read from GlobalOptions, so the new setting must be stored there before this is
  // called.
  const bool On = GlobalOption(static_cast<TGlobalOption>(Index));
  switch (Index) {
    case goStartMenuIcon:
    case goDesktopIcon:
    // Index is passed on as the shortcut kind, so the first three options need the same numbers as
    // skStartMenu, skDesktop and skQuickLaunch. RecordSystemOptions relies on the same match in
    // the other direction.
    case goQuickLaunchIcon: ManageShortcut(Index, On ? saCreate : saDelete); break;
    case goRunAfterStartUp:
      if (AutoStartHook()) AutoStartHook()(On ? 1 : 2);
      break;
    case goShowSplashScreenWhenApplicationStarts:
      if (On) ShowSplash()->RequestFade();  // and fades after its time
      else CloseSplash();
      break;
    case goWindowBackgroundTexture:
    case goWindowBackgroundColor:
      // The window kit gets the new values before the repaint is requested. update() only
      // schedules painting, which happens later from the event loop.
      ApplyWindowOptions();
      // Every window repaints with the new background (children with it).
      for (QWidget* W : QApplication::topLevelWidgets()) W->update();
      break;
    default: break;  // the update check options take effect at the next start
  }
}

void RWCommonOptions(TDIniFile& Ini, bool Save) {
  // Older versions kept two of the options under other keys in "Options":
  // their values are where reading starts; saving removes them.
  TOptions Table = GlobalOptionTable;
  const std::pair<const char*, TGlobalOption> OldKeys[] = {
      {"ViewSplashScreen", goShowSplashScreenWhenApplicationStarts},
      {"AutomaticallyCheckForUpdate", goAutomaticallyCheckForUpdate}};
  // Table is a copy, so an old value replaces a default for this one read and GlobalOptionTable
  // keeps its own. An old "ViewSplashScreen" that reads as false, for example, turns the default
  // from -1 to 0. When saving, the defaults are left alone and the old keys are deleted.
  for (const auto& [Key, Option] : OldKeys) {
    if (Save)
      Ini.DeleteKey(OptionsSection, Key);
    else if (Ini.ValueExists(OptionsSection, Key))
      Table[Option].Default = Ini.ReadBoolean(OptionsSection, Key, true) ? -1 : 0;
  }
  // The run statistics keep a file of their own (core/RunStatistics.h).
  RWOptionValues(Table, GlobalOptions, Save, GlobalSection, Ini);
  Ini.RWDateTime(OptionsSection, "LastUpdate", Save, LastUpdate);
  // Only reading can change the background options here, so the window kit needs its fresh copy in
  // that case alone.
  if (!Save) ApplyWindowOptions();
}

void RegisterCommonOptionsRW() {
  // The address of CommonMenu merely identifies the registration, and UnregisterCommonOptionsRW
  // has to pass the same one. The function looks up AppIni when it is called, so AppIni must still
  // point to the file when unregistering stores the settings.
  if (AppIni) AppIni->RegisterRW(&CommonMenu, [](bool Save) { RWCommonOptions(*AppIni, Save); });
}

void UnregisterCommonOptionsRW() {
  if (AppIni) AppIni->UnregisterRW(&CommonMenu);
}

void RecordSystemOptions() {
  // Each kind also serves as the index of its option. What the system reports overwrites the value
  // held so far, so this belongs after the options have been read, not before.
  for (int Kind : {skStartMenu, skDesktop, skQuickLaunch})
    GlobalOptions[static_cast<std::size_t>(Kind)].Num = ManageShortcut(Kind, saQuery) ? -1 : 0;
  // The condition covers both operands of "&&", so without an installed hook the option becomes 0
  // and nothing is called.
  GlobalOptions[goRunAfterStartUp].Num = AutoStartHook() && AutoStartHook()(0) ? -1 : 0;
}
