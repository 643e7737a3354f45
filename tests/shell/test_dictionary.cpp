// The translation dictionary on real phrase files: the CSV rules, the
// phrase matching, the language setting and bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../core/CoreTestEnv.h"
#include "shell/uCSVFile.h"
#include "shell/uDictionary.h"

namespace {

using TEntries = std::vector<TDictionary::TEntry>;

// SortedOrder is worked out afresh on each call, so a test may list its entries in any sequence,
// and neither the global Dictionary nor the locale plays a part.
std::string Translated(const TEntries& Entries, const std::string& Text) {
  return TDictionary::TranslateWith(Text, Entries, TDictionary::SortedOrder(Entries));
}

// Sets the locale variables for one test and restores them.
class TLocaleEnv {
 public:
  // A null argument removes the variable, while "" sets it to an empty value; LanguageOfLocale
  // needs both. The old values are copied into strings before the first Set, because setenv may
  // invalidate what getenv returned.
  TLocaleEnv(const char* All, const char* Messages, const char* Lang) {
    for (const char* V : Names) {
      const char* Old = std::getenv(V);
      // The flag tells a variable that was unset from one that was set but empty, as both are
      // stored as "".
      Saved.emplace_back(Old ? Old : "", Old != nullptr);
    }
    Set("LC_ALL", All);
    Set("LC_MESSAGES", Messages);
    Set("LANG", Lang);
  }
  ~TLocaleEnv() {
    for (std::size_t I = 0; I < 3; ++I) {
      if (Saved[I].second) ::setenv(Names[I], Saved[I].first.c_str(), 1);
      else ::unsetenv(Names[I]);
    }
  }
  // A copy would restore the variables a second time, at the end of its own life.
  TLocaleEnv(const TLocaleEnv&) = delete;
  TLocaleEnv& operator=(const TLocaleEnv&) = delete;

 private:
  static void Set(const char* Name, const char* Value) {
    if (Value) ::setenv(Name, Value, 1);
    else ::unsetenv(Name);
  }
  // Saved is filled in this order, and the destructor pairs the two by index.
  const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, bool>> Saved;
};

}  // namespace

TEST(Translation, PhraseMatchingRules) {
  // The last two entries belong together: in "No message found: message" the long phrase gives
  // "Aucun message trouvé" and only the trailing word becomes "Message". Translating the result
  // again would give "Aucun Message trouvé". The entry with the empty source must never match.
  const TEntries Entries = {
      {"Input", "Eingang"},
      {"Input Volume", "Eingangslautstärke"},
      {"default", "standard"},
      {"write", "écrire"},
      {"Stop", "Stop now"},
      {"", "never"},
      {"No message found", "Aucun message trouvé"},
      {"Message", "Message"},
  };
  const struct {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      // Accelerator marks go even where nothing matches; "&&" is one "&".
      {"&Start", "Start"},
      {"Save && E&xit", "Save & Exit"},
      {"&Input", "Eingang"},
      // Whole words only: not inside a longer word, not after a slash;
      // digits, parentheses and punctuation are boundaries.
      {"Inputs", "Inputs"},
      {"MyInput", "MyInput"},
      {"In_Input", "In_Input"},
      {"a/Input", "a/Input"},
      {"Input/b", "Eingang/b"},
      {"Input1", "Eingang1"},
      {"2Input", "2Eingang"},
      {"(Input)", "(Eingang)"},
      {"Input:", "Eingang:"},
      {"Inputé", "Inputé"},
      // Letter case of the text does not matter for the match.
      {"INPUT", "Eingang"},
      // The longest translation is tried first.
      {"Input Volume: 100%", "Eingangslautstärke: 100%"},
      // A capital at the very start carries over to a lower-case
      // translation, also an accented one; further inside it does not.
      {"Default value", "Standard value"},
      {"Use default", "Use standard"},
      {"default", "standard"},
      {"Write it", "Écrire it"},
      // Twice in one text; a translation holding its source is not
      // translated again.
      {"Input and Input", "Eingang and Eingang"},
      {"Stop", "Stop now"},
      {"Stop, Stop", "Stop now, Stop now"},
      // Nor is any translation changed by a later, shorter phrase.
      {"No message found: message", "Aucun message trouvé: Message"},
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(Translated(Entries, C.Text), C.Expected) << C.Text;
}

TEST(Translation, CsvFieldRules) {
  // With two columns asked for, a missing one comes back empty and a third is dropped. Quotes may
  // open in the middle of a field: in ab"c,d"e,f the first comma is quoted, which leaves abc,de
  // and f. A leading # means nothing to SplitLine.
  const struct {
    const char* Line;
    std::vector<std::string> Columns;
  } Cases[] = {
      {"a,b", {"a", "b"}},
      {"a;b", {"a", "b"}},
      {"a\tb", {"a", "b"}},
      {"a , b", {"a ", " b"}},
      {"only", {"only", ""}},
      {"a;b;c", {"a", "b"}},
      {"\"a,b\";\"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
      {"ab\"c,d\"e,f", {"abc,de", "f"}},
      {"\"unterminated,quote", {"unterminated,quote", ""}},
      {"\"\",x", {"", "x"}},
      {"#not,skipped,here", {"#not", "skipped"}},
  };
  for (const auto& C : Cases) EXPECT_EQ(TCSVFile::SplitLine(C.Line, 2), C.Columns) << C.Line;
}

TEST(Translation, LanguageOfLocale) {
  // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG,
  // so C.UTF-8 in LC_ALL beats a German LANG. Territory, encoding and modifier are ignored, and a
  // code without a known name is returned itself, as xx is.
  const struct {
    const char *All, *Messages, *Lang, *Expected;
  } Cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "German"},
      {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "French"},
      {"es_ES@euro", "fr_FR", "de_DE", "Spanish"},
      {"", "", "it", "Italian"},
      {nullptr, nullptr, "C", "English"},
      {nullptr, nullptr, "POSIX", "English"},
      {"C.UTF-8", nullptr, "de_DE.UTF-8", "English"},
      {nullptr, nullptr, nullptr, "English"},
      {nullptr, nullptr, "xx_YY.UTF-8", "xx"},
  };
  for (const auto& C : Cases) {
    TLocaleEnv Env(C.All, C.Messages, C.Lang);
    EXPECT_EQ(SystemLanguageName(), C.Expected) << (C.Lang ? C.Lang : "-");
  }
}

