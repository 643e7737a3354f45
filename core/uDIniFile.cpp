#include "core/uDIniFile.h"

#include <cctype>
#include <charconv>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uWatch.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

TDIniFile* AppIni = nullptr;

namespace {

// The worker that replaces the file in the background is made first, so
// that a settings object still alive at static destruction goes before it
// and its destructor can still wait and report.
struct TSettingsHolder {
  TSettingsHolder() { PrepareBackgroundReplacements(); }
  std::unique_ptr<TDIniFile> Ini;
};

std::unique_ptr<TDIniFile>& OwnedIni() {
  static TSettingsHolder Holder;
  return Holder.Ini;
}

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

std::string Identifier(const void* Owner) {
  return std::to_string(static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(Owner)));
}

// A value in the written form (an optional "-", digits, optionally "." and
// digits) is read correctly rounded, so every written value reads back as
// itself; the expression reader would lose the last bits of long numbers.
bool ReadPlainDecimal(const std::string& Text, long double& Value) {
  std::size_t I = !Text.empty() && Text[0] == '-' ? 1 : 0;
  const std::size_t Digits = I;
  while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) ++I;
  if (I == Digits) return false;
  if (I < Text.size() && Text[I] == '.') {
    const std::size_t Fraction = ++I;
    while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) ++I;
    if (I == Fraction) return false;
  }
  if (I != Text.size()) return false;
  const auto R = std::from_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed);
  return R.ec == std::errc() && R.ptr == Text.data() + Text.size();
}

// From 2^63 on, where the plain form's 64-bit digits end, every extended
// value is a whole number. It is written without an exponent, with the
// fewest significant digits that read back as the same value and zeros
// after them: 1e30 gives 1 and 30 zeros.
std::string WholeNumberText(long double Value) {
  std::string Text;
  for (int Digits = 1; Digits <= LDBL_DECIMAL_DIG; ++Digits) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*Le", Digits - 1, Value);
    const std::string E(Buffer);
    const auto Exp = E.find('e');
    Text.clear();
    for (std::size_t I = 0; I < Exp; ++I)
      if (E[I] != '.') Text += E[I];
    const auto Significant = static_cast<long>(Text.size()) - (Text[0] == '-' ? 1 : 0);
    const long Zeros = std::strtol(E.c_str() + Exp + 1, nullptr, 10) + 1 - Significant;
    if (Zeros > 0) Text.append(static_cast<std::size_t>(Zeros), '0');
    long double Back = 0;
    if (ReadPlainDecimal(Text, Back) && Back == Value) break;
  }
  return Text;
}

}  // namespace

std::int64_t ParseStoredInt(const std::string& Text) {
  std::size_t I = 0;
  std::string S;
  for (char C : Text)
    if (C != ',') S += C;
  while (I < S.size() && (S[I] == ' ' || S[I] == '\t')) ++I;
  bool Negative = false;
  while (I < S.size() && (S[I] == '+' || S[I] == '-')) {
    if (S[I] == '-') Negative = !Negative;
    ++I;
  }
  // Wraps like the 64-bit arithmetic it stands for; no overflow check.
  std::uint64_t V = 0;
  while (I < S.size() && S[I] >= '0' && S[I] <= '9') V = V * 10 + static_cast<std::uint64_t>(S[I++] - '0');
  return static_cast<std::int64_t>(Negative ? ~V + 1 : V);
}

std::string TrimTrailingDigits(const std::string& Name) {
  std::size_t End = Name.size();
  while (End > 0 && std::isdigit(static_cast<unsigned char>(Name[End - 1]))) --End;
  if (End < Name.size() && End > 0 && Name[End - 1] == '_') --End;
  return Name.substr(0, End);
}

