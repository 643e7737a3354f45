#include "core/RunStatistics.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <memory>

#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uProjectInfo.h"

namespace {

const char* const Section = "Statistics";
const auto ProcessStart = std::chrono::steady_clock::now();

std::int64_t RunMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ProcessStart)
      .count();
}

// The stored totals less what this process added by its last save, so
// that a reload after our own save does not count this process twice.
struct TBase {
  std::string Version;
  std::uint32_t RunCount = 0;
  bool RunSaved = false;  // this run is in the stored RunCount
  std::int64_t RunTime = 0;
  TFileStatistics Files;
  std::int64_t SavedRunTime = 0;
  TFileStatistics SavedFiles;
} Base;

}  // namespace

void RWRunStatistics(TDIniFile& Ini, bool Save) {
  if (Save) {
    Base.Version = GetProjectInfo(piProductVersion);
    const TFileStatistics Now = FileStatistics;
    const std::int64_t Elapsed = RunMilliseconds();
    std::uint32_t RunCount = Base.RunCount;
    std::int64_t RunTime = Base.RunTime + Elapsed;
    std::uint32_t ReadCount = Base.Files.ReadCount + Now.ReadCount;
    std::int64_t ReadBytes = Base.Files.ReadBytes + Now.ReadBytes;
    std::uint32_t WriteCount = Base.Files.WriteCount + Now.WriteCount;
    std::int64_t WriteBytes = Base.Files.WriteBytes + Now.WriteBytes;
    Ini.RWString(Section, "Version", true, Base.Version);
    Ini.RWCardinal(Section, "RunCount", true, RunCount);
    Ini.RWInt64(Section, "RunTime", true, RunTime);
    Ini.RWCardinal(Section, "ReadCount", true, ReadCount);
    Ini.RWInt64(Section, "ReadBytes", true, ReadBytes);
    Ini.RWCardinal(Section, "WriteCount", true, WriteCount);
    Ini.RWInt64(Section, "WriteBytes", true, WriteBytes);
    Base.RunSaved = true;
    Base.SavedRunTime = Elapsed;
    Base.SavedFiles = Now;
    return;
  }
  Base.Version.clear();
  Ini.RWString(Section, "Version", false, Base.Version);
  std::uint32_t RunCount = 0, ReadCount = 0, WriteCount = 0;
  std::int64_t RunTime = 0, ReadBytes = 0, WriteBytes = 0;
  Ini.RWCardinal(Section, "RunCount", false, RunCount);
  if (!Base.RunSaved) ++RunCount;
  Ini.RWInt64(Section, "RunTime", false, RunTime);
  Ini.RWCardinal(Section, "ReadCount", false, ReadCount);
  Ini.RWInt64(Section, "ReadBytes", false, ReadBytes);
  Ini.RWCardinal(Section, "WriteCount", false, WriteCount);
  Ini.RWInt64(Section, "WriteBytes", false, WriteBytes);
  Base.RunCount = RunCount;
  Base.RunTime = RunTime - Base.SavedRunTime;
  Base.Files.ReadCount = ReadCount - Base.SavedFiles.ReadCount;
  Base.Files.ReadBytes = ReadBytes - Base.SavedFiles.ReadBytes;
  Base.Files.WriteCount = WriteCount - Base.SavedFiles.WriteCount;
  Base.Files.WriteBytes = WriteBytes - Base.SavedFiles.WriteBytes;
}

TRunTotals RunStatisticsTotals() {
  TRunTotals T;
  T.Version = Base.Version;
  T.RunCount = Base.RunCount;
  T.ThisRun = RunMilliseconds();
  T.RunTime = Base.RunTime + T.ThisRun;
  T.Files = Base.Files;
  T.Files.ReadCount += FileStatistics.ReadCount;
  T.Files.ReadBytes += FileStatistics.ReadBytes;
  T.Files.WriteCount += FileStatistics.WriteCount;
  T.Files.WriteBytes += FileStatistics.WriteBytes;
  return T;
}

void ResetRunStatistics() {
  Base = TBase();
  FileStatistics = TFileStatistics();
}

namespace {
std::unique_ptr<TDIniFile> StatisticsFile;
const int Owner = 0;
}  // namespace

std::string StatisticsPath() { return ExtractFilePath(SettingsPath) + "Statistics.ini"; }

void OpenRunStatistics() {
  if (StatisticsFile) return;
  const std::string Path = StatisticsPath();
  const bool Existed = FileExists(Path);
  StatisticsFile = std::make_unique<TDIniFile>(Path);
  // Rewritten every minute while the sound runs: waiting for a busy disk
  // there held up the UI thread, and the output, by 15-40 ms. The new copy
  // still replaces the file whole; a power cut may cost the last minutes.
  StatisticsFile->SyncBeforeReplace = false;
  if (!Existed && AppIni && AppIni->FindSection(Section) >= 0) {
    // Totals of a version that kept them in the settings file carry over.
    RWRunStatistics(*AppIni, false);
    RWRunStatistics(*StatisticsFile, true);
  }
  TDIniFile& Ini = *StatisticsFile;
  Ini.RegisterRW(&Owner, [&Ini](bool Save) { RWRunStatistics(Ini, Save); });
}

void SaveRunStatistics() {
  // Every minute while the sound runs: the rename waited for the disk on
  // the UI thread now and then (26 ms once in twenty saves on a quiet
  // machine, and the output ran dry), so it goes to the background.
  if (StatisticsFile) StatisticsFile->SaveInBackground();
}

void CloseRunStatistics() {
  if (!StatisticsFile) return;
  StatisticsFile->UnregisterRW(&Owner);
  StatisticsFile.reset();
}
