#include "core/uFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/uFiles.h"
#include "core/uLog.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

TFileStatistics FileStatistics;

namespace {

const std::array<std::string, FileCharsetCount> Marks = {
    std::string(),
    std::string("\xEF\xBB\xBF"),
    std::string("\xFE\xFF"),
    std::string("\xFF\xFE"),
    std::string("\x00\x00\xFE\xFF", 4),
    std::string("\xFF\xFE\x00\x00", 4),
    std::string("\x2B\x2F\x76\x38"),
    std::string("\x2B\x2F\x76\x39"),
    std::string("\x2B\x2F\x76\x2B"),
    std::string("\x2B\x2F\x76\x2F"),
    std::string("\xF7\x64\x4C"),
    std::string("\xDD\x73\x66\x73"),
    std::string("\x0E\xFE\xFF"),
    std::string("\xFB\xEE\x28"),
    std::string("\xFB\xEE\x28\xFF"),
    std::string("\x84\x31\x95\x33")};

std::uint32_t Errno() { return static_cast<std::uint32_t>(errno); }

std::string PlainSize(std::int64_t Bytes) { return SizeText(Bytes, nsPlain); }

void SyncFolder(const std::string& Folder) {
  const int D = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D >= 0) {
    ::fsync(D);
    ::close(D);
  }
}

// A new copy written and closed to the program, whose replacement of the
// target waits for the worker. The worker owns the handle from here on.
struct TReplaceJob {
  int Handle = -1;
  bool Sync = true;
  std::string NewCopy;
  std::string Target;    // the file the name's symbolic link names, or the name
  std::string FullName;  // as the user knows it: reports name this one
  TFileTime WriteTime = 0;
};

struct TReplaceFailure {
  std::string FullName;
  std::string Target;
  std::string NewCopy;
  int Error = 0;
  bool Written = false;  // false: the copy never reached the disk whole (fsync or close failed)
};

bool SameFile(const std::string& Full, const std::string& Name, const std::string& Target) {
  return SamePath(Full, Name) || SamePath(Full, Target);
}

// Runs the steps of each replacement on a thread of its own, strictly in
// the order they were handed over, so a later save of a file never lands
// before an earlier one. It neither logs nor reports: the log and the
// message presenter belong to the UI thread. Failures are kept until the
// owner of the file asks for them.
// Set once the worker has been destroyed at the end of the run: from then on
// a replacement is done on the calling thread, and there is nothing to wait for.
std::atomic<bool> WorkerGone{false};

class TReplaceWorker {
 public:
  TReplaceWorker() = default;
  TReplaceWorker(const TReplaceWorker&) = delete;
  TReplaceWorker& operator=(const TReplaceWorker&) = delete;
  // At static destruction: what is still queued lands first, so the
  // program never ends with a replacement pending.
  ~TReplaceWorker() {
    {
      const std::lock_guard<std::mutex> L(FLock);
      FStopping = true;
    }
    FWork.notify_all();
    if (FThread.joinable()) FThread.join();
    WorkerGone = true;
  }

  // False when no thread could be started: the caller replaces the file itself.
  bool Submit(TReplaceJob&& Job) {
    {
      const std::lock_guard<std::mutex> L(FLock);
      // Started at the first replacement: a run that never saves in the
      // background has no thread.
      if (!FThread.joinable()) {
        try {
          FThread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          return false;
        }
      }
      FPending.push_back({Job.FullName, Job.Target, Job.WriteTime});
      FQueue.push_back(std::move(Job));
    }
    FWork.notify_all();
    return true;
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> L(FLock);
    FIdle.wait(L, [this] { return FPending.empty(); });
  }

  // Compared outside the lock: SamePath asks the file system, and the
  // worker must not wait for that.
  std::vector<TFileTime> PendingTimes(const std::string& Full) {
    std::deque<TPending> Snapshot;
    {
      const std::lock_guard<std::mutex> L(FLock);
      Snapshot = FPending;
    }
    std::vector<TFileTime> Times;
    for (const TPending& P : Snapshot)
      if (SameFile(Full, P.FullName, P.Target)) Times.push_back(P.WriteTime);
    return Times;
  }

