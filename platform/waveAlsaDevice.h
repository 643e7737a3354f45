// One open ALSA PCM behind a wave handle: the buffer queue, its I/O thread
// and the events it posts. Private to the wave device layer.
#pragma once

#include <alsa/asoundlib.h>

#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "platform/uWaveDevice.h"

class QSocketNotifier;
class TDeviceFilter;
class TWaveAlsaDevice;

struct TPcmCloser {
  void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcmHandle = std::unique_ptr<snd_pcm_t, TPcmCloser>;

// A file descriptor owned by its object.
class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd();
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

 private:
  int FFd;
};

// An eventfd that wakes the I/O thread out of its poll.
class TWakeFd {
 public:
  TWakeFd();
  int Fd() const { return FFd.Get(); }
  void Signal() const;
  void Clear() const;

 private:
  TFd FFd;
};

// A monotonic timer the I/O thread polls on; any thread may set it.
class TTimerFd {
 public:
  TTimerFd();
  int Fd() const { return FFd.Get(); }
  // Fires at At; a time point at or before now fires at once.
  void Set(std::chrono::steady_clock::time_point At);
  void Disarm();
  void Clear() const;
  // When it is set to fire.
  std::chrono::steady_clock::time_point At() const { return FAt; }

 private:
  TFd FFd;
  bool FArmed = false;
  std::chrono::steady_clock::time_point FAt;
};

// Watches a descriptor for reading on the thread that makes it, and calls
// Ready(Context) there whenever it is ready while enabled (also inside a
// nested event loop of that thread). Under Qt's GLib event loop it is a
// source of the thread's own GLib context, called straight from the loop:
// as a QSocketNotifier, each wake-up would also be an event through the
// application's notify, its filters and a signal. Starts disabled.
class TReadWatch {
 public:
  TReadWatch(int Fd, void (*Ready)(void*), void* Context);
  // May run inside its own call.
  ~TReadWatch();
  TReadWatch(const TReadWatch&) = delete;
  TReadWatch& operator=(const TReadWatch&) = delete;
  void SetEnabled(bool On);

 private:
  struct TSource;
  TSource* FSource = nullptr;  // referenced; none: the notifier watches
  void* FTag = nullptr;
  // Goes by deleteLater: the watch may go inside the notifier's own signal.
  struct TDeleteLater {
    void operator()(QObject* Object) const;
  };
  std::unique_ptr<QSocketNotifier, TDeleteLater> FNotifier;
};

// An event taken from a device to be sent at once on the receiver's thread.
struct TWaveDelivery {
  QObject* Receiver;
  QPointer<QObject> Filter;  // the device's filter, which runs the handler
  std::uint32_t Message;
  HWAVEIN In;
  HWAVEOUT Out;
  std::uintptr_t Instance;
  WAVEHDR* Header;
  std::string ErrorText;
};

// The devices that notify one receiver. Played buffers of its playback
// devices go back together with the buffers its capture devices fill, so the
// receiver wakes once per captured buffer, and the refill of the played
// buffer finds the sound that was just captured. At a start, capture
// delivers nothing until a played buffer can go back with the first
// captured one, so no sound piles up ahead of the playback.
class TWaveLink {
 public:
  // The link of Receiver, made when its first device opens.
  static std::shared_ptr<TWaveLink> Of(QObject* Receiver);

  void Join(TWaveAlsaDevice* Player);
  void Leave(TWaveAlsaDevice* Player);

  // From a capture thread: microseconds until a playback device of the
  // receiver has a played buffer to give back; 0 when one waits, INT64_MAX
  // while none is under way, -1 when none has buffers queued.
  std::int64_t PlayedDueUs();
  // On the receiver's thread, once a filled buffer of Frames frames at Rate
  // has been handled: the playback devices hand back what that sound
  // refills. The events come back to be sent at once, after the lock is
  // left (a handler may close a device); a device whose earlier events are
  // still on their way posts them behind those instead.
  std::vector<TWaveDelivery> Captured(std::uint64_t Frames, std::uint32_t Rate);

