#include "core/uLog.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/TextEscape.h"
#include "core/uFiles.h"
#include "core/uParams.h"
#include "core/uProjectInfo.h"
#include "messages/uMsg.h"

TLog* AppLog = nullptr;

namespace {

std::unique_ptr<TLog>& OwnedLog() {
  static std::unique_ptr<TLog> Log;
  return Log;
}

const char* const Header = ";Local Date Time\tType\tMessage\r\n";

// The date of a file time as yyyy-mm-dd (local).
std::string FileDateText(TFileTime Time) {
  const std::time_t Sec = static_cast<std::time_t>(Time / 1000000000LL);
  std::tm Local {};
  ::localtime_r(&Sec, &Local);
  char Buffer[16];
  std::strftime(Buffer, sizeof Buffer, "%Y-%m-%d", &Local);
  return Buffer;
}

// Replaces every occurrence of From by To.
std::string ReplaceAll(std::string S, const std::string& From, const std::string& To) {
  for (std::size_t Pos = 0; (Pos = S.find(From, Pos)) != std::string::npos; Pos += To.size())
    S.replace(Pos, From.size(), To);
  return S;
}

// A log beside the executable (older versions kept it there) moves to LogPath.
void MigrateOldLog() {
  const std::string Old = ExeFolder + GetProjectInfo(piInternalName) + ".log";
  if (Old == LogPath || !FileExists(Old)) return;
  std::string Text;
  if (!ReadStringFromFile(Old, Text)) return;
  if (Text.empty() || Text[0] == ';') {
    MoveFileRetry(Old, LogPath);
    return;
  }
  // Two columns "S|F<tab>time" become entries of the current format.
  std::string New = ";Local Date Time\tType\tMessage\r\n";
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    if (Line.empty()) continue;
    const auto Tab = Line.find('\t');
    const std::string Before = Tab == std::string::npos ? Line : Line.substr(0, Tab);
    const std::string After = Tab == std::string::npos ? std::string() : Line.substr(Tab + 1);
    New += After + "\tI\t" + ReplaceAll(ReplaceAll(Before, "S", "Started"), "F", "Finished") + "\r\n";
  }
  if (WriteStringToFile(LogPath, New, false, fcUTF8)) DeleteFileReport(Old);
}

}  // namespace

double NowDateTime() {
  const auto Now = std::chrono::system_clock::now();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count();
  const std::time_t Sec = static_cast<std::time_t>(Ms / 1000);
  std::tm Local {};
  ::localtime_r(&Sec, &Local);
  const double LocalSec = static_cast<double>(::timegm(&Local)) + static_cast<double>(Ms % 1000) / 1000.0;
  return LocalSec / 86400.0 + 25569.0;
}

std::string LogTimeText(double DateTime) {
  // Whole milliseconds since the serial's epoch, then the calendar fields.
  const auto Ms = static_cast<std::int64_t>(std::llround((DateTime - 25569.0) * 86400000.0));
  std::int64_t Sec = Ms / 1000, Milli = Ms % 1000;
  if (Milli < 0) {
    Milli += 1000;
    --Sec;
  }
  const std::time_t T = static_cast<std::time_t>(Sec);
  std::tm Tm {};
  ::gmtime_r(&T, &Tm);
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", Tm.tm_year + 1900, Tm.tm_mon + 1,
                Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, static_cast<int>(Milli));
  return Buffer;
}

TLog::TLog(const std::string& FileName, TMessageLevel Level, bool WriteDirectly)
    : FFileName(FileName), FFile(std::make_unique<TFile>()), FWriteDirectly(WriteDirectly), FLevel(Level) {
  // Failed opens try FileName1.log, FileName12.log, ... (the numbers accumulate).
  bool Opened = false;
  for (int Attempt = 1; Attempt <= 9; ++Attempt) {
    if (FFile->Open(FFileName, fmAppend, ofSequentialScan)) {
      Opened = true;
      break;
    }
    // Another name helps only against this file (held by another writer,
    // or not writable); a folder that takes no new file refuses them all.
    if (!FileExists(FullPath(FFileName))) break;
    if (Attempt < 9) {
      const std::string Ext = ExtractFileExt(FFileName);
      FFileName = FFileName.substr(0, FFileName.size() - Ext.size()) + std::to_string(Attempt) + Ext;
    }
  }
  if (!Opened) return;
  if (FFile->FileSize() > LogRotateSize) {
    // Named after its own last write, read before anything touches the
    // file; closing without stamping the time, as nothing was written.
    const TFileTime LastWrite = FileLastWriteTime(FullPath(FFileName));
    FFile->Close(false);
    const std::string Ext = ExtractFileExt(FFileName);
    std::string Rotated = FullPath(FFileName.substr(0, FFileName.size() - Ext.size()) + "_" +
                                   FileDateText(LastWrite) + Ext);
    // A second rotation on one day takes the next free name (_0001, ...).
    if (UniqueFileName(Rotated)) MoveFileRetry(FullPath(FFileName), Rotated);
    if (!FFile->Open(FFileName, fmAppend, ofSequentialScan)) return;
  }
  if (FFile->FileSize() == 0) WriteLine(Header);
  AddLine("Started Version " + GetProjectInfo(piFileVersion), mlInformation);
}

