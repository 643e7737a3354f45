/*
 * Translates interface texts by replacing phrases found in them with entries of a CSV table, one
 * table per language. The constructor lists the tables in the languages folder and then registers
 * with the options file, through which the language name is read and stored. No phrases are loaded
 * until Translate first needs them; FLoadState tracks this from 0 over 1 to 2. TranslateWith does
 * the replacing on a text, its upper-case copy and a list of flags that must keep equal lengths.
 * The free functions at the end own the one shared dictionary and return texts unchanged while
 * there is none.
 */
#include "shell/uDictionary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "expr/uDParser.h"
#include "shell/uCSVFile.h"

TDictionary* Dictionary = nullptr;

namespace {

bool SameText(const std::string& A, const std::string& B) {
  // The sizes must be compared first, since this form of std::equal reads as many bytes from B as
  // A has.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::toupper(static_cast<unsigned char>(X)) == std::toupper(static_cast<unsigned char>(Y));
         });
}

// Only "a".."z" change, so byte positions stay the same in both texts.
std::string AsciiUpper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// A neighbour of a hit that lets it count as a whole word: no letter or
// "_" (type 0 of the expression lexer's table) and no byte of a multi-byte
// character.
bool WordBoundary(unsigned char C) { return C < 128 && DefaultCharTypes()[C] != ctLetter; }

// UTF-8 decoding of the first character: its code point and byte length
// (an invalid lead byte counts as one byte of its own value).
std::pair<char32_t, std::size_t> FirstCodePoint(const std::string& S) {
  if (S.empty()) return {0, 0};
  const auto B = [&](std::size_t I) { return static_cast<unsigned char>(S[I]); };
  const unsigned char C = B(0);
  const auto Cont = [&](std::size_t I) { return I < S.size() && (B(I) & 0xC0) == 0x80; };
  if (C < 0x80) return {C, 1};
  // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9 with length 2. Cont also checks the end of the
  // text, so a sequence cut short is never read past it.
  if ((C & 0xE0) == 0xC0 && Cont(1)) return {static_cast<char32_t>(((C & 0x1F) << 6) | (B(1) & 0x3F)), 2};
  if ((C & 0xF0) == 0xE0 && Cont(1) && Cont(2))
    return {static_cast<char32_t>(((C & 0x0F) << 12) | ((B(1) & 0x3F) << 6) | (B(2) & 0x3F)), 3};
  return {C, 1};
}

std::string EncodeUtf8(char32_t Code) {
  std::string S;
  if (Code < 0x80) {
    S += static_cast<char>(Code);
  } else if (Code < 0x800) {
    S += static_cast<char>(0xC0 | (Code >> 6));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    // Three bytes are enough here, because FirstCodePoint combines at most three and so returns
    // nothing above 0xFFFF.
    S += static_cast<char>(0xE0 | (Code >> 12));
    S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  }
  return S;
}

// Upper case of the letters the phrase tables use: ASCII, Latin-1 and
// Latin Extended-A.
char32_t UpperCode(char32_t C) {
  if (C >= 'a' && C <= 'z') return C - 32;
  if ((C >= 0xE0 && C <= 0xFE && C != 0xF7)) return C - 32;
  // The capital of this letter lies outside Latin-1, so the distance of 32 does not apply.
  if (C == 0xFF) return 0x178;
  // The excluded codes do not belong to the pairs. Without the exclusion 0x131, 0x149 and 0x17F,
  // being odd, would turn into 0x130, 0x148 and 0x17E, which are not their capitals.
  if (C >= 0x100 && C <= 0x17F && C != 0x130 && C != 0x131 && C != 0x138 && C != 0x149 && C != 0x17F) {
    // Pairs: odd code lower case, except in 0139..0148 and 0179..017E,
    // where the even code is.
    const bool EvenLower = (C >= 0x139 && C <= 0x148) || (C >= 0x179 && C <= 0x17E);
    // For example, 0x17E is even and inside the second range, so it becomes 0x17D; 0x153 is odd
    // and outside both, so it becomes 0x152.
    const bool Lower = EvenLower ? (C % 2 == 0) : (C % 2 == 1);
    if (Lower) return C - 1;
  }
  return C;
}