  // Capture devices that are recording, and the shortest of their buffers in
  // frames at their rate, as microseconds: played buffers wait for captured
  // ones only when these come at least as often.
  std::atomic<int> Recording{0};
  std::atomic<std::int64_t> CaptureBufferUs{0};

 private:
  std::mutex FLock;
  std::vector<TWaveAlsaDevice*> FPlayers;
};

// Opens the PCM Name for the direction and checks that it takes Format.
// Returns the winmm result; on success Pcm holds the PCM (left in its
// unconfigured state).
MMRESULT OpenPcmForFormat(bool Capture, const std::string& Name, const WAVEFORMATEX& Format, TPcmHandle& Pcm);

// Records why an open of Name failed (Error: ALSA's negative code), for
// WaveLastOpenFailure; Error 0 clears it.
void NoteWaveOpenFailure(bool Capture, const std::string& Name, int Error);

class TWaveAlsaDevice {
 public:
  // Takes over an opened PCM; starts the I/O thread.
  TWaveAlsaDevice(bool Capture, std::string Name, TPcmHandle Pcm, const WAVEFORMATEX& Format, QObject* Receiver,
                  std::uintptr_t Instance, HWAVEIN InHandle, HWAVEOUT OutHandle);
  // Stops the thread and closes the PCM; called on the receiver's thread.
  ~TWaveAlsaDevice();
  TWaveAlsaDevice(const TWaveAlsaDevice&) = delete;
  TWaveAlsaDevice& operator=(const TWaveAlsaDevice&) = delete;

  MMRESULT Start();
  MMRESULT Stop();
  MMRESULT Prepare(WAVEHDR* Header);
  MMRESULT Unprepare(WAVEHDR* Header);
  MMRESULT Add(WAVEHDR* Header);
  MMRESULT Reset();
  // Buffers handed over and not yet returned.
  bool HasQueued();
  // Playback: the near misses since the last call (see waveOutGetNearMisses).
  std::uint32_t TakeNearMisses() { return FNearMisses.exchange(0); }
  void SetNearMissMargin(std::uint32_t Frames) { FNearMissMargin = Frames; }
  // Playback: see waveOutGetQueuedFrames; false while it cannot tell.
  bool QueuedFrames(std::uint64_t& Frames);

  // Playback, called by the link from a capture thread.
  // -1: nothing queued (or failed); otherwise as the link's.
  std::int64_t PlayedDueUs();
  void ReturnPlayedWithCapture(std::uint64_t Frames, std::uint32_t Rate, std::vector<TWaveDelivery>& Direct);
  // Not under FLock: posts the events due, in order.
  void Deliver();

 private:
  struct TItem {
    WAVEHDR* Header;
    std::uint64_t End;  // playback: frame count at which its last frame has been written
  };
  // What the caller queued when the PCM is set up; the caller's thread opens
  // it when the call that queued the first buffer has returned to its event
  // loop, so that the ring can hold everything the caller queues at once.
  struct TGate {
    std::atomic<bool> Open{false};
    std::shared_ptr<TWakeFd> Wake;
  };
  enum class TReturn { Timer, Capture };

  void Run();
  void RunCapture();
  void RunPlayback();

  // Under FLock, from the first buffer on: whether the PCM may be set up.
  bool GateOpenLocked(int& WaitMs);
  // Playback: how long the device has had nothing left to play, by the
  // clock since its position was last asked (negative while it still has).
  std::int64_t DryUsLocked() const;
  // How long a device must have been dry to count as stopped, not late.
  std::int64_t DryLimitUs() const;
  // Playback: the frames played by now, by the clock since the position was
  // last asked.
  std::uint64_t ClockPlayedLocked() const;
  // Sets the hardware parameters for buffers of Frames frames and a ring of
  // at least Queued frames; false after reporting a failure.
  bool Configure(std::uint32_t Frames, std::uint64_t Queued);
  // Waits on the wake descriptor, the timer (playback) and the PCM (when
  // WaitPcm); TimeoutMs -1: no limit.
  void Wait(bool WaitPcm, int TimeoutMs);
  // Handles an error code of an ALSA call on the thread: recovers from over-
  // and underruns, otherwise reports the failure. False once failed.
  bool Recover(int Error);
  void Fail(const std::string& Text);
  // Under FLock: marks a buffer done and its event due.
  void ReturnLocked(WAVEHDR* Header);
  // Under FLock: returns every queued buffer.
  void ReturnAllLocked();
  // Under FLock: an event due to the receiver.
  void PostLocked(std::uint32_t Message, WAVEHDR* Header, std::string ErrorText = {});
  struct TPosting;
  // Under FPostLock: posts Events, in order, and empties it.
  void PostInOrder(std::vector<TPosting>& Events);
  std::string Describe(int Error) const;

