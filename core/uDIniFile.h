// The settings file: a sectioned text file held in memory by one object,
// AppIni. Components register a read-or-write callback; with Save false it
// loads their variables, with Save true it stores them. The file is saved at
// exit and periodically (the UI drives PeriodicSave from a timer), and is left
// untouched when its bytes would not change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TextEscape.h"

struct TStringPair {
  std::string Name;
  std::string Value;
};
using TKeys = std::vector<TStringPair>;

struct TIniSection {
  std::string Name;
  TKeys Keys;
};

// A read-or-write callback: loads (Save false) or stores (Save true) the
// values of one component.
using TRWOptions = std::function<void(bool Save)>;

// An enumeration type for RWEnum: its type name ("TVisualization") and the
// element names in order ("viOscilloscope", ...).
struct TEnumInfo {
  std::string TypeName;
  std::vector<std::string> Names;
};

class TRWFile {
 public:
  virtual ~TRWFile() = default;
  const std::string& FileName() const { return FFileName; }
  // A different name is stored and RWFile(false) runs.
  void SetFileName(const std::string& FileName);
  virtual void RWFile(bool Save) = 0;

 protected:
  std::string FFileName;
};

class TDFile : public TRWFile {
 public:
  // Milliseconds between periodic saves; the UI's timer uses it.
  std::uint32_t SaveInterval = 60000;
};

class TDIniFile : public TDFile {
 public:
  // Nothing is read yet: the file is parsed at the first access.
  explicit TDIniFile(const std::string& FileName);
  // Saves when anything changed.
  ~TDIniFile() override;
  TDIniFile(const TDIniFile&) = delete;
  TDIniFile& operator=(const TDIniFile&) = delete;

  bool Loaded() const { return FLoaded; }
  bool Saved() const { return FSaved; }
  // Off: a save replaces the file without waiting for the disk (see
  // TFile::SyncBeforeReplace); the run statistics, written every minute.
  bool SyncBeforeReplace = true;