// Both directions search from the top and take the first match. Three codes share the name
// "Norwegian", so LocaleOfLanguageName returns "nb" for it, and the order of the rows matters.
const struct {
  const char* Code;
  const char* Name;
} LanguageCodes[] = {
    {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},   {"cs", "Czech"},      {"da", "Danish"},
    {"de", "German"},     {"el", "Greek"},     {"en", "English"},   {"es", "Spanish"},    {"et", "Estonian"},
    {"eu", "Basque"},     {"fa", "Persian"},   {"fi", "Finnish"},   {"fr", "French"},     {"ga", "Irish"},
    {"gl", "Galician"},   {"he", "Hebrew"},    {"hi", "Hindi"},     {"hr", "Croatian"},   {"hu", "Hungarian"},
    {"id", "Indonesian"}, {"is", "Icelandic"}, {"it", "Italian"},   {"ja", "Japanese"},   {"ko", "Korean"},
    {"lt", "Lithuanian"}, {"lv", "Latvian"},   {"nb", "Norwegian"}, {"nl", "Dutch"},      {"nn", "Norwegian"},
    {"no", "Norwegian"},  {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},
    {"sk", "Slovak"},     {"sl", "Slovenian"}, {"sr", "Serbian"},   {"sv", "Swedish"},    {"th", "Thai"},
    {"tr", "Turkish"},    {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

}  // namespace

std::string RemoveAccelerators(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '&') {
      // "&File" becomes "File" and "A && B" becomes "A & B"; a single "&" at the very end is
      // dropped as well.
      if (I + 1 < Text.size() && Text[I + 1] == '&') {
        Out += '&';
        ++I;
      }
      continue;
    }
    Out += Text[I];
  }
  return Out;
}

std::string UpperCaseFirst(const std::string& Text) {
  const auto [Code, Length] = FirstCodePoint(Text);
  if (Length == 0) return Text;
  const char32_t Upper = UpperCode(Code);
  if (Upper == Code) return Text;
  return EncodeUtf8(Upper) + Text.substr(Length);
}

std::string LanguageNameOfLocale(const std::string& Locale) {
  // "de_DE.UTF-8@euro": the language code before "_", "." and "@".
  const std::string Code = Locale.substr(0, Locale.find_first_of("_.@"));
  // "C.UTF-8" arrives here as "C". A code missing from the table is returned as it stands, so the
  // caller gets a name that may match no language file.
  if (Code.empty() || Code == "C" || Code == "POSIX") return "English";
  std::string Lower = Code;
  for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (const auto& L : LanguageCodes)
    if (Lower == L.Code) return L.Name;
  return Code;
}

std::string LocaleOfLanguageName(const std::string& Name) {
  for (const auto& L : LanguageCodes)
    if (SameText(Name, L.Name)) return L.Code;
  return {};
}

std::string SystemLanguageName() {
  // This is the order of precedence POSIX gives these variables for messages. One that is set but
  // empty counts as unset, and the next is tried.
  for (const char* Variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* Value = std::getenv(Variable);
    if (Value && *Value) return LanguageNameOfLocale(Value);
  }
  return "English";
}

// ---------------------------------------------------------------------------

TDictionary::TDictionary(const std::string& LanguagesFolder, TDIniFile* Ini)
    : FFolder(IncludeTrailingSlash(LanguagesFolder)), FIni(Ini) {
  FLanguage = 0;
  FLanguages.clear();
  // A language is named after its file, "German.csv" giving "German", and LoadPhraseTable joins
  // the name to the extension again. Without the folder the list stays empty.
  if (FolderExists(FFolder))
    for (const std::string& Name : ListFolder(FFolder, {"csv"}, true, false, false, true))
      FLanguages.push_back(Name.substr(0, Name.rfind('.')));
  // Must come after the list is filled: registering reads the setting at once, and
  // ReadWriteLanguage looks the name up in FLanguages.
  if (FIni) FIni->RegisterRW(this, [this](bool Save) { ReadWriteLanguage(Save); });
}

