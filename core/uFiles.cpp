#include "core/uFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/uLog.h"
#include "core/uProjectInfo.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

extern char** environ;

std::string StartFolder;
std::string ExePath;
std::string ExeFolder;
std::string ProgramDataFolder;
std::string GraphicsFolder;
std::string SoundsFolder;
std::string DataFolder;
std::string ProgramFilesFolder;
std::string SystemTempFolder;
std::string ProgramTempFolder;
std::string AppDataFolder;
std::string UserDataFolder;
bool UserDataFolderExisted = false;
std::string SettingsPath;
std::string LogPath;
std::vector<std::pair<std::string, std::string>> EnvironmentSnapshot;

namespace {

bool MadeTempFolder = false;

std::string Env(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? std::string(V) : std::string();
}

std::string HomeFolder() {
  std::string Home = Env("HOME");
  if (Home.empty()) {
    // No HOME: the account's home folder.
    struct passwd Entry {};
    struct passwd* Found = nullptr;
    char Buffer[4096];
    if (::getpwuid_r(::geteuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found && Found->pw_dir)
      Home = Found->pw_dir;
  }
  return Home.empty() ? std::string("/") : IncludeTrailingSlash(Home);
}

bool IsPrivateFolder(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() &&
         (St.st_mode & 077) == 0;
}

// A folder only this user can enter. $XDG_RUNTIME_DIR is private by
// definition; elsewhere a fresh mkdtemp folder in the shared temp folder,
// never a predictable name there.
std::string MakeProgramTempFolder(const std::string& InternalName) {
  const std::string Runtime = Env("XDG_RUNTIME_DIR");
  if (!Runtime.empty() && IsPrivateFolder(Runtime)) {
    const std::string Folder = IncludeTrailingSlash(Runtime) + "_" + InternalName;
    if (::mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST) {
      if (IsPrivateFolder(Folder)) return Folder + "/";
    }
  }
  std::string Template = SystemTempFolder + "_" + InternalName + "-XXXXXX";
  if (::mkdtemp(Template.data())) {
    MadeTempFolder = true;
    return Template + "/";
  }
  ReportFileError(SystemTempFolder, static_cast<std::uint32_t>(errno));
  return SystemTempFolder;
}

std::string ErrnoText() { return SystemErrorText(static_cast<std::uint32_t>(errno)); }

TFileTime ToFileTime(const struct timespec& T) {
  return static_cast<TFileTime>(T.tv_sec) * 1000000000LL + T.tv_nsec;
}

bool CopyOnce(const std::string& Source, const std::string& Target, bool FailIfExists) {
  const int In = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (In < 0) return false;
  struct stat St {};
  if (::fstat(In, &St) != 0) {
    const int E = errno;
    ::close(In);
    errno = E;
    return false;
  }
  if (FailIfExists && ::access(Target.c_str(), F_OK) == 0) {
    ::close(In);
    errno = EEXIST;
    return false;
  }
  // Through a symbolic link the copy lands at the link's target; the link stays.
  const std::string Final = LinkTarget(Target);
  std::string Temp = NewCopyTemplate(Final);
  const int Out = ::mkostemp(Temp.data(), O_CLOEXEC);
  if (Out < 0) {
    const int E = errno;
    ::close(In);
    errno = E;
    return false;
  }
  bool Ok = true;
  std::unique_ptr<char[]> Buffer(new char[1 << 17]);
  for (;;) {
    const ssize_t Got = ::read(In, Buffer.get(), 1 << 17);
    if (Got == 0) break;
    if (Got < 0) {
      if (errno == EINTR) continue;
      Ok = false;
      break;
    }
    for (ssize_t Done = 0; Done < Got;) {
      const ssize_t Put = ::write(Out, Buffer.get() + Done, static_cast<size_t>(Got - Done));
      if (Put < 0) {
        if (errno == EINTR) continue;
        Ok = false;
        break;
      }
      Done += Put;
    }
    if (!Ok) break;
  }
  int E = errno;
  if (Ok) Ok = ::fchmod(Out, St.st_mode & 07777) == 0 && ::fsync(Out) == 0;
  if (!Ok) E = errno;
  if (::close(Out) != 0 && Ok) {
    Ok = false;
    E = errno;
  }
  ::close(In);
  if (Ok && FailIfExists) {
    // Refuses an existing target, closing the race with the check above;
    // file systems without that rename flag take a hard link instead.
    Ok = ::renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Final.c_str(), RENAME_NOREPLACE) == 0;
    if (!Ok && (errno == EINVAL || errno == ENOSYS)) {
      Ok = ::link(Temp.c_str(), Final.c_str()) == 0;
      if (Ok) ::unlink(Temp.c_str());
    }
    if (!Ok) E = errno;
  } else if (Ok) {
    Ok = ::rename(Temp.c_str(), Final.c_str()) == 0;
    if (!Ok) E = errno;
  }
  if (!Ok) ::unlink(Temp.c_str());
  errno = E;
  return Ok;
}

}  // namespace