class DictionaryTest : public CoreTest {
 protected:
  void BeforeInit() override {
    Languages = Root + "bin/Languages/";
    std::filesystem::create_directories(Languages);
  }
  // The dictionary works on the settings object, so it goes first. Tests that free it in their own
  // loop reach this call with none left.
  void TearDown() override {
    FreeDictionary();
    CoreTest::TearDown();
  }
  std::string Languages;
};

TEST_F(DictionaryTest, ListsTablesLoadsLazilyAndKeepsTheLoadedTable) {
  // One table mixes a byte order mark, a comment, an empty line and all three separators; the
  // three phrases that remain are the count checked below.
  WriteAll(Languages + "German.csv",
           "\xEF\xBB\xBF# English,German\n\nStart,Starten\n\"Input, left\";\"Eingang, links\"\nVolume\tLautstärke\n");
  WriteAll(Languages + "French.csv", "Start,Démarrer\n");
  // A folder named like a table and a file with another extension must both stay out of the list.
  std::filesystem::create_directories(Languages + "Sub.csv");
  WriteAll(Languages + "notes.txt", "x");
  // The locale has to be in place before the dictionary is created, since the default language
  // comes from it.
  TLocaleEnv Env(nullptr, nullptr, "de_DE.UTF-8");
  CreateSettings();
  CreateDictionary();
  ASSERT_NE(Dictionary, nullptr);
  // Indexes follow the sorted names, so French is 0 and German 1, although German was written
  // first. English needs no table and is -1.
  EXPECT_EQ(Dictionary->Languages(), (std::vector<std::string>{"French", "German"}));
  EXPECT_EQ(Dictionary->LanguageName(-1), "English");
  EXPECT_EQ(Dictionary->LanguageName(1), "German");
  EXPECT_EQ(Dictionary->LanguageName(2), "Unknown");
  // A fresh settings file starts in the desktop's language.
  EXPECT_EQ(Dictionary->DefaultLanguage(), 1);
  EXPECT_EQ(Dictionary->Language(), 1);
  EXPECT_EQ(Dictionary->LoadState(), 0);
  // This first translation is what loads the table: LoadState is 0 before it and 2 after.
  EXPECT_EQ(Translate("S&tart"), "Starten");
  EXPECT_EQ(Dictionary->LoadState(), 2);
  ASSERT_EQ(Dictionary->Entries().size(), 3u);
  EXPECT_EQ(Translate("Input, left: Volume"), "Eingang, links: Lautstärke");
  // Another language in the menu: the loaded table stays for this run, and
  // the choice is saved.
  Dictionary->SetLanguage(0);
  EXPECT_EQ(Translate("Start"), "Starten");
  AppIni->RWFile(true);
  EXPECT_EQ(AppIni->ReadString("Options", "Language", ""), "French");
  // English: texts come back as they are, marks included.
  Dictionary->SetLanguage(-1);
  EXPECT_EQ(Translate("&Start"), "&Start");
  EXPECT_TRUE(Requests.empty());
}

