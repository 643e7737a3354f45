// The common menu and the global options on real widgets (offscreen
// platform), real settings files and launchers in a private home folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/stat.h>

#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uLog.h"
#include "core/uProjectInfo.h"
#include "kit/uMenuPainter.h"
#include "kit/uProgramIcon.h"
#include "kit/uSplash.h"
#include "shell/uCommon.h"
#include "shell/uCommonHooks.h"
#include "shell/uShortcuts.h"
#include "shell/uStartup.h"
#include "tests/core/CoreTestEnv.h"
#include "DesktopIds.h"

namespace {

// A picture file of Size x Size pixels.
void ProgramIconImageFile(const std::string& Path, int Size) {
  // ASSERT_TRUE returns only from this helper, so after a failed save the calling test goes on. It
  // also requires the helper to return void. The folder must exist already, since saving does not
  // create it.
  ASSERT_TRUE(ProgramIconImage(Size).save(QString::fromStdString(Path), "PNG"));
}

// Fixture for all tests here. It puts the process-wide state they share, such as options, hooks
// and the splash, into a known condition before each test and clears the hooks and the splash
// afterwards.
class CommonTest : public CoreTest {
 protected:
  void SetUp() override {
    ::unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME gone before the base set-up, launcher paths fall under .local/share in
    // the home folder, which the launcher test compares literally.
    CoreTest::SetUp();
    // Replacing the whole vector drops values left by an earlier test. Entry i of the table
    // describes option i, so the two must keep the same length and order.
    GlobalOptions.assign(GlobalOptionTable.size(), TParam());
    for (std::size_t i = 0; i < GlobalOptionTable.size(); ++i) SetOptionDefault(GlobalOptionTable[i], GlobalOptions[i]);
  }
  void TearDown() override {
    // The splash and the hooks are global and outlive the fixture. One test installs a lambda that
    // captures a local vector by reference, so a hook left in place would refer to a dead
    // variable.
    CloseSplash();
    LanguageMenuHook() = nullptr;
    UpdateCheckHook() = nullptr;
    AutoStartHook() = nullptr;
    ::unsetenv("XDG_DATA_HOME");
    CoreTest::TearDown();
  }
  // The names of a menu's items in order, "-" for separators.
  static std::vector<std::string> Names(QMenu* Menu) {
    std::vector<std::string> N;
    for (QAction* A : Menu->actions()) N.push_back(A->isSeparator() ? "-" : A->objectName().toStdString());
    return N;
  }
  // Gives nullptr when no item has that object name. Callers often use the result directly, so a
  // missing item crashes the test instead of failing an expectation.
  static QAction* Item(QMenu* Menu, const char* Name) {
    for (QAction* A : Menu->actions())
      if (A->objectName() == Name) return A;
    return nullptr;
  }
  static bool ValidDesktopFile(const std::string& Path, std::string& Output) {
    QProcess P;
    // Both channels are merged so that a complaint on either one lands in Output, which must be
    // empty for the file to count as valid.
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(Path)});
    // This is also false when the validator cannot be started, for example because it is not
    // installed. Output then stays empty and the failure message shows no text.
    if (!P.waitForFinished(20000)) return false;
    Output = P.readAll().toStdString();
    return P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0 && Output.empty();
  }
};

// A main window that, like the program's while audio runs, refuses to
// close unless the common Exit asks.
class TBusyWindow : public QWidget {
 protected:
  // The event's answer decides whether close() hides the window, so ExitRequested must already be
  // set when the close event arrives.
  void closeEvent(QCloseEvent* E) override {
    if (ExitRequested) E->accept();
    else E->ignore();
  }
};

TEST_F(CommonTest, AWindowWithOnlyFileGetsJustExitWhichClosesItWhileBusy) {
  TBusyWindow W;
  auto* Bar = new QMenuBar(&W);
  QMenu* File = Bar->addMenu("&File");
  File->setObjectName("File1");
  QMenu* View = Bar->addMenu("&View");
  View->setObjectName("View1");
  ASSERT_TRUE(AddCommonMenuToWindow(&W));
  EXPECT_EQ(Names(File), std::vector<std::string>{"Exit1"});
  // Menus are recognised by object name, and View1 is not one that gets common items.
  EXPECT_TRUE(View->actions().isEmpty());
  QAction* Exit = File->actions()[0];
  EXPECT_EQ(Exit->text(), "Exit");
  EXPECT_EQ(Exit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));

  W.show();
  // A plain close comes first to prove that the window really refuses. Without it, the Exit check
  // below would pass for any window.
  W.close();
  EXPECT_TRUE(W.isVisible());
  Exit->trigger();
  EXPECT_FALSE(W.isVisible());
  // The flag must fall back after Exit, otherwise the next ordinary close of a busy window would
  // be accepted too.
  EXPECT_FALSE(ExitRequested);
}

