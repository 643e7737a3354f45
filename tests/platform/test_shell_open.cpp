// ShellOpen against a real opener: a stand-in "xdg-open" script on PATH
// records what it was asked to open; without one, the failure is asked
// about with Retry and Ignore on the user-interface thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <fstream>

#include "platform/uShellOpen.h"
#include "tests/core/CoreTestEnv.h"

namespace {

class ShellOpenTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    OldPath = qgetenv("PATH");
    // Nothing of the desktop the test runs on may choose another opener.
    for (const char* Name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      ::unsetenv(Name);
    std::filesystem::create_directories(Root + "opener");
    ::setenv("PATH", (Root + "opener").c_str(), 1);
  }
  void TearDown() override {
    WaitForShellOpen();
    ::setenv("PATH", OldPath.constData(), 1);
    CoreTest::TearDown();
  }
  void InstallOpener() {
    const std::string Script = Root + "opener/xdg-open";
    WriteAll(Script, "#!/bin/sh\necho \"$@\" >> '" + Root + "opened'\n");
    ::chmod(Script.c_str(), 0755);
  }
  // Runs the event loop until the condition holds (at most 20 s).
  static bool WaitFor(const std::function<bool()>& Done) {
    return QTest::qWaitFor(Done, 20000);
  }
  QByteArray OldPath;
};

TEST_F(ShellOpenTest, TheOpenerGetsTheExpandedTargetAsAFileUrl) {
  InstallOpener();
  WriteAll(Root + "my notes.txt", "x");
  ::setenv("SONAVI_TEST_ROOT", Root.substr(0, Root.size() - 1).c_str(), 1);
  const auto Before = QThread::currentThread();
  ShellOpen("%SONAVI_TEST_ROOT%/my notes.txt");
  EXPECT_EQ(QThread::currentThread(), Before);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(Root + "opened").find('\n') != std::string::npos; }));
  EXPECT_EQ(ReadAll(Root + "opened"), "file://" + Root + "my%20notes.txt\n");
  EXPECT_TRUE(Requests.empty());
}

TEST_F(ShellOpenTest, WithoutAnOpenerRetryAsksAgainAndIgnoreEnds) {
  WriteAll(Root + "a.txt", "x");
  Answers = {TMessageAnswer{0, false}, TMessageAnswer{1, false}};  // Retry, then Ignore
  ShellOpen(Root + "a.txt");
  ASSERT_TRUE(WaitFor([&] { return Requests.size() >= 2; }));
  QTest::qWait(300);
  WaitForShellOpen();
  QCoreApplication::processEvents();
  ASSERT_EQ(Requests.size(), 2u);
  for (const auto& R : Requests) {
    EXPECT_TRUE(R.Retry);
    ASSERT_EQ(R.Params.size(), 1u);
    EXPECT_EQ(R.Params[0], Root + "a.txt");
  }

  // A target that does not exist is reported as such; the opener is not asked.
  InstallOpener();
  Requests.clear();
  ShellOpen(Root + "missing.txt");
  ASSERT_TRUE(WaitFor([&] { return !Requests.empty(); }));
  EXPECT_NE(Requests[0].Text.find(SystemErrorText(ENOENT)), std::string::npos) << Requests[0].Text;
  EXPECT_FALSE(FileExists(Root + "opened"));
}

}  // namespace