  std::vector<TReplaceFailure> TakeFailures(const std::string& Full) {
    std::vector<TReplaceFailure> All;
    {
      const std::lock_guard<std::mutex> L(FLock);
      if (FFailures.empty()) return All;
      All.swap(FFailures);
    }
    std::vector<TReplaceFailure> Taken, Others;
    for (TReplaceFailure& F : All) (SameFile(Full, F.FullName, F.Target) ? Taken : Others).push_back(std::move(F));
    if (!Others.empty()) {
      const std::lock_guard<std::mutex> L(FLock);
      FFailures.insert(FFailures.begin(), std::make_move_iterator(Others.begin()), std::make_move_iterator(Others.end()));
    }
    return Taken;
  }

  void Hold(bool On) {
    {
      const std::lock_guard<std::mutex> L(FLock);
      FHolds += On ? 1 : -1;
    }
    FWork.notify_all();
  }

 private:
  struct TPending {
    std::string FullName;
    std::string Target;
    TFileTime WriteTime;
  };

  void Run() {
    std::unique_lock<std::mutex> L(FLock);
    for (;;) {
      // A hold does not outlast the end of the run: the queue is drained.
      FWork.wait(L, [this] { return (!FQueue.empty() && (FHolds == 0 || FStopping)) || (FStopping && FQueue.empty()); });
      if (FQueue.empty()) return;
      TReplaceJob Job = std::move(FQueue.front());
      FQueue.pop_front();
      L.unlock();
      TReplaceFailure Failure;
      const bool Ok = Replace(Job, Failure);
      L.lock();
      if (!Ok) FFailures.push_back(std::move(Failure));
      // Strictly in order: the job that ends is the oldest pending one.
      FPending.pop_front();
      if (FPending.empty()) FIdle.notify_all();
    }
  }

  // The steps Close takes for a synchronous replacement, without the Retry
  // questions: on any failure the copy goes and the target stays.
  static bool Replace(TReplaceJob& Job, TReplaceFailure& Failure) {
    auto Fail = [&](int Error, bool Written) {
      ::unlink(Job.NewCopy.c_str());
      Failure = {Job.FullName, Job.Target, Job.NewCopy, Error, Written};
      return false;
    };
    if (Job.Sync) {
      // The new content must be on disk before it replaces the old.
      while (::fsync(Job.Handle) != 0) {
        if (errno == EINTR) continue;
        const int E = errno;
        ::close(Job.Handle);
        return Fail(E, false);
      }
    }
    // Linux releases the handle even when close fails; a failure here means
    // lost data, so the target must not be replaced.
    if (::close(Job.Handle) != 0 && errno != EINTR) return Fail(errno, false);
    const std::string Folder = ExtractFilePath(Job.Target);
    struct stat St {};
    if (!Folder.empty() && (::stat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))) return Fail(ENOENT, true);
    // Keep the target's permissions; a new file keeps the private ones of
    // the new copy.
    if (::stat(Job.Target.c_str(), &St) == 0) ::chmod(Job.NewCopy.c_str(), St.st_mode & 07777);
    if (::rename(Job.NewCopy.c_str(), Job.Target.c_str()) != 0) return Fail(errno, true);
    if (Job.Sync) SyncFolder(Folder);
    return true;
  }

  std::mutex FLock;
  std::condition_variable FWork;
  std::condition_variable FIdle;
  std::deque<TReplaceJob> FQueue;
  std::deque<TPending> FPending;  // the queued jobs and the running one, oldest first
  std::vector<TReplaceFailure> FFailures;
  int FHolds = 0;
  bool FStopping = false;
  std::thread FThread;  // last: started after everything it uses exists
};

TReplaceWorker& Worker() {
  static TReplaceWorker W;
  return W;
}

// Set at the first hand-over: until then no file can have a replacement
// pending, and a synchronous close need not ask.
bool AnyHandedOver = false;

bool Pending(const std::string& FileName) {
  return AnyHandedOver && !WorkerGone && !Worker().PendingTimes(FullPath(FileName)).empty();
}

}  // namespace

const char* FileModeName(TFileMode Mode) {
  switch (Mode) {
    case fmReadOnly: return "Read Only";
    case fmRewrite: return "Rewrite";
    case fmAppend: return "Append";
    case fmReadAndWrite: return "Read And Write";
  }
  return "";
}

std::string ByteOrderMark(TFileCharset Charset) { return Charset < FileCharsetCount ? Marks[Charset] : std::string(); }

TFile::TFile() = default;

TFile::~TFile() {
  if (Opened()) {
    ReportWarning("Forcing close of file %1.", {FRealFileName});
    Close(true, true);
  }
}

