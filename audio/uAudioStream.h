// The capture and playback stream without Qt: the device handles, the queue
// counts, the stream's state (Idle, Running, Draining), the nesting of the
// buffer handlers, the stream's buffers, the sample path with its delay line
// and the hand-over to the recording. It reaches the devices only through a
// table of the wave calls (TWaveOps) and shows itself only through a view
// (TStreamView), so its rules can be run against a scripted device.
//
// All calls come from one thread. A report (ReportError) may run a nested
// event loop in which the devices' returned buffers reach the handlers, so
// every handler works only on the buffer it was given, every refill tests
// the result of its own call, and the devices are closed only when no
// handler is running any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/uDelayLimit.h"
#include "audio/uRecord.h"
#include "audio/uSamplePath.h"
#include "platform/WaveDefs.h"

// After the output came close to running dry, or ran short of captured
// sound, it holds one buffer more than its count, until it has played this
// long without coming close again.
inline constexpr std::uint32_t OutputCushionHoldMs = 120000;
// A near miss brings it only when another came within this much played
// sound before (those told at one played buffer count once): a quiet
// machine comes close once in a while (in about half of the bench's turns
// of 20 s at 3 x 512 bytes), without a gap, while a busy one does again
// and again (about nine times a minute under a build).
inline constexpr std::uint32_t OutputNearMissPairMs = 60000;
// Near misses told within this much played sound of the first are the same
// dip: a stall is told by a late wake-up and by the low returns after it
// (in the bench's turns at 3 x 512 bytes, 9 of 30 pairs came within a
// second, 6 of them within 0.4 s).
inline constexpr std::uint32_t OutputNearMissDipMs = 1000;
// The first seconds of captured sound are the start's: a sound server
// settles the timing of the new streams meanwhile, and captured sound
// comes unevenly. A refill
// that waits or runs short then says nothing about the machine or the
// clocks: it brings neither the buffer more nor a stretch of Limit Delay.
// Nor does a near miss in the first seconds of played sound (in the bench's
// turns the first near miss came three times as often in a turn's first
// three seconds as later).
inline constexpr std::uint32_t OutputStartSettleMs = 2000;
// A buffer that ran short played silence, and the late sound waits behind
// it a buffer longer. Where the output's queue holds at least this much
// (two of the blocks a sound server hands captured sound out in, 20 ms
// through PulseAudio), that wait is the sound the buffer more needs. A
// shorter queue plays slower for it on top, two buffers of delay in all:
// at 3 x 512 bytes (17.4 ms) beside two busy processes, counting the
// silence gave 33 gaps against 11 in eight turns of 20 s (the pipe 26).
inline constexpr std::uint32_t OutputShortIsWaitQueueMs = 40;
// With Limit Delay and the output "As Input", where the output's queue
// holds from OutputLevelQueueMs to OutputLevelQueueMostMs, the stream sets
// the output's level once a start has settled. Over the second of captured
// sound after the start's first seconds (OutputStartSettleMs) it asks the
// device at each captured buffer what it has still to play, adds what waits
// in the delay line, and brings the mean to its aim (OutputLevelUnderMs),
// playing a sixteenth faster or slower for a few blocks. Otherwise the sound
// server's timing alone decides at the start, and the level stays: at
// 4 x 1024 bytes, of 16 turns of 20 s, nine began with a buffer waiting in
// the delay line (-16.3 to -8.5 ms beyond the queue) and seven with at most
// 2 ms (-19.7 to -14.1 ms), while the pipe's turns stood from -11.6 to
// -4.9 ms. Set to 40 ms, seven turns of eight stood no more than 0.4 ms
// above the pipe's turn beside them (the eighth 2.1 ms), where four of
// eight stood 2.5 to 16.4 ms above without it.
inline constexpr std::uint32_t OutputLevelQueueMs = 40;
// The aim: the queue less half a buffer (the one being refilled) and this
// much. The level that matches the pipe's delay moves with the sound
// server: at the queue less half a buffer (40.6 ms at 4 x 1024 bytes) the
// turns stood from 1.2 ms below to 3.5 ms above the pipe's on five servers.
// 2 ms lower they stood 0.4 to 2.5 ms lower, but beside two busy processes
// the output ran short three times as often: 12 buffer shorts in 32 turns
// of 20 s against 4 (the pipe's gaps 9), in three sets that stood 0.2 ms
// apart on average.
inline constexpr std::uint32_t OutputLevelUnderMs = 0;
// A longer queue is left as it is: at 8 x 4096 bytes (170.7 ms) the device
// took no more sound, so a raise only waited in the delay line, where the
// give-back took it away again 4 s later.
inline constexpr std::uint32_t OutputLevelQueueMostMs = 100;
// The measure takes this much captured sound.
inline constexpr std::uint32_t OutputLevelMeasureMs = 1000;

