// The run statistics kept in the settings' "Statistics" section: the
// version that last ran, how often and how long the program ran, and the
// buffered file's read and write counters, accumulated over all runs.
//
// They live in their own file, Statistics.ini beside the settings file
// (section "Statistics"), not in Sonavi.ini: they change on every run and
// every minute, and the settings file must stay untouched while no setting
// changes.
#pragma once

#include <string>

class TDIniFile;

// The statistics file: Statistics.ini in the folder of SettingsPath.
std::string StatisticsPath();
// Start-up, after the settings: opens the statistics file (taking the
// totals from the settings' old "Statistics" section when the file does not
// exist yet) and loads the totals, counting this run.
void OpenRunStatistics();
// The periodic save: stores the current totals.
void SaveRunStatistics();
// Shut-down: stores the totals and closes the file.
void CloseRunStatistics();

// Reads (Save false) or writes (Save true) the section "Statistics" of Ini:
// Version, RunCount, RunTime, ReadCount, ReadBytes, WriteCount, WriteBytes.
// The first read of a process counts one more run.
void RWRunStatistics(TDIniFile& Ini, bool Save);

// Starts counting a new run from zero (tests that play several runs).
void ResetRunStatistics();