std::string ControlKeyName(const std::string& Name) {
  std::string Up = Name;
  for (char& C : Up) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  for (const char* Prefix : {"DBUTTON", "BUTTON", "COMBOBOX", "EDIT", "MEMO"}) {
    const std::string P(Prefix);
    if (Up.compare(0, P.size(), P) == 0) return Name.substr(P.size());
  }
  return TrimTrailingDigits(Name);
}

void TRWFile::SetFileName(const std::string& FileName) {
  if (FileName == FFileName) return;
  FFileName = FileName;
  RWFile(false);
}

TDIniFile::TDIniFile(const std::string& FileName) {
  SetFileName(FileName);
  FSaved = true;
}

TDIniFile::~TDIniFile() {
  // The program never ends with a save of this file still pending: it lands
  // (or fails and is reported, and is saved here once more) first.
  if (BackgroundReplacementPending(FFileName)) WaitForBackgroundReplacements();
  if (ReportBackgroundReplacementFailures(FFileName)) FSaved = false;
  if (!FSaved) SaveIniFile();
  UnwatchFile(FFileName);
  FCallbacks.clear();
  FSections.clear();
}

void TDIniFile::EnsureLoaded() {
  if (!FLoaded) LoadIniFile();
}

int TDIniFile::SectionCount() {
  EnsureLoaded();
  return static_cast<int>(FSections.size());
}

const std::vector<TIniSection>& TDIniFile::Sections() {
  EnsureLoaded();
  return FSections;
}

int TDIniFile::FindSection(const std::string& Section) {
  EnsureLoaded();
  for (std::size_t I = 0; I < FSections.size(); ++I)
    if (FSections[I].Name == Section) return static_cast<int>(I);
  return -1;
}

int TDIniFile::FindKey(int Section, const std::string& Key) {
  EnsureLoaded();
  if (Section < 0 || Section >= static_cast<int>(FSections.size())) return -1;
  const TKeys& Keys = FSections[static_cast<std::size_t>(Section)].Keys;
  for (std::size_t I = 0; I < Keys.size(); ++I)
    if (Keys[I].Name == Key) return static_cast<int>(I);
  return -1;
}

bool TDIniFile::ValueExists(const std::string& Section, const std::string& Key) {
  return FindKey(FindSection(Section), Key) >= 0;
}

std::string TDIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) {
  const int S = FindSection(Section);
  const int K = FindKey(S, Key);
  return K < 0 ? Default : FSections[static_cast<std::size_t>(S)].Keys[static_cast<std::size_t>(K)].Value;
}

void TDIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  EnsureLoaded();  // loading marks the content saved; the change comes after it
  FSaved = false;
  int S = FindSection(Section);
  if (S < 0) S = AddSection(Section);
  int K = FindKey(S, Key);
  if (K < 0) K = AddKey(S, Key);
  FSections[static_cast<std::size_t>(S)].Keys[static_cast<std::size_t>(K)].Value = Value;
}

int TDIniFile::AddSection(const std::string& Name) {
  FSections.push_back({Name, {}});
  return static_cast<int>(FSections.size()) - 1;
}

int TDIniFile::AddKey(int Section, const std::string& Key) {
  TKeys& Keys = FSections.at(static_cast<std::size_t>(Section)).Keys;
  Keys.push_back({Key, {}});
  return static_cast<int>(Keys.size()) - 1;
}

void TDIniFile::DeleteKey(const std::string& Section, const std::string& Key) {
  const int S = FindSection(Section);
  const int K = FindKey(S, Key);
  if (K >= 0) {
    TKeys& Keys = FSections[static_cast<std::size_t>(S)].Keys;
    Keys.erase(Keys.begin() + K);
  }
}

void TDIniFile::EmptySection(const std::string& Section) {
  const int S = FindSection(Section);
  if (S >= 0) FSections[static_cast<std::size_t>(S)].Keys.clear();
}