// Input modes, as the index of the input combo box.
enum TInMode : int { imDisabled = 0, imEnabled = 1 };

enum TStreamState : std::uint8_t {
  ssIdle,      // no stream exists
  ssRunning,   // both queues are kept filled
  ssDraining,  // a stop was requested: returned buffers are not queued again
};

// The wave calls the stream makes, one entry per call. The main window binds
// them to the device layer and its event receiver; an entry that is not set
// behaves like a device that is not there (MMSYSERR_NODRIVER).
struct TWaveOps {
  // Flags: WAVE_FORMAT_QUERY (Handle is null) or CALLBACK_WINDOW.
  std::function<MMRESULT(HWAVEIN* Handle, const PCMWAVEFORMAT& Format, std::uint32_t Flags)> InOpen;
  std::function<MMRESULT(HWAVEIN)> InStart;
  std::function<MMRESULT(HWAVEIN, WAVEHDR*)> InPrepareHeader;
  std::function<MMRESULT(HWAVEIN, WAVEHDR*)> InAddBuffer;
  std::function<MMRESULT(HWAVEIN, WAVEHDR*)> InUnprepareHeader;
  std::function<MMRESULT(HWAVEIN)> InReset;
  std::function<MMRESULT(HWAVEIN)> InClose;
  std::function<MMRESULT(HWAVEOUT* Handle, const PCMWAVEFORMAT& Format, std::uint32_t Flags)> OutOpen;
  std::function<MMRESULT(HWAVEOUT, WAVEHDR*)> OutPrepareHeader;
  std::function<MMRESULT(HWAVEOUT, WAVEHDR*)> OutWrite;
  std::function<MMRESULT(HWAVEOUT, WAVEHDR*)> OutUnprepareHeader;
  std::function<MMRESULT(HWAVEOUT)> OutReset;
  std::function<MMRESULT(HWAVEOUT)> OutClose;
  // How often the output came close to running dry since the last call (not
  // set: a device that cannot tell).
  std::function<MMRESULT(HWAVEOUT, std::uint32_t* Count)> OutGetNearMisses;
  // Frames held beyond the usual queue, which near misses leave out.
  std::function<MMRESULT(HWAVEOUT, std::uint32_t Frames)> OutSetNearMissMargin;
  // Frames the output has still to play of what was queued, asked afresh
  // (not set: a device that cannot tell).
  std::function<MMRESULT(HWAVEOUT, std::uint64_t* Frames)> OutGetQueuedFrames;
  // Why the last open or query of a side failed: the device string and the
  // system's error text, for the report; empty when unknown.
  std::function<void(bool Capture, std::string& Device, std::string& Error)> OpenFailure;
};

// What the window shows of the stream. Every call comes from inside a stream
// operation; none may start or stop the stream itself.
class TStreamView {
 public:
  virtual ~TStreamView() = default;
  // Idle(), Stopping() or Starting() changed.
  virtual void StreamStateChanged() {}
  virtual void ShowInputCount(std::int32_t /*InQueued*/) {}
  // The delay estimate in milliseconds comes with every change of the count.
  virtual void ShowOutputCount(std::int32_t /*OutQueued*/, std::int64_t /*DelayMs*/) {}
  // The recording's status caption (untranslated) and hint, when they change.
  virtual void ShowRecordStatus(const std::string& /*Caption*/, const std::string& /*Hint*/) {}
  // A captured buffer after the volume step: the whole block and the bytes
  // the device filled.
  virtual void CapturedBuffer(const std::uint8_t* /*Data*/, std::uint32_t /*Length*/, std::uint32_t /*Recorded*/,
                              int /*Bits*/) {}
  // A played buffer, the whole block.
  virtual void PlayedBuffer(const std::uint8_t* /*Data*/, std::uint32_t /*Length*/, int /*Bits*/) {}
};

// The data blocks of one stream with their headers. A block taken for the
// device stays owned here until it is given back, so nothing leaks when a
// stream ends with buffers the device never returned; given-back blocks of
// the current size are kept for the next ones, since a stream takes and
// returns dozens a second.
class TBufferPool {
 public:
  TBufferPool() = default;
  TBufferPool(const TBufferPool&) = delete;
  TBufferPool& operator=(const TBufferPool&) = delete;
  ~TBufferPool();

