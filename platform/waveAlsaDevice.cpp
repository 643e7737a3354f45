#include "platform/waveAlsaDevice.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "platform/uRealtime.h"
#include "platform/uSoundServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace {

struct THwParamsFree {
  void operator()(snd_pcm_hw_params_t* P) const { snd_pcm_hw_params_free(P); }
};
struct TSwParamsFree {
  void operator()(snd_pcm_sw_params_t* P) const { snd_pcm_sw_params_free(P); }
};
using THwParams = std::unique_ptr<snd_pcm_hw_params_t, THwParamsFree>;
using TSwParams = std::unique_ptr<snd_pcm_sw_params_t, TSwParamsFree>;

THwParams NewHwParams() {
  snd_pcm_hw_params_t* P = nullptr;
  if (snd_pcm_hw_params_malloc(&P) < 0) return nullptr;
  return THwParams(P);
}

TSwParams NewSwParams() {
  snd_pcm_sw_params_t* P = nullptr;
  if (snd_pcm_sw_params_malloc(&P) < 0) return nullptr;
  return TSwParams(P);
}

snd_pcm_format_t SampleFormat(std::uint16_t Bits) {
  switch (Bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

bool FormatIsValid(const WAVEFORMATEX& F) {
  return F.wFormatTag == WAVE_FORMAT_PCM && F.nChannels >= 1 && F.nSamplesPerSec >= 1 &&
         SampleFormat(F.wBitsPerSample) != SND_PCM_FORMAT_UNKNOWN &&
         F.nBlockAlign == F.nChannels * F.wBitsPerSample / 8 &&
         F.nAvgBytesPerSec == static_cast<std::uint64_t>(F.nSamplesPerSec) * F.nBlockAlign;
}

// Access, sample format, channels and the exact rate; sizes are left open.
int RestrictToFormat(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, const WAVEFORMATEX& F) {
  int E = snd_pcm_hw_params_any(Pcm, Hw);
  if (E >= 0) E = snd_pcm_hw_params_set_access(Pcm, Hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (E >= 0) E = snd_pcm_hw_params_set_format(Pcm, Hw, SampleFormat(F.wBitsPerSample));
  if (E >= 0) E = snd_pcm_hw_params_set_channels(Pcm, Hw, F.nChannels);
  if (E >= 0) E = snd_pcm_hw_params_set_rate(Pcm, Hw, F.nSamplesPerSec, 0);
  return E;
}

// Sizes for buffers of Frames frames. A period is the buffer or an even part
// of it no longer than 50 ms, so that a capture buffer is complete exactly
// at a period's end and long buffers still move smoothly. The ALSA ring
// holds at least two buffers and a quarter of a second: playback writes
// every queued buffer into it at once, so the device never waits for the
// thread while the caller has sound queued, and capture survives a thread
// that wakes late. The ring adds no delay: playback fills it only with what
// is queued, and capture reads every period as soon as it is complete.
void RestrictSizes(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, std::uint32_t Frames, std::uint32_t Rate) {
  const snd_pcm_uframes_t Whole = std::max<snd_pcm_uframes_t>(Frames, 1);
  const snd_pcm_uframes_t Cap = std::max<snd_pcm_uframes_t>(Rate / 20, 32);
  const snd_pcm_uframes_t Parts = (Whole + Cap - 1) / Cap;
  snd_pcm_uframes_t Period = std::max<snd_pcm_uframes_t>(Whole / Parts, 32);
  snd_pcm_uframes_t Buffer = std::max({2 * Whole, 2 * Period, static_cast<snd_pcm_uframes_t>(Rate / 4)});
  int Dir = 0;
  snd_pcm_hw_params_set_period_size_near(Pcm, Hw, &Period, &Dir);
  snd_pcm_hw_params_set_buffer_size_near(Pcm, Hw, &Buffer);
}

MMRESULT OpenResult(int Error) {
  switch (-Error) {
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    case ENOENT: return MMSYSERR_BADDEVICEID;
    default: return MMSYSERR_NODRIVER;
  }
}

// Device events posted and not yet delivered, of all devices.
std::atomic<int> EventsWaiting{0};

}  // namespace

// Qt's GLib event loop does not deliver, inside a nested loop (a modal
// dialog opened by a handler), the posted events that were already waiting
// when the outer handler's event was taken; it delivers them only after
// something wakes it. Waking it when a device event is delivered while more
// are waiting lets the next buffers reach their handlers inside the dialog,
// as they would on Windows.
class TNestedDeliveryWaker : public QObject {
 public:
  TNestedDeliveryWaker(std::uint32_t Data, std::uint32_t Error)
      : FData(WaveEventType(Data)), FError(WaveEventType(Error)) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == FData || Event->type() == FError) {
      if (EventsWaiting.fetch_sub(1) > 1) {
        if (QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance()) Dispatcher->wakeUp();
      }
    }
    return false;
  }

 private:
  const QEvent::Type FData;
  const QEvent::Type FError;
};