  // Playback, under FLock with the PCM usable (FReady): writes what is
  // queued and not yet written, as far as the ring takes it; an error is
  // left to the thread.
  void WriteLocked();
  // Playback, under FLock with FReady: the frames written and not yet
  // played, and those played; false (the error left to the thread) when the
  // device cannot tell. With MayCarry a sound server's last answer may be
  // carried on by the clock instead of asking again (see CarriedLocked).
  bool PlayedLocked(std::uint64_t& Pending, std::uint64_t& Played, bool MayCarry = false);
  // Playback, under FLock: the position by the clock since a sound server
  // last told it, where that decides nothing a fresh answer could decide
  // otherwise; false when the device is to be asked.
  bool CarriedLocked(std::uint64_t& Pending, std::uint64_t& Played);
  // Playback, under FLock with FReady: returns what has been played, as Why
  // allows, and sets the timer for the next return.
  void ReturnPlayedLocked(TReturn Why);
  void ScheduleLocked(std::uint64_t Pending, std::uint64_t Played);
  // Playback: below this many frames written and not played, played
  // buffers go back without waiting for captured sound.
  std::uint64_t SafetyFrames() const;
  // Playback, under FLock: counts a near miss when Pending (frames still to
  // play as a return is judged) is below half a period in the steady run.
  void NoteLowLocked(std::uint64_t Pending);
  void NoteNearMissLocked();
  // Playback, under FLock: within the first half second of sound written
  // since the device (re)started.
  bool StartingLocked() const;
  // Playback: played buffers wait for the next captured buffer of the
  // receiver, which comes at least as often as one of ours is played.
  bool RidesWithCaptureLocked() const;
  // Capture: reads and drops what the PCM holds beyond Keep frames.
  void DropCaptured(snd_pcm_uframes_t Keep);
  // Capture, under FLock: fills the queued buffers from the Avail frames
  // the PCM holds, counting down Avail and counting up Read; returns an
  // ALSA error code or 0.
  int FillLocked(snd_pcm_sframes_t& Avail, snd_pcm_sframes_t& Read);
  // Capture, on the capture thread: lets the receiver's thread read the
  // PCM from now on; false when it may not.
  bool HandOver();
  // Capture, on the receiver's thread under FLock: reads what waits, up to
  // what the queued buffers hold, in one read and fills them from it,
  // counting up Read; returns an ALSA error code or 0 (-EAGAIN is 0).
  int FillAllLocked(snd_pcm_sframes_t& Read);
  // Capture, on the receiver's thread: its notifier found the PCM ready.
  void ReadOnReceiverThread();
  // Capture, on the receiver's thread under FLock: the capture thread
  // reads again, and hands over no sooner than in RetryMs.
  void HandBackLocked(int RetryMs);
  // On the receiver's thread: sends the events due at once, in order,
  // behind any still on their way.
  void SendHere();

  const bool FCapture;
  const std::string FName;
  TPcmHandle FPcm;
  const WAVEFORMATEX FFormat;
  QObject* const FReceiver;
  const std::uintptr_t FInstance;
  const HWAVEIN FIn;
  const HWAVEOUT FOut;
  const std::shared_ptr<TWakeFd> FWake;
  TTimerFd FTimer;
  std::unique_ptr<TDeviceFilter> FWaker;
  const std::shared_ptr<TWaveLink> FLink;
  // The device runs in real time (not a file or the null device, which
  // take and give sound as fast as asked): only then is captured sound
  // dropped when nobody takes it, and do played buffers wait for captured
  // ones.
  const bool FClocked;