TEST_F(CommonTest, ItemsNamesOrderSeparatorsAndLoggingLevels) {
  OpenLog();
  // The hook must be set before the menu is added, because it is what supplies the Language item.
  // Its place in the order, right after the program's own items, is checked below.
  LanguageMenuHook() = [](QMenu* Options) { Options->addMenu("Language")->menuAction()->setObjectName("Language1"); };
  QWidget W;
  auto* Bar = new QMenuBar(&W);
  QMenu* File = Bar->addMenu("File");
  File->setObjectName("File1");
  QMenu* Options = Bar->addMenu("Options");
  Options->setObjectName("Options1");
  Options->addAction("Stereo")->setObjectName("Stereo1");
  QMenu* Help = Bar->addMenu("Help");
  Help->setObjectName("Help1");
  Help->addAction("Existing")->setObjectName("Existing1");
  ASSERT_TRUE(AddCommonMenuToWindow(&W));

  EXPECT_EQ(Names(Options), (std::vector<std::string>{"Stereo1", "Language1", "GlobalOptions1", "Sounds1",
                                                      "ViewIniFile1", "Log1"}));
  QMenu* Log = Item(Options, "Log1")->menu();
  ASSERT_NE(Log, nullptr);
  EXPECT_EQ(Names(Log), (std::vector<std::string>{"ViewLogFile1", "ViewAllLogFiles1", "LoggingLevel1"}));
  QMenu* Levels = Item(Log, "LoggingLevel1")->menu();
  ASSERT_NE(Levels, nullptr);
  EXPECT_EQ(Names(Levels), (std::vector<std::string>{"Confirmation21", "Debug21", "Information21", "Warning21",
                                                     "Error21", "FatalError21", "None21"}));
  EXPECT_EQ(Item(Levels, "FatalError21")->text(), "Fatal Error");
  // No ReadMe/index.html beside the program: no "Local Homepage".
  EXPECT_EQ(Names(Help), (std::vector<std::string>{"Existing1", "-", "WebHomepage1", "Messages1", "Parameters1", "-",
                                                   "CheckForUpdate1", "About"}));
  EXPECT_EQ(Item(Help, "About")->text(), "About...");

  // The log's level is the checked item; choosing Debug moves the check.
  EXPECT_TRUE(Item(Levels, "Information21")->isChecked());
  Item(Levels, "Debug21")->trigger();
  EXPECT_EQ(AppLog->LoggingLevel(), mlDebug);
  // Checks each level, so it fails both when Debug is unchecked and when the former level keeps
  // its mark.
  for (QAction* A : Levels->actions()) EXPECT_EQ(A->isChecked(), A->objectName() == "Debug21") << A->objectName().toStdString();

  // With a ReadMe/index.html the Help menu of an empty Help gets it, and no
  // leading separator.
  std::filesystem::create_directories(ProgramDataFolder + "ReadMe");
  // The page is looked for while a menu is being built, hence a second window for this case.
  WriteAll(ProgramDataFolder + "ReadMe/index.html", "<html></html>");
  QWidget W2;
  auto* Bar2 = new QMenuBar(&W2);
  QMenu* Help2 = Bar2->addMenu("Help");
  Help2->setObjectName("Help1");
  AddCommonMenuToWindow(&W2);
  EXPECT_EQ(Names(Help2), (std::vector<std::string>{"WebHomepage1", "LocalHomepage1", "Messages1", "Parameters1", "-",
                                                    "CheckForUpdate1", "About"}));
  // An item name cannot begin with a digit or hold a space: "9 lives" gets an N in front, loses
  // the space and takes the suffix 21.
  EXPECT_EQ(LoggingLevelItemName("9 lives"), "N9lives21");
}