TWakeFd::TWakeFd() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWakeFd::~TWakeFd() {
  if (FFd >= 0) close(FFd);
}

void TWakeFd::Signal() const {
  const std::uint64_t One = 1;
  [[maybe_unused]] auto Written = write(FFd, &One, sizeof One);
}

void TWakeFd::Clear() const {
  std::uint64_t Count = 0;
  [[maybe_unused]] auto Read = read(FFd, &Count, sizeof Count);
}

MMRESULT OpenPcmForFormat(bool Capture, const std::string& Name, const WAVEFORMATEX& Format, TPcmHandle& Pcm) {
  if (!FormatIsValid(Format)) return WAVERR_BADFORMAT;
  SetSoundServerProperties();  // hook: the program's name for the sound server, before "pulse" opens
  snd_pcm_t* Raw = nullptr;
  int E = snd_pcm_open(&Raw, Name.c_str(), Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                       SND_PCM_NONBLOCK);
  // Hook: ALSA's own error texts reach the report of a device that fails.
  if (E < 0) {
    NoteWaveOpenFailure(Capture, Name, E);
    return OpenResult(E);
  }
  TPcmHandle Opened(Raw);
  THwParams Hw = NewHwParams();
  if (!Hw) return MMSYSERR_NOMEM;
  // Some plugins accept the format while it is narrowed and fail only when
  // it is installed (a rate their converter cannot make), so the format is
  // installed once with typical sizes and freed again.
  if ((E = RestrictToFormat(Opened.get(), Hw.get(), Format)) < 0) {
    NoteWaveOpenFailure(Capture, Name, E);
    return WAVERR_BADFORMAT;
  }
  RestrictSizes(Opened.get(), Hw.get(), 1024, Format.nSamplesPerSec);
  if ((E = snd_pcm_hw_params(Opened.get(), Hw.get())) < 0) {
    NoteWaveOpenFailure(Capture, Name, E);
    return WAVERR_BADFORMAT;
  }
  snd_pcm_hw_free(Opened.get());
  Pcm = std::move(Opened);
  return MMSYSERR_NOERROR;
}

TWaveAlsaDevice::TWaveAlsaDevice(bool Capture, std::string Name, TPcmHandle Pcm, const WAVEFORMATEX& Format,
                                 QObject* Receiver, std::uintptr_t Instance, HWAVEIN InHandle,
                                 HWAVEOUT OutHandle)
    : FCapture(Capture),
      FName(std::move(Name)),
      FPcm(std::move(Pcm)),
      FFormat(Format),
      FReceiver(Receiver),
      FInstance(Instance),
      FIn(InHandle),
      FOut(OutHandle) {
  if (FReceiver) {
    FWaker = std::make_unique<TNestedDeliveryWaker>(FCapture ? MM_WIM_DATA : MM_WOM_DONE,
                                                    FCapture ? MM_WIM_ERROR : MM_WOM_ERROR);
    FWaker->moveToThread(FReceiver->thread());
    FReceiver->installEventFilter(FWaker.get());
  }
  FThread = std::thread([this] { Run(); });
}

