/*
 * Runs the log through its global calls and then checks the bytes on disk. The fixture tests
 * mostly prepare files around LogPath, call OpenLog, perhaps add entries or read a command line,
 * and call CloseLog before they read the file back. AppLog is the state these calls share: it is
 * set between OpenLog and CloseLog and null afterwards, so its name or level must be read before
 * closing. Two plain tests check the level and time conversions without opening a log.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "CoreTestEnv.h"
#include "core/uProjectInfo.h"

using LogTest = CoreTest;

namespace {
// Splits at CR LF only, so a bare line feed stays inside its line. A final CR LF adds no empty
// element, while an unfinished tail is marked: "a\r\nb" gives "a" and "b<no line end>", which
// makes an exact comparison fail.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::size_t Start = 0;
  for (std::size_t End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2)
    Out.push_back(Text.substr(Start, End - Start));
  if (Start < Text.size()) Out.push_back(Text.substr(Start) + "<no line end>");
  return Out;
}
// The groups are the time, the type letter and the message. The dot matches no line break, so a
// message written with a raw one fails the match.
const std::regex Entry(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\t([CDIWEFN])\t(.*))");
}  // namespace

TEST_F(LogTest, FirstRunWritesMarkHeaderStartedAndFinished) {
  OpenLog();
  ASSERT_NE(AppLog, nullptr);
  EXPECT_EQ(AppLog->FileName(), LogPath);
  LogAdd("two\nlines\tand \\ tab \xC3\xA4", mlWarning);
  LogAdd("not at the default level", mlDebug);
  CloseLog();
  EXPECT_EQ(AppLog, nullptr);
  LogAdd("after the log is gone", mlError);  // safe, dropped
  const std::string Text = ReadAll(LogPath);
  ASSERT_EQ(Text.substr(0, 3), "\xEF\xBB\xBF");
  const auto L = Lines(Text.substr(3));
  // Header, Started, the warning and Finished; the debug entry is filtered out at the default
  // level.
  ASSERT_EQ(L.size(), 4u) << Text;
  EXPECT_EQ(L[0], ";Local Date Time\tType\tMessage");
  std::smatch M;
  ASSERT_TRUE(std::regex_match(L[1], M, Entry)) << L[1];
  EXPECT_EQ(M[2], "I");
  EXPECT_EQ(M[3], "Started Version " + GetProjectInfo(piFileVersion));
  ASSERT_TRUE(std::regex_match(L[2], M, Entry));
  EXPECT_EQ(M[2], "W");
  EXPECT_EQ(M[3], "two\\nlines\\tand \\\\ tab \xC3\xA4");
  ASSERT_TRUE(std::regex_match(L[3], M, Entry));
  EXPECT_EQ(M[3], "Finished");

  // The next run appends without a second header or mark.
  OpenLog();
  CloseLog();
  const std::string Again = ReadAll(LogPath);
  EXPECT_EQ(Again.substr(0, Text.size()), Text);
  // The second run adds only its own Started and Finished to the four lines.
  EXPECT_EQ(Lines(Again.substr(3)).size(), 6u);
}

TEST_F(LogTest, LevelFilterAndTheLogParameter) {
  OpenLog();
  ASSERT_EQ(RegisteredParams().size(), 1u);
  EXPECT_EQ(RegisteredParams()[0].Name, "Log");
  EXPECT_EQ(RegisteredParams()[0].Description,
            "Logging level: Log[Confirmation|Debug|Information|Warning|Error|Fatal Error|None]");
  EXPECT_FALSE(LogAccepts(mlDebug));
  ReadCommandLine("sonavi -Log=Debug");
  EXPECT_EQ(AppLog->LoggingLevel(), mlDebug);
  EXPECT_TRUE(LogAccepts(mlDebug));
  LogAdd("a debug line", mlDebug);
  ReadCommandLine("sonavi -Log=0");
  EXPECT_EQ(AppLog->LoggingLevel(), mlNone);
  LogAdd("not written", mlFatalError);
  CloseLog();
  const std::string Text = ReadAll(LogPath);
  EXPECT_NE(Text.find("\tD\ta debug line\r\n"), std::string::npos);
  EXPECT_NE(Text.find("\tI\tReading command line: sonavi -Log=Debug\r\n"), std::string::npos);
  EXPECT_EQ(Text.find("not written"), std::string::npos);
  // The level is still mlNone when CloseLog runs, so the closing entry is filtered like any other.
  EXPECT_EQ(Text.find("Finished"), std::string::npos);  // level None: nothing more
}

TEST(LogLevelFromText, NamesLevels) {
  struct Case {
    std::string Value;
    TMessageLevel Level;
  };
  // Case is ignored, a leading 0 wins over the text after it, and empty or unknown text falls back
  // to Information.
  const Case Cases[] = {{"", mlInformation},       {"debug", mlDebug},      {"WARNING", mlWarning},
                        {"0", mlNone},             {"0Debug", mlNone},      {"Fatal Error", mlFatalError},
                        {"fatal error", mlFatalError}, {"none", mlNone},    {"bogus", mlInformation},
                        {"Confirmation", mlConfirmation}};
  for (const auto& C : Cases) EXPECT_EQ(LogLevelFromText(C.Value), C.Level) << C.Value;
}

TEST_F(LogTest, RotatesAboveFourMebibytes) {
  CreateFolders(ExtractFilePath(LogPath));
  const std::string Big = "\xEF\xBB\xBF;Local Date Time\tType\tMessage\r\n";
  WriteAll(LogPath, Big + std::string(LogRotateSize - Big.size(), 'x'));  // exactly 4 MiB: stays
  OpenLog();
  CloseLog();
  // The Started and Finished entries of this run push the file over the limit, which sets up the
  // rotation at the next OpenLog.
  EXPECT_GT(std::filesystem::file_size(LogPath), static_cast<std::uintmax_t>(LogRotateSize));
  EXPECT_EQ(CountFiles(ExtractFilePath(LogPath), "Sonavi_"), 0);

  OpenLog();  // now above: moved aside under its last change's date, a new log starts
  const std::string Name = AppLog->FileName();
  CloseLog();
  EXPECT_EQ(Name, LogPath);
  EXPECT_EQ(CountFiles(ExtractFilePath(LogPath), "Sonavi_"), 1);
  EXPECT_EQ(ReadAll(LogPath).substr(0, 4), "\xEF\xBB\xBF;");
  EXPECT_LT(std::filesystem::file_size(LogPath), 1000u);
}

TEST_F(LogTest, ARotatedLogIsNamedAfterItsOwnLastWriteAndNeverReplacesAnother) {
  const std::string Folder = ExtractFilePath(LogPath);
  CreateFolders(Folder);
  const std::string Big = "\xEF\xBB\xBF;Local Date Time\tType\tMessage\r\n";
  const std::string Full = Big + std::string(LogRotateSize + 1 - Big.size(), 'x');
  WriteAll(Folder + "Sonavi_2024-05-06.log", "rotated earlier that day");
  // The plain dated name is already taken, so the first pass must get _0001 and the second,
  // finding that taken too, _0002.
  for (const char* Expected : {"Sonavi_2024-05-06_0001.log", "Sonavi_2024-05-06_0002.log"}) {
    WriteAll(LogPath, Full);
    std::tm Last {};
    // Years count from 1900 and months from 0, so 124, 4 and 6 mean 2024-05-06.
    Last.tm_year = 124;
    Last.tm_mon = 4;
    Last.tm_mday = 6;
    Last.tm_hour = 12;
    Last.tm_isdst = -1;
    // Only the modification time is set. This must follow WriteAll, which would otherwise stamp
    // the file with the current time.
    const struct timespec Times[2] = {{0, UTIME_OMIT}, {std::mktime(&Last), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, LogPath.c_str(), Times, 0), 0);
    OpenLog();
    CloseLog();
    EXPECT_EQ(ReadAll(Folder + Expected), Full) << Expected;
    EXPECT_LT(std::filesystem::file_size(LogPath), 1000u);
  }
  EXPECT_EQ(ReadAll(Folder + "Sonavi_2024-05-06.log"), "rotated earlier that day");
  EXPECT_EQ(CountFiles(Folder, "Sonavi_"), 3);
}

TEST_F(LogTest, ALogHeldByAnotherWriterMovesToTheNextName) {
  CreateFolders(ExtractFilePath(LogPath));
  const int Other = ::open(LogPath.c_str(), O_CREAT | O_WRONLY, 0644);
  // A flock lock belongs to the open file description, so it also blocks a second open within this
  // same process. Other must stay open until the log is closed.
  ASSERT_EQ(::flock(Other, LOCK_EX), 0);
  Answers = {{0, false}, {1, false}};  // Retry, then Ignore
  OpenLog();
  EXPECT_EQ(AppLog->FileName(), ExtractFilePath(LogPath) + "Sonavi1.log");
  CloseLog();
  // One request for each failed attempt: Retry meets the same lock and asks again, then Ignore
  // moves on to Sonavi1.log.
  EXPECT_EQ(Requests.size(), 2u);
  EXPECT_NE(ReadAll(ExtractFilePath(LogPath) + "Sonavi1.log").find("Started Version"), std::string::npos);
  ::close(Other);
}

TEST_F(LogTest, AnOldLogBesideTheExecutableIsConverted) {
  WriteAll(ExeFolder + "Sonavi.log", "S\t2020-01-02 03:04:05\nF\t2020-01-02 04:00:00\n\n");
  OpenLog();
  CloseLog();
  EXPECT_FALSE(FileExists(ExeFolder + "Sonavi.log"));
  const auto L = Lines(ReadAll(LogPath).substr(3));
  ASSERT_GE(L.size(), 3u);
  EXPECT_EQ(L[0], ";Local Date Time\tType\tMessage");
  // Converted entries keep their old times without milliseconds, so they are compared as whole
  // lines; Entry would not match them.
  EXPECT_EQ(L[1], "2020-01-02 03:04:05\tI\tStarted");
  EXPECT_EQ(L[2], "2020-01-02 04:00:00\tI\tFinished");
}

TEST(LogTimeText, FormatsMillisecondsWithoutLocale) {
  // The value counts days from 1899-12-30, with the time as a fraction: 45418 is the date, .5 is
  // noon and 0.123 / 86400 adds 123 milliseconds.
  EXPECT_EQ(LogTimeText(45418.5 + 0.123 / 86400), "2024-05-06 12:00:00.123");
  EXPECT_EQ(LogTimeText(2), "1900-01-01 00:00:00.000");
}
