// The buffered file through which the program's own code reads and writes
// files: four open modes, a 128 KiB window, byte order marks, line reading,
// UTF-8/UTF-16 text, retry questions on every failing system call, and safe
// saving: a file opened to be rewritten is written as a new file in the
// target's own folder, flushed to disk and renamed over the target on close,
// so a crash or a full disk leaves either the old or the new file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/uFiles.h"

enum TFileMode : unsigned char { fmReadOnly, fmRewrite, fmAppend, fmReadAndWrite };
// "Read Only", "Rewrite", "Append", "Read And Write".
const char* FileModeName(TFileMode Mode);

enum TFileCharset : unsigned char {
  fcANSI,
  fcUTF8,
  fcUTF16BE,
  fcUTF16LE,
  fcUTF32BE,
  fcUTF32LE,
  fcUTF7a,
  fcUTF7b,
  fcUTF7c,
  fcUTF7d,
  fcUTF1,
  fcUTFEBCDIC,
  fcSCSU,
  fcBOCU1a,
  fcBOCU1b,
  fcGB18030
};
inline constexpr int FileCharsetCount = fcGB18030 + 1;
// The byte order mark of a charset (empty for fcANSI).
std::string ByteOrderMark(TFileCharset Charset);

// Flags of Open.
inline constexpr unsigned ofNoMark = 8;                  // neither write nor recognise a byte order mark
inline constexpr unsigned ofSequentialScan = 0x08000000; // read front to back (a hint to the system)
inline constexpr unsigned ofNoBuffering = 0x20000000;    // only suppresses recognising the mark

// Process-wide counters of successful system reads and writes; kept across
// runs in the settings' "Statistics" section.
struct TFileStatistics {
  std::uint32_t ReadCount = 0;
  std::int64_t ReadBytes = 0;
  std::uint32_t WriteCount = 0;
  std::int64_t WriteBytes = 0;
};
extern TFileStatistics FileStatistics;

inline constexpr std::size_t FileWindowSize = 131072;

class TFile {
 public:
  TFile();
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  TFileCharset Charset() const { return FCharset; }
  void SetCharset(TFileCharset C) { FCharset = C; }
  TFileCharset DefaultCharset() const { return FDefaultCharset; }
  void SetDefaultCharset(TFileCharset C) { FDefaultCharset = C; }
  // Off: fmRewrite and fmReadAndWrite write into the target directly (the
  // WAV writer, whose header must be complete after every buffer).
  void UseTempFile(bool Use) { FUseTempFile = Use; }
  // Off: the new copy replaces the target without waiting for the disk
  // first. For a small file rewritten often whose loss in a power cut costs
  // little: on a busy disk that wait took 15-40 ms of the UI thread, which
  // also refills the sound output.
  void SyncBeforeReplace(bool Sync) { FSyncBeforeReplace = Sync; }
  // On: Close still writes the new copy on the calling thread, but its
  // fsync, the rename over the target and the fsync of the folder go to the
  // background worker, which runs them in the order they were handed over.
  // Close's result then only says that the copy was written; a failure in
  // the background removes the copy, leaves the target as it was and is
  // kept for ReportBackgroundReplacementFailures (the worker reports
  // nothing itself, and no Retry can be asked there). For the settings'
  // periodic save, which the UI thread runs while it refills the sound.
  void ReplaceInBackground(bool Background) { FReplaceInBackground = Background; }

  bool Open(const std::string& FileName, TFileMode Mode, unsigned Flags = 0);
  bool Opened() const { return FHandle >= 0; }
  // Discard leaves the target untouched and keeps the new content in the
  // program's temporary folder.
  bool Close(bool SetWriteTime = true, bool Discard = false);

  bool Seek(std::int64_t Position);
  bool SeekBegin() { return Seek(0); }
  bool SeekEnd() { return Seek(FSize); }
  bool BlockRead(void* Buffer, std::size_t Count);
  bool BlockWrite(const void* Buffer, std::size_t Count);
  bool Write(const void* Bytes, std::size_t Count);
  bool WriteText(const std::string& Text);
  bool ReadLine(std::string& Line);
  bool ReadTextLine(std::string& Line);
  bool Truncate();
  bool FlushBuffers();
  bool Eof() const { return FPosition >= FSize; }

