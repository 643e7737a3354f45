// The file change watch on real files: the pass and its answers, the
// re-entry counter under nested activations, and the settings file watched
// after a periodic save and reloaded into every registered callback.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <stdexcept>

#include "CoreTestEnv.h"
#include "core/uFile.h"
#include "core/uWatch.h"
#include "expr/uOutputFormat.h"

namespace {

// Answer positions of the question's buttons: Yes, Yes to All, No, No to All.
constexpr int Yes = 0, YesToAll = 1, No = 2, NoToAll = 3;
const std::string Bom = "\xEF\xBB\xBF";

class WatchTest : public CoreTest {
 protected:
  void TearDown() override {
    for (const auto& F : Watched) UnwatchFile(F);
    CoreTest::TearDown();
  }

  // Gives the file a write time of its own, so no test depends on the file
  // system's time resolution.
  static void Touch(const std::string& Path, long Seconds) {
    const timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
  }

  std::string NewFile(const std::string& Name, long Seconds) {
    const std::string Path = Root + Name;
    WriteAll(Path, "x");
    Touch(Path, Seconds);
    return Path;
  }

  void Watch(const std::string& Path) {
    WatchFile(Path, [this](const std::string& F) { ++Reloads[F]; });
    Watched.push_back(Path);
  }

  static TMessageAnswer Answer(int Button) { return TMessageAnswer{Button, false}; }

  std::vector<std::string> Watched;
  std::map<std::string, int> Reloads;
};

TEST_F(WatchTest, ChangedFilesAreAskedAboutByTheirAnswers) {
  const std::string A = NewFile("a.ini", 1000000);
  const std::string B = NewFile("b.ini", 1000000);
  Watch(A);
  Watch(B);

  FileWatchActivated();  // nothing changed
  EXPECT_TRUE(Requests.empty());

  // One question per changed file, with the name, the new time in the
  // locale's form and "Reload it?".
  Touch(A, 2000000);
  Answers = {Answer(Yes)};
  FileWatchActivated();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlConfirmation);
  EXPECT_EQ(Requests[0].Text, A + "\nhas been modified " +
                                  DateTimeText(FileTimeToDateTime(2000000LL * 1000000000LL), 0, nsLocale) +
                                  " outside of the application\nReload it?");
  EXPECT_EQ(Requests[0].Buttons, std::vector<std::string>({"&Yes", "Yes to &All", "&No", "N&o to All"}));
  EXPECT_EQ(Reloads[A], 1);

  // No: not reloaded, and not asked again until the file changes once more.
  Touch(A, 3000000);
  Answers = {Answer(No)};
  FileWatchActivated();
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Reloads[A], 1);

  // Yes to All answers for the rest of the pass.
  Touch(A, 4000000);
  Touch(B, 4000000);
  Answers = {Answer(YesToAll)};
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 3u);
  EXPECT_EQ(Reloads[A], 2);
  EXPECT_EQ(Reloads[B], 1);

  // No to All ends the pass: B is asked about at the next pass.
  Touch(A, 5000000);
  Touch(B, 5000000);
  Answers = {Answer(NoToAll)};
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 4u);
  Answers = {Answer(Yes)};
  FileWatchActivated();
  ASSERT_EQ(Requests.size(), 5u);
  EXPECT_EQ(Requests[4].Text.substr(0, B.size()), B);
  EXPECT_EQ(Reloads[B], 2);

  // No answer at all (no dialog could be shown) counts as No.
  Touch(A, 6000000);
  FileWatchActivated();
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 6u);
  EXPECT_EQ(Reloads[A], 2);

  // Unwatched: never asked again; a missing file is skipped quietly.
  UnwatchFile(A);
  Touch(A, 7000000);
  std::filesystem::remove(B);
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 6u);
}

TEST_F(WatchTest, AFailingReloadIsLoggedAndThePassGoesOn) {
  const std::string A = NewFile("a.ini", 1000000);
  const std::string B = NewFile("b.ini", 1000000);
  WatchFile(A, [](const std::string&) { throw std::runtime_error("broken reload"); });
  Watched.push_back(A);
  Watch(B);
  Touch(A, 2000000);
  Touch(B, 2000000);
  Answers = {Answer(Yes), Answer(Yes)};
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Reloads[B], 1);
}

TEST_F(WatchTest, ActivationsDuringAPassMakeExactlyOneMorePass) {
  const std::string A = NewFile("a.ini", 1000000);
  Watch(A);
  Touch(A, 2000000);
  int Depth = 0, MaxDepth = 0, Questions = 0;
  SetMessagePresenter([&](const TMessageRequest&) {
    ++Questions;
    MaxDepth = std::max(MaxDepth, ++Depth);
    // While each question is open the file changes again; during the first
    // one the user also switches away and back three times.
    Touch(A, 2000000 + Questions * 1000);
    if (Questions == 1)
      for (int I = 0; I < 3; ++I) FileWatchActivated();
    --Depth;
    return Answer(No);
  });
  FileWatchActivated();
  // One more pass, not three; and never a question inside a question.
  EXPECT_EQ(Questions, 2);
  EXPECT_EQ(MaxDepth, 1);
  // The counter is back at rest: the next activation runs a pass at once.
  FileWatchActivated();
  EXPECT_EQ(Questions, 3);
}