TEST_F(CommonTest, ItemSizesFollowTheCaptionShortcutAndSubmenu) {
  const QFontMetrics M(QApplication::font());
  // Measured without the ampersand, so the sizes below also prove that the accelerator mark adds
  // no width.
  const int W = M.horizontalAdvance("Global Options...");
  const int H = 5 + M.height();
  EXPECT_EQ(MenuItemSize(M, "&Global Options...", "", false, false, false), QSize(W + 22, H));
  EXPECT_EQ(MenuItemSize(M, "&Global Options...", "", false, false, true), QSize(W, H));
  // A shortcut adds its own width and 8 pixels to the usual 22. With a caption of 100 and a
  // shortcut of 40 pixels, the item is 100 + 22 + 40 + 8 = 170 wide.
  EXPECT_EQ(MenuItemSize(M, "Global Options...", "Alt+F4", false, false, false),
            QSize(W + 22 + M.horizontalAdvance("Alt+F4") + 8, H));
  EXPECT_EQ(MenuItemSize(M, "Global Options...", "", false, true, false), QSize(W + 30, H));
  EXPECT_EQ(MenuItemSize(M, "", "", true, false, false).height(), 6);
  // A doubled ampersand stands for a literal one and a single one only marks the accelerator, so
  // the pairs must not be stripped as two marks.
  EXPECT_EQ(StripAccelerators("Save && &Exit"), "Save & Exit");
}

TEST_F(CommonTest, CheckForUpdateRunsTheInteractiveCheckAndNotesTheTime) {
  std::vector<bool> Calls;
  UpdateCheckHook() = [&](bool Quiet) { Calls.push_back(Quiet); };
  QWidget W;
  auto* Bar = new QMenuBar(&W);
  QMenu* Help = Bar->addMenu("Help");
  Help->setObjectName("Help1");
  AddCommonMenuToWindow(&W);
  QAction* Check = Item(Help, "CheckForUpdate1");
  // Zeroed so that the next check can pass only if the trigger stored the time. Times are counted
  // in days, which makes 1.0 / 24 / 60 a tolerance of one minute.
  LastUpdate = 0;
  Check->trigger();
  EXPECT_NEAR(LastUpdate, NowDateTime(), 1.0 / 24 / 60);
  // Exactly one call, with Quiet false, since the user asked for the check.
  EXPECT_EQ(Calls, std::vector<bool>{false});
}

TEST_F(CommonTest, PicturesAreFoundByCuttingTheNameBeforeItsCapitals) {
  const std::string Images = GraphicsFolder + "Images/";
  // The longest name wins: for ViewLogFile1, ViewLogFile is preferred to ViewLog, and ViewLog to
  // View. Cutting happens only at the end, so xStereo1 never finds Stereo.png, and no match gives
  // an empty path.
  const struct {
    std::vector<const char*> Files;
    const char* Item;
    const char* Found;
  } Cases[] = {
      {{"View"}, "ViewLogFile1", "View"},
      {{"View", "ViewLog"}, "ViewLogFile1", "ViewLog"},
      {{"View", "ViewLogFile"}, "ViewLogFile1", "ViewLogFile"},
      {{}, "ViewLogFile1", ""},
      {{"Name"}, "Name_12", "Name"},
      {{"Fatal"}, "FatalError21", "Fatal"},
      {{"Stereo"}, "xStereo1", ""},
  };
  for (const auto& C : Cases) {
    // Emptied for each case, since a picture left from an earlier one could match and change the
    // result.
    std::filesystem::remove_all(Images);
    std::filesystem::create_directories(Images);
    for (const char* F : C.Files) ProgramIconImageFile(Images + F + ".png", 32);
    const std::string Expected = *C.Found ? Images + C.Found + ".png" : std::string();
    EXPECT_EQ(MenuIconFile(C.Item), Expected) << C.Item;
  }

  // PrepareMenu brings a found picture to 16 x 16 and leaves own pictures.
  ProgramIconImageFile(Images + "View.png", 32);
  QMenu Menu;
  QAction* Plain = Menu.addAction("View Log File");
  Plain->setObjectName("ViewLogFile1");
  QAction* Own = Menu.addAction("Own");
  Own->setObjectName("Stereo1");
  QPixmap Mine(16, 16);
  Mine.fill(Qt::red);
  Own->setIcon(QIcon(Mine));
  // The cache key changes when an icon is replaced, so an equal key afterwards shows that the
  // item's own picture was left alone.
  const qint64 OwnKey = Own->icon().cacheKey();
  PrepareMenu(&Menu);
  ASSERT_FALSE(Plain->icon().isNull());
  EXPECT_EQ(Plain->icon().availableSizes(), QList<QSize>{QSize(16, 16)});
  EXPECT_EQ(Own->icon().cacheKey(), OwnKey);
  EXPECT_EQ(Menu.style(), MenuPainterStyle());
}