  struct TPosting {
    std::uint32_t Message;
    WAVEHDR* Header;
    std::string ErrorText;
  };
  // Posted events not yet delivered; the filter counts them down.
  const std::shared_ptr<std::atomic<int>> FInFlight = std::make_shared<std::atomic<int>>(0);
  std::mutex FPostLock;              // taken before FLock, never while holding it
  std::vector<TPosting> FPosting;    // under FPostLock
  std::mutex FLock;
  // Shared with the caller's thread, under FLock.
  std::vector<TPosting> FOutbox;     // events due, in order
  std::deque<TItem> FQueue;
  std::size_t FNextWrite = 0;        // playback: first queued item not yet fully written
  std::uint32_t FWriteOffset = 0;    // playback: bytes of that item written
  bool FStarted = false;             // capture: recording was started
  bool FDropRequest = false;         // reset or stop: the thread drops what the PCM holds
  bool FFailed = false;
  bool FQuit = false;
  bool FSetUp = false;               // the thread has set the PCM up for the queue
  std::shared_ptr<TGate> FGate;      // set up the PCM once open (or after its time)
  std::chrono::steady_clock::time_point FGateTimeout;
  // Playback: the PCM is set up and not being recovered, so any thread that
  // holds FLock may write to it and ask its delay.
  bool FReady = false;
  int FPendingError = 0;             // playback: an error met outside the thread
  std::uint64_t FWritten = 0;        // playback: frames written since the PCM was set up
  std::uint64_t FUnstarted = 0;      // playback: frames written while the PCM waits to start
  std::uint32_t FPeriodFrames = 0;
  // Playback: captured sound delivered to the receiver that no played
  // buffer went back for yet, in frames; and whether any came since the
  // PCM was set up.
  std::uint64_t FCredit = 0;
  bool FPaired = false;
  // Playback: the frame count written at set-up or at the last restart;
  // near misses count from half a second after it, once the start's own
  // rules no longer keep the device at its edge.
  std::uint64_t FSteadyFrom = 0;
  std::atomic<std::uint32_t> FNearMisses{0};
  std::atomic<std::uint32_t> FNearMissMargin{0};
  // Playback: the position when it was last asked.
  std::uint64_t FPlayed = 0;
  std::chrono::steady_clock::time_point FPlayedAt;
  // Playback: FPlayed came from a running device's own answer, and how many
  // returns the clock has carried it over since.
  bool FPlayedTold = false;
  int FCarried = 0;

  // The thread's own state.
  bool FRunning = false;             // capture: the PCM was prepared and started by the thread
  bool FCounted = false;             // capture: counted as recording in the link
  std::uint32_t FConfiguredFrames = 0;
  snd_pcm_uframes_t FRingFrames = 0;
  int FFruitlessRecoveries = 0;
  std::uint64_t FStartFramesLeft = 0; // capture: how much more may be dropped at a start

  // Capture behind a sound server's plug-in, once running: the receiver's
  // thread reads the PCM itself when its descriptor is ready and sends the
  // filled buffers at once, so the capture thread does not wake for every
  // period only to wake the receiver's thread in turn. The notifier also
  // fires inside a handler's own event loop (a modal dialog), so the
  // buffers reach their handlers there, in order. The capture thread keeps
  // the start, recovery and the lack of buffers: it hands over when it
  // would otherwise wait for the device, and gets the PCM back for anything
  // but the steady flow.
  std::unique_ptr<TReadWatch> FReader;  // none: the thread reads
  pollfd FReaderFd{};
  bool FHandedOver = false;          // under FLock: the receiver's thread reads
  int FReaderError = 0;              // under FLock: what stopped it, for the thread
  std::chrono::steady_clock::time_point FHandOverAfter;  // under FLock
  unsigned FReaderIdle = 0;          // receiver's thread: wake-ups in a row that read nothing

  // Capture passes in a row that read nothing.
  unsigned FIdlePasses = 0;
  std::vector<pollfd> FPollFds;
  std::vector<char> FScratch;        // capture: what is read to be dropped
  std::vector<char> FReadAll;        // capture: what one read takes for several buffers

  std::thread FThread;
};
