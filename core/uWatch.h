// The file change watch: files the program keeps in memory (the settings
// file) are checked whenever the program becomes the active application; for
// every file whose last write time changed the user is asked whether to
// reload it, and its reload callback runs.
#pragma once

#include <functional>
#include <string>

using TWatchCallback = std::function<void(const std::string& FileName)>;

// Appends a record with the file's current last write time (0 when it does
// not exist), so the program's own last write is not taken for a change;
// so are the times the file's pending background replacements bring
// (TFile::ReplaceInBackground). While one is pending the file is skipped.
void WatchFile(const std::string& FileName, TWatchCallback Callback);
// Removes the first record of the same file (SamePath); nothing when none.
void UnwatchFile(const std::string& FileName);

// The application became active: runs a pass over the watched files unless
// one runs already; an activation during a pass makes exactly one more pass
// follow it, however many such activations arrive. The UI calls it from the
// activation notification.
void FileWatchActivated();

// True while a watched file has changed outside and the user has not yet
// been asked about it (also while that question is open): a save of the
// program's own content would overwrite the change.
bool WatchedFileChangedOutside(const std::string& FileName);
