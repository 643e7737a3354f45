// Recording decisions of the audio engine, without Qt: the program clock, the
// per-buffer gate in front of the WAV writer (threshold with hold, session
// lock, an hour's pause beginning a new file), the session-change codes, the
// status texts, and the threshold calibration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/uTypes.h"
#include "wave/uWaveFile.h"

// --- AppClock -------------------------------------------------------------

// The system's monotonic millisecond count, wrapped to 32 bits.
std::uint32_t SystemTickCount();

// The program's monotonic millisecond clock: a 32-bit sum to which each
// Advance adds the wrapped 32-bit difference of the tick count to its
// previous reading. Differences of two values are taken in unsigned 32-bit
// arithmetic, which stays right across wrap-around.
class TAppClock {
 public:
  using TTickSource = std::function<std::uint32_t()>;
  // Takes the first reading now.
  explicit TAppClock(TTickSource Ticks = SystemTickCount);
  std::uint32_t Advance();
  std::uint32_t Value() const { return FValue; }

 private:
  TTickSource FTicks;
  std::uint32_t FLast;
  std::uint32_t FValue = 0;
};

// The process-wide clock; its first reading is taken on first use, so
// start-up should touch it early.
TAppClock& AppClock();

// --- Recording gate -------------------------------------------------------

// A pause at least this long between written buffers begins a new file.
inline constexpr std::uint32_t NewFileGap = 3600000;  // ms

// Session-change codes, as the session watcher delivers them.
enum TSessionChange : std::uint32_t {
  scConsoleConnect = 1,
  scConsoleDisconnect = 2,
  scRemoteConnect = 3,
  scRemoteDisconnect = 4,
  scSessionLogon = 5,
  scSessionLogoff = 6,
  scSessionLock = 7,
  scSessionUnlock = 8
};

// The caption shown while buffers are written (translate before showing).
inline constexpr const char* WritingCaption = "Writing...";

// Owns the recording writer of the current stream and the state that lives
// from one stream to the next (Paused, LastWriteTime, Locked). The level test
// with its hold stays with the sample path and is handed in per buffer.
class TRecorder {
 public:
  explicit TRecorder(TAppClock& Clock = AppClock(), TWaveFile::TNameRule NameRule = {});
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // Stream start with recording on: the writer for FullPath(OutputPath) +
  // "Record.wav" (a missing final "/" is added); the first file is begun at
  // once.
  void StartRecording(const std::string& OutputPath, const PCMWAVEFORMAT& Format);
  // Stream close: frees the writer (its file is closed); caption and hint
  // become empty.
  void StopRecording();
  // The writer of the current stream, or nullptr.
  TWaveFile* WaveFile() const { return FWaveFile.get(); }

  // The decision for one captured buffer with dwBytesRecorded > 0 while the
  // input is enabled. Gates in order, stopping at the first that refuses:
  // a writer exists; WriteToFile ("Write To File" checked now); WriteGate()
  // (the sample path's level test with hold, so its hold counts down even
  // when the lock gate refuses next); !RecordOnlyIfLocked or Locked.
  // Returns whether the buffer was to be written (it was then handed to the
  // writer) and updates the status texts.
  bool RecordBuffer(const void* Data, std::uint32_t BytesRecorded, bool WriteToFile, bool RecordOnlyIfLocked,
                    const std::function<bool()>& WriteGate);

  // A session-change code: 1, 3, 5 begin a new file; 7 sets Locked and begins
  // a new file; 8 clears Locked; others do nothing. A new file only if a
  // writer exists.
  void SessionChange(std::uint32_t Code);

  // Status label: caption "Writing..." (untranslated) while buffers go into
  // a file, otherwise empty (also when no file could be opened or a write
  // failed); the hint is the current file's data size + " - " + its full
  // name, and keeps its last text while buffers are skipped.
  const std::string& StatusCaption() const { return FCaption; }
  const std::string& StatusHint() const { return FHint; }

  // Kept across streams; only program start initialises them.
  bool Paused = false;
  std::uint32_t LastWriteTime = 0;  // AppClock value of the last written buffer
  bool Locked = false;              // as last reported by a session change

 private:
  TAppClock& FClock;
  TWaveFile::TNameRule FNameRule;
  // Shared so that a call on the writer survives the stream closing inside
  // the nested message loop of an error report.
  std::shared_ptr<TWaveFile> FWaveFile;
  std::string FCaption;
  std::string FHint;
};

// --- Threshold calibration ------------------------------------------------

inline constexpr int CalibrationPasses = 5;
inline constexpr unsigned CalibrationPassMs = 1000;
inline constexpr std::int32_t CalibrationNoiseLimit = 4096;
inline constexpr std::int32_t ThresholdFullScale = 32767;

// The loudest sample magnitude of a buffer in 16-bit units: a 16-bit value is
// taken as it is; an 8-bit value (unsigned around 128) is scaled by 256 so it
// compares with the threshold as the level test does (|b - 128| > T div 256).
// Channels are not told apart; an empty buffer gives 0.
std::int32_t CalibrationBufferPeak(const void* Data, std::uint32_t BytesRecorded, std::uint16_t BitsPerSample);

// Measurement state of the main window while calibrating.
struct TCalibration {
  bool Calibrating = false;
  std::int32_t CalibrationPeak = 0;
  // Raises CalibrationPeak to the buffer's peak; MMWimData calls it for each
  // captured buffer while Calibrating, after the volume step.
  void MeasurePeak(const void* Data, std::uint32_t BytesRecorded, std::uint16_t BitsPerSample);
};

// "Please be quiete during calibration.\nThis takes 5 seconds.\nDo you want
// to continue?" with the number in the user's format.
std::string CalibrationQuestion();
// The threshold as a percentage of full scale, two decimals, user's format:
// 480 gives "1.46".
std::string ThresholdPercentText(std::int32_t Threshold);

// What a calibration ends with: a message (shown, not logged) and whether the
// threshold changed.
struct TCalibrationOutcome {
  TMessageLevel Level = mlInformation;
  std::string Text;                 // English, with %1 and %2
  std::vector<std::string> Params;  // threshold, percentage
  bool Changed = false;
};
// Peak 0: no sound; above 4096: too noisy (threshold unchanged); otherwise
// Threshold := Peak * 12 / 10.
TCalibrationOutcome EvaluateCalibration(std::int32_t Peak, std::int32_t& Threshold);

// What the main window does for a calibration.
struct TCalibrationSteps {
  std::function<void()> StartAudio;                 // starts a stream unless one runs
  std::function<void(unsigned Ms)> WaitAndProcess;  // waits, then handles pending events
  std::function<void()> StopAudio;
  std::function<void(bool Busy)> SetBusyCursor;     // hourglass on / default cursor
  std::function<void()> PlayDoneSound;              // the sound event "SystemAsterisk"
};

// The whole command: asks (mlConfirmation, Yes/No, through
// ShowMessageDialogSet); on Yes measures five passes of 1000 ms, the first
// discarded, stops the stream, plays the sound and shows the outcome. Returns
// the outcome, or nothing when the user did not answer Yes. Missing steps are
// skipped.
std::optional<TCalibrationOutcome> CalibrateThreshold(TCalibration& Calibration, std::int32_t& Threshold,
                                                     const TCalibrationSteps& Steps);
