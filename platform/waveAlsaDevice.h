// One open ALSA PCM behind a wave handle: the buffer queue, its I/O thread
// and the events it posts. Private to the wave device layer.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "platform/uWaveDevice.h"

class TNestedDeliveryWaker;

struct TPcmCloser {
  void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcmHandle = std::unique_ptr<snd_pcm_t, TPcmCloser>;

// An eventfd that wakes the I/O thread out of its poll.
class TWakeFd {
 public:
  TWakeFd();
  ~TWakeFd();
  TWakeFd(const TWakeFd&) = delete;
  TWakeFd& operator=(const TWakeFd&) = delete;
  bool Valid() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  void Signal() const;
  void Clear() const;

 private:
  int FFd;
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

 private:
  struct TItem {
    WAVEHDR* Header;
    std::uint64_t End;  // playback: frame count at which its last frame has been written
  };

  void Run();
  void RunCapture();
  void RunPlayback();

  // Sets the hardware parameters for buffers of Frames frames; false after
  // reporting a failure.
  bool Configure(std::uint32_t Frames);
  // Waits on the PCM (when WaitPcm) and the wake descriptor; TimeoutMs -1: no limit.
  void Wait(bool WaitPcm, int TimeoutMs);
  // Handles an error code of an ALSA call on the thread: recovers from over-
  // and underruns, otherwise reports the failure. False once failed.
  bool Recover(int Error);
  void Fail(const std::string& Text);
  // Under FLock: marks a buffer done and posts its event.
  void ReturnLocked(WAVEHDR* Header);
  // Under FLock: returns every queued buffer.
  void ReturnAllLocked();
  void Post(std::uint32_t Message, WAVEHDR* Header, const std::string& ErrorText = {});
  std::string Describe(int Error) const;

  const bool FCapture;
  const std::string FName;
  TPcmHandle FPcm;
  const WAVEFORMATEX FFormat;
  QObject* const FReceiver;
  const std::uintptr_t FInstance;
  const HWAVEIN FIn;
  const HWAVEOUT FOut;
  TWakeFd FWake;
  std::unique_ptr<TNestedDeliveryWaker> FWaker;

  std::mutex FLock;
  // Shared with the caller's thread, under FLock.
  std::deque<TItem> FQueue;
  std::size_t FNextWrite = 0;        // playback: first queued item not yet fully written
  std::uint32_t FWriteOffset = 0;    // playback: bytes of that item written
  bool FStarted = false;             // capture: recording was started
  bool FDropRequest = false;         // reset or stop: the thread drops what the PCM holds
  bool FFailed = false;
  bool FQuit = false;
  bool FWakeOnAdd = true;            // playback: a new buffer wakes the thread

  // The thread's own state.
  bool FRunning = false;             // the PCM was prepared and started by the thread
  std::uint32_t FConfiguredFrames = 0;
  std::uint64_t FWritten = 0;        // playback: frames written since open
  std::uint64_t FUnstarted = 0;      // playback: frames written while the PCM waits to start
  bool FStartDeferred = false;       // playback: this start already waited for more buffers
  int FFruitlessRecoveries = 0;
  // Capture passes in a row that read nothing.
  unsigned FIdlePasses = 0;
  std::vector<pollfd> FPollFds;

  std::thread FThread;
};
