// The translation dictionary: one phrase table per language, a CSV file
// "Languages/<language name>.csv" with the English phrase in column 1 and
// its translation in column 2. English needs no file. The table of the
// current language is loaded on the first Translate and kept for the run;
// a language chosen later shows fully at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDIniFile;

class TDictionary {
 public:
  struct TEntry {
    std::string Source;       // the English phrase
    std::string Translation;  // its translation
  };

  // Lists the "*.csv" files of LanguagesFolder as languages and registers
  // ReadWriteLanguage with Ini (which loads the language at once). Without
  // Ini the first listed language is current.
  explicit TDictionary(const std::string& LanguagesFolder, TDIniFile* Ini);
  ~TDictionary();
  TDictionary(const TDictionary&) = delete;
  TDictionary& operator=(const TDictionary&) = delete;

  // The text in the current language: accelerator marks removed ("&&"
  // stays one "&") and every whole-word occurrence of a source phrase
  // replaced, longest translation first; what a translation put in is not
  // matched again. English: the text unchanged.
  std::string Translate(const std::string& Text);

  // Settings "Options", "Language": the current language's name; loading
  // defaults to the system's language and selects English for a name that
  // is not listed.
  void ReadWriteLanguage(bool Save);

  // The listed name; "English" for a negative index, "Unknown" past the end.
  std::string LanguageName(int Index) const;
  const std::vector<std::string>& Languages() const { return FLanguages; }
  int LanguageCount() const { return static_cast<int>(FLanguages.size()); }
  // The index of the listed language of that name (letter case ignored),
  // -1 for none.
  int LanguageIndex(const std::string& Name) const;

  // Current language: an index into Languages(), -1 for English. Changing
  // it does not reload a table already loaded in this run.
  int Language() const { return FLanguage; }
  void SetLanguage(int Index);
  // True when a listed language is current: texts are translated.
  bool Active() const { return FLanguage >= 0 && FLanguage < LanguageCount(); }
  // The system's language: an index, -1 for English, -2 for neither.
  int DefaultLanguage() const { return FDefaultLanguage; }

  // 0 not loaded, 1 loading, 2 loaded.
  int LoadState() const { return FLoadState; }
  const std::vector<TEntry>& Entries() const { return FEntries; }
  // Entry indices by the length of the translation, longest first.
  const std::vector<std::size_t>& Order() const { return FOrder; }

  // Called with the current index after the language was loaded from the
  // settings (the Language menu checks its item).
  std::function<void(int Index)> OnLanguageLoaded;
  // Sees every text Translate is given (the tests' coverage check).
  std::function<void(const std::string& Text)> Observer;

  // Translates Text with the entries in the given order (the table's own
  // algorithm, for tests and tools).
  static std::string TranslateWith(const std::string& Text, const std::vector<TEntry>& Entries,
                                   const std::vector<std::size_t>& Order);
  // The order over the entries, longest translation first.
  static std::vector<std::size_t> SortedOrder(const std::vector<TEntry>& Entries);
  // Reads a phrase table; false when the file cannot be opened.
  static bool LoadTable(const std::string& FileName, std::vector<TEntry>& Entries);

 private:
  void LoadPhraseTable();

  std::string FFolder;
  TDIniFile* FIni;
  std::vector<std::string> FLanguages;
  int FLanguage = 0;
  int FDefaultLanguage = -2;
  std::vector<TEntry> FEntries;
  std::vector<std::size_t> FOrder;
  int FLoadState = 0;
};

// The dictionary of the run; null before the start-up creates it.
extern TDictionary* Dictionary;

// Start-up: the dictionary over ProgramDataFolder's "Languages/" and
// AppIni. Shut-down: frees it (the settings keep its language).
void CreateDictionary();
void FreeDictionary();

// What the program calls: the dictionary's translation, or the text itself
// when there is no dictionary.
std::string Translate(const std::string& Text);

// Accelerator marks removed: "&" dropped, "&&" becomes "&".
std::string RemoveAccelerators(const std::string& Text);

// The English name of the desktop's language from the locale environment
// (LC_ALL, LC_MESSAGES, LANG; the first that is set): "de_DE.UTF-8" gives
// "German"; "C", "POSIX" and nothing give "English"; a code not known here
// is returned as it is.
std::string SystemLanguageName();
// The same for one locale name.
std::string LanguageNameOfLocale(const std::string& Locale);
// The locale code of a language name ("German" -> "de"), "" when unknown.
std::string LocaleOfLanguageName(const std::string& Name);

// The first character of a UTF-8 text in upper case (ASCII and the accented
// Latin letters).
std::string UpperCaseFirst(const std::string& Text);