  // A zeroed block of Size bytes behind a fresh header (lpData,
  // dwBufferLength; dwUser identifies the block). A reused block is zeroed
  // like a new one: a device that reports frames it never wrote (the ALSA
  // file device past its input) gives silence, not old sound.
  WAVEHDR* Take(std::uint32_t Size);
  // Back from the device; false for a header this pool did not hand out.
  bool Give(WAVEHDR* Header);
  // Frees the kept blocks; blocks still out stay owned.
  void Clear();
  std::size_t Outstanding() const { return FOut.size(); }

 private:
  struct TBlock {
    WAVEHDR Header;
    std::unique_ptr<char[]> Data;
    std::uint32_t Capacity = 0;
  };
  static constexpr std::size_t MaxSpare = 64;
  std::unordered_map<const TBlock*, std::unique_ptr<TBlock>> FOut;
  std::vector<std::unique_ptr<TBlock>> FSpare;
};

class TAudioStream {
 public:
  explicit TAudioStream(TWaveOps Ops = {}, TStreamView* View = nullptr);
  // A stream still open is reset and closed; its buffers are freed.
  ~TAudioStream();
  TAudioStream(const TAudioStream&) = delete;
  TAudioStream& operator=(const TAudioStream&) = delete;

  // The device calls and the view; change them only while Idle.
  TWaveOps Ops;
  TStreamView* View;

  // Values the window's controls maintain (its settings). The buffer counts
  // and sizes and the modes take effect at the next buffer; the format
  // values only at the next start.
  std::uint32_t InBufferCount = 8, OutBufferCount = 8;
  std::uint32_t InBufferSize = 4096, OutBufferSize = 4096;
  int InMode = imEnabled;
  TOutMode OutMode = omAsInput;
  std::uint16_t Channels = 1;
  std::uint16_t BitsPerSample = 16;
  std::uint32_t SamplesPerSec = 44100;
  bool WriteToFile = false;         // "Write To File", read at start and per buffer
  bool RecordOnlyIfLocked = false;  // "Record Only If Locked", per buffer
  std::string OutputPath;           // recording folder, read at start
  // "Limit Delay": with the output "As Input", captured sound that waited
  // longer than needed is dropped (spliced with a crossfade), and switching
  // the output back to "As Input" starts from the newest input. Off, the
  // delay line keeps every byte until it is played or "Reset Buffer".
  bool LimitDelay = true;

  // Volume, delay line, tone, threshold with hold; the recording writer and
  // the calibration's measurement.
  TSamplePath Path;
  TRecorder Recorder;
  TCalibration Calibration;

  // Opens the devices for the modes and fills their queues; nothing unless
  // Idle. Every failing call is reported with its own text and leaves that
  // side (or that refill) short.
  void StartAudio();
  // Resets both devices, which give every buffer back; the stream closes
  // when the last one is handled. Nothing while a stop is already pending.
  void StopAudio();
  // The handlers of a returned capture or playback buffer.
  void MMWimData(WAVEHDR* Header);
  void MMWomDone(WAVEHDR* Header);
  // A device reported that it failed: stop first, so the buffers it returns
  // are not queued again, then report once.
  void DeviceFailed(const std::string& Text);
  // "Reset Buffer": drops what waits in the delay line.
  void ResetBuffer();

  TStreamState State() const { return FIdle ? ssIdle : FStopping ? ssDraining : ssRunning; }
  bool Idle() const { return FIdle; }
  // A stop was requested; keeps its value after the close until the next start.
  bool Stopping() const { return FStopping; }
  // StartAudio is still opening devices and filling the first queues.
  bool Starting() const { return FStarting; }
  HWAVEIN InHandle() const { return FInHandle; }
  HWAVEOUT OutHandle() const { return FOutHandle; }
  std::int32_t InQueued() const { return FInQueued; }
  std::int32_t OutQueued() const { return FOutQueued; }
  // The output holds one buffer more than OutBufferCount: it came close to
  // running dry or ran short (see OutputCushionHoldMs).
  bool OutputCushion() const { return FCushion; }
  const std::optional<PCMWAVEFORMAT>& Format() const { return FFormat; }
  // Handlers (and starts) running now, nested ones included.
  int HandlerDepth() const { return FHandlerDepth; }
  const TBufferPool& Buffers() const { return FPool; }
  // Result of the last device call.
  MMRESULT LastResult = MMSYSERR_NOERROR;
  // The delay estimate of the current stream in milliseconds.
  std::int64_t DelayMs() const;