  std::int64_t FilePos() const { return FPosition; }
  std::int64_t FileSize() const { return FSize; }
  TFileMode Mode() const { return FMode; }
  const std::string& FileName() const { return FFileName; }
  const std::string& RealFileName() const { return FRealFileName; }

 private:
  bool OpenOnce(unsigned Flags);
  bool FlushWindow();
  bool LoadWindow();
  bool SystemWrite(std::int64_t Position, const void* Buffer, std::size_t Count, std::size_t& Done);
  bool ReplaceTarget();
  bool HandToBackground();

  TFileCharset FCharset = fcUTF8;
  TFileCharset FDefaultCharset = fcANSI;
  bool FUseTempFile = true;
  bool FSyncBeforeReplace = true;
  bool FReplaceInBackground = false;
  bool FUsingTemp = false;
  bool FFailed = false;  // a write, flush or truncate failed and was ignored: the target is not replaced
  int FHandle = -1;
  std::string FFileName;
  std::string FFullName;
  std::string FTarget;  // FFullName, or the file its symbolic link names
  std::string FRealFileName;
  TFileMode FMode = fmReadOnly;
  std::vector<unsigned char> FWindow;
  std::int64_t FWindowStart = INT64_MAX;
  std::size_t FWindowLength = 0;
  bool FDirty = false;
  std::int64_t FDataOffset = 0;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
};

// The background replacements (TFile::ReplaceInBackground). All of these
// are called from the thread that owns the files; only the worker's own
// steps run elsewhere.

// Makes the worker (its thread starts with the first replacement). An
// object whose destructor waits for the worker is made after this call, so
// that at static destruction it goes first, while the worker still runs.
void PrepareBackgroundReplacements();

// Returns once every replacement handed over so far has landed or failed.
// Must not be called while a TBackgroundReplacementHold exists.
void WaitForBackgroundReplacements();
// True while a replacement of the file (by its name, or the file its
// symbolic link names) waits or runs in the background.
bool BackgroundReplacementPending(const std::string& FileName);
// The last write times the file will have as each of its pending
// replacements lands (the new copies' times: a rename keeps them).
std::vector<TFileTime> PendingReplacementWriteTimes(const std::string& FileName);
// Reports, on the calling thread, each background replacement of the file
// that failed since the last call, once; true when there was one.
bool ReportBackgroundReplacementFailures(const std::string& FileName);

// While one exists, the worker starts no further replacement, so that
// tests and benchmarks can act while one is pending. Nothing may wait for
// the worker meanwhile.
class TBackgroundReplacementHold {
 public:
  TBackgroundReplacementHold();
  ~TBackgroundReplacementHold();
  TBackgroundReplacementHold(const TBackgroundReplacementHold&) = delete;
  TBackgroundReplacementHold& operator=(const TBackgroundReplacementHold&) = delete;
};

// Whole-file functions.
// The text after the byte order mark: UTF-8 and unmarked files as they are,
// UTF-16 (either byte order) converted to UTF-8, other marked charsets as
// their bytes. Understood (when given) is false for those others and for
// UTF-16 that is not valid, where the text is not what the file says.
bool ReadStringFromFile(const std::string& FileName, std::string& Text, bool* Understood = nullptr);
bool ReadWideStringFromFile(const std::string& FileName, std::wstring& Text);
bool ReadBufferFromFile(const std::string& FileName, std::vector<unsigned char>& Buffer);
bool WriteBufferToFile(const std::string& FileName, const void* Buffer, std::size_t Size);
bool SameFileContent(const std::string& FileName, const std::string& Bytes);
// Unless appending, a file that already holds exactly these bytes is left
// untouched (content and modification time). True when the text is in the file.
bool WriteStringToFile(const std::string& FileName, const std::string& Text, bool Append = false,
                       TFileCharset Charset = fcUTF8);

// Text conversions of the program's UTF-8 text.
std::string Utf8ToUtf16LE(const std::string& Text);
// UTF-16 bytes in the given order to UTF-8; a lone surrogate or an odd last
// byte becomes U+FFFD and makes Valid (when given) false.
std::string Utf16ToUtf8(const std::string& Bytes, bool BigEndian, bool* Valid = nullptr);
std::wstring Utf8ToWide(const std::string& Text);