TWaveAlsaDevice::~TWaveAlsaDevice() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FQuit = true;
  }
  FWake.Signal();
  FThread.join();
  // Played out means played: let plugins that hold the tail (the file
  // plugin writes whole periods) pass it on. Returned-unplayed data is dropped.
  if (!FCapture && !FFailed && FConfiguredFrames != 0) {
    if (FDropRequest) {
      snd_pcm_drop(FPcm.get());
    } else if (snd_pcm_state(FPcm.get()) == SND_PCM_STATE_RUNNING) {
      snd_pcm_nonblock(FPcm.get(), 0);
      snd_pcm_drain(FPcm.get());
    }
  }
}

MMRESULT TWaveAlsaDevice::Start() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailed) return MMSYSERR_NODRIVER;
    FStarted = true;
  }
  FWake.Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Stop() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FStarted) return MMSYSERR_NOERROR;
    FStarted = false;
    FDropRequest = true;
    if (!FQueue.empty() && FQueue.front().Header->dwBytesRecorded > 0) {
      ReturnLocked(FQueue.front().Header);
      FQueue.pop_front();
    }
  }
  FWake.Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Prepare(WAVEHDR* Header) {
  std::lock_guard<std::mutex> Guard(FLock);
  Header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Unprepare(WAVEHDR* Header) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Add(WAVEHDR* Header) {
  bool Wake = false;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!(Header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (Header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (FFailed) return MMSYSERR_NODRIVER;
    Header->dwFlags = (Header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (FCapture) Header->dwBytesRecorded = 0;
    // The thread needs waking only when it has run out of work. Otherwise it
    // waits on the device and takes the buffer in turn; in playback, while
    // plenty of written sound waits to be played, it writes this buffer at
    // its next wake-up, long before the device could run dry.
    Wake = FCapture ? FQueue.empty() : FNextWrite >= FQueue.size() && (FWakeOnAdd || FNextWrite < 2);
    FQueue.push_back({Header, 0});
  }
  if (Wake) FWake.Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Reset() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    ReturnAllLocked();
    FStarted = false;
    FDropRequest = true;
  }
  FWake.Signal();
  return MMSYSERR_NOERROR;
}

bool TWaveAlsaDevice::HasQueued() {
  std::lock_guard<std::mutex> Guard(FLock);
  return !FQueue.empty();
}

void TWaveAlsaDevice::Post(std::uint32_t Message, WAVEHDR* Header, const std::string& ErrorText) {
  if (!FReceiver) return;
  // Qt takes the event over.
  EventsWaiting.fetch_add(1);
  QCoreApplication::postEvent(
      FReceiver, std::make_unique<TWaveEvent>(Message, FIn, FOut, FInstance, Header, ErrorText).release());
}

void TWaveAlsaDevice::ReturnLocked(WAVEHDR* Header) {
  Header->dwFlags = (Header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  Post(FCapture ? MM_WIM_DATA : MM_WOM_DONE, Header);
}

void TWaveAlsaDevice::ReturnAllLocked() {
  for (const TItem& Item : FQueue) ReturnLocked(Item.Header);
  FQueue.clear();
  FNextWrite = 0;
  FWriteOffset = 0;
}

std::string TWaveAlsaDevice::Describe(int Error) const {
  return std::string(FCapture ? "Sound input" : "Sound output") + " device \"" + FName +
         "\" failed: " + snd_strerror(Error) + ".";
}

void TWaveAlsaDevice::Fail(const std::string& Text) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFailed) return;
  FFailed = true;
  FStarted = false;
  // The error first: a receiver that stops the stream on it gets the buffers
  // back without queueing them again.
  Post(FCapture ? MM_WIM_ERROR : MM_WOM_ERROR, nullptr, Text);
  ReturnAllLocked();
}

bool TWaveAlsaDevice::Recover(int Error) {
  if (Error == -EAGAIN) return true;
  if ((Error == -EPIPE || Error == -ESTRPIPE || Error == -EINTR) && ++FFruitlessRecoveries <= 64) {
    if (!FCapture && Error == -EPIPE) {
      // An underrun: everything written has been played.
      std::lock_guard<std::mutex> Guard(FLock);
      while (FNextWrite > 0) {
        ReturnLocked(FQueue.front().Header);
        FQueue.pop_front();
        --FNextWrite;
      }
    }
    const int R = snd_pcm_recover(FPcm.get(), Error, 1);
    if (R >= 0) {
      FRunning = false;
      FUnstarted = 0;
      FStartDeferred = false;
      return true;
    }
    Error = R;
  }
  Fail(Describe(Error));
  return false;
}

bool TWaveAlsaDevice::Configure(std::uint32_t Frames) {
  THwParams Hw = NewHwParams();
  TSwParams Sw = NewSwParams();
  if (!Hw || !Sw) {
    Fail(Describe(-ENOMEM));
    return false;
  }
  snd_pcm_t* Pcm = FPcm.get();
  int E = RestrictToFormat(Pcm, Hw.get(), FFormat);
  if (E >= 0) {
    RestrictSizes(Pcm, Hw.get(), Frames, FFormat.nSamplesPerSec);
    E = snd_pcm_hw_params(Pcm, Hw.get());
    if (E < 0) {
      // Whatever sizes the device likes, rather than no sound.
      E = RestrictToFormat(Pcm, Hw.get(), FFormat);
      if (E >= 0) E = snd_pcm_hw_params(Pcm, Hw.get());
    }
  }
  if (E >= 0) E = snd_pcm_sw_params_current(Pcm, Sw.get());
  if (E >= 0) {
    snd_pcm_uframes_t Period = 0;
    int Dir = 0;
    snd_pcm_hw_params_get_period_size(Hw.get(), &Period, &Dir);
    snd_pcm_sw_params_set_avail_min(Pcm, Sw.get(), std::max<snd_pcm_uframes_t>(Period, 1));
    // Playback starts by itself once two buffers are written, or earlier
    // when everything queued has been written (the thread starts it then);
    // capture is started by the thread.
    snd_pcm_uframes_t Size = 0;
    snd_pcm_hw_params_get_buffer_size(Hw.get(), &Size);
    const snd_pcm_uframes_t Start = std::clamp<snd_pcm_uframes_t>(2 * static_cast<snd_pcm_uframes_t>(Frames), 1,
                                                                  std::max<snd_pcm_uframes_t>(Size, 1));
    snd_pcm_sw_params_set_start_threshold(Pcm, Sw.get(), FCapture ? 1 : Start);
    E = snd_pcm_sw_params(Pcm, Sw.get());
  }
  if (E < 0) {
    Fail(Describe(E));
    return false;
  }
  FConfiguredFrames = std::max<std::uint32_t>(Frames, 1);
  FRunning = false;
  FUnstarted = 0;
  FStartDeferred = false;
  return true;
}

void TWaveAlsaDevice::Wait(bool WaitPcm, int TimeoutMs) {
  std::vector<pollfd>& Fds = FPollFds;
  Fds.clear();
  int Count = 0;
  if (WaitPcm) {
    Count = std::max(snd_pcm_poll_descriptors_count(FPcm.get()), 0);
    Fds.resize(static_cast<std::size_t>(Count) + 1);
    Count = std::max(snd_pcm_poll_descriptors(FPcm.get(), Fds.data(), static_cast<unsigned>(Count)), 0);
  }
  Fds.resize(static_cast<std::size_t>(Count) + 1);
  Fds[static_cast<std::size_t>(Count)] = {FWake.Fd(), POLLIN, 0};
  const int R = poll(Fds.data(), Fds.size(), TimeoutMs);
  if (R <= 0) return;
  if (Fds[static_cast<std::size_t>(Count)].revents) FWake.Clear();
  if (Count > 0) {
    // Lets plugins handle their own descriptors' events (the pulse plugin
    // clears its wake-up pipe here).
    unsigned short Events = 0;
    snd_pcm_poll_descriptors_revents(FPcm.get(), Fds.data(), static_cast<unsigned>(Count), &Events);
  }
}

void TWaveAlsaDevice::Run() {
  pthread_setname_np(pthread_self(), FCapture ? "wave-in" : "wave-out");
  RequestRealtimeScheduling(FCapture ? "wave-in" : "wave-out");  // hook: real-time device threads
  if (FCapture)
    RunCapture();
  else
    RunPlayback();
}

void TWaveAlsaDevice::RunCapture() {
  snd_pcm_t* Pcm = FPcm.get();
  const std::uint32_t Block = FFormat.nBlockAlign;
  for (;;) {
    bool Drop = false;
    bool Want = false;
    std::uint32_t FirstFrames = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FQuit) return;
      Drop = FDropRequest;
      FDropRequest = false;
      Want = !FFailed && FStarted && !FQueue.empty();
      if (Want) FirstFrames = FQueue.front().Header->dwBufferLength / Block;
    }
    if (Drop && FConfiguredFrames != 0) {
      snd_pcm_drop(Pcm);
      FConfiguredFrames = 0;
      FRunning = false;
    }
    if (!Want) {
      Wait(false, -1);
      continue;
    }
    if (FConfiguredFrames == 0 && !Configure(FirstFrames)) continue;
    if (!FRunning) {
      int E = 0;
      if (snd_pcm_state(Pcm) != SND_PCM_STATE_PREPARED) E = snd_pcm_prepare(Pcm);
      if (E >= 0) E = snd_pcm_start(Pcm);
      if (E < 0) {
        Recover(E);
        continue;
      }
      FRunning = true;
    }
    snd_pcm_sframes_t Avail = snd_pcm_avail_update(Pcm);
    if (Avail < 0) {
      Recover(static_cast<int>(Avail));
      continue;
    }
    if (Avail == 0) {
      // The descriptors can stay ready while nothing is available (PulseAudio
      // while its stream starts): after one such wake-up, sleep briefly.
      if (FIdlePasses++ == 0)
        Wait(true, -1);
      else
        Wait(false, 2);
      continue;
    }
    int Error = 0;
    snd_pcm_sframes_t ReadFrames = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      while (!FDropRequest && FStarted && !FQueue.empty()) {
        WAVEHDR* H = FQueue.front().Header;
        const std::uint32_t Capacity = H->dwBufferLength / Block * Block;
        if (H->dwBytesRecorded < Capacity) {
          if (Avail <= 0) break;
          const auto Frames =
              std::min<snd_pcm_sframes_t>((Capacity - H->dwBytesRecorded) / Block, Avail);
          const snd_pcm_sframes_t N = snd_pcm_readi(Pcm, H->lpData + H->dwBytesRecorded,
                                                    static_cast<snd_pcm_uframes_t>(Frames));
          if (N < 0) {
            Error = static_cast<int>(N);
            break;
          }
          if (N == 0) break;
          H->dwBytesRecorded += static_cast<std::uint32_t>(N) * Block;
          Avail -= N;
          ReadFrames += N;
          FFruitlessRecoveries = 0;
        }
        if (H->dwBytesRecorded >= Capacity) {
          ReturnLocked(H);
          FQueue.pop_front();
        }
      }
    }
    // Some plugins (PulseAudio's) report frames as available that a
    // non-blocking read does not deliver yet; waiting instead of asking again
    // keeps the thread from spinning.
    if (Error == -EAGAIN || (Error == 0 && ReadFrames == 0)) {
      Wait(FIdlePasses++ == 0, 2);
      continue;
    }
    FIdlePasses = 0;
    if (Error != 0) Recover(Error);
  }
}