 private:
  // One handler (or a start) running: counted while it lives, also when an
  // exception leaves it.
  class THandlerScope {
   public:
    explicit THandlerScope(TAudioStream& Stream) : FStream(Stream) { ++FStream.FHandlerDepth; }
    ~THandlerScope() { --FStream.FHandlerDepth; }
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;

   private:
    TAudioStream& FStream;
  };

  void CloseAudio();
  // Closes the stream when no buffer is outstanding, but only when no
  // handler runs: one nested in another's report must not close the devices
  // under it.
  void CloseIfDrained();
  void AddInBuffers();
  void AddOutBuffers();
  // Asks the output for its near misses and holds a buffer more after one,
  // or its own count again after a calm time.
  void FollowNearMisses();
  // Holds one buffer more for OutputCushionHoldMs from now (Why: for the
  // debug log).
  void HoldBufferMore(const char* Why);
  // Reports Text when Result is not MMSYSERR_NOERROR.
  void CheckResult(MMRESULT Result, const char* Text);
  // The same for an open: the device and the system's error text follow.
  void CheckOpen(MMRESULT Result, const char* Text, bool Capture);
  void ShowInputCount();
  void ShowOutputCount();
  void ShowRecordStatus();
  void StateChanged();
  // The output mode changed since the last buffer: with LimitDelay, "As
  // Input" starts from the newest input.
  void FollowOutMode();
  void LimitBacklog();
  // With LimitDelay: a playback block that would find less than its size
  // of captured sound waiting, while the device still has two buffers
  // queued, waits for the next captured buffer instead of playing silence.
  bool DeferOutBuffer() const;
  // With Limit Delay, a refill that finds less than a buffer of captured
  // sound waiting may wait for more (or take only what waits).
  bool RefillWaitsForCapture() const;
  // Fills a playback block for the output mode; with a stretch due, from a
  // little less captured sound.
  void FillOutBuffer(WAVEHDR* Header);
  // After a playback block took captured sound: notes what still waits,
  // and starts a give-back once a margin went unused long enough.
  void NoteSpare();
  // Watches the margin afresh: it was needed, or the stream or mode began.
  void RestartSpare();
  // Whether the stream sets the output's level (see OutputLevelQueueMs).
  bool SetsOutputLevel() const;
  // After a captured buffer entered the delay line: measures the output's
  // level during the measuring second, and sets it at the second's end.
  void FollowOutputLevel();
  // The measure begins afresh at the next captured buffer.
  void RestartLevelMeasure();

  HWAVEIN FInHandle = nullptr;
  HWAVEOUT FOutHandle = nullptr;
  std::int32_t FInQueued = 0;
  std::int32_t FOutQueued = 0;
  std::optional<PCMWAVEFORMAT> FFormat;
  bool FIdle = true;
  bool FStopping = false;
  bool FStarting = false;
  int FHandlerDepth = 0;
  TBufferPool FPool;
  TDelayLimit FLimit;
  TOutMode FLastOutMode = omAsInput;
  bool FOutDeferred = false;  // a playback refill waits for captured sound
  // With Limit Delay, bytes by which the output is still to play slower:
  // captured sound came late, and a little more of it waiting bridges the
  // next time it does as late.
  std::uint64_t FStretchLeft = 0;
  // The count of captured bytes when the last stretch began (or 0, the
  // start).
  std::uint64_t FStretchedAt = 0;
  // Bytes by which the output is still to play faster, giving back a margin
  // that went unused (DelayLimitGiveBackMs): the least that waited after a
  // playback block took its sound, since the count of captured bytes
  // FSpareSince.
  std::uint64_t FGiveBackLeft = 0;
  std::uint64_t FSpareLeast = 0;
  std::uint64_t FSpareSince = 0;
  // The output holds a buffer more; bytes played since the start, and their
  // count at the last near miss.
  bool FCushion = false;
  std::uint64_t FPlayedBytes = 0;
  std::uint64_t FCushionAt = 0;
  // The bytes played at the last near miss that brought nothing.
  std::optional<std::uint64_t> FNearMissAt;
  // The output's level (see OutputLevelQueueMs): the count of captured
  // bytes when the measure began (0: not begun), the sum of the levels seen
  // since and their count, and whether it was set in this start.
  std::uint64_t FLevelFrom = 0;
  std::uint64_t FLevelSum = 0;
  std::uint32_t FLevelCount = 0;
  bool FLevelSet = false;
  // Bytes by which the output is still to play faster, bringing a level
  // that stood too high to its aim: blocks a sixteenth shorter, filled from
  // a whole block of captured sound.
  std::uint64_t FTrimLeft = 0;
  std::string FShownCaption;
  std::string FShownHint;
};