TLog::~TLog() {
  AddLine("Finished", mlInformation);
  if (IsOpen()) {
    Flush();
    TLog* Keep = AppLog;
    if (AppLog == this) AppLog = nullptr;
    FFile->Close();
    AppLog = Keep;
  }
}

void TLog::AddLine(const std::string& Text, TMessageLevel Level) { AddLineAt(Text, Level, NowDateTime()); }

void TLog::AddLineAt(const std::string& Text, TMessageLevel Level, double DateTime) {
  if (Level < FLevel) return;
  WriteLine(LogTimeText(DateTime) + "\t" + MessageLevelName(Level)[0] + "\t" + EscapeText(Text, true) + "\r\n");
}

void TLog::WriteLine(const std::string& Line) {
  if (!FWriteDirectly) {
    FPending += Line;
    return;
  }
  if (!IsOpen()) return;
  // Detached while writing: what the file layer logs meanwhile (its own
  // debug lines, a failure question) must not come back here.
  TLog* Keep = AppLog;
  if (AppLog == this) AppLog = nullptr;
  FFile->SeekEnd();
  FFile->BlockWrite(Line.data(), Line.size());
  AppLog = Keep;
}

void TLog::Flush() {
  if (!IsOpen()) return;
  TLog* Keep = AppLog;
  if (AppLog == this) AppLog = nullptr;
  if (!FWriteDirectly && !FPending.empty()) {
    FFile->SeekEnd();
    FFile->WriteText(FPending);
    FPending.clear();
  }
  FFile->FlushBuffers();
  AppLog = Keep;
}

void LogAdd(const std::string& Text, TMessageLevel Level) {
  if (AppLog) AppLog->AddLine(Text, Level);
}

bool LogAccepts(TMessageLevel Level) { return AppLog && Level >= AppLog->LoggingLevel(); }

TMessageLevel LogLevelFromText(const std::string& Value) {
  if (Value.empty()) return mlInformation;
  if (Value[0] == '0') return mlNone;
  std::string Name = Value;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    const auto C = static_cast<unsigned char>(Name[I]);
    Name[I] = static_cast<char>(I == 0 ? std::toupper(C) : std::tolower(C));
  }
  for (int L = mlConfirmation; L <= mlNone; ++L) {
    // "Fatal Error" written as "fatal error" becomes "Fatal error": compare
    // without regard to case beyond the first letter, so it still matches.
    std::string Display = MessageLevelName(static_cast<TMessageLevel>(L));
    for (std::size_t I = 1; I < Display.size(); ++I)
      Display[I] = static_cast<char>(std::tolower(static_cast<unsigned char>(Display[I])));
    if (Display == Name) return static_cast<TMessageLevel>(L);
  }
  return mlInformation;
}

std::string LogParamDescription() {
  std::string Names;
  for (int L = mlConfirmation; L <= mlNone; ++L) {
    if (!Names.empty()) Names += "|";
    Names += MessageLevelName(static_cast<TMessageLevel>(L));
  }
  return "Logging level: Log[" + Names + "]";
}

void OpenLog() {
  if (AppLog) return;
  // One message per cause: a log folder that cannot be made was reported,
  // and so was the data folder when the log folder's parent is missing.
  const std::string Folder = ExtractFilePath(LogPath);
  if (FolderExists(ExtractFilePath(Folder.substr(0, Folder.size() - 1))) && CreateFolder(Folder)) {
    RemoveNewCopyLeftovers(Folder);
    MigrateOldLog();
    OwnedLog() = std::make_unique<TLog>(LogPath, mlInformation, true);
    AppLog = OwnedLog().get();
  }
  RegisterParam("Log", LogParamDescription(), [](const std::string& Value) {
    if (AppLog) AppLog->SetLoggingLevel(LogLevelFromText(Value));
  });
}

void CloseLog() {
  AppLog = OwnedLog().get();
  OwnedLog().reset();
  AppLog = nullptr;
}