std::string RunningExecutablePath() {
  std::string Path(4096, '\0');
  const ssize_t N = ::readlink("/proc/self/exe", Path.data(), Path.size());
  if (N <= 0) return {};
  Path.resize(static_cast<size_t>(N));
  return Path;
}

void InitFolders(const std::string& ExeOverride) {
  char Cwd[4096];
  StartFolder = ::getcwd(Cwd, sizeof Cwd) ? IncludeTrailingSlash(Cwd) : std::string("/");
  ExePath = ExeOverride.empty() ? RunningExecutablePath() : ExeOverride;
  ExeFolder = ExePath.find('/') == std::string::npos ? StartFolder : ExtractFilePath(ExePath);
  ProgramDataFolder = ExeFolder;
  if (!FolderExists(ExeFolder + "Graphics/") && ExeFolder.size() > 1) {
    const std::string Share = ExtractFilePath(ExeFolder.substr(0, ExeFolder.size() - 1)) + "share/sonavi/";
    if (FolderExists(Share)) ProgramDataFolder = Share;
  }
  GraphicsFolder = ProgramDataFolder + "Graphics/";
  SoundsFolder = ProgramDataFolder + "Sounds/";
  DataFolder = ProgramDataFolder + "Data/";
#ifdef SONAVI_INSTALL_PREFIX
  ProgramFilesFolder = IncludeTrailingSlash(SONAVI_INSTALL_PREFIX);
#else
  ProgramFilesFolder = "/usr/local/";
#endif
  const std::string Tmp = Env("TMPDIR");
  SystemTempFolder = IncludeTrailingSlash(Tmp.empty() ? std::string("/tmp") : Tmp);

  const std::string& Internal = GetProjectInfo(piInternalName);
  const std::string& Company = GetProjectInfo(piCompanyName);
  if (MadeTempFolder) ReleaseFolders();
  ProgramTempFolder = MakeProgramTempFolder(Internal);

  const std::string Config = Env("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  AppDataFolder = !Config.empty() && Config[0] == '/' ? IncludeTrailingSlash(Config) : HomeFolder() + ".config/";
  UserDataFolder = AppDataFolder + Company + "/" + Internal + "/";
  UserDataFolderExisted = FolderExists(UserDataFolder);
  CreateFolders(UserDataFolder);

  // Stored paths written as %APPDATA%\..., %TEMP%\... keep working.
  ::setenv("APPDATA", AppDataFolder.substr(0, AppDataFolder.size() - 1).c_str(), 0);
  ::setenv("TEMP", SystemTempFolder.substr(0, SystemTempFolder.size() - 1).c_str(), 0);
  ::setenv("ProgramFiles", ProgramFilesFolder.substr(0, ProgramFilesFolder.size() - 1).c_str(), 0);

  EnvironmentSnapshot.clear();
  for (char** E = environ; E && *E; ++E) {
    const std::string Entry(*E);
    const auto Eq = Entry.find('=');
    if (Eq == std::string::npos) EnvironmentSnapshot.emplace_back(Entry, std::string());
    else EnvironmentSnapshot.emplace_back(Entry.substr(0, Eq), Entry.substr(Eq + 1));
  }

  if (FileExists(ExeFolder + Internal + ".ini")) {
    SettingsPath = ExeFolder + Internal + ".ini";
    LogPath = ExeFolder + "Log/" + Internal + ".log";
  } else {
    SettingsPath = UserDataFolder + Internal + ".ini";
    LogPath = UserDataFolder + "Log/" + Internal + ".log";
  }
}

void ReleaseFolders() {
  if (MadeTempFolder && !ProgramTempFolder.empty()) ::rmdir(ProgramTempFolder.c_str());
  MadeTempFolder = false;
}

std::string ExpandVariables(const std::string& Text) {
  std::string S = Text;
  std::size_t Pos = 0;
  for (;;) {
    const auto Start = S.find('%', Pos);
    if (Start == std::string::npos) break;
    const auto End = S.find('%', Start + 1);
    if (End == std::string::npos) break;
    const std::string Name = S.substr(Start + 1, End - Start - 1);
    // Windows looked names up regardless of letter case; an exact match wins.
    std::string Value;
    if (!Name.empty()) {
      if (const char* V = std::getenv(Name.c_str())) {
        Value = V;
      } else {
        for (char** E = environ; E && *E; ++E) {
          const char* Eq = std::strchr(*E, '=');
          if (Eq && static_cast<std::size_t>(Eq - *E) == Name.size() &&
              ::strncasecmp(*E, Name.c_str(), Name.size()) == 0) {
            Value = Eq + 1;
            break;
          }
        }
      }
    }
    if (!Value.empty()) {
      S.replace(Start, End - Start + 1, Value);
      Pos = Start + Value.size();
    } else {
      Pos = End + 1;
    }
  }
  return S;
}

std::string FullPath(const std::string& Path) {
  if (Path.empty()) return ExeFolder;
  const std::string P = ExpandVariables(Path);
  if (!P.empty() && P[0] == '/') return P;
  if (P == "~" || P.rfind("~/", 0) == 0) return HomeFolder() + (P.size() > 2 ? P.substr(2) : std::string());
  return ExeFolder + P;
}

std::string ShortenPath(const std::string& Path) {
  std::string P = Path;
  if (!ExeFolder.empty() && P.rfind(ExeFolder, 0) == 0) P.erase(0, ExeFolder.size());
  for (const auto& [Name, Value] : EnvironmentSnapshot) {
    // Folder variables only: an absolute path, not a list, not the ever
    // changing current folder; and only where it matches whole components.
    if (Value.size() < 2 || Value[0] != '/' || Value.find(':') != std::string::npos) continue;
    if (Name == "PWD" || Name == "OLDPWD" || Name == "_") continue;
    std::string V = Value;
    while (V.size() > 1 && V.back() == '/') V.pop_back();
    const auto Hit = P.find(V);
    if (Hit == std::string::npos) continue;
    const bool StartOk = Hit == 0 || P[Hit - 1] == '/';
    const bool EndOk = Hit + V.size() == P.size() || P[Hit + V.size()] == '/';
    if (StartOk && EndOk) P.replace(Hit, V.size(), "%" + Name + "%");
  }
  return P;
}

std::string LongPathName(const std::string& Path) {
  if (Path.empty()) return Path;
  char Buffer[PATH_MAX];
  if (!::realpath(Path.c_str(), Buffer)) return Path;
  std::string R(Buffer);
  if (Path.back() == '/' && R.back() != '/') R += '/';
  return R;
}

bool SamePath(const std::string& A, const std::string& B) { return LongPathName(A) == LongPathName(B); }

bool ParentFolder(std::string& Path) {
  std::string P = Path;
  if (!P.empty() && P.back() == '/') P.pop_back();
  const auto Slash = P.find_last_of('/');
  if (Slash == std::string::npos) return false;
  Path = P.substr(0, Slash + 1);
  return true;
}

std::string ExistingFolder(const std::string& Path) {
  std::string P = LongPathName(FullPath(Path));
  while (!FolderExists(P) && ParentFolder(P)) {
  }
  return P;
}

std::string ExtractFilePath(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string ExtractFileName(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

std::string ExtractFileExt(const std::string& Path) {
  const std::string Name = ExtractFileName(Path);
  const auto Dot = Name.find_last_of('.');
  return Dot == std::string::npos ? std::string() : Name.substr(Dot);
}

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
  const std::string Old = ExtractFileExt(Path);
  return Path.substr(0, Path.size() - Old.size()) + Ext;
}

std::string IncludeTrailingSlash(const std::string& Path) {
  return !Path.empty() && Path.back() == '/' ? Path : Path + "/";
}

bool FileExists(const std::string& Path) {
  struct stat St {};
  return !Path.empty() && ::stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool FolderExists(const std::string& Path) {
  struct stat St {};
  return !Path.empty() && ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

std::string LinkTarget(const std::string& Path) {
  std::string P = Path;
  // As many links as the system itself follows before it gives up.
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat St {};
    if (::lstat(P.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return P;
    std::string To(PATH_MAX, '\0');
    const ssize_t N = ::readlink(P.c_str(), To.data(), To.size());
    if (N <= 0) return P;
    To.resize(static_cast<std::size_t>(N));
    P = To[0] == '/' ? To : ExtractFilePath(P) + To;
  }
  return P;
}

bool FileIsReadOnly(const std::string& Path) {
  struct stat St {};
  if (Path.empty() || ::stat(Path.c_str(), &St) != 0 || S_ISDIR(St.st_mode)) return false;
  if ((St.st_mode & 0222) == 0) return true;
  return ::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

std::string NewCopyTemplate(const std::string& Target) {
  return ExtractFilePath(Target) + ".~" + ExtractFileName(Target) + ".XXXXXX";
}

void RemoveNewCopyLeftovers(const std::string& Folder, const std::string& NameEnd) {
  const std::string Dir = IncludeTrailingSlash(Folder);
  std::unique_ptr<DIR, int (*)(DIR*)> D(::opendir(Dir.c_str()), &::closedir);
  if (!D) return;
  while (const dirent* E = ::readdir(D.get())) {
    const std::string Name = E->d_name;
    // ".~" + at least one character + "." + the six characters mkstemp chose.
    if (Name.size() < 10 + NameEnd.size() || Name.compare(0, 2, ".~") != 0 || Name[Name.size() - 7] != '.') continue;
    if (Name.compare(Name.size() - 7 - NameEnd.size(), NameEnd.size(), NameEnd) != 0) continue;
    if (!std::all_of(Name.end() - 6, Name.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)); }))
      continue;
    struct stat St {};
    if (::lstat((Dir + Name).c_str(), &St) != 0 || !S_ISREG(St.st_mode)) continue;
    LogAdd("Delete file \"" + Dir + Name + "\"", mlDebug);
    ::unlink((Dir + Name).c_str());
  }
}

bool CreateFolder(const std::string& Path) {
  if (Path.empty()) return false;
  if (FolderExists(Path)) return true;
  // Settings, log and recordings are the user's own business.
  if (::mkdir(Path.c_str(), NewFolderMode) == 0 || (errno == EEXIST && FolderExists(Path))) return true;
  ReportFileError(Path, static_cast<std::uint32_t>(errno));
  return false;
}

bool CreateFolders(const std::string& Path) {
  if (Path.empty()) return false;
  for (std::size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    if (!CreateFolder(Path.substr(0, Slash + 1))) return false;
  return CreateFolder(Path);
}

bool CopyFileRetry(const std::string& Source, const std::string& Target, bool FailIfExists) {
  LogAdd("Copy file \"" + Source + "\" to \"" + Target + "\"", mlDebug);
  for (;;) {
    if (CopyOnce(Source, Target, FailIfExists)) return true;
    if (!AskRetry(ErrnoText() + "\nDuring copying file \n" + Source + "\nto\n" + Target)) return false;
  }
}

bool MoveFileRetry(const std::string& Source, const std::string& Target) {
  for (;;) {
    if (::rename(Source.c_str(), Target.c_str()) == 0) return true;
    // Another file system: copy safely, then remove the source.
    if (errno == EXDEV && CopyOnce(Source, Target, false)) {
      if (::unlink(Source.c_str()) == 0) return true;
    }
    if (!AskRetry(ErrnoText() + "\n" + Source + "\n" + Target)) return false;
  }
}

bool DeleteFileReport(const std::string& FileName) {
  LogAdd("Delete file \"" + FileName + "\"", mlDebug);
  if (::unlink(FileName.c_str()) == 0) return true;
  ReportFileError(FileName, static_cast<std::uint32_t>(errno));
  return false;
}

bool FileTimes(const std::string& FileName, TFileTime& Creation, TFileTime& LastAccess, TFileTime& LastWrite) {
  Creation = LastAccess = LastWrite = 0;
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) {
    ReportFileError(FileName, static_cast<std::uint32_t>(errno));
    return false;
  }
  Creation = ToFileTime(St.st_ctim);
  LastAccess = ToFileTime(St.st_atim);
  LastWrite = ToFileTime(St.st_mtim);
  return true;
}

TFileTime FileLastWriteTime(const std::string& FileName) {
  struct stat St {};
  return ::stat(FileName.c_str(), &St) == 0 ? ToFileTime(St.st_mtim) : 0;
}

double FileTimeToDateTime(TFileTime Time) {
  const std::time_t Sec = static_cast<std::time_t>(Time / 1000000000LL);
  std::tm Local {};
  ::localtime_r(&Sec, &Local);
  // Days since 1899-12-30 of the local calendar date and time.
  const std::time_t AsUtc = ::timegm(&Local);
  const double Seconds = static_cast<double>(AsUtc) + static_cast<double>(Time % 1000000000LL) / 1e9;
  return Seconds / 86400.0 + 25569.0;
}

std::int64_t HandleFileSize(int Handle, const std::string& FileName) {
  for (;;) {
    struct stat St {};
    if (::fstat(Handle, &St) == 0) return St.st_size;
    if (!AskRetry(ErrnoText() + "\n" + FileName)) return -1;
  }
}

bool UniqueFileName(std::string& Name) {
  const bool IsFolder = !Name.empty() && Name.back() == '/';
  std::string Base, Suffix;
  if (IsFolder) {
    Base = Name.substr(0, Name.size() - 1);
    Suffix = "/";
  } else {
    Suffix = ExtractFileExt(Name);
    Base = Name.substr(0, Name.size() - Suffix.size());
  }
  auto Exists = [IsFolder](const std::string& N) {
    struct stat St {};
    return ::lstat(IsFolder ? N.substr(0, N.size() - 1).c_str() : N.c_str(), &St) == 0;
  };
  if (!Exists(Name)) return true;
  for (int I = 1; I <= 9999; ++I) {
    char Num[8];
    std::snprintf(Num, sizeof Num, "%04d", I);
    Name = Base + "_" + Num + Suffix;
    if (!Exists(Name)) return true;
  }
  return false;
}

bool UniqueDateTimeFileName(std::string& Name) {
  const auto Slash = Name.find_last_of("/\\");
  const std::string Folder = Slash == std::string::npos ? std::string() : Name.substr(0, Slash + 1);
  const std::string File = Name.substr(Folder.size());
  const auto Dot = File.find_last_of('.');
  const std::string Ext = Dot == std::string::npos ? std::string() : File.substr(Dot);
  const std::string Base = File.substr(0, File.size() - Ext.size());
  const std::time_t Now = std::time(nullptr);
  std::tm Local {};
  ::localtime_r(&Now, &Local);
  char Stamp[32];
  std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d %H_%M_%S", &Local);
  Name = Folder + Base + (Base.empty() ? "" : " ") + Stamp + Ext;
  return UniqueFileName(Name);
}

std::vector<std::string> ListFolder(const std::string& Folder, const std::vector<std::string>& Extensions,
                                    bool IncludeFiles, bool IncludeFolders, bool Recursive, bool Sorted) {
  std::vector<std::string> Names;
  const std::string Dir = IncludeTrailingSlash(Folder);
  std::unique_ptr<DIR, int (*)(DIR*)> D(::opendir(Dir.c_str()), &::closedir);
  if (!D) {
    ReportFileError(Dir, static_cast<std::uint32_t>(errno));
    return Names;
  }
  auto Lower = [](std::string S) {
    for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
  };
  for (;;) {
    errno = 0;
    const dirent* E = ::readdir(D.get());
    if (!E) {
      if (errno != 0) ReportFileError(Dir, static_cast<std::uint32_t>(errno));
      break;
    }
    const std::string Name = E->d_name;
    if (Name.empty() || Name[0] == '.') continue;
    const bool IsDir = FolderExists(Dir + Name);
    if (IsDir) {
      if (IncludeFolders) Names.push_back(Name + "/");
      if (Recursive)
        for (const auto& Sub : ListFolder(Dir + Name, Extensions, IncludeFiles, IncludeFolders, true, false))
          Names.push_back(Name + "/" + Sub);
    } else if (IncludeFiles) {
      bool Take = Extensions.empty();
      const std::string Ext = Lower(ExtractFileExt(Name));
      for (const auto& X : Extensions)
        if (Ext == "." + Lower(X)) Take = true;
      if (Take) Names.push_back(Name);
    }
  }
  if (Sorted)
    std::sort(Names.begin(), Names.end(),
              [](const std::string& A, const std::string& B) { return std::strcoll(A.c_str(), B.c_str()) < 0; });
  if (LogAccepts(mlDebug))
    LogAdd(IntText(static_cast<std::int64_t>(Names.size()), 0, nsLocale) + " files found in folder " + Dir + ".",
           mlDebug);
  return Names;
}

std::string FileFilter(const std::string& Description, const std::vector<std::string>& Extensions) {
  std::string Patterns;
  for (const auto& X : Extensions) {
    if (!Patterns.empty()) Patterns += ";";
    Patterns += X.find('.') != std::string::npos ? X : "*." + X;
  }
  return Description + " (" + Patterns + ")|" + Patterns;
}

std::string AllFilesFilter() { return FileFilter("All Files", {"*"}); }
std::string SoundFilesFilter() { return FileFilter("Sound Wave", {"wav"}); }