TEST_F(CommonTest, SettingsFromOlderVersionsAndOutOfRangeValues) {
  const std::string Path = Root + "old.ini";
  // An old key is used only if the new one is absent; with both present the new one wins. Numbers
  // are brought into range: 999 days become 365 and -3 becomes 0. A stored -1 for RunAfterStartUp
  // is read as 1.
  const struct {
    const char* Text;
    TGlobalOption Option;
    std::int32_t Value;
  } Cases[] = {
      {"[Options]\nViewSplashScreen=0\n", goShowSplashScreenWhenApplicationStarts, 0},
      {"[Options]\nAutomaticallyCheckForUpdate=0\n", goAutomaticallyCheckForUpdate, 0},
      {"[Options]\nViewSplashScreen=0\n[Global Options]\nShowSplashScreenWhenApplicationStarts=1\n",
       goShowSplashScreenWhenApplicationStarts, 1},
      {"[Global Options]\nCheckForUpdateDaysPeriod=999\n", goCheckForUpdateDaysPeriod, 365},
      {"[Global Options]\nCheckForUpdateDaysPeriod=-3\n", goCheckForUpdateDaysPeriod, 0},
      {"[Global Options]\nRunAfterStartUp=-1\n", goRunAfterStartUp, 1},
      {"[Global Options]\nWindowBackgroundColor=255\n", goWindowBackgroundColor, 255},
      {"", goWindowBackgroundColor, clBtnFace},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    WriteAll(Path, C.Text);
    TDIniFile Ini(Path);
    RWCommonOptions(Ini, false);
    // The options are not reset between cases. The last case follows one that stored 255, so it
    // passes only if reading a file without the key restores the default.
    EXPECT_EQ(GlobalOptions[C.Option].Num, C.Value);
  }

  // After the next save the old key is gone and the new one holds its value.
  WriteAll(Path, "[Options]\nViewSplashScreen=0\nVolume=100\n");
  {
    // The inner block ends this object's life before the same file is opened again below.
    TDIniFile Ini(Path);
    RWCommonOptions(Ini, false);
    EXPECT_FALSE(GlobalOption(goShowSplashScreenWhenApplicationStarts));
    // Days since 30 December 1899: 45000 is 15 March 2023 and the half is noon, which gives the
    // text expected below.
    LastUpdate = 45000.5;
    RWCommonOptions(Ini, true);
  }
  TDIniFile Saved(Path);
  EXPECT_FALSE(Saved.ValueExists("Options", "ViewSplashScreen"));
  // Saving must keep keys that are not common options, even in the section from which the old key
  // was removed.
  EXPECT_EQ(Saved.ReadString("Options", "Volume", ""), "100");
  EXPECT_EQ(Saved.ReadString("Global Options", "ShowSplashScreenWhenApplicationStarts", ""), "0");
  EXPECT_EQ(Saved.ReadString("Options", "LastUpdate", ""), "2023-03-15 12:00:00");
  // Cleared so that the value compared next can only come from the file.
  LastUpdate = 0;
  RWCommonOptions(Saved, false);
  EXPECT_DOUBLE_EQ(LastUpdate, 45000.5);
}