void TWaveAlsaDevice::RunPlayback() {
  snd_pcm_t* Pcm = FPcm.get();
  const std::uint32_t Block = FFormat.nBlockAlign;
  const std::uint32_t Rate = FFormat.nSamplesPerSec;
  for (;;) {
    bool Drop = false;
    bool Work = false;
    std::uint32_t FirstFrames = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FQuit) return;
      Drop = FDropRequest;
      FDropRequest = false;
      Work = !FFailed && !FQueue.empty();
      if (Work) FirstFrames = FQueue.front().Header->dwBufferLength / Block;
    }
    if (Drop && FConfiguredFrames != 0) {
      snd_pcm_drop(Pcm);
      FConfiguredFrames = 0;
      FRunning = false;
    }
    if (!Work) {
      // Nothing queued: the device runs dry and underruns, which the next
      // write recovers from.
      Wait(false, -1);
      continue;
    }
    if (FConfiguredFrames == 0 && !Configure(FirstFrames)) continue;

    snd_pcm_sframes_t Avail = snd_pcm_avail_update(Pcm);
    if (Avail < 0) {
      Recover(static_cast<int>(Avail));
      continue;
    }
    int Error = 0;
    bool MoreToWrite = false;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FDropRequest || FFailed) continue;
      while (FNextWrite < FQueue.size()) {
        TItem& Item = FQueue[FNextWrite];
        const std::uint32_t Total = Item.Header->dwBufferLength / Block * Block;
        if (FWriteOffset < Total) {
          if (Avail <= 0) break;
          const auto Frames = std::min<snd_pcm_sframes_t>((Total - FWriteOffset) / Block, Avail);
          const snd_pcm_sframes_t N =
              snd_pcm_writei(Pcm, Item.Header->lpData + FWriteOffset, static_cast<snd_pcm_uframes_t>(Frames));
          if (N < 0) {
            Error = static_cast<int>(N);
            break;
          }
          if (N == 0) break;
          FWritten += static_cast<std::uint64_t>(N);
          FUnstarted += static_cast<std::uint64_t>(N);
          FWriteOffset += static_cast<std::uint32_t>(N) * Block;
          Avail -= N;
          FFruitlessRecoveries = 0;
          FRunning = true;
        }
        if (FWriteOffset >= Total) {
          Item.End = FWritten;
          ++FNextWrite;
          FWriteOffset = 0;
        }
      }
      MoreToWrite = FNextWrite < FQueue.size();
    }
    if (Error != 0 && Error != -EAGAIN) {
      Recover(Error);
      continue;
    }
    if (FUnstarted > 0) {
      if (!MoreToWrite && snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) {
        // Hook for real-time device threads: such a thread wakes at the
        // first buffer of a burst the caller is still queueing; starting
        // with that one alone would run the device dry at once. It gives the
        // caller a moment, once per start, to queue the rest.
        if (FUnstarted < 2 * static_cast<std::uint64_t>(FConfiguredFrames) && !FStartDeferred) {
          FStartDeferred = true;
          Wait(false, 2);
          continue;
        }
        const int S = snd_pcm_start(Pcm);
        if (S < 0) {
          Recover(S);
          continue;
        }
      }
      if (snd_pcm_state(Pcm) != SND_PCM_STATE_PREPARED) {
        FUnstarted = 0;
        FStartDeferred = false;
      }
    }

    // A buffer is played once the device's delay no longer covers its end.
    snd_pcm_sframes_t Delay = 0;
    const int E = snd_pcm_delay(Pcm, &Delay);
    if (E < 0) {
      Recover(E);
      continue;
    }
    const std::uint64_t Pending = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(Delay, 0)), FWritten);
    const std::uint64_t Played = FWritten - Pending;
    // While more than LowWater frames (50 ms) remain to be played, played
    // buffers go back in pairs: half the wake-ups here and in the receiver,
    // and the caller still refills long before the device could run dry.
    // With less queued, each goes back as soon as it is played.
    const std::uint64_t LowWater = Rate / 20;
    std::uint64_t NextEnd = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FDropRequest) continue;
      std::size_t Done = 0;
      while (Done < FNextWrite && FQueue[Done].End <= Played) ++Done;
      if (Done >= 2 || (Done > 0 && Pending < LowWater)) {
        for (; Done > 0; --Done) {
          ReturnLocked(FQueue.front().Header);
          FQueue.pop_front();
          --FNextWrite;
        }
      }
      if (FNextWrite > 0) {
        // Due when the second is played, or the first once the queue runs low.
        NextEnd = std::max(FQueue[0].End, Played + (Pending >= LowWater ? Pending - LowWater + 1 : 0));
        if (FNextWrite > 1) NextEnd = std::min(NextEnd, FQueue[1].End);
      }
      FWakeOnAdd = Pending < 2 * LowWater || FNextWrite < 2;
    }
    int Timeout = -1;
    if (NextEnd > Played) {
      // Two milliseconds late rather than early: a device whose position
      // moves in steps would otherwise need a second wake-up.
      const std::uint64_t Ms = ((NextEnd - Played) * 1000 + Rate - 1) / Rate + 2;
      Timeout = static_cast<int>(std::min<std::uint64_t>(Ms, 1000));
    }
    Wait(MoreToWrite, Timeout);
  }
}
