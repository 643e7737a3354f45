#include "wave/uWaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

namespace {

void Put16(std::uint8_t* P, std::uint16_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}

void Put32(std::uint8_t* P, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

// Writes all Count bytes at Offset; false with errno set on failure (a full
// disk shows as ENOSPC after a short write). Counted in the program's I/O
// statistics and logged at the debug level like every file write.
bool WriteAllAt(int Handle, const std::string& Name, const void* Data, std::size_t Count, off_t Offset) {
  const auto* P = static_cast<const std::uint8_t*>(Data);
  if (LogAccepts(mlDebug))
    LogAdd("Writing " + SizeText(static_cast<std::int64_t>(Count), nsPlain) + " to " + Name, mlDebug);
  while (Count > 0) {
    const ssize_t Done = ::pwrite(Handle, P, Count, Offset);
    if (Done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Done == 0) {
      errno = ENOSPC;
      return false;
    }
    ++FileStatistics.WriteCount;
    FileStatistics.WriteBytes += Done;
    P += Done;
    Count -= static_cast<std::size_t>(Done);
    Offset += Done;
  }
  return true;
}

bool UnnamedFiles = true;

// Puts the complete file open as H under Name, never replacing an existing
// file (errno EEXIST then). From holds the file under a temporary name (or
// is empty for an unnamed file); it is removed once Name stands.
bool LinkIn(int H, const std::string& From, const std::string& Name) {
  if (From.empty()) {
    const std::string Self = "/proc/self/fd/" + std::to_string(H);
    return ::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (::link(From.c_str(), Name.c_str()) == 0) {
    ::unlink(From.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK) return false;
  // No hard links here (vfat, exFAT): a rename that refuses an existing name.
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, Name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Neither: the plain rename, after the last look at the name.
  if (::access(Name.c_str(), F_OK) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(From.c_str(), Name.c_str()) == 0;
}

// Creates Name holding Header, never replacing an existing file (errno
// EEXIST then). The file is written unnamed, or where the file system has
// no unnamed files under a temporary name beside it, and only linked in
// under its name with its header complete, so that a kill at any moment
// leaves a valid file or none. Returns the handle or -1.
int CreateWithHeader(const std::string& Name, const std::uint8_t* Header, std::size_t HeaderSize) {
  const auto Slash = Name.find_last_of('/');
  const std::string Folder = Slash == std::string::npos ? std::string("./") : Name.substr(0, Slash + 1);
  if (UnnamedFiles) {
    int H = ::open(Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, NewFileMode);
    if (H >= 0) {
      if (WriteAllAt(H, Name, Header, HeaderSize, 0) && LinkIn(H, {}, Name)) return H;
      const int Error = errno;
      ::close(H);
      errno = Error;
      // Without /proc the unnamed file cannot be named: the named way below.
      if (Error != ENOENT && Error != EXDEV && Error != EPERM && Error != ENOTSUP) return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return -1;
    }
  }
  std::string Temp = NewCopyTemplate(Name);
  const int H = ::mkostemp(Temp.data(), O_CLOEXEC);  // private, like NewFileMode
  if (H < 0) return -1;
  if (WriteAllAt(H, Name, Header, HeaderSize, 0) && LinkIn(H, Temp, Name)) return H;
  const int Error = errno;
  ::close(H);
  ::unlink(Temp.c_str());
  errno = Error;
  return -1;
}

// Another program may create the chosen name between the name rule's check
// and our create; such a name is never overwritten, a new one is chosen.
constexpr int NameAttempts = 8;

}  // namespace

std::array<std::uint8_t, WaveHeaderSize> WaveHeader(const PCMWAVEFORMAT& Format, std::uint32_t DataSize) {
  std::array<std::uint8_t, WaveHeaderSize> H{};
  std::uint8_t* P = H.data();
  std::memcpy(P, "RIFF", 4);
  Put32(P + 4, DataSize + 36);
  std::memcpy(P + 8, "WAVE", 4);
  std::memcpy(P + 12, "fmt ", 4);
  Put32(P + 16, 16);
  Put16(P + 20, Format.wFormatTag);
  Put16(P + 22, Format.nChannels);
  Put32(P + 24, Format.nSamplesPerSec);
  Put32(P + 28, Format.nAvgBytesPerSec);
  Put16(P + 32, Format.nBlockAlign);
  Put16(P + 34, Format.wBitsPerSample);
  std::memcpy(P + 36, "data", 4);
  Put32(P + 40, DataSize);
  return H;
}

TWaveFile::TWaveFile(std::string FileName, const PCMWAVEFORMAT& Format, TNameRule NameRule)
    : FTemplateName(std::move(FileName)), FFormat(Format), FNameRule(std::move(NameRule)) {
  if (!FNameRule) FNameRule = [](std::string& Name) { return UniqueDateTimeFileName(Name); };
  NewFile();
  // Temporary files of recordings that a kill interrupted before they got
  // their name (after the first file, which never leaves one it made itself).
  RemoveNewCopyLeftovers(ExtractFilePath(FTemplateName), ExtractFileExt(FTemplateName));
}

TWaveFile::~TWaveFile() { CloseFile(); }

void TWaveFile::UseUnnamedFiles(bool Use) { UnnamedFiles = Use; }

void TWaveFile::CloseFile() {
  if (Handle < 0) return;
  if (LogAccepts(mlDebug)) LogAdd("Closing " + FFileName, mlDebug);
  // The file's last-write time becomes the closing time.
  const timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(Handle, Times);
  ::close(Handle);
  Handle = -1;
  FFileName.clear();
}

void TWaveFile::NewFile() {
  CloseFile();
  FDataSize = 0;
  for (int Attempt = 0; Attempt < NameAttempts; ++Attempt) {
    std::string Name = FTemplateName;
    if (!FNameRule(Name)) {
      ReportFileErrorText(FTemplateName, "No free name for a new recording file");
      return;
    }
    if (LogAccepts(mlDebug)) LogAdd("Opening for Rewrite " + Name, mlDebug);
    const auto Header = WaveHeader(FFormat, 0);
    int H;
    for (;;) {
      H = CreateWithHeader(Name, Header.data(), Header.size());
      if (H >= 0 || errno == EEXIST) break;
      // Retry repeats the open; Ignore leaves the writer without a file.
      if (!AskFileErrorRetry(Name, static_cast<std::uint32_t>(errno))) return;
      // The question's message loop may have begun a file meanwhile (a
      // session lock); that one stands.
      if (Opened()) return;
    }
    if (H < 0) continue;  // taken meanwhile: choose the next free name
    ::posix_fadvise(H, 0, 0, POSIX_FADV_SEQUENTIAL);
    Handle = H;
    FFileName = Name;
    return;
  }
  ReportFileErrorText(FTemplateName, "No free name for a new recording file");
}

bool TWaveFile::WriteHeader() {
  const auto H = WaveHeader(FFormat, FDataSize);
  return WriteAllAt(Handle, FFileName, H.data(), H.size(), 0);
}

void TWaveFile::FailWrite(int Error) {
  // Cut the file back to its last complete buffer, whose header is already
  // on disk, and close it before reporting: buffer handlers that run inside
  // the message dialog then find no open file and write nothing.
  const std::string Name = FFileName;
  while (::ftruncate(Handle, static_cast<off_t>(WaveHeaderSize) + FDataSize) < 0 && errno == EINTR) {
  }
  CloseFile();
  ReportFileError(Name, static_cast<std::uint32_t>(Error));
}

bool TWaveFile::AddData(const void* Data, std::uint32_t Size) {
  if (static_cast<std::uint64_t>(FDataSize) + Size > WaveDataLimit) NewFile();
  if (!Opened()) return false;
  // Data first, header second: whenever the process dies, the header on disk
  // describes only data that is completely there.
  if (!WriteAllAt(Handle, FFileName, Data, Size, static_cast<off_t>(WaveHeaderSize) + FDataSize)) {
    FailWrite(errno);
    return false;
  }
  FDataSize += Size;
  if (!WriteHeader()) {
    const int Error = errno;
    FDataSize -= Size;
    FailWrite(Error);
    return false;
  }
  return true;
}

bool TWaveFile::AppendZeros(std::uint32_t Count) {
  if (!Opened() || static_cast<std::uint64_t>(FDataSize) + Count > WaveDataLimit) return false;
  if (::ftruncate(Handle, static_cast<off_t>(WaveHeaderSize) + FDataSize + Count) < 0) return false;
  FDataSize += Count;
  return WriteHeader();
}
