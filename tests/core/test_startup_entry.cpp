// The autostart entry: its text, register, query and remove, a valid desktop
// file (desktop-file-validate, where installed) also for awkward paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "CoreTestEnv.h"
#include "core/uStartupEntry.h"

namespace {

using StartupEntryTest = CoreTest;

bool HaveValidator() { return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0; }

// desktop-file-validate's verdict; its output, when any, goes to the log of the test.
bool Valid(const std::string& Path) {
  const std::string Command = "desktop-file-validate '" + Path + "' 2>&1";
  FILE* P = ::popen(Command.c_str(), "r");
  if (!P) return false;
  std::string Out;
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, P)) Out += Buffer;
  const int Status = ::pclose(P);
  if (!Out.empty()) std::printf("%s", Out.c_str());
  return Status == 0 && Out.empty();
}

TEST_F(StartupEntryTest, RegisterQueryRemove) {
  const std::string Path = Root + "config/autostart/Sonavi.desktop";
  EXPECT_EQ(StartupEntryPath(), Path);
  EXPECT_FALSE(IsRegisteredStartup());
  EXPECT_FALSE(UnregisterStartup());  // nothing there: false, nothing changes

  // No autostart folder yet: it is made.
  ASSERT_TRUE(RegisterStartup());
  EXPECT_EQ(ReadAll(Path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Sonavi\n"
            "Comment=Hear your own voice\n"
            "Exec=\"" + Exe + "\" -Minimized\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(IsRegisteredStartup());
  if (HaveValidator()) {
    EXPECT_TRUE(Valid(Path));
  }

  // Registering again replaces the entry, with the caller's parameters.
  ASSERT_TRUE(ManageStartup(stRegister, "-Record -Log=Debug"));
  EXPECT_NE(ReadAll(Path).find("Exec=\"" + Exe + "\" -Record -Log=Debug\n"), std::string::npos);

  // The desktop's session settings switch an entry off without deleting it.
  for (const char* Off : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    WriteAll(Path, "[Desktop Entry]\nType=Application\nName=Sonavi\nExec=sonavi\n" + std::string(Off) + "\n");
    EXPECT_FALSE(IsRegisteredStartup()) << Off;
  }
  // ... in its own group only.
  WriteAll(Path, "[Desktop Entry]\nType=Application\nName=Sonavi\nExec=sonavi\n[Other]\nHidden=true\n");
  EXPECT_TRUE(IsRegisteredStartup());

  EXPECT_TRUE(UnregisterStartup());
  EXPECT_FALSE(std::filesystem::exists(Path));
  EXPECT_FALSE(IsRegisteredStartup());
  EXPECT_FALSE(ManageStartup(stRemove));
}

TEST_F(StartupEntryTest, ExecQuotesAwkwardPaths) {
  struct Case {
    std::string Exe;
    std::string Exec;
  };
  // Inside the quotes ", `, $ and \ take a backslash, the value's escaping
  // doubles every backslash, and a percent sign is doubled.
  const Case Cases[] = {
      {"/opt/My Programs/sonavi", "\"/opt/My Programs/sonavi\" -Minimized"},
      {"/opt/100%/sonavi", "\"/opt/100%%/sonavi\" -Minimized"},
      {"/opt/a\"b/sonavi", "\"/opt/a\\\\\"b/sonavi\" -Minimized"},
      {"/opt/$HOME`x`/sonavi", "\"/opt/\\\\$HOME\\\\`x\\\\`/sonavi\" -Minimized"},
      {"/opt/back\\slash/sonavi", "\"/opt/back\\\\\\\\slash/sonavi\" -Minimized"},
  };
  const std::string Path = Root + "check.desktop";
  for (const Case& C : Cases) {
    const std::string Text = StartupEntryText(C.Exe, "");
    EXPECT_NE(Text.find("\nExec=" + C.Exec + "\n"), std::string::npos) << Text;
    if (HaveValidator()) {
      WriteAll(Path, Text);
      EXPECT_TRUE(Valid(Path)) << C.Exe;
    }
  }
}

}  // namespace