  // Basic operations; each loads the file first if needed.
  int FindSection(const std::string& Section);
  int FindKey(int Section, const std::string& Key);
  bool ValueExists(const std::string& Section, const std::string& Key);
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default);
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  int AddSection(const std::string& Name);
  int AddKey(int Section, const std::string& Key);
  void DeleteKey(const std::string& Section, const std::string& Key);
  void EmptySection(const std::string& Section);
  int SectionCount();
  const std::vector<TIniSection>& Sections();

  // A non-empty FileName replaces the object's own.
  bool LoadIniFile(const std::string& FileName = {});
  bool SaveIniFile(const std::string& FileName = {});
  bool Save() { return SaveIniFile(); }
  void ClearContent();
  // The file's text as it would be written (without the byte order mark).
  std::string ContentText();

  // Typed values.
  bool ReadBoolean(const std::string& Section, const std::string& Key, bool Default);
  void WriteBoolean(const std::string& Section, const std::string& Key, bool Value);
  std::int32_t ReadInt(const std::string& Section, const std::string& Key, std::int32_t Default);
  void WriteInt(const std::string& Section, const std::string& Key, std::int32_t Value);
  std::int64_t ReadInt64(const std::string& Section, const std::string& Key, std::int64_t Default);
  void WriteInt64(const std::string& Section, const std::string& Key, std::int64_t Value);
  // Throws EConvertError for a text that is no number.
  long double ReadFloat(const std::string& Section, const std::string& Key, long double Default);
  void WriteFloat(const std::string& Section, const std::string& Key, long double Value);
  // Date-times: days since 1899-12-30; 0 is written as an empty value.
  double ReadDateTime(const std::string& Section, const std::string& Key, double Default);
  void WriteDateTime(const std::string& Section, const std::string& Key, double Value);

  // The read-or-write family: Save false reads (the variable's value is the
  // default), Save true writes the variable.
  void RWBoolean(const std::string& Section, const std::string& Key, bool Save, bool& Value);
  void RWByteBool(const std::string& Section, const std::string& Key, bool Save, std::uint8_t& Value);
  void RWInteger(const std::string& Section, const std::string& Key, bool Save, std::int32_t& Value);
  void RWCardinal(const std::string& Section, const std::string& Key, bool Save, std::uint32_t& Value);
  void RWInt64(const std::string& Section, const std::string& Key, bool Save, std::int64_t& Value);
  void RWDouble(const std::string& Section, const std::string& Key, bool Save, double& Value);
  void RWExtended(const std::string& Section, const std::string& Key, bool Save, long double& Value);
  void RWDateTime(const std::string& Section, const std::string& Key, bool Save, double& Value);
  void RWString(const std::string& Section, const std::string& Key, bool Save, std::string& Value);
  // Escaped with EscapeText; a missing key reads as the empty string.
  void RWEscapedString(const std::string& Section, const std::string& Key, bool Save, std::string& Value);
  // Key: the type name without a leading "T"; value: the element's name.
  void RWEnum(const std::string& Section, const TEnumInfo& Info, bool Save, std::uint8_t& Value);
  template <typename E>
  void RWEnum(const std::string& Section, const TEnumInfo& Info, bool Save, E& Value) {
    auto V = static_cast<std::uint8_t>(Value);
    RWEnum(Section, Info, Save, V);
    Value = static_cast<E>(V);
  }

  std::string RWStringValue(const std::string& Section, const std::string& Key, bool Save,
                            const std::string& Default, const std::string& Value);
  std::int32_t RWIntegerValue(const std::string& Section, const std::string& Key, bool Save, std::int32_t Default,
                              std::int32_t Value);
  bool RWBooleanValue(const std::string& Section, const std::string& Key, bool Save, bool Default, bool Value);

  // Registers a component's callback under its owner (any stable address)
  // and calls it at once with Save false. A null owner is ignored.
  void RegisterRW(const void* Owner, TRWOptions Callback);
  // Calls the owner's callback with Save true, then removes it.
  void UnregisterRW(const void* Owner);
  // Save false: drops the content; then every callback in registration
  // order; Save true: then the file is saved.
  void RWFile(bool Save) override;

  // The periodic save, called by the UI's timer every SaveInterval ms: every
  // callback stores, then the file is written if its bytes changed. Only the
  // new copy is written on the calling thread; its fsync, the rename and the
  // fsync of the folder run in the background (TFile::ReplaceInBackground).
  // A background failure is reported at the next save (or when the object
  // goes) and leaves the content unsaved, so that save tries again. Every
  // other save of the file, the destructor's included, first waits for the
  // pending one. The file is then watched for outside changes (reload:
  // RWFile(false)); a change not yet answered at an activation skips the
  // save. The hooks run around it.
  void PeriodicSave();
  // The save of PeriodicSave alone, without the watch or the hooks: every
  // callback stores, and the new copy, if the bytes changed, is written here
  // and replaces the file in the background; a background failure of an
  // earlier save is reported first. For files rewritten while the sound
  // runs that nobody edits (the run statistics).
  void SaveInBackground();
  std::function<void(const std::string& FileName)> BeforePeriodicSave;
  std::function<void(const std::string& FileName)> AfterPeriodicSave;

 private:
  void EnsureLoaded();
  // False when a line with text was not taken (it lies before every section).
  bool Parse(const std::string& Text);

  bool FLoaded = false;
  bool FSaved = true;
  bool FKeepFile = false;         // the file could not be read: never written over in this run
  bool FUnderstood = true;        // memory holds all of the file; otherwise it is kept as a backup before a save
  bool FReadOnlyReported = false; // the read-only file was reported once
  bool FBackground = false;       // the periodic save runs: the replacement goes to the background
  std::string FQueuedText;        // the text of the last save handed to the background
  std::vector<TIniSection> FSections;
  std::vector<std::pair<const void*, TRWOptions>> FCallbacks;
};

// The program's settings object; null before CreateSettings and after FreeSettings.
extern TDIniFile* AppIni;
// Start-up: AppIni on SettingsPath. Shut-down: frees it (saving changes).
void CreateSettings();
void FreeSettings();

// Keys from control names.
std::string TrimTrailingDigits(const std::string& Name);  // "Stereo1" -> "Stereo"
std::string ControlKeyName(const std::string& Name);      // "ComboBoxDelay" -> "Delay"
// The integer reading of stored texts: commas removed, leading blanks and
// tabs, any number of signs, the digits up to the first non-digit; no digits 0.
std::int64_t ParseStoredInt(const std::string& Text);