TEST_F(DictionaryTest, LanguageSettingAndSystemDefault) {
  WriteAll(Languages + "German.csv", "Start,Starten\n");
  // Default is the desktop's language and Current the one in use. With only a German table, index
  // 0 is German, -1 is English and -2 means the desktop's language has no table; in that case
  // Current falls back to -1. Stored names match in any letter case.
  const struct {
    const char* Lang;
    const char* Stored;  // null: no key in the settings
    int Default;
    int Current;
  } Cases[] = {
      {"de_DE.UTF-8", nullptr, 0, 0},
      {"de_DE.UTF-8", "English", 0, -1},
      {"C", nullptr, -1, -1},
      {"C", "german", -1, 0},
      {"fr_FR.UTF-8", nullptr, -2, -1},
      {"en_US.UTF-8", "Klingon", -1, -1},
  };
  for (const auto& C : Cases) {
    TLocaleEnv Env(nullptr, nullptr, C.Lang);
    WriteAll(SettingsPath, C.Stored ? std::string("[Options]\nLanguage=") + C.Stored + "\n" : std::string());
    CreateSettings();
    CreateDictionary();
    // No language has this value, so the check below also fails if the callback never runs.
    int Checked = -5;
    Dictionary->OnLanguageLoaded = [&](int I) { Checked = I; };
    EXPECT_EQ(Dictionary->DefaultLanguage(), C.Default) << C.Lang << " " << (C.Stored ? C.Stored : "-");
    EXPECT_EQ(Dictionary->Language(), C.Current) << C.Lang << " " << (C.Stored ? C.Stored : "-");
    // Reading the settings is what makes the dictionary report its language through
    // OnLanguageLoaded.
    AppIni->RWFile(false);
    EXPECT_EQ(Checked, C.Current);
    FreeDictionary();
    FreeSettings();
  }
}

TEST_F(DictionaryTest, NoFolderMeansNoLanguages) {
  // BeforeInit has already made the folder, so it is removed again before the dictionary looks for
  // it.
  std::filesystem::remove_all(Languages);
  TLocaleEnv Env(nullptr, nullptr, "de_DE.UTF-8");
  CreateSettings();
  CreateDictionary();
  EXPECT_EQ(Dictionary->LanguageCount(), 0);
  EXPECT_EQ(Dictionary->Language(), -1);
  EXPECT_EQ(Dictionary->DefaultLanguage(), -2);
  EXPECT_EQ(Translate("&Start"), "&Start");
  EXPECT_TRUE(Requests.empty());
}

// Each file except the empty one holds a good Start line, which must survive the damage around it.
// An open quote, for example, ends with its own line and does not swallow the next.
TEST_F(DictionaryTest, BadPhraseFilesLoadWhatTheyCan) {
  // Used for both columns, this makes a single line of 20 MiB and one byte.
  const std::string Long(10 * 1024 * 1024, 'x');
  const struct {
    const char* Name;
    // A std::string with an explicit length keeps the zero bytes of the UTF-16 case; its 26 bytes
    // are the 13 characters of Start,Starten, with no line break at the end.
    std::string Bytes;
  } Files[] = {
      {"missing column", "Lonely\nStart,Starten\n"},
      {"unterminated quote", "\"Stop,Halt\nStart,Starten\n"},
      {"invalid UTF-8", "Stop,\xC3\x28\xFF\nStart,Starten\n"},
      {"10 MB line", "Start,Starten\n" + Long + "," + Long + "\nStop,Halt\n"},
      {"UTF-16", std::string("\xFF\xFE", 2) + std::string("S\0t\0a\0r\0t\0,\0S\0t\0a\0r\0t\0e\0n\0\n\0", 26)},
      {"empty", ""},
  };
  for (const auto& F : Files) {
    WriteAll(Languages + "German.csv", F.Bytes);
    // The language is named here because this test leaves the locale alone.
    WriteAll(SettingsPath, "[Options]\nLanguage=German\n");
    CreateSettings();
    CreateDictionary();
    const std::string Start = Translate("Start");
    EXPECT_EQ(Start, F.Bytes.empty() ? "Start" : "Starten") << F.Name;
    // Even with an empty table German is the current language, so the accelerator mark goes; in
    // English it would stay.
    EXPECT_EQ(Translate("&Other Start"), F.Bytes.empty() ? "Other Start" : "Other Starten") << F.Name;
    FreeDictionary();
    FreeSettings();
  }
  EXPECT_TRUE(Requests.empty());
}
