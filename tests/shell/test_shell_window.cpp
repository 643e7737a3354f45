// The shell's services on a real main window: the settings file edited
// outside is reloaded into the window when the program becomes active, and a
// second start of the real program brings a hidden window forward.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QSlider>
#include <QSystemTrayIcon>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uProjectInfo.h"
#include "messages/uMsg.h"
#include "platform/uSingleInstance.h"
#include "shell/uMultiIns.h"
#include "shell/uSettingsWatch.h"

namespace {

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/sonavi-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Root = Template;
    Run = Root + "/run";
    std::filesystem::create_directories(Run);
    std::filesystem::permissions(Run, std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
    ::setenv("HOME", Root.c_str(), 1);
    InitFolders(Root + "/bin/sonavi");
    SetMessagePresenter([this](const TMessageRequest& R) {
      Asked.push_back(R.Text);
      return TMessageAnswer{0, false};  // the first button: "&Yes"
    });
  }
  void TearDown() override {
    SetMessagePresenter({});
    FreeSettings();
    ReleaseFolders();
    std::filesystem::remove_all(Root);
  }

  template <typename F>
  static bool Until(F Condition, int Ms = 20000) {
    QElapsedTimer T;
    T.start();
    while (!Condition() && T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return Condition();
  }

  static std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  std::string Root, Run;
  std::vector<std::string> Asked;
};

// The program becomes active only once in a process on the offscreen
// platform (its first window shown), so this runs as the process's own test.
TEST_F(ShellWindow, SettingsEditedOutsideAreAskedAboutOnceAndReachTheWindow) {
  if (QGuiApplication::applicationState() == Qt::ApplicationActive)
    GTEST_SKIP() << "the program is active already; run this test in a process of its own";
  CreateSettings();
  TfMain w;  // registers its settings with the settings object
  InstallSettingsWatch();

  // The periodic save writes the window's values and starts the watch.
  AppIni->PeriodicSave();
  WaitForBackgroundReplacements();  // its copy replaces the file in the background
  std::string Text = ReadAll(SettingsPath);
  ASSERT_NE(Text.find("Volume=100\r\n"), std::string::npos) << Text;
  ASSERT_NE(Text.find("Delay=300\r\n"), std::string::npos) << Text;

  // An editor changes three values.
  ASSERT_NE(Text.find("InBuffers=8\r\n"), std::string::npos) << Text;
  Text.replace(Text.find("Volume=100"), 10, "Volume=250");
  Text.replace(Text.find("Delay=300"), 9, "Delay=500");
  Text.replace(Text.find("InBuffers=8"), 11, "InBuffers=16");
  std::ofstream(SettingsPath, std::ios::binary | std::ios::trunc) << Text;
  const timespec Later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, SettingsPath.c_str(), Later, 0), 0);

  // The user comes back to the program.
  w.show();
  w.activateWindow();
  ASSERT_TRUE(Until([&] { return !Asked.empty(); }));
  Until([] { return false; }, 500);  // anything more would come now
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].rfind(SettingsPath + "\nhas been modified ", 0), 0u) << Asked[0];
  EXPECT_NE(Asked[0].find("Reload it?"), std::string::npos);
  EXPECT_EQ(w.tbVolume->value(), 250);
  EXPECT_EQ(w.Path.Volume, 250);
  EXPECT_EQ(w.ComboBoxDelay->currentText(), "500");
  // ... and into what the window does with them.
  EXPECT_EQ(w.DelayValue, 500u);
  EXPECT_EQ(w.InBufferCount, 16u);
}

TEST_F(ShellWindow, ABareSecondStartBringsTheHiddenWindowForward) {
  TfMain w;  // never shown: as when started hidden in the tray
  // The first instance of the real program, held by this process.
  TInstanceGuard Guard(InstanceFolder(GetProjectInfo(piInternalName)), InstanceName(SONAVI_EXE));
  ASSERT_EQ(Guard.Start(SONAVI_EXE), TInstanceGuard::irFirst) << Guard.Error();
  std::vector<std::string> Lines;
  Guard.SetReceiver([&](const std::string& Line) {
    Lines.push_back(Line);
    ExecuteHandedOverLine(&w, Line);
  });

  auto SecondStart = [&] {
    QProcess Second;
    Second.setProcessChannelMode(QProcess::ForwardedChannels);
    Second.start(SONAVI_EXE, {});
    EXPECT_TRUE(Second.waitForFinished(30000));
    return Second.exitCode();
  };
  ASSERT_TRUE(w.isHidden());
  EXPECT_EQ(SecondStart(), 1);
  ASSERT_TRUE(Until([&] { return w.isVisible(); }));
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], SONAVI_EXE);

  // Minimised where there is no tray (the stand-in for it): restored.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    w.showMinimized();
    ASSERT_TRUE(Until([&] { return w.isMinimized(); }));
    EXPECT_EQ(SecondStart(), 1);
    EXPECT_TRUE(Until([&] { return !w.isMinimized(); }));
  }
}

}  // namespace