bool TFile::OpenOnce(unsigned Flags) {
  const bool Writing = FMode != fmReadOnly;
  int OFlags = O_CLOEXEC;
  if (FMode == fmReadOnly) OFlags |= O_RDONLY;
  else if (FMode == fmReadAndWrite) OFlags |= O_RDWR | O_CREAT;
  else OFlags |= O_WRONLY | O_CREAT;
  if (Writing && FileIsReadOnly(FTarget)) {
    // Made read-only by its owner: never written, never replaced.
    errno = EACCES;
    return false;
  }
  if (FUsingTemp) {
    // The new content goes into a fresh file beside the target (beside the
    // file a symbolic link names, so the link stays); close renames it over
    // the target.
    std::string Template = NewCopyTemplate(FTarget);
    FHandle = ::mkostemp(Template.data(), O_CLOEXEC);
    if (FHandle < 0) return false;
    FRealFileName = Template;
    if (FMode == fmReadAndWrite && FileExists(FFullName)) {
      // Start from the target's content.
      const int In = ::open(FFullName.c_str(), O_RDONLY | O_CLOEXEC);
      bool Ok = In >= 0;
      std::vector<char> Buffer(FileWindowSize);
      while (Ok) {
        const ssize_t Got = ::read(In, Buffer.data(), Buffer.size());
        if (Got == 0) break;
        if (Got < 0) {
          if (errno == EINTR) continue;
          Ok = false;
          break;
        }
        for (ssize_t Done = 0; Ok && Done < Got;) {
          const ssize_t Put = ::write(FHandle, Buffer.data() + Done, static_cast<size_t>(Got - Done));
          if (Put < 0 && errno != EINTR) Ok = false;
          if (Put > 0) Done += Put;
        }
      }
      const int E = errno;
      if (In >= 0) ::close(In);
      if (!Ok) {
        ::close(FHandle);
        ::unlink(FRealFileName.c_str());
        FHandle = -1;
        FRealFileName = FFullName;
        errno = E;
        return false;
      }
    }
    return true;
  }
  FHandle = ::open(FRealFileName.c_str(), OFlags, NewFileMode);
  if (FHandle < 0) return false;
  if (Writing && ::flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
    // Another writer holds the file: others may only read it while we write.
    ::close(FHandle);
    FHandle = -1;
    errno = EBUSY;
    return false;
  }
  if (Flags & ofSequentialScan) ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool TFile::Open(const std::string& FileName, TFileMode Mode, unsigned Flags) {
  if (Opened()) {
    ReportWarning("Forcing close file %1.", {FileName});
    Close();
  }
  FFileName = FileName;
  FFullName = FullPath(FileName);
  FTarget = LinkTarget(FFullName);
  FPosition = 0;
  FMode = Mode;
  FWindow.clear();
  FWindowStart = INT64_MAX;
  FWindowLength = 0;
  FDirty = false;
  FFailed = false;
  FDataOffset = 0;
  FSize = 0;
  FUsingTemp = FUseTempFile && (Mode == fmRewrite || Mode == fmReadAndWrite);
  // The content to start from is the one a pending replacement brings.
  if (FUsingTemp && Mode == fmReadAndWrite && Pending(FFullName)) WaitForBackgroundReplacements();
  FRealFileName = FFullName;
  LogAdd("Opening for " + std::string(FileModeName(Mode)) + " " + (FUsingTemp ? FFullName + " (new copy)" : FFullName),
         mlDebug);
  while (!OpenOnce(Flags)) {
    if (!AskFileErrorRetry(FRealFileName, Errno())) return false;
  }
  const std::int64_t Size = HandleFileSize(FHandle, FRealFileName);
  FSize = Size < 0 ? 0 : Size;
  FDataOffset = 0;
  const bool NoMark = (Flags & ofNoMark) != 0;
  switch (Mode) {
    case fmRewrite:
      if (FSize > 0) {
        while (::ftruncate(FHandle, 0) != 0)
          if (!AskFileErrorRetry(FRealFileName, Errno())) break;
        FSize = 0;
      }
      [[fallthrough]];
    case fmAppend:
      if (FSize == 0 && !NoMark && !Marks[FCharset].empty()) {
        const std::string& Mark = Marks[FCharset];
        if (BlockWrite(Mark.data(), Mark.size())) FDataOffset = static_cast<std::int64_t>(Mark.size());
        FPosition = 0;
        FSize = 0;
      } else if (Mode == fmAppend) {
        FPosition = FSize;
      }
      break;
    case fmReadOnly:
    case fmReadAndWrite:
      if (!NoMark && !(Flags & ofNoBuffering)) {
        unsigned char Head[4] = {};
        ssize_t Got;
        do Got = ::pread(FHandle, Head, sizeof Head, 0);
        while (Got < 0 && errno == EINTR);
        if (Got > 0) {
          ++FileStatistics.ReadCount;
          FileStatistics.ReadBytes += Got;
        }
        FCharset = FDefaultCharset;
        for (int C = 1; C < FileCharsetCount && Got > 0; ++C) {
          const std::string& Mark = Marks[C];
          if (Mark.size() <= static_cast<size_t>(Got) && std::memcmp(Head, Mark.data(), Mark.size()) == 0) {
            FCharset = static_cast<TFileCharset>(C);
            FDataOffset = static_cast<std::int64_t>(Mark.size());
            FSize -= FDataOffset;
            break;
          }
        }
      }
      FPosition = 0;
      break;
  }
  return true;
}

bool TFile::Seek(std::int64_t Position) {
  if (!Opened()) return false;
  FPosition = Position;  // pread/pwrite carry the position; nothing can fail here
  return true;
}

bool TFile::SystemWrite(std::int64_t Position, const void* Buffer, std::size_t Count, std::size_t& Done) {
  Done = 0;
  const auto* P = static_cast<const unsigned char*>(Buffer);
  while (Done < Count) {
    const ssize_t Put = ::pwrite(FHandle, P + Done, Count - Done, FDataOffset + Position + static_cast<std::int64_t>(Done));
    if (Put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Put == 0) {
      errno = ENOSPC;
      return false;
    }
    Done += static_cast<size_t>(Put);
  }
  return true;
}

bool TFile::BlockWrite(const void* Buffer, std::size_t Count) {
  if (!Opened()) return false;
  std::size_t Done = 0;
  const auto* P = static_cast<const unsigned char*>(Buffer);
  for (;;) {
    std::size_t Part = 0;
    if (SystemWrite(FPosition + static_cast<std::int64_t>(Done), P + Done, Count - Done, Part)) {
      Done += Part;
      break;
    }
    Done += Part;
    if (!AskFileErrorRetry(FRealFileName, Errno())) {
      FPosition += static_cast<std::int64_t>(Done);
      FSize = std::max(FSize, FPosition);
      FFailed = true;
      return false;
    }
  }
  ++FileStatistics.WriteCount;
  FileStatistics.WriteBytes += static_cast<std::int64_t>(Done);
  FPosition += static_cast<std::int64_t>(Done);
  FSize = std::max(FSize, FPosition);
  if (LogAccepts(mlDebug)) LogAdd("Writing " + PlainSize(static_cast<std::int64_t>(Count)) + " to " + FRealFileName, mlDebug);
  return true;
}

bool TFile::BlockRead(void* Buffer, std::size_t Count) {
  if (!Opened()) return false;
  auto* P = static_cast<unsigned char*>(Buffer);
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t Got = ::pread(FHandle, P + Done, Count - Done, FDataOffset + FPosition + static_cast<std::int64_t>(Done));
    if (Got < 0) {
      if (errno == EINTR) continue;
      if (AskFileErrorRetry(FRealFileName, Errno())) continue;
      FPosition += static_cast<std::int64_t>(Done);
      return false;
    }
    if (Got == 0) break;
    Done += static_cast<size_t>(Got);
  }
  ++FileStatistics.ReadCount;
  FileStatistics.ReadBytes += static_cast<std::int64_t>(Done);
  FPosition += static_cast<std::int64_t>(Done);
  if (Done < Count) {
    ReportWarning("Reading only " + std::to_string(Done) + "/" + std::to_string(Count) + " from " + FRealFileName);
    return false;
  }
  if (LogAccepts(mlDebug)) LogAdd("Reading " + PlainSize(static_cast<std::int64_t>(Count)) + " from " + FRealFileName, mlDebug);
  return true;
}