TDictionary::~TDictionary() {
  // The registered function holds this object's address, so it has to be withdrawn before the
  // object is gone. The options file must therefore outlive the dictionary.
  if (FIni) FIni->UnregisterRW(this);
}

std::string TDictionary::LanguageName(int Index) const {
  if (Index < 0) return "English";
  if (Index >= LanguageCount()) return "Unknown";
  return FLanguages[static_cast<std::size_t>(Index)];
}

int TDictionary::LanguageIndex(const std::string& Name) const {
  for (int I = 0; I < LanguageCount(); ++I)
    if (SameText(FLanguages[static_cast<std::size_t>(I)], Name)) return I;
  return -1;
}

void TDictionary::SetLanguage(int Index) { FLanguage = Index < -1 || Index >= LanguageCount() ? -1 : Index; }

void TDictionary::ReadWriteLanguage(bool Save) {
  if (!FIni) return;
  std::string Value;
  if (Save) {
    // The name is stored, not the index, because indexes shift when a language file is added or
    // removed.
    Value = LanguageName(FLanguage);
  } else {
    Value = SystemLanguageName();
    // -2 records that the system language has no table here, -1 that it is English; a value from 0
    // up is its index in FLanguages.
    FDefaultLanguage = -2;
    if (Value == "English")
      FDefaultLanguage = -1;
    else if (const int I = LanguageIndex(Value); I >= 0)
      FDefaultLanguage = I;
  }
  FIni->RWString("Options", "Language", Save, Value);
  if (!Save) {
    // A name without a table gives -1, the index that LanguageName calls "English".
    FLanguage = LanguageIndex(Value);
    if (OnLanguageLoaded) OnLanguageLoaded(FLanguage);
  }
}

bool TDictionary::LoadTable(const std::string& FileName, std::vector<TEntry>& Entries) {
  Entries.clear();
  // With two columns requested, Columns[0] and Columns[1] exist for every line read, and a line
  // without a separator gets an empty translation. Moving the strings out is harmless, since
  // ReadLine assigns a new vector each time.
  TCSVFile File(2);
  if (!File.Open(FileName)) return false;
  std::vector<std::string> Columns;
  while (File.ReadLine(Columns)) Entries.push_back({std::move(Columns[0]), std::move(Columns[1])});
  File.Close();
  return true;
}

std::vector<std::size_t> TDictionary::SortedOrder(const std::vector<TEntry>& Entries) {
  std::vector<std::size_t> Order(Entries.size());
  for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t A, std::size_t B) {
    return Entries[A].Translation.size() > Entries[B].Translation.size();
  });
  return Order;
}

void TDictionary::LoadPhraseTable() {
  // State 1 marks a load in progress: a text that Translate receives meanwhile is returned
  // unchanged instead of starting a second load.
  FLoadState = 1;
  FEntries.clear();
  FOrder.clear();
  const std::string FileName = FFolder + LanguageName(FLanguage) + ".csv";
  if (!LoadTable(FileName, FEntries)) FEntries.clear();
  FOrder = SortedOrder(FEntries);
  if (LogAccepts(mlDebug))
    LogAdd(std::to_string(FEntries.size()) + " phrases loaded from " + FileName + ".", mlDebug);
  // Also reached when the file could not be opened, so a missing table is not tried again for each
  // text; the empty list then replaces nothing.
  FLoadState = 2;
}

