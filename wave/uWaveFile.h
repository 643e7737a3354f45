// TWaveFile: the recording writer. It appends captured buffers to a RIFF/WAVE
// file and rewrites the 44-byte header after every append, so the file on
// disk is a complete, playable WAV file after each buffer, even while it
// grows and even if the program dies between two buffers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "wave/WaveFormat.h"

inline constexpr std::uint32_t WaveHeaderSize = 44;
// A file's data part may reach exactly this many bytes, never more.
inline constexpr std::uint64_t WaveDataLimit = 2147483648u;  // 2^31

// The canonical 44-byte header for the format and data size.
std::array<std::uint8_t, WaveHeaderSize> WaveHeader(const PCMWAVEFORMAT& Format, std::uint32_t DataSize);

class TWaveFile {
 public:
  // Turns the template name into the name of a new file; false when there is
  // no free name. The default is UniqueDateTimeFileName ("Record.wav" gives
  // "Record 2024-05-17 14_03_59.wav", then "..._0001.wav" when that exists).
  using TNameRule = std::function<bool(std::string& Name)>;

  // Stores the template (output folder + "Record.wav") and a copy of the
  // format, then begins the first file at once.
  TWaveFile(std::string FileName, const PCMWAVEFORMAT& Format, TNameRule NameRule = {});
  // Closes the current file; its last-write time becomes the closing time.
  ~TWaveFile();
  TWaveFile(const TWaveFile&) = delete;
  TWaveFile& operator=(const TWaveFile&) = delete;

  // Ends the current file and begins a new one under a fresh name.
  void NewFile();
  // Appends Size bytes (a captured buffer's dwBytesRecorded) and rewrites the
  // header. Begins a new file first when the data part would pass 2^31
  // bytes. False when no file is open or the write failed; a failed write is
  // reported once, the file is cut back to its last complete buffer and
  // closed, and later calls return false until the next NewFile.
  bool AddData(const void* Data, std::uint32_t Size);

  bool Opened() const { return Handle >= 0; }

  // Off: new files are created the way file systems without unnamed files
  // (vfat, exFAT, NFS, CIFS) need, under a temporary name beside the file.
  static void UseUnnamedFiles(bool Use);
  // Bytes of sample data in the current file.
  std::uint32_t DataSize() const { return FDataSize; }
  // Output folder followed by "Record.wav".
  const std::string& TemplateName() const { return FTemplateName; }
  // The current file's full name; empty when no file is open.
  const std::string& FileName() const { return FFileName; }
  const PCMWAVEFORMAT& Format() const { return FFormat; }

 protected:
  // Extends the data part by Count zero bytes without writing them (a sparse
  // hole), for checking the size limit without gigabytes of disk.
  bool AppendZeros(std::uint32_t Count);

 private:
  bool WriteHeader();
  void CloseFile();
  void FailWrite(int Error);

  int Handle = -1;
  std::uint32_t FDataSize = 0;
  std::string FTemplateName;
  std::string FFileName;
  PCMWAVEFORMAT FFormat;
  TNameRule FNameRule;
};
