// The run statistics kept in the settings' "Statistics" section: the
// version that last ran, how often and how long the program ran, and the
// buffered file's read and write counters, accumulated over all runs.
//
// They live in their own file, Statistics.ini beside the settings file
// (section "Statistics"), not in Sonavi.ini: they change on every run and
// every minute, and the settings file must stay untouched while no setting
// changes.
#pragma once

#include <cstdint>
#include <string>

#include "core/uFile.h"

class TDIniFile;

// The statistics file: Statistics.ini in the folder of SettingsPath.
std::string StatisticsPath();
// Start-up, after the settings: opens the statistics file (taking the
// totals from the settings' old "Statistics" section when the file does not
// exist yet) and loads the totals, counting this run.
void OpenRunStatistics();
// The periodic save: stores the current totals; the file is replaced in
// the background (TDIniFile::SaveInBackground).
void SaveRunStatistics();
// Shut-down: stores the totals and closes the file.
void CloseRunStatistics();

// Reads (Save false) or writes (Save true) the section "Statistics" of Ini:
// Version, RunCount, RunTime, ReadCount, ReadBytes, WriteCount, WriteBytes.
// The first read of a process counts one more run.
void RWRunStatistics(TDIniFile& Ini, bool Save);

// The totals as they stand now, this run included (the About window).
struct TRunTotals {
  std::string Version;       // the version that last saved them
  std::uint32_t RunCount = 0;
  std::int64_t RunTime = 0;  // milliseconds, all runs
  std::int64_t ThisRun = 0;  // milliseconds, this run
  TFileStatistics Files;
};
TRunTotals RunStatisticsTotals();

// Starts counting a new run from zero (tests that play several runs).
void ResetRunStatistics();