TEST_F(WatchTest, SettingsFileIsWatchedAfterThePeriodicSaveAndReloadsEveryCallback) {
  CreateSettings();
  std::int32_t Volume = 100, Rate = 44100;
  int Loads = 0;
  AppIni->RegisterRW(&Volume, [&](bool Save) {
    if (!Save) ++Loads;
    AppIni->RWInteger("Options", "Volume", Save, Volume);
  });
  AppIni->RegisterRW(&Rate, [&](bool Save) { AppIni->RWInteger("Options", "Rate", Save, Rate); });
  auto EditOutside = [&](int NewVolume, int NewRate, long Seconds) {
    WriteAll(SettingsPath, Bom + "\r\n[Options]\r\nVolume=" + std::to_string(NewVolume) +
                               "\r\nRate=" + std::to_string(NewRate) + "\r\n");
    Touch(SettingsPath, Seconds);
  };

  // Before the first periodic save the file is not watched.
  EditOutside(150, 48000, 1000000);
  FileWatchActivated();
  EXPECT_TRUE(Requests.empty());

  AppIni->PeriodicSave();
  WaitForBackgroundReplacements();  // the periodic save's copy replaces the file in the background
  EXPECT_NE(ReadAll(SettingsPath).find("Volume=100"), std::string::npos);
  FileWatchActivated();  // the program's own save is no outside change
  EXPECT_TRUE(Requests.empty());

  // An outside change waits for the user: a periodic save before the next
  // activation leaves it alone.
  EditOutside(300, 96000, 2000000);
  Volume = 120;
  AppIni->PeriodicSave();
  EXPECT_NE(ReadAll(SettingsPath).find("Volume=300"), std::string::npos);

  Answers = {Answer(Yes)};
  const int LoadsBefore = Loads;
  FileWatchActivated();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_NE(Requests[0].Text.find("Reload it?"), std::string::npos);
  EXPECT_EQ(Loads, LoadsBefore + 1);
  EXPECT_EQ(Volume, 300);
  EXPECT_EQ(Rate, 96000);

  // Declined: the program's values win at the next save.
  EditOutside(50, 8000, 3000000);
  Answers = {Answer(No)};
  FileWatchActivated();
  EXPECT_EQ(Volume, 300);
  AppIni->PeriodicSave();
  WaitForBackgroundReplacements();
  EXPECT_NE(ReadAll(SettingsPath).find("Volume=300"), std::string::npos);
  EXPECT_EQ(Requests.size(), 2u);

  // Freed: no longer watched.
  FreeSettings();
  EditOutside(1, 1, 4000000);
  FileWatchActivated();
  EXPECT_EQ(Requests.size(), 2u);
}

TEST_F(WatchTest, TheProgramsOwnPendingSaveIsNoOutsideChangeWhetherItLandsOrFails) {
  struct Case {
    const char* Name;
    bool Existed;  // the file was there before the save
    bool Lands;
  };
  const Case Cases[] = {
      {"the replacement lands", true, true},
      {"the replacement fails", true, false},
      {"the file's first save lands", false, true},
  };
  for (const auto& C : Cases) {
    // With an activation between the landing and the outside change, and
    // without one: the first pass after the landing must not take the
    // outside change for the program's own write.
    for (const bool ActivatedBetween : {true, false}) {
      SCOPED_TRACE(std::string(C.Name) + (ActivatedBetween ? ", activated after it" : ", not activated after it"));
      Requests.clear();
      std::filesystem::remove(SettingsPath);
      CreateSettings();
      std::int32_t Volume = 100;
      AppIni->RegisterRW(&Volume, [&](bool Save) { AppIni->RWInteger("Options", "Volume", Save, Volume); });
      if (C.Existed) {
        AppIni->PeriodicSave();
        WaitForBackgroundReplacements();
      }
      const std::string Before = ReadAll(SettingsPath);

      Volume = 120;
      {
        TBackgroundReplacementHold Hold;
        AppIni->PeriodicSave();
        ASSERT_TRUE(BackgroundReplacementPending(SettingsPath));
        EXPECT_FALSE(WatchedFileChangedOutside(SettingsPath));
        FileWatchActivated();
        EXPECT_TRUE(Requests.empty());
        if (!C.Lands)
          for (const auto& E : std::filesystem::directory_iterator(UserDataFolder))
            if (E.path().filename().string().rfind(".~Sonavi.ini.", 0) == 0) std::filesystem::remove(E.path());
      }
      WaitForBackgroundReplacements();
      EXPECT_EQ(ReadAll(SettingsPath).find("Volume=120") != std::string::npos, C.Lands);
      if (!C.Lands) {
        EXPECT_EQ(ReadAll(SettingsPath), Before);
      }
      EXPECT_FALSE(WatchedFileChangedOutside(SettingsPath));
      if (ActivatedBetween) {
        FileWatchActivated();
        EXPECT_TRUE(Requests.empty());
      }

      // A real change from outside is still noticed, and asked about once.
      WriteAll(SettingsPath, Bom + "\r\n[Options]\r\nVolume=300\r\n");
      Touch(SettingsPath, 3000000);
      EXPECT_TRUE(WatchedFileChangedOutside(SettingsPath));
      FileWatchActivated();
      ASSERT_EQ(Requests.size(), 1u);
      EXPECT_NE(Requests[0].Text.find("Reload it?"), std::string::npos);
      FreeSettings();
    }
  }
}

}  // namespace
