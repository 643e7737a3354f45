/*
 * Checks the project's item table, the folders worked out at start, the expanding and shortening
 * of paths, and the file operations built on them. The fixture has already called InitFolders with
 * an executable under Root, so globals such as ExeFolder and UserDataFolder point into the test's
 * own folder. A test that changes the environment must call InitFolders again before the globals
 * follow. Operations that fail report through the presenter, whose scripted answers decide between
 * Retry and Ignore.
 */
#include <gtest/gtest.h>

#include <regex>

#include "CoreTestEnv.h"
#include "core/uProjectInfo.h"
#include "expr/uOutputFormat.h"
#include "VersionTable.h"

using FilesTest = CoreTest;

TEST(ProjectInfo, ItemsComeFromTheGeneratedTableWithDefaults) {
  EXPECT_EQ(GetProjectInfo(piFileVersion), sonavi::version::FileVersion);
  EXPECT_EQ(GetProjectInfo(piProductVersion), GetProjectInfo(piFileVersion));
  EXPECT_EQ(GetProjectInfo(piCompanyName), "Kelvane");
  EXPECT_EQ(GetProjectInfo(piInternalName), "Sonavi");
  EXPECT_EQ(GetProjectInfo(piAuthor), "");
  EXPECT_TRUE(std::regex_match(GetProjectInfo(piRelease), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // The update check fetches from it over https (plain http only in a build for a local test server).
  const std::string& Web = GetProjectInfo(piWeb);
  EXPECT_TRUE(Web.rfind("https://", 0) == 0 || (sonavi::version::WebAllowsHttp && Web.rfind("http://", 0) == 0))
      << Web;
  EXPECT_EQ(GetProjectInfo(piWeb).back(), '/');
  EXPECT_STREQ(ProjectInfoKey(piEMail), "EMail");
  EXPECT_STREQ(ProjectInfoKey(piWeb), "Web");
}

TEST(ProjectInfo, EmptyItemsGetDefaultsAndFileVersionIsCompleted) {
  TProjectInfo Info("/opt/x/Tool.bin");
  Info.Set(piCompanyName, "");
  Info.Set(piInternalName, "");
  // A lone "4" is completed by putting the product version 2.3 in front, which gives 2.3.4. The
  // empty internal name is taken from the executable's name, without folder and extension.
  Info.Set(piFileVersion, "4");
  Info.Set(piProductVersion, "2.3");
  Info.ApplyDefaults();
  EXPECT_EQ(Info[piCompanyName], "Kelvane");
  EXPECT_EQ(Info[piInternalName], "Tool");
  EXPECT_EQ(Info[piFileVersion], "2.3.4");
}

TEST_F(FilesTest, FoldersFollowXdgConfigHome) {
  EXPECT_EQ(ExePath, Exe);
  EXPECT_EQ(ExeFolder, Root + "bin/");
  EXPECT_EQ(GraphicsFolder, Root + "bin/Graphics/");
  EXPECT_EQ(AppDataFolder, Root + "config/");
  EXPECT_EQ(UserDataFolder, Root + "config/Kelvane/Sonavi/");
  // SetUp creates bin, tmp and home but not config, so on the first run the folder has to be made
  // by InitFolders.
  EXPECT_FALSE(UserDataFolderExisted);
  EXPECT_TRUE(FolderExists(UserDataFolder));
  EXPECT_EQ(SettingsPath, UserDataFolder + "Sonavi.ini");
  EXPECT_EQ(LogPath, UserDataFolder + "Log/Sonavi.log");
  // A second start finds the folder.
  InitFolders(Exe);
  EXPECT_TRUE(UserDataFolderExisted);
}

TEST_F(FilesTest, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed) {
  ::unsetenv("XDG_CONFIG_HOME");
  InitFolders(Exe);
  EXPECT_EQ(UserDataFolder, Root + "home/.config/Kelvane/Sonavi/");
}

TEST_F(FilesTest, ProgramTempFolderIsPrivateAndUnpredictable) {
  struct stat St {};
  ASSERT_EQ(::lstat(ProgramTempFolder.c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  // Only the start of the name can be compared, as the rest changes with each set-up.
  EXPECT_EQ(ProgramTempFolder.rfind(Root + "tmp/_Sonavi-", 0), 0u) << ProgramTempFolder;
  // Copied because the next InitFolders assigns a new value to the global.
  const std::string First = ProgramTempFolder;
  InitFolders(Exe);
  EXPECT_NE(ProgramTempFolder, First);
  EXPECT_FALSE(FolderExists(First));  // the empty folder of the previous set-up is gone

  // With a private runtime folder it lives there under a fixed name.
  std::filesystem::create_directories(Root + "run");
  ::chmod((Root + "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (Root + "run").c_str(), 1);
  InitFolders(Exe);
  EXPECT_EQ(ProgramTempFolder, Root + "run/_Sonavi/");
  ASSERT_EQ(::lstat(ProgramTempFolder.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  // A runtime folder others can enter is not trusted.
  ::chmod((Root + "run").c_str(), 0755);
  InitFolders(Exe);
  // With mode 0755 the runtime folder is passed over, and the temp folder goes back to a changing
  // name under TMPDIR.
  EXPECT_EQ(ProgramTempFolder.rfind(Root + "tmp/_Sonavi-", 0), 0u);
}

class PortableTest : public CoreTest {
  // SetUp calls this once bin exists and before InitFolders, which is when the place of the
  // settings is decided. An empty file is enough: its presence counts, not its content.
  void BeforeInit() override { WriteAll(Root + "bin/Sonavi.ini", ""); }
};

TEST_F(PortableTest, SettingsBesideTheExecutableMoveSettingsAndLogThere) {
  EXPECT_EQ(SettingsPath, Root + "bin/Sonavi.ini");
  EXPECT_EQ(LogPath, Root + "bin/Log/Sonavi.log");
}

TEST_F(FilesTest, StoredPathsExpandToFullPaths) {
  ::setenv("SONAVI_TEST_DIR", "/data/x", 1);
  struct Case {
    std::string Path, Expected;
  };
  // The fixture unsets APPDATA and TEMP, yet both names expand, to the config home and to the
  // folder in TMPDIR. An unknown name stays as text, which leaves a relative path, so the
  // executable's folder goes in front.
  const Case Cases[] = {
      {"", ExeFolder},
      {"Sounds/a.wav", ExeFolder + "Sounds/a.wav"},
      {"/abs/file", "/abs/file"},
      {"%SONAVI_TEST_DIR%/a", "/data/x/a"},
      {"%sonavi_test_dir%/a", "/data/x/a"},  // letter case of the name does not matter
      {"%appdata%/Kelvane/Sonavi/", UserDataFolder},
      {"%TEMP%/f", Root + "tmp/f"},
      {"%NO_SUCH_VARIABLE%/a", ExeFolder + "%NO_SUCH_VARIABLE%/a"},
      {"~/Music/a.wav", Root + "home/Music/a.wav"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FullPath(C.Path), C.Expected) << C.Path;
}

TEST(ExpandVariables, ValuesAreNotExpandedAgainAndUnclosedReferencesStay) {
  ::setenv("SONAVI_A", "%SONAVI_B%", 1);
  ::setenv("SONAVI_B", "b", 1);
  ::setenv("SONAVI_EMPTY", "", 1);
  // The value of SONAVI_A looks like a reference itself. One pass puts it in and does not look at
  // it again.
  EXPECT_EQ(ExpandVariables("x%SONAVI_A%y"), "x%SONAVI_B%y");
  EXPECT_EQ(ExpandVariables("%SONAVI_B%%SONAVI_B%"), "bb");
  EXPECT_EQ(ExpandVariables("50% of %SONAVI_B"), "50% of %SONAVI_B");
  // A variable with an empty value is treated like a missing one: its reference stays in the text.
  EXPECT_EQ(ExpandVariables("%SONAVI_EMPTY%%SONAVI_B%"), "%SONAVI_EMPTY%b");
}

TEST_F(FilesTest, ShortenPathUndoesFullPath) {
  EXPECT_EQ(ShortenPath(ExeFolder + "Sounds/a.wav"), "Sounds/a.wav");
  const std::string Short = ShortenPath(UserDataFolder + "a.wav");
  // Which variable gets chosen is left open; what counts is that one is used and that FullPath
  // leads back to the same file.
  EXPECT_NE(Short.find('%'), std::string::npos) << Short;
  EXPECT_EQ(FullPath(Short), UserDataFolder + "a.wav");
  // A variable's value matches whole path components only.
  EXPECT_EQ(ShortenPath(Root + "homework/a"), Root + "homework/a");
}

TEST_F(FilesTest, ParentFolderNeverCutsTheRoot) {
  std::string P = "/a/b/c.txt";
  // Each call shortens P in place by one component, first the file name and then a folder. At the
  // root it returns false and leaves P alone.
  EXPECT_TRUE(ParentFolder(P));
  EXPECT_EQ(P, "/a/b/");
  EXPECT_TRUE(ParentFolder(P));
  EXPECT_EQ(P, "/a/");
  EXPECT_TRUE(ParentFolder(P));
  EXPECT_EQ(P, "/");
  EXPECT_FALSE(ParentFolder(P));
  EXPECT_EQ(P, "/");
  // Neither "no" nor "such" exists, so the search climbs to bin.
  EXPECT_EQ(ExistingFolder(Root + "bin/no/such/file.wav"), Root + "bin/");
}

TEST_F(FilesTest, UniqueFileNameNumbersFilesAndFolders) {
  const std::string F = Root + "Record.wav";
  std::string Name = F;
  EXPECT_TRUE(UniqueFileName(Name));
  EXPECT_EQ(Name, F);
  WriteAll(F, "x");
  WriteAll(Root + "Record_0001.wav", "x");
  // The plain name and _0001 are both taken, so the first free number is 2.
  EXPECT_TRUE(UniqueFileName(Name));
  EXPECT_EQ(Name, Root + "Record_0002.wav");

  std::filesystem::create_directories(Root + "Out");
  // A trailing slash marks a folder, and the number goes in front of that slash.
  Name = Root + "Out/";
  EXPECT_TRUE(UniqueFileName(Name));
  EXPECT_EQ(Name, Root + "Out_0001/");

  Name = Root + "Record.wav";
  EXPECT_TRUE(UniqueDateTimeFileName(Name));
  EXPECT_TRUE(std::regex_match(Name, std::regex(Root + R"(Record \d{4}-\d\d-\d\d \d\d_\d\d_\d\d\.wav)"))) << Name;
  // With nothing before the extension, the stamp begins the name and no blank precedes it.
  Name = Root + ".wav";
  EXPECT_TRUE(UniqueDateTimeFileName(Name));
  EXPECT_TRUE(std::regex_match(Name, std::regex(Root + R"(\d{4}-\d\d-\d\d \d\d_\d\d_\d\d\.wav)"))) << Name;
}

TEST_F(FilesTest, CreateFoldersAndFailuresAreReported) {
  EXPECT_TRUE(CreateFolders(Root + "a/b/c/"));
  EXPECT_TRUE(FolderExists(Root + "a/b/c/"));
  // An empty name is refused silently: after the next failure Requests still holds just one entry.
  EXPECT_FALSE(CreateFolder(""));
  WriteAll(Root + "file", "x");
  EXPECT_FALSE(CreateFolders(Root + "file/sub/"));
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{Root + "file/"});  // the first prefix that fails
  EXPECT_FALSE(DeleteFileReport(Root + "missing"));
  EXPECT_EQ(Requests.size(), 2u);
}

TEST_F(FilesTest, CopyAndMoveReplaceTargetsAndAskOnFailure) {
  WriteAll(Root + "src", "new");
  WriteAll(Root + "dst", "old");
  ::chmod((Root + "dst").c_str(), 0640);
  EXPECT_TRUE(CopyFileRetry(Root + "src", Root + "dst", false));
  EXPECT_EQ(ReadAll(Root + "dst"), "new");
  WriteAll(Root + "src", "newer");
  // With true as the last argument an existing target counts as a failure, so its content stays.
  EXPECT_FALSE(CopyFileRetry(Root + "src", Root + "dst", true));  // no answer: Ignore
  EXPECT_EQ(ReadAll(Root + "dst"), "new");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_NE(Requests[0].Text.find("During copying file \n" + Root + "src\nto\n" + Root + "dst"), std::string::npos);
  EXPECT_EQ(CountFiles(Root, ".~"), 0);  // nothing half-copied left behind

  // The first attempt asks and is told to retry, and the second asks and is ignored. With the one
  // message from the copy above that makes three.
  Answers = {{0, false}, {1, false}};  // Retry, then Ignore
  EXPECT_FALSE(MoveFileRetry(Root + "missing", Root + "x"));
  EXPECT_EQ(Requests.size(), 3u);
  EXPECT_TRUE(MoveFileRetry(Root + "src", Root + "dst"));
  EXPECT_EQ(ReadAll(Root + "dst"), "newer");
  EXPECT_FALSE(FileExists(Root + "src"));
}

TEST_F(FilesTest, ListFolderSortsFiltersAndSkipsHidden) {
  std::filesystem::create_directories(Root + "list/sub");
  for (const char* N : {"b.WAV", "a.wav", "c.txt", ".hidden.wav"}) WriteAll(Root + "list/" + N, "");
  WriteAll(Root + "list/sub/d.wav", "");
  // The extension matches in either letter case, so b.WAV is listed. Without further arguments the
  // subfolder and its content are left out.
  EXPECT_EQ(ListFolder(Root + "list", {"wav"}), (std::vector<std::string>{"a.wav", "b.WAV"}));
  EXPECT_EQ(ListFolder(Root + "list/", {}), (std::vector<std::string>{"a.wav", "b.WAV", "c.txt"}));
  // With the flags set, the folder appears with a trailing slash and its file with a path relative
  // to the listed folder.
  EXPECT_EQ(ListFolder(Root + "list", {"wav"}, true, true, true, true),
            (std::vector<std::string>{"a.wav", "b.WAV", "sub/", "sub/d.wav"}));
}

TEST(FileFilter, BuildsDialogFilters) {
  EXPECT_EQ(SoundFilesFilter(), "Sound Wave (*.wav)|*.wav");
  EXPECT_EQ(AllFilesFilter(), "All Files (*.*)|*.*");
  // A bare extension such as png becomes *.png, while an item that already has a dot is used as it
  // stands.
  EXPECT_EQ(FileFilter("Pictures", {"png", "x.bmp"}), "Pictures (*.png;x.bmp)|*.png;x.bmp");
}

TEST_F(FilesTest, TheProgramsFilesArePrivateAndExistingFoldersKeepTheirMode) {
  // Under this mask, plain creation would give 0755 and 0644, so the 0700 and 0600 expected below
  // must be asked for by the program. The mask applies to the whole process and is put back
  // afterwards.
  const mode_t OldMask = ::umask(022);
  // SetUp's InitFolders has already made the folders, so they are removed to have them created
  // again under the known mask.
  std::filesystem::remove_all(Root + "config");
  std::filesystem::create_directories(Root + "config");
  ::chmod((Root + "config").c_str(), 0755);  // the user's own: stays as it is
  InitFolders(Exe);
  OpenLog();
  CreateSettings();
  // A value has to be stored, since settings without any change write no file whose mode could be
  // checked.
  AppIni->WriteInt("Options", "Volume", 100);
  FreeSettings();
  TDIniFile Stats(UserDataFolder + "Statistics.ini");
  Stats.WriteInt("Statistics", "RunCount", 1);
  ASSERT_TRUE(Stats.Save());
  CloseLog();
  ::umask(OldMask);
  auto Mode = [](const std::string& Path) {
    struct stat St {};
    EXPECT_EQ(::stat(Path.c_str(), &St), 0) << Path;
    return St.st_mode & 0777;
  };
  EXPECT_EQ(Mode(Root + "config"), 0755u);
  EXPECT_EQ(Mode(Root + "config/Kelvane"), 0700u);
  EXPECT_EQ(Mode(UserDataFolder), 0700u);
  EXPECT_EQ(Mode(ExtractFilePath(LogPath)), 0700u);
  EXPECT_EQ(Mode(LogPath), 0600u);
  EXPECT_EQ(Mode(SettingsPath), 0600u);
  EXPECT_EQ(Mode(UserDataFolder + "Statistics.ini"), 0600u);
}

TEST_F(FilesTest, CopyThroughASymbolicLinkReplacesItsTarget) {
  WriteAll(Root + "src", "new");
  WriteAll(Root + "real", "old");
  // The link holds a relative name, which counts from the link's own folder.
  std::filesystem::create_symlink("real", Root + "link");
  EXPECT_TRUE(CopyFileRetry(Root + "src", Root + "link", false));
  EXPECT_TRUE(std::filesystem::is_symlink(Root + "link"));
  EXPECT_EQ(ReadAll(Root + "real"), "new");
  EXPECT_EQ(CountFiles(Root, ".~"), 0);
}

TEST_F(FilesTest, TheListingsCountIsFormatted) {
  // The locale is shared by the whole process, so the old one is kept and restored for later
  // tests.
  const TOutputLocale Keep = OutputLocale();
  TOutputLocale Dots = Keep;
  Dots.ThousandSeparator = ".";
  SetOutputLocale(Dots);
  std::filesystem::create_directories(Root + "many");
  // 1234 is large enough to need a thousands separator, which the changed locale turns into 1.234.
  for (int I = 0; I < 1234; ++I) WriteAll(Root + "many/" + std::to_string(I) + ".wav", "");
  OpenLog();
  AppLog->SetLoggingLevel(mlDebug);
  EXPECT_EQ(ListFolder(Root + "many", {"wav"}).size(), 1234u);
  CloseLog();
  SetOutputLocale(Keep);
  EXPECT_NE(ReadAll(LogPath).find("\t1.234 files found in folder " + Root + "many/."), std::string::npos);
}