TEST_F(CommonTest, LaunchersCreatedQueriedAndDeletedInAPrivateHome) {
  const std::string Home = Root + "home/";
  // The desktop folder is taken from this file, with $HOME expanded. The space in its name shows
  // that such a path works as a whole.
  WriteAll(Root + "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Work Desk\"\n");
  const std::string Menu = Home + ".local/share/applications/Sonavi/Sonavi.desktop";
  const std::string Desk = Home + "Work Desk/Sonavi.desktop";
  EXPECT_EQ(ShortcutPath(skStartMenu), Menu);
  EXPECT_EQ(ShortcutPath(skDesktop), Desk);

  for (const auto& [Kind, Path] : {std::pair{int(skStartMenu), Menu}, std::pair{int(skDesktop), Desk}}) {
    SCOPED_TRACE(Path);
    EXPECT_FALSE(ManageShortcut(Kind, saQuery));
    ASSERT_TRUE(ManageShortcut(Kind, saCreate));
    EXPECT_TRUE(ManageShortcut(Kind, saQuery));
    std::string Output;
    EXPECT_TRUE(ValidDesktopFile(Path, Output)) << Output;
    const std::string Text = ReadAll(Path);
    // The line breaks around the text make it match a whole line, so extra quotes or arguments
    // would fail. This path needs no quoting.
    EXPECT_NE(Text.find("\nExec=" + ExePath + "\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nIcon=" + GraphicsFolder + "Sonavi.png\n"), std::string::npos) << Text;
    struct stat St {};
    ::stat(Path.c_str(), &St);
    // Only the desktop launcher gets execute permission; the mask 0111 covers owner, group and
    // others.
    EXPECT_EQ((St.st_mode & 0111) != 0, Kind == skDesktop);
    EXPECT_TRUE(ManageShortcut(Kind, saDelete));
    EXPECT_FALSE(FileExists(Path));
  }
  // The menu's folder of the program goes with its launcher.
  EXPECT_FALSE(FolderExists(Home + ".local/share/applications/Sonavi/"));
  // Deleting the desktop launcher must leave the user's desktop folder in place.
  EXPECT_TRUE(FolderExists(Home + "Work Desk/"));

  // Quick launch has no counterpart.
  EXPECT_EQ(ShortcutPath(skQuickLaunch), "");
  for (int Action : {saQuery, saCreate, saDelete}) EXPECT_FALSE(ManageShortcut(skQuickLaunch, Action));

  // The option applied: on creates launcher and folder, off removes both.
  GlobalOptions[goStartMenuIcon].Num = -1;
  ApplyGlobalOption(goStartMenuIcon);
  EXPECT_TRUE(FileExists(Menu));
  // Sets the options from the launchers that exist. Only the menu launcher does at this point, as
  // the desktop one was deleted in the loop.
  RecordSystemOptions();
  EXPECT_EQ(GlobalOptions[goStartMenuIcon].Num, -1);
  EXPECT_EQ(GlobalOptions[goDesktopIcon].Num, 0);
  EXPECT_EQ(GlobalOptions[goQuickLaunchIcon].Num, 0);
  GlobalOptions[goStartMenuIcon].Num = 0;
  ApplyGlobalOption(goStartMenuIcon);
  EXPECT_FALSE(FolderExists(Home + ".local/share/applications/Sonavi/"));
  // No message so far, so the single request counted below belongs to the failure alone.
  EXPECT_TRUE(Requests.empty());

  // A folder that cannot be made: one message, nothing written.
  WriteAll(Root + "afile", "x");
  ::setenv("XDG_DATA_HOME", (Root + "afile/data").c_str(), 1);
  // The data folder would lie beneath a regular file, so it cannot be created, whatever rights the
  // test runs with.
  EXPECT_FALSE(ManageShortcut(skStartMenu, saCreate));
  EXPECT_EQ(Requests.size(), 1u);
  EXPECT_EQ(ReadAll(Root + "afile"), "x");
}

TEST_F(CommonTest, RunAfterStartUpWritesAndRemovesTheAutostartEntry) {
  InstallCommonMenuServices();
  const std::string Entry = Root + "config/autostart/" + GetProjectInfo(piInternalName) + ".desktop";
  GlobalOptions[goRunAfterStartUp].Num = -1;
  ApplyGlobalOption(goRunAfterStartUp);
  const std::string Text = ReadAll(Entry);
  // Unlike in the launchers, the path is quoted here even without special characters, and the
  // program is started with -Minimized.
  EXPECT_NE(Text.find("\nExec=\"" + ExePath + "\" -Minimized\n"), std::string::npos) << Text;
  RecordSystemOptions();
  EXPECT_EQ(GlobalOptions[goRunAfterStartUp].Num, -1);
  GlobalOptions[goRunAfterStartUp].Num = 0;
  ApplyGlobalOption(goRunAfterStartUp);
  EXPECT_FALSE(FileExists(Entry));
  RecordSystemOptions();
  EXPECT_EQ(GlobalOptions[goRunAfterStartUp].Num, 0);
}