bool TDIniFile::Parse(const std::string& Text) {
  bool Whole = true;
  int Current = -1;
  std::size_t Start = 0;
  const std::size_t N = Text.size();
  while (Start < N) {
    std::size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string::npos) End = N;
    const std::string Line = Text.substr(Start, End - Start);
    // CR LF, a lone CR and a lone LF all end a line.
    Start = End + ((End + 1 < N && Text[End] == '\r' && Text[End + 1] == '\n') ? 2 : 1);
    if (Line.empty()) continue;
    if (Line[0] == '[') {
      std::string Name = Line.substr(1);
      if (!Name.empty() && Name.back() == ']') Name.pop_back();
      Current = AddSection(Name);
    } else if (Current >= 0) {
      const auto Eq = Line.find('=');
      const int K = AddKey(Current, Line.substr(0, Eq));
      if (Eq != std::string::npos)
        FSections[static_cast<std::size_t>(Current)].Keys[static_cast<std::size_t>(K)].Value = Line.substr(Eq + 1);
    } else if (Line.find_first_not_of(" \t") != std::string::npos) {
      Whole = false;  // before the first section: not kept, so a save would drop it
    }
  }
  return Whole;
}

bool TDIniFile::LoadIniFile(const std::string& FileName) {
  if (!FileName.empty()) FFileName = FileName;
  // What is read is what our own pending save leaves in the file.
  if (BackgroundReplacementPending(FFileName)) WaitForBackgroundReplacements();
  FKeepFile = false;
  FUnderstood = true;
  if (FileExists(FullPath(FFileName))) {
    FSaved = true;
    std::string Text;
    bool Understood = true;
    if (ReadStringFromFile(FFileName, Text, &Understood)) {
      FUnderstood = Parse(Text) && Understood;
    } else {
      // The user answered Ignore: this run goes on with the defaults, and a
      // file whose content memory lacks is never written over.
      FKeepFile = true;
      LogAdd("Settings file not read; the defaults are used and it is not saved in this run: " + FFileName,
             mlWarning);
    }
    FLoaded = true;
  } else {
    FLoaded = true;
    FSaved = true;
  }
  return FLoaded;
}

