// The program's folders, worked out once at start-up, and its file
// utilities: stored paths to full paths and back, folder creation, copy, move
// and delete with the program's error reporting, file times, unique names and
// folder listings. Every folder value ends with "/".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The folders. Set by InitFolders, read-only afterwards.
extern std::string StartFolder;         // the current folder at start-up
extern std::string ExePath;             // the running executable (from /proc/self/exe)
extern std::string ExeFolder;           // ExePath's folder
// The folder of the program's own data (Graphics/, Sounds/, Data/,
// Languages/): ExeFolder when it holds Graphics/ (the build tree, a copy
// kept in one folder), else <prefix>/share/sonavi/ of an installed program
// (the executable in <prefix>/bin/) when that exists, else ExeFolder.
extern std::string ProgramDataFolder;
extern std::string GraphicsFolder;      // ProgramDataFolder + "Graphics/"
extern std::string SoundsFolder;        // ProgramDataFolder + "Sounds/"
extern std::string DataFolder;          // ProgramDataFolder + "Data/"
extern std::string ProgramFilesFolder;  // the installation prefix
extern std::string SystemTempFolder;    // $TMPDIR, or /tmp/
extern std::string ProgramTempFolder;   // private to the user (mode 0700); see InitFolders
extern std::string AppDataFolder;       // $XDG_CONFIG_HOME, or ~/.config/
extern std::string UserDataFolder;      // AppDataFolder + company + "/" + internal name + "/"
extern bool UserDataFolderExisted;      // false on the first run for this user
extern std::string SettingsPath;        // <internal name>.ini, beside the executable (portable) or in UserDataFolder
extern std::string LogPath;             // Log/<internal name>.log in the folder of the settings file

// The environment as it was at start-up, (name, value) in order; used by ShortenPath.
extern std::vector<std::pair<std::string, std::string>> EnvironmentSnapshot;

// The running executable's full path, read from /proc/self/exe (falls back
// to argv-free guesses never: empty when it cannot be read).
std::string RunningExecutablePath();

// Works out every folder from the environment, creates ProgramTempFolder and
// UserDataFolder, and defines APPDATA, TEMP and ProgramFiles for the process
// where the environment lacks them, so stored %VAR% paths keep working.
// Called first thing at start-up; tests call it again after changing the
// environment. ExeOverride replaces /proc/self/exe (tests).
void InitFolders(const std::string& ExeOverride = {});
// Removes ProgramTempFolder when this process made it and it is empty.
void ReleaseFolders();

// Paths.
std::string ExpandVariables(const std::string& Text);
std::string FullPath(const std::string& Path);
std::string ShortenPath(const std::string& Path);
std::string LongPathName(const std::string& Path);
bool SamePath(const std::string& A, const std::string& B);
bool ParentFolder(std::string& Path);
std::string ExistingFolder(const std::string& Path);

// Small path helpers.
std::string ExtractFilePath(const std::string& Path);  // up to and including the last "/"
std::string ExtractFileName(const std::string& Path);  // after the last "/"
std::string ExtractFileExt(const std::string& Path);   // from the last "." of the name, "" when none
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);
std::string IncludeTrailingSlash(const std::string& Path);
bool FileExists(const std::string& Path);    // a file (not a folder)
bool FolderExists(const std::string& Path);  // a folder

// The file that writing to Path changes: symbolic links in the last
// component are followed, also to a target that does not exist yet, so a
// file replaced through a link is replaced at the link's target and the link
// stays. Any other path is returned unchanged.
std::string LinkTarget(const std::string& Path);
// An existing file this user may not change: no write permission for us, or
// no write permission for anybody (a file made read-only, even for root).
bool FileIsReadOnly(const std::string& Path);
// New files of the program are private to the user; folders it creates too.
inline constexpr unsigned NewFileMode = 0600;
inline constexpr unsigned NewFolderMode = 0700;
// The name pattern of the new copy that replaces Target once complete
// (".~<name>.XXXXXX" in Target's folder, for mkstemp).
std::string NewCopyTemplate(const std::string& Target);
// Removes the new copies (".~<name>.XXXXXX", with a name ending in NameEnd)
// that a killed process left in the folder. Only one instance of the program
// runs, so none of them is being written.
void RemoveNewCopyLeftovers(const std::string& Folder, const std::string& NameEnd = {});

// Folders and files. Failures are reported (ReportFileError) or asked
// (AskRetry, repeated while the answer is Retry). A folder that is created
// gets NewFolderMode; an existing one keeps its mode.
bool CreateFolder(const std::string& Path);
bool CreateFolders(const std::string& Path);
// Copies through a new file in the target's folder that replaces the target
// only when complete, so a failing copy never leaves half a target.
bool CopyFileRetry(const std::string& Source, const std::string& Target, bool FailIfExists);
bool MoveFileRetry(const std::string& Source, const std::string& Target);
bool DeleteFileReport(const std::string& FileName);

// File times: nanoseconds since 1970-01-01 UTC; 0 when unknown.
using TFileTime = std::int64_t;
// Linux keeps no creation time reliably; Creation is the status change time.
bool FileTimes(const std::string& FileName, TFileTime& Creation, TFileTime& LastAccess, TFileTime& LastWrite);
TFileTime FileLastWriteTime(const std::string& FileName);
// Local date-time in days since 1899-12-30 (the program's date-time).
double FileTimeToDateTime(TFileTime Time);
// The size of an open file; asks Retry/Ignore on failure, -1 when ignored.
std::int64_t HandleFileSize(int Handle, const std::string& FileName);

bool UniqueFileName(std::string& Name);
bool UniqueDateTimeFileName(std::string& Name);

// Bare names of the folder's entries (folders get "/" appended). Hidden
// entries (leading ".") are left out. Extensions without the dot.
std::vector<std::string> ListFolder(const std::string& Folder, const std::vector<std::string>& Extensions,
                                    bool IncludeFiles = true, bool IncludeFolders = false,
                                    bool Recursive = false, bool Sorted = true);

// Filter strings of the file dialogs: "Sound Wave (*.wav)|*.wav".
std::string FileFilter(const std::string& Description, const std::vector<std::string>& Extensions);
std::string AllFilesFilter();
std::string SoundFilesFilter();