TEST_F(CommonTest, LaunchersQuoteTheProgramsPathAndNameItsIcon) {
  // A program whose path needs quoting.
  std::filesystem::create_directories(Root + "my apps/100%/");
  // Points the global paths at a program with a space, a percent sign and a quote in its path. The
  // launcher is built from these paths, so this must come before it is created.
  InitFolders(Root + "my apps/100%/so\"navi");
  ASSERT_TRUE(ManageShortcut(skStartMenu, saCreate));
  std::string Output;
  EXPECT_TRUE(ValidDesktopFile(ShortcutPath(skStartMenu), Output)) << Output;
  EXPECT_EQ(DesktopExecArgument("/usr/bin/sonavi"), "/usr/bin/sonavi");
  // Quoted, escaped inside the quotes, percent doubled, then backslashes
  // doubled by the file's string escapes.
  EXPECT_EQ(DesktopExecArgument("/a b/x\"y$%"), "\"/a b/x\\\\\"y\\\\$%%\"");

  // An installed program: its data and its icon in the theme of the prefix.
  const std::string Prefix = Root + "usr/";
  std::filesystem::create_directories(Prefix + "bin");
  std::filesystem::create_directories(Prefix + "share/sonavi/Graphics/Images");
  InitFolders(Prefix + "bin/sonavi");
  EXPECT_EQ(ProgramDataFolder, Prefix + "share/sonavi/");
  EXPECT_EQ(GraphicsFolder, Prefix + "share/sonavi/Graphics/");
  // No themed icon exists yet, so the launcher names the picture by its full path. Once the svg is
  // there, the bare application id is enough.
  EXPECT_EQ(LauncherIcon(), GraphicsFolder + "Sonavi.png");
  std::filesystem::create_directories(Prefix + "share/icons/hicolor/scalable/apps");
  WriteAll(Prefix + "share/icons/hicolor/scalable/apps/" SONAVI_APP_ID ".svg", "<svg/>");
  EXPECT_EQ(LauncherIcon(), SONAVI_APP_ID);
  // Graphics beside the executable (the build tree) come first.
  std::filesystem::create_directories(Prefix + "bin/Graphics");
  // The folders are chosen during this call, so it is repeated after the new Graphics folder has
  // been made.
  InitFolders(Prefix + "bin/sonavi");
  EXPECT_EQ(GraphicsFolder, Prefix + "bin/Graphics/");
}

TEST_F(CommonTest, SplashFadesAfterItsTimeOrAtOnceOnClickOrClose) {
  EXPECT_EQ(GeneratedSplashPicture("Sonavi", "1.0").size(), QSize(512, 384));
  std::filesystem::create_directories(GraphicsFolder);
  ProgramIconImageFile(GraphicsFolder + "Logo.png", 40);
  // A Logo.png in the graphics folder is used in its own size instead of the generated 512 x 384
  // picture.
  EXPECT_EQ(SplashPicture().size(), QSize(40, 40));

  // A requested fade waits for the splash's 2000 ms, then closes it.
  TfSplash* S = ShowSplash();
  ASSERT_TRUE(S->isVisible());
  S->RequestFade();
  S->TimerTick();
  // On a slow machine the minimum time may have passed already, and fading would then be right.
  // The time is read after the tick, so a value still below the minimum proves that the tick came
  // too early.
  if (S->ShownFor() < SplashMinimumMs) {
    EXPECT_FALSE(S->Fading());
  }
  // The window is looked up anew on each poll, because the splash may disappear while waiting and
  // S would then be dangling.
  EXPECT_TRUE(QTest::qWaitFor([&] { return SplashWindow() && SplashWindow()->Fading(); }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return SplashWindow() == nullptr; }, 20000));

  // A click starts the fade at once; a close request fades instead of closing.
  S = ShowSplash();
  QTest::mouseClick(S, Qt::LeftButton);
  EXPECT_TRUE(S->Fading());
  // Not an exact comparison, since the fade may have lowered the value already.
  EXPECT_LE(S->Alpha(), SplashStartAlpha);
  CloseSplash();
  S = ShowSplash();
  S->close();
  // The same window must still be there, which shows that close() was turned into a fade.
  ASSERT_EQ(SplashWindow(), S);
  EXPECT_TRUE(S->Fading());

  // The option: on shows it, off closes it at once.
  CloseSplash();
  GlobalOptions[goShowSplashScreenWhenApplicationStarts].Num = -1;
  ApplyGlobalOption(goShowSplashScreenWhenApplicationStarts);
  ASSERT_NE(SplashWindow(), nullptr);
  // Nobody else asks this splash to go away, so the option has to request the fade when it shows
  // it.
  EXPECT_TRUE(SplashWindow()->FadeRequested());
  GlobalOptions[goShowSplashScreenWhenApplicationStarts].Num = 0;
  ApplyGlobalOption(goShowSplashScreenWhenApplicationStarts);
  EXPECT_EQ(SplashWindow(), nullptr);
}

}  // namespace