std::string TDIniFile::ContentText() {
  EnsureLoaded();
  std::string Text = "\r\n";
  for (std::size_t I = 0; I < FSections.size(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += "[" + FSections[I].Name + "]\r\n";
    for (const auto& K : FSections[I].Keys) Text += K.Name + "=" + K.Value + "\r\n";
  }
  return Text;
}

bool TDIniFile::SaveIniFile(const std::string& FileName) {
  // A save never loses content that was not read yet.
  if (!FLoaded) LoadIniFile();
  // A save of its own waits for the queued ones of the file, so that its
  // comparison and its replacement come after theirs. Only this file's:
  // the run statistics, saved right after the settings, must not wait for
  // the settings' disk.
  if (!FBackground && (BackgroundReplacementPending(FFileName) ||
                       (!FileName.empty() && BackgroundReplacementPending(FileName))))
    WaitForBackgroundReplacements();
  if (ReportBackgroundReplacementFailures(FFileName)) FSaved = false;
  if (!FileName.empty() && FileName != FFileName) {
    // What was found out about the old file does not hold for the new one.
    FFileName = FileName;
    FKeepFile = false;
    FUnderstood = true;
    FReadOnlyReported = false;
  }
  // The file exists but could not be read (the user chose Ignore): writing
  // memory would drop its content.
  if (FKeepFile) return false;
  const std::string Text = ContentText();
  // While our last save still waits in the background, the file is about
  // to hold its text: that is what this content must be compared with.
  const bool Queued = FBackground && BackgroundReplacementPending(FFileName);
  if (Queued ? Text == FQueuedText : SameFileContent(FFileName, Text)) return FSaved = true;
  const std::string Full = FullPath(FFileName);
  if (FileIsReadOnly(Full)) {
    if (!FReadOnlyReported) {
      FReadOnlyReported = true;
      ReportWarning("The settings file %1 is read-only; changed settings are not saved.", {Full});
    }
    return FSaved = false;
  }
  if (!FUnderstood && FileExists(Full)) {
    // Something in the file did not make it into memory: the file is kept
    // as it is before memory replaces it.
    std::string Backup = Full + ".bak";
    if (!UniqueFileName(Backup) || !CopyFileRetry(Full, Backup, true)) {
      FKeepFile = true;
      LogAdd("Settings file not saved in this run, it could not be kept first: " + Full, mlWarning);
      return FSaved = false;
    }
    FUnderstood = true;
    ReportWarning("The settings file %1 held something the program could not read; it has been kept as %2.",
                  {Full, Backup});
  }
  TFile F;
  F.SetCharset(fcUTF8);
  F.SyncBeforeReplace(SyncBeforeReplace);
  F.ReplaceInBackground(FBackground);
  if (!F.Open(FFileName, fmRewrite)) return FSaved = false;
  const bool Ok = F.Write(Text.data(), Text.size());
  FSaved = F.Close() && Ok;
  if (FSaved && FBackground) FQueuedText = Text;
  return FSaved;
}

void TDIniFile::ClearContent() {
  FSections.clear();
  FLoaded = true;
  FSaved = false;
}

bool TDIniFile::ReadBoolean(const std::string& Section, const std::string& Key, bool Default) {
  return ReadInt(Section, Key, Default ? 1 : 0) != 0;
}

void TDIniFile::WriteBoolean(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

std::int32_t TDIniFile::ReadInt(const std::string& Section, const std::string& Key, std::int32_t Default) {
  const std::string S = ReadString(Section, Key, std::string());
  return S.empty() ? Default : static_cast<std::int32_t>(ParseStoredInt(S));
}

void TDIniFile::WriteInt(const std::string& Section, const std::string& Key, std::int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

std::int64_t TDIniFile::ReadInt64(const std::string& Section, const std::string& Key, std::int64_t Default) {
  const std::string S = ReadString(Section, Key, std::string());
  return S.empty() ? Default : ParseStoredInt(S);
}

void TDIniFile::WriteInt64(const std::string& Section, const std::string& Key, std::int64_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

long double TDIniFile::ReadFloat(const std::string& Section, const std::string& Key, long double Default) {
  const std::string S = ReadString(Section, Key, std::string());
  if (S.empty()) return Default;
  long double Plain = 0;
  if (ReadPlainDecimal(S, Plain) && std::isfinite(Plain)) return Plain;
  return FloatFromText(S, false, nullptr, -LDBL_MAX, Default, LDBL_MAX);
}

void TDIniFile::WriteFloat(const std::string& Section, const std::string& Key, long double Value) {
  std::string Text;
  if (std::isfinite(Value) && std::fabs(Value) >= 0x1p63L) {
    Text = WholeNumberText(Value);
  } else if (std::isfinite(Value)) {
    Text = FloatText(Value, nsPlain);
  } else {
    // No digits stand for these: written by name, as before; reading one
    // back fails like any other text that is no number.
    Text = std::isnan(Value) ? "nan" : Value > 0 ? "inf" : "-inf";
  }
  WriteString(Section, Key, Text);
}

double TDIniFile::ReadDateTime(const std::string& Section, const std::string& Key, double Default) {
  if (!ValueExists(Section, Key)) return 0;
  const std::string S = ReadString(Section, Key, std::string());
  if (S.empty()) return Default;
  return static_cast<double>(DateTimeFromText(S, 0));
}

void TDIniFile::WriteDateTime(const std::string& Section, const std::string& Key, double Value) {
  WriteString(Section, Key, Value == 0 ? std::string() : DateTimeText(Value, -3, nsPlain));
}

void TDIniFile::RWBoolean(const std::string& Section, const std::string& Key, bool Save, bool& Value) {
  if (Save) WriteBoolean(Section, Key, Value);
  else Value = ReadBoolean(Section, Key, Value);
}

void TDIniFile::RWByteBool(const std::string& Section, const std::string& Key, bool Save, std::uint8_t& Value) {
  if (Save) WriteBoolean(Section, Key, Value != 0);
  else Value = ReadBoolean(Section, Key, Value != 0) ? 255 : 0;
}

void TDIniFile::RWInteger(const std::string& Section, const std::string& Key, bool Save, std::int32_t& Value) {
  if (Save) WriteInt(Section, Key, Value);
  else Value = ReadInt(Section, Key, Value);
}

void TDIniFile::RWCardinal(const std::string& Section, const std::string& Key, bool Save, std::uint32_t& Value) {
  if (Save) WriteInt64(Section, Key, Value);
  else Value = static_cast<std::uint32_t>(ReadInt64(Section, Key, Value));
}

void TDIniFile::RWInt64(const std::string& Section, const std::string& Key, bool Save, std::int64_t& Value) {
  if (Save) WriteInt64(Section, Key, Value);
  else Value = ReadInt64(Section, Key, Value);
}

void TDIniFile::RWDouble(const std::string& Section, const std::string& Key, bool Save, double& Value) {
  if (Save) WriteFloat(Section, Key, Value);
  else Value = static_cast<double>(ReadFloat(Section, Key, Value));
}

void TDIniFile::RWExtended(const std::string& Section, const std::string& Key, bool Save, long double& Value) {
  if (Save) WriteFloat(Section, Key, Value);
  else Value = ReadFloat(Section, Key, Value);
}

void TDIniFile::RWDateTime(const std::string& Section, const std::string& Key, bool Save, double& Value) {
  if (Save) WriteDateTime(Section, Key, Value);
  else Value = ReadDateTime(Section, Key, Value);
}

void TDIniFile::RWString(const std::string& Section, const std::string& Key, bool Save, std::string& Value) {
  if (Save) WriteString(Section, Key, Value);
  else Value = ReadString(Section, Key, Value);
}

void TDIniFile::RWEscapedString(const std::string& Section, const std::string& Key, bool Save, std::string& Value) {
  if (Save) WriteString(Section, Key, EscapeText(Value, true));
  else Value = UnescapeText(ReadString(Section, Key, std::string()));
}

void TDIniFile::RWEnum(const std::string& Section, const TEnumInfo& Info, bool Save, std::uint8_t& Value) {
  const std::string Key = !Info.TypeName.empty() && Info.TypeName[0] == 'T' ? Info.TypeName.substr(1) : Info.TypeName;
  const std::string Current = Value < Info.Names.size() ? Info.Names[Value] : std::to_string(Value);
  if (Save) {
    WriteString(Section, Key, Current);
    return;
  }
  const std::string Text = ReadString(Section, Key, Current);
  const std::string L = Lower(Text);
  for (std::size_t I = 0; I < Info.Names.size(); ++I)
    if (Lower(Info.Names[I]) == L) {
      Value = static_cast<std::uint8_t>(I);
      return;
    }
  if (!Text.empty() && std::isdigit(static_cast<unsigned char>(Text[0])))
    Value = static_cast<std::uint8_t>(ParseStoredInt(Text) & 0xFF);
}

std::string TDIniFile::RWStringValue(const std::string& Section, const std::string& Key, bool Save,
                                     const std::string& Default, const std::string& Value) {
  if (Save) {
    WriteString(Section, Key, Value);
    return Value;
  }
  return ReadString(Section, Key, Default);
}

std::int32_t TDIniFile::RWIntegerValue(const std::string& Section, const std::string& Key, bool Save,
                                       std::int32_t Default, std::int32_t Value) {
  if (Save) {
    WriteInt(Section, Key, Value);
    return Value;
  }
  return ReadInt(Section, Key, Default);
}

bool TDIniFile::RWBooleanValue(const std::string& Section, const std::string& Key, bool Save, bool Default,
                               bool Value) {
  if (Save) {
    WriteBoolean(Section, Key, Value);
    return Value;
  }
  return ReadBoolean(Section, Key, Default);
}

namespace {

// A callback that fails (a stored float that is no number, say) must not
// take the start-up or the exit with it: its failure is logged and the
// other components go on.
void Guarded(const TRWOptions& Callback, bool Save, const std::string& FileName) {
  try {
    Callback(Save);
  } catch (const std::exception& E) {
    ReportError("%1\nSettings file %2", {E.what(), FileName});
  }
}

}  // namespace

void TDIniFile::RegisterRW(const void* Owner, TRWOptions Callback) {
  if (!Owner || !Callback) return;
  LogAdd("RegisterRW " + Identifier(Owner), mlDebug);
  FCallbacks.emplace_back(Owner, std::move(Callback));
  const TRWOptions C = FCallbacks.back().second;
  Guarded(C, false, FFileName);
}

void TDIniFile::UnregisterRW(const void* Owner) {
  LogAdd("UnregisterRW " + Identifier(Owner), mlDebug);
  for (auto It = FCallbacks.begin(); It != FCallbacks.end(); ++It) {
    if (It->first != Owner) continue;
    const TRWOptions C = It->second;
    FCallbacks.erase(It);
    Guarded(C, true, FFileName);
    return;
  }
}

void TDIniFile::RWFile(bool Save) {
  if (!Save) {
    ClearContent();
    FLoaded = false;
  }
  // A copy: a callback may register or unregister others.
  const auto Callbacks = FCallbacks;
  for (const auto& Entry : Callbacks) Guarded(Entry.second, Save, FFileName);
  if (Save) this->Save();
}

void TDIniFile::PeriodicSave() {
  // A save that failed in the background is reported here, on the thread
  // that owns the settings; the content counts as unsaved, so this save
  // tries again.
  if (ReportBackgroundReplacementFailures(FFileName)) FSaved = false;
  // A change made outside waits for the user's answer at the next
  // activation instead of being overwritten by this save.
  if (WatchedFileChangedOutside(FFileName)) return;
  if (BeforePeriodicSave) BeforePeriodicSave(FFileName);
  UnwatchFile(FFileName);
  SaveInBackground();
  // Watched again from the time just written (also after a failed save), so
  // the program's own write is not taken for an outside change; a pending
  // replacement counts with the time its new copy brings.
  WatchFile(FFileName, [this](const std::string&) { RWFile(false); });
  if (AfterPeriodicSave) AfterPeriodicSave(FFileName);
}

void TDIniFile::SaveInBackground() {
  if (ReportBackgroundReplacementFailures(FFileName)) FSaved = false;
  // The new copy is written here; the waits for the disk and the rename go
  // to the background, away from the thread that refills the sound.
  struct TBackgroundScope {
    bool& Flag;
    explicit TBackgroundScope(bool& F) : Flag(F) { Flag = true; }
    ~TBackgroundScope() { Flag = false; }
    TBackgroundScope(const TBackgroundScope&) = delete;
    TBackgroundScope& operator=(const TBackgroundScope&) = delete;
  } Scope(FBackground);
  RWFile(true);
}

void CreateSettings() {
  if (AppIni) return;
  // New copies of saves that a kill interrupted (the settings, the run
  // statistics, backups), beside the settings file and beside the file a
  // symbolic link names.
  RemoveNewCopyLeftovers(ExtractFilePath(SettingsPath));
  const std::string Target = LinkTarget(SettingsPath);
  if (ExtractFilePath(Target) != ExtractFilePath(SettingsPath))
    RemoveNewCopyLeftovers(ExtractFilePath(Target), ExtractFileName(Target));
  OwnedIni() = std::make_unique<TDIniFile>(SettingsPath);
  AppIni = OwnedIni().get();
}

void FreeSettings() {
  AppIni = nullptr;
  OwnedIni().reset();
}