std::string TDictionary::TranslateWith(const std::string& Source, const std::vector<TEntry>& Entries,
                                       const std::vector<std::size_t>& Order) {
  // Accelerator marks go first, since "&Open" or "O&pen" would not match the phrase "Open". The
  // result therefore carries none.
  std::string Text = RemoveAccelerators(Source);
  std::string Upper = AsciiUpper(Text);
  // Bytes that came from a translation: no later phrase matches into them,
  // so a translation that holds an English word ("fenêtre de message") is
  // not changed by that word's own entry.
  std::vector<bool> Translated(Text.size(), false);
  for (const std::size_t Index : Order) {
    if (Index >= Entries.size()) continue;
    const TEntry& E = Entries[Index];
    // An empty phrase would be found at every position for ever.
    if (E.Source.empty()) continue;
    const std::string Key = AsciiUpper(E.Source);
    std::size_t B = 0;
    while (B + 1 < Text.size()) {
      B = Upper.find(Key, B);
      if (B == std::string::npos) break;
      // 0 stands in for the missing neighbour at either end of the text.
      const unsigned char Before = B > 0 ? static_cast<unsigned char>(Text[B - 1]) : 0;
      const std::size_t End = B + Key.size();
      const unsigned char After = End < Text.size() ? static_cast<unsigned char>(Text[End]) : 0;
      const bool Inside = std::any_of(Translated.begin() + static_cast<std::ptrdiff_t>(B),
                                      Translated.begin() + static_cast<std::ptrdiff_t>(End), [](bool T) { return T; });
      // A hit is passed over when it is part of a longer word, follows a slash or touches
      // translated bytes. The slash matters only in front: "file" in "a/file" stays as it is.
      if (!WordBoundary(Before) || Before == '/' || !WordBoundary(After) || Inside) {
        B += Key.size();
        continue;
      }
      std::string Translation = E.Translation;
      if (B == 0 && !Translation.empty() && Translation[0] != Text[0]) {
        // A text that begins with a capital keeps it in the translation.
        const auto TextFirst = FirstCodePoint(Text).first;
        // With "close" translated as "fermer", "Close" becomes "Fermer" and "close" becomes
        // "fermer". A first character without case equals its own upper case and so counts as a
        // capital.
        if (UpperCode(TextFirst) == TextFirst) Translation = UpperCaseFirst(Translation);
      }
      // Text, Upper and Translated are changed at the same place by the same amount, so an offset
      // found in Upper stays valid in the other two. Replacing "Open" in "Open file" by "Ouvrir"
      // leaves 11 bytes, the first 6 flagged, and the search goes on at 6.
      Text.replace(B, Key.size(), Translation);
      Upper.replace(B, Key.size(), AsciiUpper(Translation));
      Translated.erase(Translated.begin() + static_cast<std::ptrdiff_t>(B),
                       Translated.begin() + static_cast<std::ptrdiff_t>(End));
      Translated.insert(Translated.begin() + static_cast<std::ptrdiff_t>(B), Translation.size(), true);
      B += Translation.size();
    }
  }
  return Text;
}

std::string TDictionary::Translate(const std::string& Text) {
  // The observer sees the untranslated text, and sees it even when no translation is active.
  if (Observer) Observer(Text);
  if (!Active()) return Text;
  if (FLoadState == 0) LoadPhraseTable();
  if (FLoadState != 2) return Text;
  return TranslateWith(Text, FEntries, FOrder);
}

// ---------------------------------------------------------------------------

namespace {
std::unique_ptr<TDictionary>& OwnedDictionary() {
  static std::unique_ptr<TDictionary> D;
  return D;
}
}  // namespace

void CreateDictionary() {
  if (Dictionary) return;
  // The pointer Dictionary is set only after construction has finished, so texts translated while
  // the language setting is being read pass through unchanged.
  OwnedDictionary() = std::make_unique<TDictionary>(ProgramDataFolder + "Languages/", AppIni);
  Dictionary = OwnedDictionary().get();
}

void FreeDictionary() {
  // Cleared before the object is destroyed, so that a Translate call made during the destruction
  // returns its text and does not reach a half-destroyed dictionary.
  Dictionary = nullptr;
  OwnedDictionary().reset();
}

std::string Translate(const std::string& Text) { return Dictionary ? Dictionary->Translate(Text) : Text; }