bool TFile::FlushWindow() {
  if (!FDirty) return true;
  FDirty = false;
  const std::int64_t Keep = FPosition;
  FPosition = FWindowStart;
  const bool Ok = BlockWrite(FWindow.data(), FWindowLength);
  FPosition = Keep;
  return Ok;
}

bool TFile::LoadWindow() {
  if (!FlushWindow()) return false;
  FWindow.resize(FileWindowSize);
  FWindowStart = FPosition - FPosition % static_cast<std::int64_t>(FileWindowSize);
  FWindowLength = static_cast<std::size_t>(std::min<std::int64_t>(FileWindowSize, FSize - FWindowStart));
  const std::int64_t Keep = FPosition;
  FPosition = FWindowStart;
  const bool Ok = BlockRead(FWindow.data(), FWindowLength);
  FPosition = Keep;
  if (!Ok) {
    FWindowStart = INT64_MAX;
    FWindowLength = 0;
  }
  return Ok;
}

bool TFile::Write(const void* Bytes, std::size_t Count) {
  if (!Opened()) return false;
  const auto* P = static_cast<const unsigned char*>(Bytes);
  bool Ok = true;
  while (Count > 0) {
    // Writing continues the window only without a gap; otherwise a new one starts here.
    if (FPosition < FWindowStart || FPosition > FWindowStart + static_cast<std::int64_t>(FWindowLength) ||
        FPosition >= FWindowStart + static_cast<std::int64_t>(FileWindowSize)) {
      if (!FlushWindow()) Ok = false;
      FWindow.resize(FileWindowSize);
      FWindowStart = FPosition;
      FWindowLength = 0;
    }
    const std::size_t Offset = static_cast<std::size_t>(FPosition - FWindowStart);
    const std::size_t Part = std::min(Count, FileWindowSize - Offset);
    std::memcpy(FWindow.data() + Offset, P, Part);
    FWindowLength = std::max(FWindowLength, Offset + Part);
    FDirty = true;
    FPosition += static_cast<std::int64_t>(Part);
    FSize = std::max(FSize, FPosition);
    P += Part;
    Count -= Part;
  }
  return Ok;
}

