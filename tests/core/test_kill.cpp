// Killing the program (SIGKILL) at random moments while it saves its
// settings never leaves the file unreadable or partly written: a reader
// always finds one complete generation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "CoreTestEnv.h"

using KillTest = CoreTest;

namespace {

// Each generation writes many keys whose values all carry the generation,
// plus a count, so a mixed or truncated file shows at once.
void WriteGeneration(TDIniFile& Ini, int Generation) {
  const std::string G = std::to_string(Generation);
  Ini.WriteString("Generation", "Number", G);
  for (int K = 0; K < 400; ++K) Ini.WriteString("Data", "Key" + std::to_string(K), G + std::string(K % 50, 'x'));
  Ini.WriteString("Generation", "Last", G);
}

}  // namespace

TEST_F(KillTest, SettingsSurviveSigkillDuringSaves) {
  std::mt19937 Random(12345);
  for (int Round = 0; Round < 40; ++Round) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      SetMessagePresenter({});
      TDIniFile Ini(SettingsPath);
      for (int Generation = Round * 100000;; ++Generation) {
        WriteGeneration(Ini, Generation);
        Ini.Save();
      }
    }
    // The kill falls somewhere in the saves that follow the first one, however
    // slowly a busy machine (or a sanitizer) lets the first one finish.
    for (int Wait = 0; Wait < 30000 && !FileExists(SettingsPath); ++Wait) ::usleep(1000);
    ::usleep(std::uniform_int_distribution<int>(0, 30000)(Random));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status));
    ASSERT_TRUE(FileExists(SettingsPath)) << "round " << Round;
    const std::string Bytes = ReadAll(SettingsPath);
    ASSERT_EQ(Bytes.substr(0, 6), "\xEF\xBB\xBF\r\n[") << "round " << Round;
    TDIniFile Ini(SettingsPath);
    const std::string G = Ini.ReadString("Generation", "Number", "?");
    ASSERT_EQ(Ini.ReadString("Generation", "Last", "!"), G) << "round " << Round;
    for (int K = 0; K < 400; ++K)
      ASSERT_EQ(Ini.ReadString("Data", "Key" + std::to_string(K), ""), G + std::string(K % 50, 'x'));
    ASSERT_EQ(Bytes.substr(Bytes.size() - 2), "\r\n");
  }
  // Left-over new copies of killed saves are cleared by the next start.
  CreateSettings();
  FreeSettings();
  EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
}
