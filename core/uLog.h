// The program's log: a tab-separated UTF-8 text file that grows across runs,
// one escaped line per message, filtered by a logging level.
#pragma once

#include <memory>
#include <string>

#include "core/uFile.h"
#include "core/uTypes.h"

class TLogger {
 public:
  virtual ~TLogger() = default;
  virtual void AddLine(const std::string& Text, TMessageLevel Level) = 0;
  // DateTime: local date-time, days since 1899-12-30.
  virtual void AddLineAt(const std::string& Text, TMessageLevel Level, double DateTime) = 0;
};

class TLog : public TLogger {
 public:
  // Opens the file for appending (trying Name1.log, Name12.log, ... when it
  // cannot be opened, nine names in all), rotates it above 4 MiB, writes the
  // header into an empty file and logs "Started Version <file version>".
  TLog(const std::string& FileName, TMessageLevel Level, bool WriteDirectly);
  // Logs "Finished", flushes and closes.
  ~TLog() override;
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  void AddLine(const std::string& Text, TMessageLevel Level) override;
  void AddLineAt(const std::string& Text, TMessageLevel Level, double DateTime) override;
  void Flush();

  TMessageLevel LoggingLevel() const { return FLevel; }
  void SetLoggingLevel(TMessageLevel Level) { FLevel = Level; }
  // The name actually in use (it may differ from LogPath).
  const std::string& FileName() const { return FFileName; }
  bool IsOpen() const { return FFile && FFile->Opened(); }

 private:
  void WriteLine(const std::string& Line);

  std::string FPending;
  std::string FFileName;
  std::unique_ptr<TFile> FFile;
  bool FWriteDirectly;
  TMessageLevel FLevel;
};

inline constexpr std::int64_t LogRotateSize = 4194304;

// The program's log; null before OpenLog and after CloseLog.
extern TLog* AppLog;

// Safe to call when there is no log.
void LogAdd(const std::string& Text, TMessageLevel Level);
bool LogAccepts(TMessageLevel Level);

// Start-up: creates the folder of LogPath, converts an old log beside the
// executable, creates AppLog (LogPath, mlInformation, writing directly) and
// registers the command-line parameter "Log".
void OpenLog();
// Shut-down: frees AppLog (which logs "Finished").
void CloseLog();

// The level the "Log" parameter's value names: empty gives mlInformation,
// a leading "0" mlNone, otherwise the display name (letter case ignored),
// mlInformation when none matches.
TMessageLevel LogLevelFromText(const std::string& Value);
// "Logging level: Log[Confirmation|Debug|Information|Warning|Error|Fatal Error|None]"
std::string LogParamDescription();

// "yyyy-mm-dd hh:mm:ss.zzz" of a local date-time (days since 1899-12-30).
std::string LogTimeText(double DateTime);
// The current local date-time, days since 1899-12-30.
double NowDateTime();