bool TFile::WriteText(const std::string& Text) {
  if (Text.empty()) return true;
  switch (FCharset) {
    case fcANSI:
    case fcUTF8:
      return Write(Text.data(), Text.size());
    case fcUTF16LE: {
      const std::string Wide = Utf8ToUtf16LE(Text);
      return Write(Wide.data(), Wide.size());
    }
    default:
      ReportWarning("Unsupported charset in file %1", {FFileName});
      return false;
  }
}

bool TFile::ReadLine(std::string& Line) {
  Line.clear();
  if (!Opened() || FPosition >= FSize) return false;
  const bool Wide = FCharset == fcUTF16LE;
  while (FPosition < FSize) {
    if (FPosition < FWindowStart || FPosition >= FWindowStart + static_cast<std::int64_t>(FWindowLength)) {
      if (!LoadWindow()) return !Line.empty();
    }
    const std::size_t Offset = static_cast<std::size_t>(FPosition - FWindowStart);
    const unsigned char C = FWindow[Offset];
    ++FPosition;
    if (Wide) {
      // A line end counts only as a whole UTF-16 unit (the byte after it 0).
      const bool Even = ((FPosition - 1) & 1) == 0;
      if (Even && (C == '\n' || C == '\r') && FPosition < FSize) {
        unsigned char Next = 0;
        if (Offset + 1 < FWindowLength) Next = FWindow[Offset + 1];
        else {
          if (!LoadWindow()) return true;
          Next = FWindow[static_cast<std::size_t>(FPosition - FWindowStart)];
        }
        if (Next == 0) {
          ++FPosition;
          if (C == '\n') return true;
          continue;
        }
      }
      Line += static_cast<char>(C);
      continue;
    }
    if (C == '\n') return true;
    if (C != '\r') Line += static_cast<char>(C);
  }
  return true;
}

bool TFile::ReadTextLine(std::string& Line) {
  if (!ReadLine(Line)) return false;
  if (FCharset != fcUTF8 && FCharset != fcANSI) {
    Line.clear();
    ReportWarning("Unsupported charset in file %1", {FFileName});
  }
  return true;
}

bool TFile::Truncate() {
  if (!Opened()) return false;
  bool Ok = FlushWindow();
  while (::ftruncate(FHandle, FDataOffset + FPosition) != 0) {
    if (!AskFileErrorRetry(FRealFileName, Errno())) {
      FFailed = true;
      return false;
    }
  }
  FSize = FPosition;
  if (FWindowStart + static_cast<std::int64_t>(FWindowLength) > FSize && FWindowStart < INT64_MAX) {
    FWindowLength = FSize > FWindowStart ? static_cast<std::size_t>(FSize - FWindowStart) : 0;
  }
  return Ok;
}

