/*
 * Fixes the settings file's format and the behaviour of TDIniFile, from escapes and number forms
 * to files that are unreadable, read-only, linked or in another charset. An object loads the file
 * at its first access, keeps the values in memory and writes them on Save or when it is destroyed;
 * the inner blocks in the tests therefore decide when the file is written. Values can also be tied
 * to the file by callbacks, which load at registration and store before a save and at
 * unregistration. Periodic saves leave the replacement to a worker, so tests hold that worker or
 * wait for it before they look at the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <thread>

#include "CoreTestEnv.h"
#include "core/RunStatistics.h"
#include "core/uFile.h"
#include "core/uProjectInfo.h"

using IniTest = CoreTest;

namespace {
const std::string Bom = "\xEF\xBB\xBF";
}

TEST(TextEscape, EscapesControlsAndBackslashes) {
  struct Case {
    std::string Text;
    bool KeepHigh;
    std::string Escaped;
  };
  // With KeepHigh false the bytes C3 and A4 are written in octal, as \303 and \244. Octal escapes
  // are written with three digits, so a digit that follows in the text cannot become part of them.
  // The loop checks both directions with the same table.
  const Case Cases[] = {
      {"a\tb", true, "a\\tb"},
      {"back\\slash", true, "back\\\\slash"},
      {"\a\b\n\v\f\r\x1B", true, "\\a\\b\\n\\v\\f\\r\\e"},
      {"\xC3\xA4", true, "\xC3\xA4"},
      {"\xC3\xA4", false, "\\303\\244"},
      {std::string("\x01\x00", 2), false, "\\001\\000"},
      {"plain ~", false, "plain ~"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EscapeText(C.Text, C.KeepHigh), C.Escaped) << C.Escaped;
    EXPECT_EQ(UnescapeText(C.Escaped), C.Text) << C.Escaped;
  }
}

TEST(TextEscape, UnescapeUnderstandsEveryForm) {
  struct Case {
    std::string Escaped, Text;
  };
  // Octal takes at most three digits, so \1011 is A followed by 1. Hex ends at the first character
  // that is no hex digit, and without any digit it gives a zero byte. An unknown escape such as \q
  // loses just its backslash, and a backslash at the very end is dropped.
  const Case Cases[] = {
      {"\\x41;", "A;"},
      {"\\101", "A"},
      {"\\1011", "A1"},
      {"\\u0041x", "Ax"},
      {"\\U1241", "A"},     // low byte of 0x1241
      {"\\x", std::string(1, '\0')},
      {"\\xg", std::string("\0g", 2)},
      {"\\\"\\'\\?\\q", "\"'?q"},
      {"\\E", "\x1B"},
      {"end\\", "end"},
      {"\\777", "\xFF"},   // 511 modulo 256
  };
  for (const auto& C : Cases) EXPECT_EQ(UnescapeText(C.Escaped), C.Text) << C.Escaped;
}

TEST(ControlKeys, NamesLoseKindPrefixesOrTrailingDigits) {
  struct Case {
    std::string Name, Key;
  };
  // A kind prefix is cut in any letter case and the digits behind the name then stay: EditValue1
  // gives Value1. Without such a prefix the trailing digits go, together with an underscore before
  // them: View_12 gives View. The result can be empty.
  const Case Cases[] = {
      {"ComboBoxDelay", "Delay"}, {"comboboxIn", "In"},       {"DButtonX", "X"},
      {"ButtonStart", "Start"},   {"EditValue1", "Value1"},   {"MemoNotes", "Notes"},
      {"Stereo1", "Stereo"},      {"View_12", "View"},        {"chkWriteToFile", "chkWriteToFile"},
      {"_1", ""},                 {"12", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(ControlKeyName(C.Name), C.Key) << C.Name;
  EXPECT_EQ(TrimTrailingDigits("Visualization1"), "Visualization");
  // The underscore is cut only together with digits behind it.
  EXPECT_EQ(TrimTrailingDigits("a_"), "a_");
}

TEST(StoredInt, ParsesLikeTheStoredFilesExpect) {
  struct Case {
    std::string Text;
    std::int64_t Value;
  };
  // Each minus flips the sign, so --5 is 5 and +-+7x is -7. Commas between digits are skipped,
  // other text ends the number, and no digits at all give 0. The last case is the largest value
  // the type can hold.
  const Case Cases[] = {{"100", 100},  {"1,000", 1000}, {" \t-5", -5}, {"--5", 5}, {"+-+7x", -7},
                        {"abc", 0},    {"12abc", 12},   {"-", 0},      {"9223372036854775807", INT64_MAX}};
  for (const auto& C : Cases) EXPECT_EQ(ParseStoredInt(C.Text), C.Value) << C.Text;
}

TEST_F(IniTest, WritesTheExactShape) {
  {
    // The block ends before the file is read because the destructor does the saving here.
    TDIniFile Ini(SettingsPath);
    Ini.WriteInt("Options", "Volume", 100);
    Ini.WriteString("View", "Visualization", "1");
  }
  // Each section, the first included, has an empty line before it, and lines end in CR LF whatever
  // the platform.
  EXPECT_EQ(ReadAll(SettingsPath), Bom + "\r\n[Options]\r\nVolume=100\r\n\r\n[View]\r\nVisualization=1\r\n");
}

TEST_F(IniTest, ReadsHandEditedFilesByTheRules) {
  // The mixed line ends and the missing bracket after Sec are deliberate. A line is split at its
  // first equals sign and blanks are kept, so the key is " a " and its value " b=c ".
  WriteAll(SettingsPath, "ignored=1\n[Sec\r\n a = b=c \r;comment\n\n[ Sec ]\rk=1\r\n[Sec]\nx=2\nx=3\n[options]\nv=4");
  TDIniFile Ini(SettingsPath);
  // The sections are "Sec", " Sec ", "Sec" again and "options": blanks make a different name, and
  // sections of the same name are not merged.
  EXPECT_EQ(Ini.SectionCount(), 4);
  EXPECT_EQ(Ini.ReadString("Sec", " a ", "?"), " b=c ");
  EXPECT_TRUE(Ini.ValueExists("Sec", ";comment"));
  EXPECT_EQ(Ini.ReadString("Sec", ";comment", "?"), "");
  EXPECT_EQ(Ini.ReadString(" Sec ", "k", "?"), "1");
  EXPECT_EQ(Ini.ReadString("Sec", "x", "?"), "?");  // the first section of the name lacks it
  EXPECT_EQ(Ini.ReadString("Options", "v", "?"), "?");  // names are case-sensitive
  EXPECT_EQ(Ini.ReadString("options", "v", "?"), "4");
  EXPECT_FALSE(Ini.ValueExists("", "ignored"));
  Ini.WriteString("options", "v", "5");
  ASSERT_TRUE(Ini.Save());
  // Saving writes the whole file from memory. Line ends become uniform, the comment line turns
  // into a key with an empty value, repeated keys and sections keep their places, and the line
  // before the first section is gone.
  EXPECT_EQ(ReadAll(SettingsPath), Bom +
                                       "\r\n[Sec]\r\n a = b=c \r\n;comment=\r\n\r\n[ Sec ]\r\nk=1\r\n\r\n"
                                       "[Sec]\r\nx=2\r\nx=3\r\n\r\n[options]\r\nv=5\r\n");
}

TEST_F(IniTest, UnchangedSavesLeaveBytesAndTimeAlone) {
  {
    TDIniFile Ini(SettingsPath);
    Ini.WriteInt("A", "B", 1);
  }
  const std::string Bytes = ReadAll(SettingsPath);
  // The pause after this makes any rewrite show up as a later time, even one with the same bytes.
  const auto Before = MTime(SettingsPath);
  ::usleep(20000);
  {
    TDIniFile Ini(SettingsPath);
    std::int32_t V = 0;
    Ini.RWInteger("A", "B", false, V);
    Ini.RWInteger("A", "B", true, V);  // equal value: Saved false, but the bytes do not change
    EXPECT_FALSE(Ini.Saved());
  }
  const auto After = MTime(SettingsPath);
  EXPECT_EQ(ReadAll(SettingsPath), Bytes);
  EXPECT_EQ(Before.tv_sec, After.tv_sec);
  EXPECT_EQ(Before.tv_nsec, After.tv_nsec);
}

TEST_F(IniTest, TypedValuesRoundTripAndKeepDefaults) {
  TDIniFile Ini(SettingsPath);
  Ini.WriteString("S", "Int", "1,234x");
  Ini.WriteString("S", "Empty", "");
  EXPECT_EQ(Ini.ReadInt("S", "Int", 7), 1234);
  // For numbers an empty text counts as missing and gives the default. For strings, below, it is a
  // value of its own.
  EXPECT_EQ(Ini.ReadInt("S", "Empty", 7), 7);
  EXPECT_EQ(Ini.ReadInt("S", "Missing", 7), 7);
  EXPECT_EQ(Ini.ReadString("S", "Empty", "def"), "");
  Ini.WriteBoolean("S", "B", true);
  EXPECT_EQ(Ini.ReadString("S", "B", ""), "1");
  // Any number other than 0 reads as true, so values other than 0 and 1 are accepted too.
  Ini.WriteString("S", "B2", "-3");
  EXPECT_TRUE(Ini.ReadBoolean("S", "B2", false));

  Ini.WriteFloat("S", "F", 2.5L);
  EXPECT_EQ(Ini.ReadString("S", "F", ""), "2.5");
  EXPECT_EQ(Ini.ReadFloat("S", "F", 0), 2.5L);
  Ini.WriteFloat("S", "F", 100.0L);
  EXPECT_EQ(Ini.ReadString("S", "F", ""), "100");
  Ini.WriteFloat("S", "Huge", 1e30L);
  EXPECT_EQ(Ini.ReadFloat("S", "Huge", 0), 1e30L);
  EXPECT_EQ(Ini.ReadFloat("S", "Empty", 3.5L), 3.5L);
  Ini.WriteString("S", "Bad", "abc");
  // Text that is no number throws here, whereas an integer read takes the digits it finds or gives
  // 0. Callers of float reads have to expect this.
  EXPECT_ANY_THROW(Ini.ReadFloat("S", "Bad", 1));

  // The byte is normalised in both directions: 5 is stored as 1, and 1 is loaded as 255.
  std::uint8_t Byte = 5;
  Ini.RWByteBool("S", "Byte", true, Byte);
  EXPECT_EQ(Ini.ReadString("S", "Byte", ""), "1");
  Byte = 0;
  Ini.RWByteBool("S", "Byte", false, Byte);
  EXPECT_EQ(Byte, 255);

  // 4,000,000,000 lies above the largest signed 32-bit value, 2,147,483,647, so it survives only
  // if no signed 32-bit step is in between.
  std::uint32_t Card = 4000000000u;
  Ini.RWCardinal("S", "Card", true, Card);
  Card = 0;
  Ini.RWCardinal("S", "Card", false, Card);
  EXPECT_EQ(Card, 4000000000u);
}

TEST_F(IniTest, DateTimesUseTheirOwnMissingAndEmptyRules) {
  TDIniFile Ini(SettingsPath);
  // A missing key gives 0 whatever default is passed, while a key with an empty value gives the
  // default. Zero is itself stored as empty text, so it does not come back as 0 when another
  // default is given.
  EXPECT_EQ(Ini.ReadDateTime("D", "Missing", 45000), 0);
  Ini.WriteDateTime("D", "Zero", 0);
  EXPECT_EQ(Ini.ReadString("D", "Zero", "?"), "");
  EXPECT_EQ(Ini.ReadDateTime("D", "Zero", 45000), 45000);
  const double When = 45418.5 + 0.5 / 86400;  // 2024-05-06 12:00:00.5
  Ini.WriteDateTime("D", "When", When);
  EXPECT_EQ(Ini.ReadString("D", "When", ""), "2024-05-06 12:00:00.5");
  // The unit is a day, so the tolerance of 1e-8 is a little under a millisecond.
  EXPECT_NEAR(Ini.ReadDateTime("D", "When", 0), When, 1e-8);
  double V = 0;
  Ini.RWDateTime("D", "When", false, V);
  EXPECT_NEAR(V, When, 1e-8);
}

TEST_F(IniTest, EnumsAndEscapedStrings) {
  // The key is the type name without its leading T: TVisualization is stored under Visualization.
  const TEnumInfo Vis{"TVisualization", {"viOscilloscope", "viSpectrumAnalyser", "viOff"}};
  enum TVisualization : std::uint8_t { viOscilloscope, viSpectrumAnalyser, viOff };
  TDIniFile Ini(SettingsPath);
  TVisualization V = viSpectrumAnalyser;
  Ini.RWEnum("View", Vis, true, V);
  EXPECT_EQ(Ini.ReadString("View", "Visualization", ""), "viSpectrumAnalyser");
  struct Case {
    std::string Stored;
    TVisualization Expected;
  };
  // A stored value may be a name in any letter case or the position as a number. Text that matches
  // neither, or is empty, leaves the variable as it was, which is why V is set again before each
  // load.
  const Case Cases[] = {{"VIOFF", viOff}, {"2", viOff}, {"0", viOscilloscope}, {"bogus", viSpectrumAnalyser},
                        {"", viSpectrumAnalyser}};
  for (const auto& C : Cases) {
    Ini.WriteString("View", "Visualization", C.Stored);
    V = viSpectrumAnalyser;
    Ini.RWEnum("View", Vis, false, V);
    EXPECT_EQ(V, C.Expected) << C.Stored;
  }

  std::string S = "line1\nline2\t\\";
  Ini.RWEscapedString("E", "Text", true, S);
  EXPECT_EQ(Ini.ReadString("E", "Text", ""), "line1\\nline2\\t\\\\");
  S.clear();
  Ini.RWEscapedString("E", "Text", false, S);
  EXPECT_EQ(S, "line1\nline2\t\\");
  S = "keep?";
  Ini.RWEscapedString("E", "Missing", false, S);
  EXPECT_EQ(S, "");  // unlike every other member
  S = "keep";
  Ini.RWString("E", "Missing", false, S);
  EXPECT_EQ(S, "keep");
}

TEST_F(IniTest, CallbacksLoadAtRegistrationStoreAtUnregistrationAndReload) {
  WriteAll(SettingsPath, "[C]\nV=5\n");
  TDIniFile Ini(SettingsPath);
  EXPECT_FALSE(Ini.Loaded());  // nothing read before the first access
  std::int32_t V = 1;
  std::vector<bool> Calls;
  // Only the address is used, as the key under which the callback is registered and later removed.
  int Owner = 0;
  Ini.RegisterRW(&Owner, [&](bool Save) {
    Calls.push_back(Save);
    Ini.RWInteger("C", "V", Save, V);
  });
  Ini.RegisterRW(nullptr, [&](bool) { ADD_FAILURE() << "a null owner is ignored"; });
  EXPECT_EQ(V, 5);
  WriteAll(SettingsPath, "[C]\nV=9\n");  // changed outside
  // Reads the file again and runs the callbacks with false, so the outside change reaches V.
  Ini.RWFile(false);
  EXPECT_EQ(V, 9);
  V = 11;
  Ini.PeriodicSave();
  WaitForBackgroundReplacements();  // the periodic save's copy replaces the file in the background
  EXPECT_NE(ReadAll(SettingsPath).find("V=11\r\n"), std::string::npos);
  V = 12;
  // Unregistering calls the callback one last time to store, which is how 12 gets into the values
  // held in memory.
  Ini.UnregisterRW(&Owner);
  // In order: the load at registration, the reload, the periodic save, and the store at
  // unregistration.
  EXPECT_EQ(Calls, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(Ini.ReadString("C", "V", ""), "12");
  Ini.RWFile(true);  // no callback any more
  EXPECT_EQ(Calls.size(), 4u);
}

TEST_F(IniTest, AFailingCallbackIsReportedAndTheOthersRun) {
  WriteAll(SettingsPath, "[C]\nF=abc\nI=3\n");
  TDIniFile Ini(SettingsPath);
  long double F = 1;
  std::int32_t I = 0;
  int A = 0, B = 0;
  // "abc" makes the float read throw inside the callback. The exception is caught and reported, F
  // keeps its 1, and the second callback still loads I.
  Ini.RegisterRW(&A, [&](bool Save) { Ini.RWExtended("C", "F", Save, F); });
  Ini.RegisterRW(&B, [&](bool Save) { Ini.RWInteger("C", "I", Save, I); });
  EXPECT_EQ(F, 1);
  EXPECT_EQ(I, 3);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlError);
  EXPECT_EQ(Requests[0].Params.back(), SettingsPath);
}

TEST_F(IniTest, RunStatisticsAccumulateOverRuns) {
  for (int Run = 1; Run <= 2; ++Run) {
    // Starts the counting afresh, so each pass of the loop acts as a separate run of the program
    // within one process.
    ResetRunStatistics();
    TDIniFile Ini(SettingsPath);
    int Owner = 0;
    Ini.RegisterRW(&Owner, [&Ini](bool Save) { RWRunStatistics(Ini, Save); });
    Ini.RWFile(false);  // a reload after an outside change counts no extra run
    WriteStringToFile(Root + "other", "run " + std::to_string(Run));
    // Stores the figures in memory. Ini was declared before Owner, goes last at the end of the
    // pass, and writes the file for the next one to read.
    Ini.UnregisterRW(&Owner);
  }
  TDIniFile Ini(SettingsPath);
  EXPECT_EQ(Ini.ReadString("Statistics", "Version", ""), GetProjectInfo(piProductVersion));
  EXPECT_EQ(Ini.ReadInt("Statistics", "RunCount", 0), 2);
  EXPECT_GT(Ini.ReadInt64("Statistics", "ReadCount", 0), 0);
  EXPECT_GT(Ini.ReadInt64("Statistics", "WriteBytes", 0), 0);
  std::vector<std::string> Keys;
  for (const auto& K : Ini.Sections().at(static_cast<std::size_t>(Ini.FindSection("Statistics"))).Keys)
    Keys.push_back(K.Name);
  EXPECT_EQ(Keys, (std::vector<std::string>{"Version", "RunCount", "RunTime", "ReadCount", "ReadBytes", "WriteCount",
                                            "WriteBytes"}));
}

TEST_F(IniTest, FreshStartWritesNothingUntilSomethingIsStored) {
  CreateSettings();
  // Reading a missing key returns the default without storing it, so nothing counts as changed and
  // no file appears.
  EXPECT_EQ(AppIni->ReadInt("X", "Y", 3), 3);
  FreeSettings();
  EXPECT_FALSE(FileExists(SettingsPath));
  CreateSettings();
  AppIni->WriteInt("X", "Y", 4);
  FreeSettings();
  // Three bytes of mark, CR, LF and the opening bracket make the six bytes compared.
  EXPECT_EQ(ReadAll(SettingsPath).substr(0, 6), Bom + "\r\n[");
}

TEST_F(IniTest, RunStatisticsKeepTheirOwnFileAndLeaveTheSettingsAlone) {
  // The old figures sit in the settings file and no statistics file exists yet. They serve as the
  // starting point: 41 and two runs give the 43 below.
  WriteAll(SettingsPath, "[Options]\nVolume=100\n[Statistics]\nRunCount=41\nReadCount=7\n");
  const std::string Settings = ReadAll(SettingsPath);
  for (int Run = 1; Run <= 2; ++Run) {
    ResetRunStatistics();
    CreateSettings();
    OpenRunStatistics();
    {
      // The periodic save leaves the disk to the worker: the file is not
      // replaced on this thread.
      TBackgroundReplacementHold Hold;
      SaveRunStatistics();
      EXPECT_TRUE(BackgroundReplacementPending(StatisticsPath()));
    }
    CloseRunStatistics();  // waits for it, then saves once more
    EXPECT_FALSE(BackgroundReplacementPending(StatisticsPath()));
    FreeSettings();
  }
  // The old section is read but not removed, and the settings file is not rewritten at all.
  EXPECT_EQ(ReadAll(SettingsPath), Settings);
  EXPECT_EQ(StatisticsPath(), UserDataFolder + "Statistics.ini");
  TDIniFile Stats(StatisticsPath());
  EXPECT_EQ(Stats.ReadInt("Statistics", "RunCount", 0), 43);  // carried over from the settings, then two runs
  EXPECT_GT(Stats.ReadInt("Statistics", "ReadCount", 0), 7);
  EXPECT_EQ(ReadAll(StatisticsPath()).substr(0, 6), "\xEF\xBB\xBF\r\n[");
}

TEST_F(IniTest, FloatsAreWrittenWithoutExponent) {
  struct Case {
    long double Value;
    std::string Text;
  };
  // The nearest double to 1e30 is 1000000000000000019884624838656. The expected text rounds that
  // to 20 significant digits and fills up with zeros, where an exponent would have been shorter.
  const Case Cases[] = {
      {2.5L, "2.5"},
      {100.0L, "100"},
      {-0.125L, "-0.125"},
      {1e30L, "1000000000000000000000000000000"},
      {static_cast<long double>(1e30), "1000000000000000019900000000000"},  // the double nearest 1e30
      {-0x1p63L, "-9223372036854775808"},
  };
  TDIniFile Ini(SettingsPath);
  for (const auto& C : Cases) {
    Ini.WriteFloat("S", "F", C.Value);
    EXPECT_EQ(Ini.ReadString("S", "F", ""), C.Text);
    EXPECT_EQ(Ini.ReadFloat("S", "F", 0), C.Value) << C.Text;
  }
}

// What the user put into the settings file stays his: a file the program
// cannot read is not written over, a read-only one is not replaced, one
// behind a symbolic link is replaced where the link points, and one that
// held something memory could not take is kept as a backup first.
TEST_F(IniTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  WriteAll(SettingsPath, Bom + "\r\n[Options]\r\nVolume=321\r\n");
  ::chmod(SettingsPath.c_str(), 0200);
  const std::string Bytes = ReadAll(SettingsPath);
  // Root could read the file in spite of its mode, so from here on the test acts as another user
  // when it runs as root.
  TAsPlainUser User(Root);
  Answers = {{1, false}};  // Ignore
  {
    TDIniFile Ini(SettingsPath);
    std::int32_t Volume = 100;
    Ini.RWInteger("Options", "Volume", false, Volume);
    EXPECT_EQ(Volume, 100);  // the default for this run
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_TRUE(Requests[0].Retry);
    EXPECT_EQ(Ini.ReadInt("Options", "Volume", 7), 7);  // asked once, not at every access
    Volume = 150;
    Ini.RWInteger("Options", "Volume", true, Volume);
    // The values in memory are defaults, not the user's. Saving them would destroy the 321 in the
    // file, so Save refuses, and the destructor asks no further question either.
    EXPECT_FALSE(Ini.Save());
  }
  EXPECT_EQ(Requests.size(), 1u);
  ::chmod(SettingsPath.c_str(), 0600);
  EXPECT_EQ(ReadAll(SettingsPath), Bytes);
  EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
}

TEST_F(IniTest, AReadOnlyFileKeepsItsBytesAndIsReportedOnce) {
  WriteAll(SettingsPath, Bom + "\r\n[Options]\r\nVolume=321\r\n");
  ::chmod(SettingsPath.c_str(), 0444);
  const std::string Bytes = ReadAll(SettingsPath);
  {
    TDIniFile Ini(SettingsPath);
    EXPECT_EQ(Ini.ReadInt("Options", "Volume", 0), 321);
    // Save succeeds on a read-only file as long as memory and file agree, since nothing has to be
    // written.
    EXPECT_TRUE(Ini.Save());  // nothing changed: nothing to say
    EXPECT_TRUE(Requests.empty());
    Ini.WriteInt("Options", "Volume", 400);
    EXPECT_FALSE(Ini.Save());
    EXPECT_FALSE(Ini.Save());  // the periodic save
  }
  // Two failed saves and the destructor lead to one warning in all. It states the fact and names
  // the file.
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlWarning);
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{SettingsPath});
  EXPECT_EQ(ReadAll(SettingsPath), Bytes);
  struct stat St {};
  ::stat(SettingsPath.c_str(), &St);
  EXPECT_EQ(St.st_mode & 0777, 0444u);
  EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
}

TEST_F(IniTest, SavesThroughASymbolicLinkReplaceItsTarget) {
  std::filesystem::create_directories(Root + "dotfiles/deep");
  struct Case {
    std::string Link;    // what the link holds
    std::string Target;  // the file it names
    bool Exists;
  };
  // The relative link is counted from the settings folder, config/Kelvane/Sonavi, so three steps
  // up lead to Root. The dangling link reads as a missing file, and saving creates the file it
  // names.
  const Case Cases[] = {
      {Root + "dotfiles/Sonavi.ini", Root + "dotfiles/Sonavi.ini", true},
      {"../../../dotfiles/deep/ini", Root + "dotfiles/deep/ini", true},
      {Root + "dotfiles/new.ini", Root + "dotfiles/new.ini", false},  // dangling
  };
  for (const auto& C : Cases) {
    if (C.Exists) WriteAll(C.Target, Bom + "\r\n[Options]\r\nVolume=321\r\n");
    std::filesystem::remove(SettingsPath);
    std::filesystem::create_symlink(C.Link, SettingsPath);
    CreateSettings();
    EXPECT_EQ(AppIni->ReadInt("Options", "Volume", 0), C.Exists ? 321 : 0) << C.Link;
    AppIni->WriteInt("Options", "Volume", 500);
    FreeSettings();
    EXPECT_TRUE(std::filesystem::is_symlink(SettingsPath)) << C.Link;
    // The link's own text must stay as the user wrote it, relative form included, and not be
    // turned into a full path.
    EXPECT_EQ(std::filesystem::read_symlink(SettingsPath), C.Link);
    EXPECT_EQ(ReadAll(C.Target), Bom + "\r\n[Options]\r\nVolume=500\r\n") << C.Link;
    EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
    // Both folders are searched, the link's and the target's, so a leftover copy is found on
    // either side.
    EXPECT_EQ(CountFiles(ExtractFilePath(C.Target), ".~"), 0);
  }
  EXPECT_TRUE(Requests.empty());
}

TEST_F(IniTest, FilesInOtherCharsetsAreReadOrKeptBeforeASave) {
  const std::string Text = "\r\n[Options]\r\nVolume=321\r\nName=\xC3\xA4\xF0\x9F\x98\x80\r\n";
  auto Utf16 = [&Text](bool Big) {
    std::string Out;
    for (wchar_t W : Utf8ToWide(Text)) {
      std::uint32_t C = static_cast<std::uint32_t>(W);
      std::vector<std::uint32_t> Units{C};
      // Characters beyond 0xFFFF need two units. For 0x1F600 the rest is 0xF600, which gives D83D
      // and DE00.
      if (C >= 0x10000) Units = {0xD800 + ((C - 0x10000) >> 10), 0xDC00 + ((C - 0x10000) & 0x3FF)};
      for (std::uint32_t U : Units) {
        Out += static_cast<char>(Big ? U >> 8 : U & 0xFF);
        Out += static_cast<char>(Big ? U & 0xFF : U >> 8);
      }
    }
    return Out;
  };
  struct Case {
    std::string Name;
    std::string Bytes;
    bool Understood;  // the values are read; otherwise the file is kept as a backup before the save
  };
  // The cases marked false hold something that would be lost in a save: a charset that is not
  // recognised, half of a surrogate pair, or a line that belongs to no section. UTF-8 without a
  // mark and blanks before the first section lose nothing.
  const Case Cases[] = {
      {"UTF-8", Bom + Text, true},
      {"no mark", Text, true},
      {"blanks before every section", " \t\r\n" + Text, true},
      {"UTF-16 LE", "\xFF\xFE" + Utf16(false), true},
      {"UTF-16 BE", "\xFE\xFF" + Utf16(true), true},
      {"UTF-16 without a mark", Utf16(false), false},
      {"UTF-16 with half a pair", "\xFF\xFE" + Utf16(false) + std::string("\x00\xD8\r\0\n\0", 6), false},
      {"UTF-32 BE", std::string("\x00\x00\xFE\xFF", 4) + std::string(4, '\0'), false},
      {"a line before every section", "Volume=321\r\n" + Text, false},
  };
  for (const auto& C : Cases) {
    Requests.clear();
    std::filesystem::remove(SettingsPath);
    // An old backup would push the next one to a numbered name, and the checks below would then
    // look at the wrong file.
    std::filesystem::remove(SettingsPath + ".bak");
    WriteAll(SettingsPath, C.Bytes);
    {
      TDIniFile Ini(SettingsPath);
      if (C.Understood) {
        EXPECT_EQ(Ini.ReadInt("Options", "Volume", 0), 321) << C.Name;
        EXPECT_EQ(Ini.ReadString("Options", "Name", ""), "\xC3\xA4\xF0\x9F\x98\x80") << C.Name;
      }
      // Without a change Save would have nothing to write, and neither the conversion nor the
      // backup would take place.
      Ini.WriteInt("Options", "Mono", 1);
      EXPECT_TRUE(Ini.Save()) << C.Name;
    }
    // Always written back as UTF-8 with its mark.
    EXPECT_EQ(ReadAll(SettingsPath).substr(0, 3), Bom) << C.Name;
    EXPECT_EQ(FileExists(SettingsPath + ".bak"), !C.Understood) << C.Name;
    if (C.Understood) {
      EXPECT_TRUE(Requests.empty()) << C.Name;
      continue;
    }
    EXPECT_EQ(ReadAll(SettingsPath + ".bak"), C.Bytes) << C.Name;
    ASSERT_EQ(Requests.size(), 1u) << C.Name;
    EXPECT_EQ(Requests[0].Level, mlWarning);
    EXPECT_EQ(Requests[0].Params, (std::vector<std::string>{SettingsPath, SettingsPath + ".bak"}));
  }
  // An older backup is never overwritten.
  WriteAll(SettingsPath, "junk\r\n");
  {
    TDIniFile Ini(SettingsPath);
    Ini.WriteInt("Options", "Mono", 0);
  }
  // This backup is from the last case of the table; the new one goes to a name with a number.
  EXPECT_EQ(ReadAll(SettingsPath + ".bak"), "Volume=321\r\n" + Text);
  EXPECT_EQ(ReadAll(UserDataFolder + "Sonavi.ini_0001.bak"), "junk\r\n");
}

TEST_F(IniTest, StartUpRemovesEveryLeftoverOfAKilledSave) {
  // Only names made of .~, the name of a file the program saves, a dot and six letters or digits
  // are removed. The ending .tmp has three, and the lock file has another form, so both may belong
  // to other programs and stay.
  const std::vector<std::string> Leftovers = {".~Sonavi.ini.a1B2c3", ".~Statistics.ini.Zz9Yy8",
                                              ".~Sonavi.ini.bak.000000"};
  const std::vector<std::string> Others = {".~lock.Sonavi.ini#", ".~Sonavi.ini.tmp", "Sonavi.ini.bak"};
  for (const auto& N : Leftovers) WriteAll(UserDataFolder + N, "half");
  for (const auto& N : Others) WriteAll(UserDataFolder + N, "mine");
  CreateSettings();
  FreeSettings();
  for (const auto& N : Leftovers) EXPECT_FALSE(FileExists(UserDataFolder + N)) << N;
  for (const auto& N : Others) EXPECT_TRUE(FileExists(UserDataFolder + N)) << N;
}

namespace {

// A settings object with one registered value, as the program's components have.
struct TSavedValue {
  // Registration loads at once, so Value holds the file's V as soon as the object exists. The
  // callback keeps the address of this object, which must therefore stay where it was built.
  explicit TSavedValue(const std::string& FileName) : Ini(std::make_unique<TDIniFile>(FileName)) {
    Ini->RegisterRW(this, [this](bool Save) { Ini->RWInteger("C", "V", Save, Value); });
  }
  // Members are destroyed in reverse order, so Value is still there while Ini does its final work.
  std::int32_t Value = 0;
  std::unique_ptr<TDIniFile> Ini;
};

// The exact bytes a save produces for this one value, so a file written with it already looks like
// a saved one.
std::string SavedText(int Value) { return Bom + "\r\n[C]\r\nV=" + std::to_string(Value) + "\r\n"; }

}  // namespace

TEST_F(IniTest, PeriodicSavesLandInOrderAndEveryOtherSaveWaitsForThem) {
  struct Case {
    const char* Name;
    std::vector<int> Periodic;  // each saved while the worker is held
    int NewCopies;              // written meanwhile
    std::optional<int> Direct;  // then saved directly, or only by the destructor
    int Expected;
  };
  // In the second case the file holds 1 and 2 is pending, so the change back to 1 needs a copy of
  // its own or the file would end with 2. In the third the pending copy already has the content,
  // so the second save adds none.
  const Case Cases[] = {
      {"two changes", {2, 3}, 2, std::nullopt, 3},
      // The file still holds 1, but the pending save brings 2.
      {"back to what the file holds", {2, 1}, 2, std::nullopt, 1},
      {"the pending content again", {2, 2}, 1, std::nullopt, 2},
      {"a direct save behind them", {2, 3}, 2, 4, 4},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteAll(SettingsPath, SavedText(1));
    ::chmod(SettingsPath.c_str(), 0640);
    {
      TSavedValue S(SettingsPath);
      ASSERT_EQ(S.Value, 1);
      {
        // Holding the worker lets the copies pile up, so their number can be compared and the file
        // still shows 1.
        TBackgroundReplacementHold Hold;
        for (const int V : C.Periodic) {
          S.Value = V;
          S.Ini->PeriodicSave();
        }
        EXPECT_EQ(ReadAll(SettingsPath), SavedText(1));
        EXPECT_EQ(CountFiles(UserDataFolder, ".~Sonavi.ini."), C.NewCopies);
      }
      if (C.Direct) {
        S.Value = *C.Direct;
        // A direct save first lets the pending ones land and then writes its own. Otherwise an
        // older copy could replace the newer content afterwards.
        S.Ini->RWFile(true);
        EXPECT_FALSE(BackgroundReplacementPending(SettingsPath));
        EXPECT_EQ(ReadAll(SettingsPath), SavedText(*C.Direct));
      }
    }  // the destructor waits for what is still pending
    EXPECT_FALSE(BackgroundReplacementPending(SettingsPath));
    EXPECT_EQ(ReadAll(SettingsPath), SavedText(C.Expected));
    struct stat St {};
    ASSERT_EQ(::stat(SettingsPath.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0640u);
    EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
    EXPECT_TRUE(Requests.empty());
  }
}

TEST_F(IniTest, ABackgroundFailureKeepsTheFileIsReportedOnceByTheOwnerAndTheNextSaveRetries) {
  // Lies outside the settings folder, so the file moved away does not get into the checks made
  // there.
  const std::string Aside = Root + "aside.ini";
  struct Case {
    const char* Name;
    std::function<void()> Provoke;  // while the replacement is pending
    std::function<void()> Mend;     // once it has failed
    std::uint32_t Error;
  };
  // In the first case the worker finds no copy to move into place, which gives ENOENT. In the
  // second a folder stands where the file was, and a file cannot replace a folder, which gives
  // EISDIR.
  const Case Cases[] = {
      {"the new copy is gone",
       [&] {
         for (const auto& E : std::filesystem::directory_iterator(UserDataFolder))
           if (E.path().filename().string().rfind(".~Sonavi.ini.", 0) == 0) std::filesystem::remove(E.path());
       },
       [] {}, ENOENT},
      {"a folder took the file's place",
       [&] {
         std::filesystem::rename(SettingsPath, Aside);
         std::filesystem::create_directory(SettingsPath);
         WriteAll(SettingsPath + "/inside", "x");
       },
       [&] {
         std::filesystem::remove_all(SettingsPath);
         std::filesystem::rename(Aside, SettingsPath);
       },
       EISDIR},
  };
  const std::thread::id Owner = std::this_thread::get_id();
  std::vector<std::thread::id> Threads;
  // Takes the place of the fixture's presenter to note the calling thread as well, since the
  // message must come from the thread that owns the settings.
  SetMessagePresenter([&](const TMessageRequest& R) {
    Requests.push_back(R);
    Threads.push_back(std::this_thread::get_id());
    return TMessageAnswer{};
  });
  for (const auto& C : Cases) {
    for (const bool AtExit : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (AtExit ? ", retried at exit" : ", retried by the next periodic save"));
      Requests.clear();
      Threads.clear();
      WriteAll(SettingsPath, SavedText(1));
      ::chmod(SettingsPath.c_str(), 0640);
      {
        TSavedValue S(SettingsPath);
        S.Value = 2;
        {
          // The trouble has to be caused while the worker is held; otherwise the replacement might
          // already have landed.
          TBackgroundReplacementHold Hold;
          S.Ini->PeriodicSave();
          C.Provoke();
        }
        WaitForBackgroundReplacements();
        // The cause is removed before the next save, so that the retry can succeed and the old
        // content can be checked at its usual place.
        C.Mend();
        EXPECT_EQ(ReadAll(SettingsPath), SavedText(1));
        EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
        EXPECT_TRUE(Requests.empty());  // the worker reports nothing itself
        if (!AtExit) {
          // This save reports the earlier failure and writes the value again. In the other variant
          // the destructor does both at the end of the block.
          S.Ini->PeriodicSave();
          WaitForBackgroundReplacements();
          EXPECT_EQ(ReadAll(SettingsPath), SavedText(2));
        }
      }
      EXPECT_EQ(ReadAll(SettingsPath), SavedText(2));
      struct stat St {};
      ASSERT_EQ(::stat(SettingsPath.c_str(), &St), 0);
      EXPECT_EQ(St.st_mode & 0777, 0640u);
      EXPECT_EQ(CountFiles(UserDataFolder, ".~"), 0);
      // One message covers the failed replacement in either variant; the successful retry adds
      // none.
      ASSERT_EQ(Requests.size(), 1u);
      EXPECT_EQ(Requests[0].Level, mlError);
      EXPECT_EQ(Requests[0].Text, SystemErrorText(C.Error) + "\n%1");
      EXPECT_EQ(Requests[0].Params, std::vector<std::string>{SettingsPath});
      EXPECT_EQ(Threads, std::vector<std::thread::id>{Owner});
    }
  }
}
