// The run statistics kept in the settings' "Statistics" section: the
// version that last ran, how often and how long the program ran, and the
// buffered file's read and write counters, accumulated over all runs.
#pragma once

class TDIniFile;

// Reads (Save false) or writes (Save true) the section "Statistics" of Ini:
// Version, RunCount, RunTime, ReadCount, ReadBytes, WriteCount, WriteBytes.
// The first read of a process counts one more run.
void RWRunStatistics(TDIniFile& Ini, bool Save);

// Starts counting a new run from zero (tests that play several runs).
void ResetRunStatistics();