bool TFile::FlushBuffers() {
  if (!Opened()) return false;
  bool Ok = FlushWindow();
  while (::fdatasync(FHandle) != 0) {
    if (!AskFileErrorRetry(FRealFileName, Errno())) {
      FFailed = true;
      return false;
    }
  }
  return Ok;
}

bool TFile::ReplaceTarget() {
  const std::string Folder = ExtractFilePath(FTarget);
  if (!Folder.empty() && !FolderExists(Folder)) {
    ReportFileError(FFullName, ENOENT);
    return false;
  }
  // Keep the target's permissions; a new file keeps the private ones of
  // the new copy.
  struct stat St {};
  if (::stat(FTarget.c_str(), &St) == 0) ::chmod(FRealFileName.c_str(), St.st_mode & 07777);
  LogAdd("Replacing " + FTarget, mlDebug);
  while (::rename(FRealFileName.c_str(), FTarget.c_str()) != 0) {
    if (!AskFileErrorRetry(FFullName, Errno())) return false;
  }
  if (FSyncBeforeReplace) SyncFolder(Folder);
  return true;
}

bool TFile::HandToBackground() {
  TReplaceJob Job;
  Job.Handle = FHandle;
  Job.Sync = FSyncBeforeReplace;
  Job.NewCopy = FRealFileName;
  Job.Target = FTarget;
  Job.FullName = FFullName;
  // Final already: nothing writes the copy after this, and the rename keeps it.
  Job.WriteTime = FileLastWriteTime(FRealFileName);
  if (!Worker().Submit(std::move(Job))) return false;
  AnyHandedOver = true;
  LogAdd("Replacing " + FTarget + " in the background", mlDebug);
  FHandle = -1;
  FRealFileName = FFullName;
  FUsingTemp = false;
  return true;
}

bool TFile::Close(bool SetWriteTime, bool Discard) {
  if (!Opened()) {
    ReportWarning("Cannot again close file %1.", {FRealFileName});
    return false;
  }
  LogAdd("Closing " + FRealFileName, mlDebug);
  bool Ok = FlushWindow();
  FWindow.clear();
  FWindow.shrink_to_fit();
  if (SetWriteTime && FMode != fmReadOnly) {
    const struct timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(FHandle, Times);
  }
  if (FUsingTemp && !Discard && !FFailed) {
    if (FReplaceInBackground && !WorkerGone && HandToBackground()) return Ok;
    // A replacement of this file still pending in the background must land
    // first, or it would land over this newer content.
    if (Pending(FFullName)) WaitForBackgroundReplacements();
  }
  if (FUsingTemp && !Discard && !FFailed && FSyncBeforeReplace) {
    // The new content must be on disk before it replaces the old.
    while (::fsync(FHandle) != 0) {
      if (!AskFileErrorRetry(FRealFileName, Errno())) {
        FFailed = true;
        break;
      }
    }
  }
  // Linux releases the handle even when close fails; a failure here means
  // lost data (NFS, full disk), so the target must not be replaced.
  if (::close(FHandle) != 0 && errno != EINTR) {
    ReportFileError(FRealFileName, Errno());
    if (FMode != fmReadOnly) FFailed = true;
  }
  FHandle = -1;
  if (FUsingTemp) {
    if (Discard) {
      // Keep the unfinished content where the user can find it, never in place of the target.
      const std::string Kept = ProgramTempFolder + "~" + ExtractFileName(FFullName);
      if (ProgramTempFolder.empty() || ::rename(FRealFileName.c_str(), Kept.c_str()) != 0)
        ::unlink(FRealFileName.c_str());
    } else if (FFailed) {
      ReportFileErrorText(FFullName, "The file was not saved because writing it failed");
      ::unlink(FRealFileName.c_str());
      Ok = false;
    } else if (!ReplaceTarget()) {
      ::unlink(FRealFileName.c_str());
      Ok = false;
    }
    FRealFileName = FFullName;
  } else if (FFailed) {
    Ok = false;
  }
  FUsingTemp = false;
  return Ok;
}

void PrepareBackgroundReplacements() {
  if (!WorkerGone) Worker();
}

void WaitForBackgroundReplacements() {
  if (AnyHandedOver && !WorkerGone) Worker().WaitIdle();
}

bool BackgroundReplacementPending(const std::string& FileName) { return Pending(FileName); }

std::vector<TFileTime> PendingReplacementWriteTimes(const std::string& FileName) {
  if (!AnyHandedOver || WorkerGone) return {};
  return Worker().PendingTimes(FullPath(FileName));
}

bool ReportBackgroundReplacementFailures(const std::string& FileName) {
  if (!AnyHandedOver || WorkerGone) return false;
  const std::vector<TReplaceFailure> Failures = Worker().TakeFailures(FullPath(FileName));
  for (const TReplaceFailure& F : Failures) {
    const auto Code = static_cast<std::uint32_t>(F.Error);
    if (F.Written) {
      // The rename failed, as a synchronous save reports it after Ignore.
      ReportFileError(F.FullName, Code);
    } else {
      // The cause belongs to the new copy, which is gone; the user hears of the file.
      LogAdd(SystemErrorText(Code) + ": " + F.NewCopy, mlError);
      ReportFileErrorText(F.FullName, "The file was not saved because writing it failed");
    }
  }
  return !Failures.empty();
}

TBackgroundReplacementHold::TBackgroundReplacementHold() {
  if (!WorkerGone) Worker().Hold(true);
}

TBackgroundReplacementHold::~TBackgroundReplacementHold() {
  if (!WorkerGone) Worker().Hold(false);
}

bool ReadBufferFromFile(const std::string& FileName, std::vector<unsigned char>& Buffer) {
  Buffer.clear();
  TFile F;
  if (!F.Open(FileName, fmReadOnly, ofSequentialScan)) return false;
  Buffer.resize(static_cast<std::size_t>(F.FileSize()));
  const bool Ok = Buffer.empty() || F.BlockRead(Buffer.data(), Buffer.size());
  F.Close();
  return Ok;
}

bool ReadStringFromFile(const std::string& FileName, std::string& Text, bool* Understood) {
  Text.clear();
  if (Understood) *Understood = true;
  TFile F;
  if (!F.Open(FileName, fmReadOnly, ofSequentialScan)) return false;
  Text.resize(static_cast<std::size_t>(F.FileSize()));
  const bool Ok = Text.empty() || F.BlockRead(Text.data(), Text.size());
  F.Close();
  // The program's text is UTF-8 already: a UTF-8 file needs no conversion.
  bool Clean = true;
  switch (F.Charset()) {
    case fcANSI:
    case fcUTF8:
      break;
    case fcUTF16LE:
    case fcUTF16BE:
      Text = Utf16ToUtf8(Text, F.Charset() == fcUTF16BE, &Clean);
      break;
    default:
      Clean = false;  // recognised but not converted: the bytes as they are
      break;
  }
  if (Understood) *Understood = Clean;
  return Ok;
}

bool ReadWideStringFromFile(const std::string& FileName, std::wstring& Text) {
  std::string Bytes;
  const bool Ok = ReadStringFromFile(FileName, Bytes);
  Text = Utf8ToWide(Bytes);
  return Ok;
}

bool WriteBufferToFile(const std::string& FileName, const void* Buffer, std::size_t Size) {
  TFile F;
  F.SetCharset(fcANSI);
  if (!F.Open(FileName, fmRewrite)) return false;
  bool Ok = Size == 0 || F.BlockWrite(Buffer, Size);
  Ok = F.Truncate() && Ok;
  return F.Close() && Ok;
}

bool SameFileContent(const std::string& FileName, const std::string& Bytes) {
  if (!FileExists(FullPath(FileName))) return false;
  TFile F;
  if (!F.Open(FileName, fmReadOnly, ofSequentialScan)) return false;
  bool Same = F.FileSize() == static_cast<std::int64_t>(Bytes.size());
  std::vector<char> Block(FileWindowSize);
  for (std::size_t Done = 0; Same && Done < Bytes.size();) {
    const std::size_t Part = std::min(FileWindowSize, Bytes.size() - Done);
    Same = F.BlockRead(Block.data(), Part) && std::memcmp(Block.data(), Bytes.data() + Done, Part) == 0;
    Done += Part;
  }
  F.Close();
  return Same;
}

bool WriteStringToFile(const std::string& FileName, const std::string& Text, bool Append, TFileCharset Charset) {
  std::string Bytes;
  if (Charset == fcANSI || Charset == fcUTF8) {
    Bytes = Text;
  } else {
    ReportWarning("Unsupported charset.");
  }
  if (!Append && SameFileContent(FileName, Bytes)) return true;
  TFile F;
  F.SetCharset(Charset);
  if (!F.Open(FileName, Append ? fmAppend : fmRewrite)) return false;
  bool Ok = F.Write(Bytes.data(), Bytes.size());
  return F.Close() && Ok;
}

std::string Utf8ToUtf16LE(const std::string& Text) {
  std::string Out;
  const std::wstring W = Utf8ToWide(Text);
  for (wchar_t WC : W) {
    auto Put = [&Out](std::uint32_t U) {
      Out += static_cast<char>(U & 0xFF);
      Out += static_cast<char>((U >> 8) & 0xFF);
    };
    const auto C = static_cast<std::uint32_t>(WC);
    if (C >= 0x10000) {
      Put(0xD800 + ((C - 0x10000) >> 10));
      Put(0xDC00 + ((C - 0x10000) & 0x3FF));
    } else {
      Put(C);
    }
  }
  return Out;
}

std::string Utf16ToUtf8(const std::string& Bytes, bool BigEndian, bool* Valid) {
  std::string Out;
  bool Clean = Bytes.size() % 2 == 0;
  auto Unit = [&](std::size_t I) {
    const auto A = static_cast<unsigned char>(Bytes[I]), B = static_cast<unsigned char>(Bytes[I + 1]);
    return static_cast<std::uint32_t>(BigEndian ? (A << 8 | B) : (B << 8 | A));
  };
  auto Put = [&Out](std::uint32_t U) {
    if (U < 0x80) {
      Out += static_cast<char>(U);
    } else if (U < 0x800) {
      Out += static_cast<char>(0xC0 | U >> 6);
      Out += static_cast<char>(0x80 | (U & 0x3F));
    } else if (U < 0x10000) {
      Out += static_cast<char>(0xE0 | U >> 12);
      Out += static_cast<char>(0x80 | (U >> 6 & 0x3F));
      Out += static_cast<char>(0x80 | (U & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | U >> 18);
      Out += static_cast<char>(0x80 | (U >> 12 & 0x3F));
      Out += static_cast<char>(0x80 | (U >> 6 & 0x3F));
      Out += static_cast<char>(0x80 | (U & 0x3F));
    }
  };
  const std::size_t N = Bytes.size() & ~static_cast<std::size_t>(1);
  for (std::size_t I = 0; I < N; I += 2) {
    const std::uint32_t U = Unit(I);
    if (U >= 0xD800 && U < 0xDC00 && I + 2 < N) {
      const std::uint32_t Low = Unit(I + 2);
      if (Low >= 0xDC00 && Low < 0xE000) {
        Put(0x10000 + ((U - 0xD800) << 10) + (Low - 0xDC00));
        I += 2;
        continue;
      }
    }
    if (U >= 0xD800 && U < 0xE000) {
      Put(0xFFFD);  // half of a pair
      Clean = false;
    } else {
      Put(U);
    }
  }
  if (Bytes.size() != N) Put(0xFFFD);
  if (Valid) *Valid = Clean;
  return Out;
}

std::wstring Utf8ToWide(const std::string& Text) {
  // Invalid sequences become U+FFFD, one per offending byte.
  std::wstring Out;
  const auto* S = reinterpret_cast<const unsigned char*>(Text.data());
  const std::size_t N = Text.size();
  for (std::size_t I = 0; I < N;) {
    const unsigned char C = S[I];
    std::uint32_t U = 0;
    std::size_t Len = 0;
    if (C < 0x80) { U = C; Len = 1; }
    else if ((C & 0xE0) == 0xC0) { U = C & 0x1F; Len = 2; }
    else if ((C & 0xF0) == 0xE0) { U = C & 0x0F; Len = 3; }
    else if ((C & 0xF8) == 0xF0) { U = C & 0x07; Len = 4; }
    bool Ok = Len > 0 && I + Len <= N;
    for (std::size_t K = 1; Ok && K < Len; ++K) {
      if ((S[I + K] & 0xC0) != 0x80) Ok = false;
      else U = (U << 6) | (S[I + K] & 0x3F);
    }
    static constexpr std::uint32_t Min[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (Ok && (U < Min[Len] || U > 0x10FFFF || (U >= 0xD800 && U <= 0xDFFF))) Ok = false;
    if (Ok) {
      Out += static_cast<wchar_t>(U);
      I += Len;
    } else {
      Out += static_cast<wchar_t>(0xFFFD);
      ++I;
    }
  }
  return Out;
}
