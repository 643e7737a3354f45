#include "platform/waveAlsaDevice.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <glib.h>

#include "platform/uRealtime.h"
#include "platform/uSoundServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

namespace {

// How long a refill of a device about to run dry may take to come back.
constexpr std::uint32_t RefillAllowanceMs = 2;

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
// at a period's end and long buffers still move smoothly. A capture whose
// caller queues six buffers or more takes two buffers a period where they
// fit in 50 ms: they then come in one wake-up of the device and of the
// receiver, and so long a queue does not need every buffer back at once.
// The ring holds what the caller queued when the device was set up (for
// playback whose receiver may also record, one buffer more), and at least
// two buffers: through a sound server the ring's size becomes the server's
// buffering, so a larger one would only add delay, and a smaller one would
// leave the device with less than the caller queued.
void RestrictSizes(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, std::uint32_t Frames, std::uint64_t Queued,
                   std::uint32_t Rate, bool Capture) {
  const snd_pcm_uframes_t Whole = std::max<snd_pcm_uframes_t>(Frames, 1);
  const snd_pcm_uframes_t Cap = std::max<snd_pcm_uframes_t>(Rate / 20, 32);
  const snd_pcm_uframes_t Parts = (Whole + Cap - 1) / Cap;
  snd_pcm_uframes_t Period = std::max<snd_pcm_uframes_t>(Whole / Parts, 32);
  if (Capture && Queued >= 6 * Whole && 2 * Whole <= Cap) Period = 2 * Whole;
  snd_pcm_uframes_t Buffer = std::max({static_cast<snd_pcm_uframes_t>(Queued), 2 * Whole, 2 * Period});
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

// Device event handlers running on this thread, nested ones included.
thread_local int HandlersRunning = 0;

}  // namespace

// Sees each event on its way to the receiver, on the receiver's thread, and
// runs its handler.
//
// Qt's GLib event loop does not deliver, inside a nested loop (a modal
// dialog opened by a handler), the posted events that were already waiting
// when the outer handler's event was taken; it delivers them only after
// something wakes it. When a loop is about to sleep while a handler runs
// and events of the device wait, the filter wakes it, so that the next
// buffers reach their handlers inside the dialog, as they would on Windows.
// Outside a handler nothing needs the wake-up: the loop delivers everything
// waiting in one pass.
//
// A captured buffer, once its handler has run, has the receiver's playback
// devices hand back the played buffers its sound refills, and their events
// are sent at once, in the same wake-up of the receiver's thread. Posted,
// each would wake the thread's event loop again; posted by the capture
// thread, they would often come only after that thread had handled the
// captured buffer and gone back to sleep.
class TDeviceFilter : public QObject {
 public:
  TDeviceFilter(bool Capture, HWAVEIN In, HWAVEOUT Out, std::shared_ptr<TWaveLink> Link,
                std::shared_ptr<std::atomic<int>> InFlight, const WAVEFORMATEX& Format)
      : FCapture(Capture),
        FData(WaveEventType(Capture ? MM_WIM_DATA : MM_WOM_DONE)),
        FError(WaveEventType(Capture ? MM_WIM_ERROR : MM_WOM_ERROR)),
        FIn(In),
        FOut(Out),
        FLink(std::move(Link)),
        FInFlight(std::move(InFlight)),
        FBlock(std::max<std::uint32_t>(Format.nBlockAlign, 1)),
        FRate(Format.nSamplesPerSec) {}

  // Watches the loops of the receiver's thread; without an event loop
  // there, every delivery with more waiting wakes it instead.
  void Watch(QAbstractEventDispatcher* Dispatcher) {
    FWatching = Dispatcher != nullptr;
    if (FWatching)
      connect(Dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TDeviceFilter::BeforeSleep,
              Qt::DirectConnection);
  }

  bool eventFilter(QObject* Receiver, QEvent* Event) override {
    if (Event->type() != FData && Event->type() != FError) return false;
    auto& W = static_cast<TWaveEvent&>(*Event);
    if (W.InHandle() != FIn || W.OutHandle() != FOut) return false;
    Run(Receiver, W);
    return true;
  }

  // Runs the handler of one of this device's events. The events sent at
  // once come here straight: through the application's notify they would
  // pass every filter of the application and the receiver on each buffer.
  void Run(QObject* Receiver, TWaveEvent& W) {
    QEvent* const Event = &W;
    if (!W.Direct()) {
      ++FDelivered;
      if (FInFlight->fetch_sub(1) > 1 && !FWatching) {
        if (QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance()) Dispatcher->wakeUp();
      }
    }
    // The handler may close the device, and this filter with it.
    const bool Refill = FCapture && FLink && Event->type() == FData && W.Header();
    const std::shared_ptr<TWaveLink> Link = Refill ? FLink : nullptr;
    const std::uint64_t Frames = Refill ? W.Header()->dwBytesRecorded / FBlock : 0;
    const std::uint32_t Rate = FRate;
    {
      TRunning Running;
      Receiver->event(Event);
    }
    if (Link) SendAtOnce(Link->Captured(Frames, Rate));
  }

 private:
  struct TRunning {
    TRunning() { ++HandlersRunning; }
    ~TRunning() { --HandlersRunning; }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;
  };

  void BeforeSleep() {
    // Once per delivery at most: a wake-up that delivered nothing is not
    // repeated, so a loop never spins on it.
    if (HandlersRunning == 0 || FInFlight->load() <= 0 || FWokenAt == FDelivered) return;
    FWokenAt = FDelivered;
    if (QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance()) Dispatcher->wakeUp();
  }

  static void SendAtOnce(std::vector<TWaveDelivery> Events) {
    for (TWaveDelivery& D : Events) {
      TWaveEvent Event(D.Message, D.In, D.Out, D.Instance, D.Header, std::move(D.ErrorText));
      Event.SetDirect();
      // An earlier handler may have closed the device, and its filter with it.
      if (auto* Filter = static_cast<TDeviceFilter*>(D.Filter.data()))
        Filter->Run(D.Receiver, Event);
      else
        QCoreApplication::sendEvent(D.Receiver, &Event);
    }
  }

  const bool FCapture;
  const QEvent::Type FData;
  const QEvent::Type FError;
  const HWAVEIN FIn;
  const HWAVEOUT FOut;
  const std::shared_ptr<TWaveLink> FLink;
  const std::shared_ptr<std::atomic<int>> FInFlight;
  const std::uint32_t FBlock;
  const std::uint32_t FRate;
  bool FWatching = false;
  std::uint64_t FDelivered = 0;
  std::uint64_t FWokenAt = UINT64_MAX;
};

TFd::~TFd() {
  if (FFd >= 0) close(FFd);
}

TWakeFd::TWakeFd() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TWakeFd::Signal() const {
  const std::uint64_t One = 1;
  [[maybe_unused]] auto Written = write(FFd.Get(), &One, sizeof One);
}

void TWakeFd::Clear() const {
  std::uint64_t Count = 0;
  [[maybe_unused]] auto Read = read(FFd.Get(), &Count, sizeof Count);
}

TTimerFd::TTimerFd() : FFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

void TTimerFd::Set(std::chrono::steady_clock::time_point At) {
  // Setting it costs a system call: most settings repeat the last one.
  if (FArmed && At == FAt) return;
  const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(At.time_since_epoch()).count();
  itimerspec Spec{};
  // Zero would disarm it; an absolute time in the past fires at once.
  Spec.it_value.tv_sec = static_cast<time_t>(std::max<std::int64_t>(Ns, 1) / 1000000000);
  Spec.it_value.tv_nsec = static_cast<long>(std::max<std::int64_t>(Ns, 1) % 1000000000);
  timerfd_settime(FFd.Get(), TFD_TIMER_ABSTIME, &Spec, nullptr);
  FArmed = true;
  FAt = At;
}

void TTimerFd::Disarm() {
  if (!FArmed) return;
  itimerspec Spec{};
  timerfd_settime(FFd.Get(), 0, &Spec, nullptr);
  FArmed = false;
}

void TTimerFd::Clear() const {
  std::uint64_t Count = 0;
  [[maybe_unused]] auto Read = read(FFd.Get(), &Count, sizeof Count);
}

struct TReadWatch::TSource {
  GSource Base;
  void (*Ready)(void*);
  void* Context;

  static gboolean Dispatch(GSource* Source, GSourceFunc, gpointer) {
    // GLib holds the source while it runs; the watch may go meanwhile.
    auto* Self = reinterpret_cast<TSource*>(Source);
    if (Self->Ready) Self->Ready(Self->Context);
    return G_SOURCE_CONTINUE;
  }
  // Ready when the descriptor is: GLib looks at its events itself.
  static constexpr GSourceFuncs Funcs{nullptr, nullptr, &Dispatch, nullptr, nullptr, nullptr};
};

TReadWatch::TReadWatch(int Fd, void (*Ready)(void*), void* Context) {
  QAbstractEventDispatcher* const Dispatcher = QAbstractEventDispatcher::instance();
  if (Dispatcher && Dispatcher->inherits("QEventDispatcherGlib")) {
    // The loop of this thread iterates its thread-default context (the
    // global one on the main thread).
    GSourceFuncs* const Funcs = const_cast<GSourceFuncs*>(&TSource::Funcs);
    FSource = reinterpret_cast<TSource*>(g_source_new(Funcs, sizeof(TSource)));
    FSource->Ready = Ready;
    FSource->Context = Context;
    // As Qt's own sources: it fires in a loop nested in its own call.
    g_source_set_can_recurse(&FSource->Base, TRUE);
    FTag = g_source_add_unix_fd(&FSource->Base, Fd, static_cast<GIOCondition>(0));
    GMainContext* const Loop = g_main_context_ref_thread_default();
    g_source_attach(&FSource->Base, Loop);
    g_main_context_unref(Loop);
    return;
  }
  FNotifier.reset(new QSocketNotifier(Fd, QSocketNotifier::Read));
  FNotifier->setEnabled(false);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [Ready, Context] { Ready(Context); });
}

void TReadWatch::TDeleteLater::operator()(QObject* Object) const { Object->deleteLater(); }

TReadWatch::~TReadWatch() {
  if (FSource) {
    FSource->Ready = nullptr;
    g_source_destroy(&FSource->Base);
    g_source_unref(&FSource->Base);
    return;
  }
  // This may run inside the notifier's own signal: it goes once that is over.
  FNotifier->disconnect();
  FNotifier->setEnabled(false);
}

void TReadWatch::SetEnabled(bool On) {
  if (FSource)
    g_source_modify_unix_fd(&FSource->Base, FTag, static_cast<GIOCondition>(On ? G_IO_IN : 0));
  else
    FNotifier->setEnabled(On);
}

std::shared_ptr<TWaveLink> TWaveLink::Of(QObject* Receiver) {
  if (!Receiver) return nullptr;
  static std::mutex Lock;
  static std::map<QObject*, std::weak_ptr<TWaveLink>> Links;
  std::lock_guard<std::mutex> Guard(Lock);
  for (auto It = Links.begin(); It != Links.end();) It = It->second.expired() ? Links.erase(It) : std::next(It);
  std::weak_ptr<TWaveLink>& Slot = Links[Receiver];
  std::shared_ptr<TWaveLink> Link = Slot.lock();
  if (!Link) {
    Link = std::make_shared<TWaveLink>();
    Slot = Link;
  }
  return Link;
}

void TWaveLink::Join(TWaveAlsaDevice* Player) {
  std::lock_guard<std::mutex> Guard(FLock);
  FPlayers.push_back(Player);
}

void TWaveLink::Leave(TWaveAlsaDevice* Player) {
  std::lock_guard<std::mutex> Guard(FLock);
  FPlayers.erase(std::remove(FPlayers.begin(), FPlayers.end(), Player), FPlayers.end());
}

std::int64_t TWaveLink::PlayedDueUs() {
  std::lock_guard<std::mutex> Guard(FLock);
  std::int64_t Due = -1;
  for (TWaveAlsaDevice* P : FPlayers) {
    const std::int64_t D = P->PlayedDueUs();
    if (D >= 0) Due = Due < 0 ? D : std::min(Due, D);
  }
  return Due;
}

std::vector<TWaveDelivery> TWaveLink::Captured(std::uint64_t Frames, std::uint32_t Rate) {
  std::vector<TWaveDelivery> Direct;
  std::lock_guard<std::mutex> Guard(FLock);
  for (TWaveAlsaDevice* P : FPlayers) P->ReturnPlayedWithCapture(Frames, Rate, Direct);
  return Direct;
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
  RestrictSizes(Opened.get(), Hw.get(), 1024, 4096, Format.nSamplesPerSec, Capture);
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
      FOut(OutHandle),
      FWake(std::make_shared<TWakeFd>()),
      FLink(TWaveLink::Of(Receiver)),
      FClocked(snd_pcm_type(FPcm.get()) != SND_PCM_TYPE_FILE && snd_pcm_type(FPcm.get()) != SND_PCM_TYPE_NULL) {
  if (FReceiver) {
    FWaker = std::make_unique<TDeviceFilter>(FCapture, FIn, FOut, FClocked ? FLink : nullptr, FInFlight, FFormat);
    FWaker->moveToThread(FReceiver->thread());
    FWaker->Watch(QAbstractEventDispatcher::instance(FReceiver->thread()));
    FReceiver->installEventFilter(FWaker.get());
  }
  // The receiver's thread reads a sound server's capture when the device is
  // opened there (its notifier lives there) and the plug-in wakes through
  // one descriptor.
  if (FCapture && FClocked && FWaker && snd_pcm_type(FPcm.get()) == SND_PCM_TYPE_IOPLUG &&
      QThread::currentThread() == FReceiver->thread() && QAbstractEventDispatcher::instance() &&
      snd_pcm_poll_descriptors_count(FPcm.get()) == 1 && snd_pcm_poll_descriptors(FPcm.get(), &FReaderFd, 1) == 1 &&
      (FReaderFd.events & POLLIN)) {
    FReader = std::make_unique<TReadWatch>(
        FReaderFd.fd, [](void* Self) { static_cast<TWaveAlsaDevice*>(Self)->ReadOnReceiverThread(); }, this);
  }
  if (!FCapture && FLink) FLink->Join(this);
  FThread = std::thread([this] { Run(); });
}

TWaveAlsaDevice::~TWaveAlsaDevice() {
  // No capture thread calls in once this returns.
  if (!FCapture && FLink) FLink->Leave(this);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FQuit = true;
  }
  FWake->Signal();
  FThread.join();
  // This may run inside the watch's own call (a handler that closes the
  // device).
  FReader.reset();
  Deliver();
  if (FCounted) FLink->Recording.fetch_sub(1);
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
  FWake->Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Stop() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FStarted) return MMSYSERR_NOERROR;
    FStarted = false;
    FDropRequest = true;
    FSetUp = false;
    FGate.reset();
    FHandedOver = false;  // its notifier turns itself off when it next fires
    if (!FQueue.empty() && FQueue.front().Header->dwBytesRecorded > 0) {
      ReturnLocked(FQueue.front().Header);
      FQueue.pop_front();
    }
  }
  Deliver();
  FWake->Signal();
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
    FQueue.push_back({Header, 0});
    if (!FSetUp && !FGate) {
      // The first buffer after open or reset: the thread sets the PCM up
      // once the caller has queued what it queues at once.
      FGate = std::make_shared<TGate>();
      FGate->Wake = FWake;
      FGateTimeout = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      if (FReceiver)
        QMetaObject::invokeMethod(
            FReceiver,
            [Gate = FGate] {
              Gate->Open = true;
              Gate->Wake->Signal();
            },
            Qt::QueuedConnection);
      else
        FGate->Open = true;
      Wake = true;
    } else if (FCapture) {
      // Otherwise the thread waits on the device and takes the buffer in
      // turn; it needs waking only when it had nothing to fill.
      Wake = FQueue.size() == 1;
    } else if (FReady && FPendingError == 0 && snd_pcm_state(FPcm.get()) == SND_PCM_STATE_RUNNING) {
      if (FClocked && DryUsLocked() > DryLimitUs()) {
        // Everything written has long been played: the device ran dry. A
        // sound server may report that underrun only after the next write,
        // which would then count as played unheard; the thread restarts the
        // device first, as after an underrun.
        FPendingError = -EPIPE;
        FReady = false;
        Wake = true;
      } else {
        // A running device takes the buffer here, so the thread sleeps on.
        WriteLocked();
        if (FNextWrite < FQueue.size() || FPendingError != 0) {
          Wake = true;
        } else {
          const std::uint64_t Played = ClockPlayedLocked();
          ScheduleLocked(FWritten - Played, Played);
        }
      }
    } else {
      Wake = true;
    }
  }
  if (Wake) FWake->Signal();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveAlsaDevice::Reset() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    ReturnAllLocked();
    FStarted = false;
    FDropRequest = true;
    FSetUp = false;
    FGate.reset();
    FHandedOver = false;
  }
  Deliver();
  FWake->Signal();
  return MMSYSERR_NOERROR;
}

bool TWaveAlsaDevice::HasQueued() {
  std::lock_guard<std::mutex> Guard(FLock);
  return !FQueue.empty();
}

std::int64_t TWaveAlsaDevice::PlayedDueUs() {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFailed || FQueue.empty()) return -1;
  std::uint64_t Pending = 0, Played = 0;
  if (!FReady || FNextWrite == 0 || !PlayedLocked(Pending, Played)) return INT64_MAX;
  const std::uint64_t End = FQueue.front().End;
  return End <= Played ? 0
                       : std::max<std::int64_t>(
                             static_cast<std::int64_t>((End - Played) * 1000000 / FFormat.nSamplesPerSec), 1);
}

bool TWaveAlsaDevice::QueuedFrames(std::uint64_t& Frames) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FCapture || FFailed || !FReady || FPendingError != 0 || FNextWrite == 0 ||
      snd_pcm_state(FPcm.get()) != SND_PCM_STATE_RUNNING)
    return false;
  // Asked afresh, not carried on the clock: the clock's answer moves by
  // several milliseconds between the server's reports.
  snd_pcm_sframes_t Delay = 0;
  if (snd_pcm_delay(FPcm.get(), &Delay) < 0) return false;
  const std::uint32_t Block = FFormat.nBlockAlign;
  std::uint64_t Unwritten = 0;
  for (std::size_t I = FNextWrite; I < FQueue.size(); ++I) Unwritten += FQueue[I].Header->dwBufferLength / Block;
  if (FNextWrite < FQueue.size()) Unwritten -= std::min<std::uint64_t>(Unwritten, FWriteOffset / Block);
  Frames = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(Delay, 0)) + Unwritten;
  return true;
}

void TWaveAlsaDevice::ReturnPlayedWithCapture(std::uint64_t Frames, std::uint32_t Rate,
                                              std::vector<TWaveDelivery>& Direct) {
  std::lock_guard<std::mutex> Order(FPostLock);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FCredit += (Frames * FFormat.nSamplesPerSec + Rate / 2) / std::max<std::uint32_t>(Rate, 1);
    FPaired = true;
    if (FReady && FNextWrite > 0) ReturnPlayedLocked(TReturn::Capture);
    if (FOutbox.empty()) return;
    FPosting.swap(FOutbox);
  }
  // Events of ours still on their way go first: these then follow them.
  if (FInFlight->load() != 0) {
    PostInOrder(FPosting);
    return;
  }
  for (TPosting& P : FPosting)
    Direct.push_back({FReceiver, FWaker.get(), P.Message, FIn, FOut, FInstance, P.Header, std::move(P.ErrorText)});
  FPosting.clear();
}

void TWaveAlsaDevice::PostLocked(std::uint32_t Message, WAVEHDR* Header, std::string ErrorText) {
  if (FReceiver) FOutbox.push_back({Message, Header, std::move(ErrorText)});
}

void TWaveAlsaDevice::Deliver() {
  // Posted outside FLock: the receiver's thread, woken by the first event,
  // often runs at once and takes FLock to queue the buffer again; FPostLock
  // keeps the events in order.
  std::lock_guard<std::mutex> Order(FPostLock);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FOutbox.empty()) return;
    FPosting.swap(FOutbox);
  }
  PostInOrder(FPosting);
}

void TWaveAlsaDevice::PostInOrder(std::vector<TPosting>& Events) {
  for (TPosting& P : Events) {
    FInFlight->fetch_add(1);
    // Qt takes the event over.
    QCoreApplication::postEvent(FReceiver, std::make_unique<TWaveEvent>(P.Message, FIn, FOut, FInstance, P.Header,
                                                                        std::move(P.ErrorText))
                                               .release());
  }
  Events.clear();
}

void TWaveAlsaDevice::ReturnLocked(WAVEHDR* Header) {
  Header->dwFlags = (Header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  PostLocked(FCapture ? MM_WIM_DATA : MM_WOM_DONE, Header);
}

void TWaveAlsaDevice::ReturnAllLocked() {
  for (const TItem& Item : FQueue) ReturnLocked(Item.Header);
  FQueue.clear();
  FNextWrite = 0;
  FWriteOffset = 0;
  if (!FCapture) FTimer.Disarm();
}

std::string TWaveAlsaDevice::Describe(int Error) const {
  return std::string(FCapture ? "Sound input" : "Sound output") + " device \"" + FName +
         "\" failed: " + snd_strerror(Error) + ".";
}

void TWaveAlsaDevice::Fail(const std::string& Text) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailed) return;
    FFailed = true;
    FStarted = false;
    FReady = false;
    // The error first: a receiver that stops the stream on it gets the
    // buffers back without queueing them again.
    PostLocked(FCapture ? MM_WIM_ERROR : MM_WOM_ERROR, nullptr, Text);
    ReturnAllLocked();
  }
  Deliver();
}

bool TWaveAlsaDevice::Recover(int Error) {
  if (Error == -EAGAIN) return true;
  if ((Error == -EPIPE || Error == -ESTRPIPE || Error == -EINTR) && ++FFruitlessRecoveries <= 64) {
    if (!FCapture && Error == -EPIPE) {
      // An underrun: what has been played by the clock goes back. A sound
      // server may report an underrun late, after new sound was written
      // (even after a restart); that sound cannot have been played yet and
      // is written again.
      std::lock_guard<std::mutex> Guard(FLock);
      // Ran dry: the nearest miss of all.
      NoteNearMissLocked();
      const std::uint64_t Played = FClocked ? ClockPlayedLocked() : FWritten;
      while (FNextWrite > 0 && FQueue.front().End <= Played) {
        ReturnLocked(FQueue.front().Header);
        FQueue.pop_front();
        --FNextWrite;
      }
      FNextWrite = 0;
      FWriteOffset = 0;
    }
    const int R = snd_pcm_recover(FPcm.get(), Error, 1);
    if (R >= 0) {
      FRunning = false;
      std::lock_guard<std::mutex> Guard(FLock);
      FUnstarted = 0;
      FSteadyFrom = FWritten;
      // The ring starts empty again.
      FPlayed = FWritten;
      FPlayedTold = false;
      FPlayedAt = std::chrono::steady_clock::now();
      return true;
    }
    Error = R;
  }
  Fail(Describe(Error));
  return false;
}

std::uint64_t TWaveAlsaDevice::ClockPlayedLocked() const {
  // The position moved on with the clock since it was last asked.
  const auto Us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FPlayedAt).count();
  return std::min(FWritten,
                  FPlayed + static_cast<std::uint64_t>(std::max<std::int64_t>(Us, 0)) * FFormat.nSamplesPerSec / 1000000);
}

std::int64_t TWaveAlsaDevice::DryLimitUs() const {
  // Two buffers and 20 ms: far beyond the clock's error while sound flows.
  return 2 * static_cast<std::int64_t>(FConfiguredFrames) * 1000000 / std::max<std::uint32_t>(FFormat.nSamplesPerSec, 1) +
         20000;
}

std::int64_t TWaveAlsaDevice::DryUsLocked() const {
  // By the clock since the position was last asked: what was written then
  // lasts until its end, and the device has been dry for the time beyond.
  const std::int64_t Since =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FPlayedAt).count();
  const std::uint64_t Left = FWritten > FPlayed ? FWritten - FPlayed : 0;
  return Since - static_cast<std::int64_t>(Left * 1000000 / std::max<std::uint32_t>(FFormat.nSamplesPerSec, 1));
}

bool TWaveAlsaDevice::GateOpenLocked(int& WaitMs) {
  if (!FGate || FGate->Open) return true;
  const auto Left = FGateTimeout - std::chrono::steady_clock::now();
  if (Left <= std::chrono::steady_clock::duration::zero()) return true;
  WaitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left).count());
  return false;
}

bool TWaveAlsaDevice::Configure(std::uint32_t Frames, std::uint64_t Queued) {
  THwParams Hw = NewHwParams();
  TSwParams Sw = NewSwParams();
  if (!Hw || !Sw) {
    Fail(Describe(-ENOMEM));
    return false;
  }
  snd_pcm_t* Pcm = FPcm.get();
  int E = RestrictToFormat(Pcm, Hw.get(), FFormat);
  if (E >= 0) {
    // Played buffers of a receiver that also records may go back a little
    // before they are played out (see ReturnPlayedLocked): their tails need
    // room behind what the caller queued.
    const std::uint64_t Room = !FCapture && FLink && FClocked ? Queued + Frames : Queued;
    RestrictSizes(Pcm, Hw.get(), Frames, Room, FFormat.nSamplesPerSec, FCapture);
    E = snd_pcm_hw_params(Pcm, Hw.get());
    if (E < 0) {
      // Whatever sizes the device likes, rather than no sound.
      E = RestrictToFormat(Pcm, Hw.get(), FFormat);
      if (E >= 0) E = snd_pcm_hw_params(Pcm, Hw.get());
    }
  }
  snd_pcm_uframes_t Period = 0;
  snd_pcm_uframes_t Size = 0;
  if (E >= 0) E = snd_pcm_sw_params_current(Pcm, Sw.get());
  if (E >= 0) {
    int Dir = 0;
    snd_pcm_hw_params_get_period_size(Hw.get(), &Period, &Dir);
    snd_pcm_hw_params_get_buffer_size(Hw.get(), &Size);
    Period = std::max<snd_pcm_uframes_t>(Period, 1);
    snd_pcm_sw_params_set_avail_min(Pcm, Sw.get(), Period);
    // Playback starts by itself once two buffers are written, or earlier
    // when everything queued has been written (the thread starts it then);
    // capture is started by the thread.
    const snd_pcm_uframes_t Start = std::clamp<snd_pcm_uframes_t>(2 * static_cast<snd_pcm_uframes_t>(Frames), 1,
                                                                  std::max<snd_pcm_uframes_t>(Size, 1));
    snd_pcm_sw_params_set_start_threshold(Pcm, Sw.get(), FCapture ? 1 : Start);
    E = snd_pcm_sw_params(Pcm, Sw.get());
  }
  if (E < 0) {
    Fail(Describe(E));
    return false;
  }
  FRingFrames = std::max<snd_pcm_uframes_t>(Size, 1);
  FRunning = false;
  FStartFramesLeft = 2 * static_cast<std::uint64_t>(FFormat.nSamplesPerSec);
  std::lock_guard<std::mutex> Guard(FLock);
  // A fresh ring: nothing written to it is still to play.
  FPlayed = FWritten;
  FPlayedTold = false;
  FPlayedAt = std::chrono::steady_clock::now();
  FConfiguredFrames = std::max<std::uint32_t>(Frames, 1);
  FSetUp = true;
  FGate.reset();
  FPeriodFrames = static_cast<std::uint32_t>(Period);
  FUnstarted = 0;
  FSteadyFrom = FWritten;
  FCredit = 0;
  FPaired = false;
  return true;
}

void TWaveAlsaDevice::Wait(bool WaitPcm, int TimeoutMs) {
  Deliver();
  std::vector<pollfd>& Fds = FPollFds;
  Fds.clear();
  int Count = 0;
  if (WaitPcm) {
    Count = std::max(snd_pcm_poll_descriptors_count(FPcm.get()), 0);
    Fds.resize(static_cast<std::size_t>(Count));
    Count = std::max(snd_pcm_poll_descriptors(FPcm.get(), Fds.data(), static_cast<unsigned>(Count)), 0);
    Fds.resize(static_cast<std::size_t>(Count));
  }
  Fds.push_back({FWake->Fd(), POLLIN, 0});
  if (!FCapture) Fds.push_back({FTimer.Fd(), POLLIN, 0});
  const int R = poll(Fds.data(), Fds.size(), TimeoutMs);
  if (R <= 0) return;
  const auto Own = Fds.begin() + Count;
  if (Own[0].revents) FWake->Clear();
  if (!FCapture && Own[1].revents) {
    FTimer.Clear();
    // Woken to a device about to run dry later than the time its safety
    // leaves for the refill: threads wait for a CPU, the sound server's as
    // well, and a device kept only just fed is heard to break off. (A
    // millisecond was too little: on a quiet virtual machine the thread woke
    // 1-4 ms late a few times a minute, and the buffer more came in most of
    // the bench's turns at 3 x 512 bytes.)
    const auto Woke = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPaired && RidesWithCaptureLocked() && Woke - FTimer.At() > std::chrono::milliseconds(RefillAllowanceMs))
      NoteNearMissLocked();
  }
  if (Count > 0) {
    // Lets plugins handle their own descriptors' events (the pulse plugin
    // clears its wake-up pipe here).
    unsigned short Events = 0;
    snd_pcm_poll_descriptors_revents(FPcm.get(), Fds.data(), static_cast<unsigned>(Count), &Events);
  }
}

void TWaveAlsaDevice::Run() {
  pthread_setname_np(pthread_self(), FCapture ? "wave-in" : "wave-out");
  // A sound server's plug-in (pulse, pipewire, jack) is timed by the
  // server, and every call into it waits on its client library's own thread,
  // which is not real-time: a real-time thread here only adds a round of
  // priority inheritance to each call (at 8 x 4096 bytes under load the
  // capture thread cost twice as much, and at 4 x 1024 bytes the output ran
  // short more often).
  if (snd_pcm_type(FPcm.get()) == SND_PCM_TYPE_IOPLUG)
    KeepNormalScheduling(FCapture ? "wave-in" : "wave-out", "a sound server's plug-in keeps the time");
  else
    RequestRealtimeScheduling(FCapture ? "wave-in" : "wave-out");  // hook: real-time device threads
  if (FCapture)
    RunCapture();
  else
    RunPlayback();
}

void TWaveAlsaDevice::DropCaptured(snd_pcm_uframes_t Keep) {
  const std::uint32_t Block = FFormat.nBlockAlign;
  if (FScratch.empty()) FScratch.resize(static_cast<std::size_t>(FConfiguredFrames) * Block);
  // A sound server's backlog can be larger than the ring, which then shows
  // only part of it at a time.
  for (int Pass = 0; Pass < 10000; ++Pass) {
    const snd_pcm_sframes_t Avail = snd_pcm_avail_update(FPcm.get());
    if (Avail <= static_cast<snd_pcm_sframes_t>(Keep)) return;
    const auto Frames =
        std::min<snd_pcm_sframes_t>(Avail - static_cast<snd_pcm_sframes_t>(Keep), FConfiguredFrames);
    if (snd_pcm_readi(FPcm.get(), FScratch.data(), static_cast<snd_pcm_uframes_t>(Frames)) <= 0) return;
  }
}

int TWaveAlsaDevice::FillLocked(snd_pcm_sframes_t& Avail, snd_pcm_sframes_t& ReadFrames) {
  snd_pcm_t* Pcm = FPcm.get();
  const std::uint32_t Block = FFormat.nBlockAlign;
  const std::uint32_t Rate = FFormat.nSamplesPerSec;
  int Error = 0;
  while (!FDropRequest && FStarted && !FQueue.empty()) {
    WAVEHDR* H = FQueue.front().Header;
    const std::uint32_t Capacity = H->dwBufferLength / Block * Block;
    if (H->dwBytesRecorded < Capacity) {
      if (Avail <= 0) break;
      const snd_pcm_sframes_t Need = (Capacity - H->dwBytesRecorded) / Block;
      const snd_pcm_sframes_t N = snd_pcm_readi(Pcm, H->lpData + H->dwBytesRecorded,
                                                static_cast<snd_pcm_uframes_t>(std::min(Need, Avail)));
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
    if (H->dwBytesRecorded < Capacity) continue;
    if (FStartFramesLeft > 0 && FLink && Capacity > 0 && FClocked) {
      // At a start, what is captured before the receiver's playback is
      // under way (its first buffer played) would wait for it, and be
      // heard that much later for good; so would a buffer that more
      // captured sound already follows (the device kept recording while
      // the receiver's thread or the sound server was busy starting).
      // Such a buffer is filled again instead (for two seconds at most).
      const std::int64_t Due = FLink->PlayedDueUs();
      const bool Stale = Due >= 0 && Avail > static_cast<snd_pcm_sframes_t>(FConfiguredFrames);
      if (Due > static_cast<std::int64_t>(FConfiguredFrames) * 1000000 / Rate || Stale) {
        FStartFramesLeft -= std::min<std::uint64_t>(FStartFramesLeft, Capacity / Block);
        H->dwBytesRecorded = 0;
        if (Stale) {
          DropCaptured(FConfiguredFrames);
          Avail = 0;
        }
        continue;
      }
      FStartFramesLeft = 0;
    }
    ReturnLocked(H);
    FQueue.pop_front();
  }
  return Error;
}

int TWaveAlsaDevice::FillAllLocked(snd_pcm_sframes_t& ReadFrames) {
  // Through a sound server's plug-in every read is a few rounds with its
  // client library's thread (whose lock each call into the plug-in takes,
  // and which its thread often still holds just after it woke this one), and
  // the server's pieces seldom end where a buffer does: read buffer by
  // buffer, a wake-up took three reads. So one read asks for as much as the
  // buffers hold, and the plug-in says in it how much there is.
  const std::uint32_t Block = FFormat.nBlockAlign;
  if (FDropRequest || !FStarted || Block == 0) return 0;
  std::uint64_t Room = 0;
  for (const TItem& Item : FQueue) {
    const WAVEHDR* H = Item.Header;
    Room += (H->dwBufferLength / Block * Block - H->dwBytesRecorded) / Block;
  }
  // The device never holds more than its ring.
  Room = std::min<std::uint64_t>(Room, FRingFrames);
  snd_pcm_sframes_t N = 0;
  if (Room > 0) {
    if (FReadAll.size() < Room * Block) FReadAll.resize(Room * Block);
    N = snd_pcm_readi(FPcm.get(), FReadAll.data(), static_cast<snd_pcm_uframes_t>(Room));
    if (N == -EAGAIN) N = 0;
    if (N < 0) return static_cast<int>(N);
  }
  if (N > 0) {
    ReadFrames += N;
    FFruitlessRecoveries = 0;
  }
  std::size_t At = 0;
  std::size_t Left = static_cast<std::size_t>(N) * Block;
  while (!FQueue.empty()) {
    WAVEHDR* H = FQueue.front().Header;
    const std::uint32_t Capacity = H->dwBufferLength / Block * Block;
    const std::size_t Take = std::min<std::size_t>(Capacity - H->dwBytesRecorded, Left);
    if (Take > 0) std::memcpy(H->lpData + H->dwBytesRecorded, FReadAll.data() + At, Take);
    H->dwBytesRecorded += static_cast<std::uint32_t>(Take);
    At += Take;
    Left -= Take;
    if (H->dwBytesRecorded < Capacity) break;
    ReturnLocked(H);
    FQueue.pop_front();
  }
  return 0;
}

bool TWaveAlsaDevice::HandOver() {
  if (!FReader || FStartFramesLeft > 0) return false;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailed || !FStarted || FDropRequest || FQueue.empty() || std::chrono::steady_clock::now() < FHandOverAfter)
      return false;
    FHandedOver = true;
  }
  // Dropped with the filter if the device closes first.
  QMetaObject::invokeMethod(
      FWaker.get(),
      [this] {
        std::lock_guard<std::mutex> Guard(FLock);
        if (!FHandedOver) return;
        FReaderIdle = 0;
        FReader->SetEnabled(true);
      },
      Qt::QueuedConnection);
  return true;
}

void TWaveAlsaDevice::HandBackLocked(int RetryMs) {
  FHandedOver = false;
  FHandOverAfter = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryMs);
  FReader->SetEnabled(false);
  FWake->Signal();
}

void TWaveAlsaDevice::ReadOnReceiverThread() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FHandedOver) {
      // Taken back (a stop or a reset): the thread was woken then.
      FReader->SetEnabled(false);
      return;
    }
    snd_pcm_t* Pcm = FPcm.get();
    snd_pcm_sframes_t Read = 0;
    const int Error = FillAllLocked(Read);
    if (Error == 0) {
      // Lets the plug-in clear its descriptor once less than a period
      // waits, so that the loop sleeps until the next one.
      pollfd Fd = FReaderFd;
      Fd.revents = POLLIN;
      unsigned short Events = 0;
      snd_pcm_poll_descriptors_revents(Pcm, &Fd, 1, &Events);
    }
    FReaderIdle = Read > 0 ? 0 : FReaderIdle + 1;
    // Nothing to read ends the reads without an error (-EAGAIN is taken as
    // that), so what comes back here is one for the thread to recover from.
    if (Error != 0) FReaderError = Error;
    // Anything but the steady flow goes back to the thread: an error, no
    // buffer left to fill, and a descriptor that keeps waking with nothing
    // to read (which the thread waits out).
    const bool Stuck = FReaderIdle > 2;
    if (Error != 0 || Stuck || FFailed || !FStarted || FDropRequest || FQueue.empty())
      HandBackLocked(Stuck ? 50 : 0);
  }
  SendHere();
}

void TWaveAlsaDevice::SendHere() {
  // The handler may close the device, and the filter with it.
  const QPointer<TDeviceFilter> Alive(FWaker.get());
  QObject* const Receiver = FReceiver;
  for (;;) {
    TPosting P{};
    {
      std::lock_guard<std::mutex> Order(FPostLock);
      {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FOutbox.empty()) return;
        if (FInFlight->load() == 0) {
          P = std::move(FOutbox.front());
          FOutbox.erase(FOutbox.begin());
        } else {
          FPosting.swap(FOutbox);
        }
      }
      if (!FPosting.empty()) {
        // Events of ours still on their way go first: these follow them.
        PostInOrder(FPosting);
        return;
      }
    }
    TWaveEvent Event(P.Message, FIn, FOut, FInstance, P.Header, std::move(P.ErrorText));
    Event.SetDirect();
    Alive->Run(Receiver, Event);
    if (!Alive) return;
  }
}

void TWaveAlsaDevice::RunCapture() {
  snd_pcm_t* Pcm = FPcm.get();
  const std::uint32_t Block = FFormat.nBlockAlign;
  const std::uint32_t Rate = FFormat.nSamplesPerSec;
  for (;;) {
    bool Drop = false;
    bool Started = false;
    bool Want = false;
    bool HandedOver = false;
    int ReaderError = 0;
    int GateMs = -1;
    std::uint32_t FirstFrames = 0;
    std::uint64_t Queued = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FQuit) return;
      Drop = FDropRequest;
      FDropRequest = false;
      Started = !FFailed && FStarted;
      Want = Started && !FQueue.empty();
      HandedOver = FHandedOver;
      ReaderError = FReaderError;
      FReaderError = 0;
      if (Want && FConfiguredFrames == 0 && !Drop) {
        if (GateOpenLocked(GateMs)) {
          FirstFrames = FQueue.front().Header->dwBufferLength / Block;
          for (const TItem& Item : FQueue) Queued += Item.Header->dwBufferLength / Block;
        }
      }
    }
    if (Drop && FConfiguredFrames != 0) {
      snd_pcm_drop(Pcm);
      std::lock_guard<std::mutex> Guard(FLock);
      FConfiguredFrames = 0;
      FRunning = false;
    }
    if (FCounted && (!Started || !FRunning)) {
      FLink->Recording.fetch_sub(1);
      FCounted = false;
    }
    if (HandedOver) {
      // The receiver's thread reads; this one waits to be asked back.
      Wait(false, -1);
      continue;
    }
    if (ReaderError != 0 && FRunning && !Drop) {
      Recover(ReaderError);
      continue;
    }
    if (GateMs >= 0) {
      Wait(false, GateMs);
      continue;
    }
    if (!Want && !(Started && FRunning)) {
      Wait(false, -1);
      continue;
    }
    if (FConfiguredFrames == 0 && !Configure(FirstFrames, Queued)) continue;
    if (!FRunning) {
      int E = 0;
      if (snd_pcm_state(Pcm) != SND_PCM_STATE_PREPARED) E = snd_pcm_prepare(Pcm);
      if (E >= 0) E = snd_pcm_start(Pcm);
      if (E < 0) {
        Recover(E);
        continue;
      }
      FRunning = true;
      if (FLink && FClocked && !FCounted) {
        FLink->CaptureBufferUs = static_cast<std::int64_t>(FConfiguredFrames) * 1000000 / Rate;
        FLink->Recording.fetch_add(1);
        FCounted = true;
      }
    }
    snd_pcm_sframes_t Avail = snd_pcm_avail_update(Pcm);
    if (Avail < 0) {
      Recover(static_cast<int>(Avail));
      continue;
    }
    if (!Want) {
      // Recording with no buffer to fill: the sound is lost, as it would be
      // on a sound card, instead of waiting in the device to be heard late.
      // A device without a clock of its own (a file) just waits.
      if (FClocked) DropCaptured(0);
      Wait(FClocked, -1);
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
      Error = FillLocked(Avail, ReadFrames);
    }
    Deliver();
    // Some plugins (PulseAudio's) report frames as available that a
    // non-blocking read does not deliver yet; waiting instead of asking again
    // keeps the thread from spinning.
    if (Error == -EAGAIN || (Error == 0 && ReadFrames == 0)) {
      Wait(FIdlePasses++ == 0, 2);
      continue;
    }
    FIdlePasses = 0;
    if (Error != 0) {
      Recover(Error);
    } else if (Avail == 0 && FClocked) {
      // Everything available was read: wait for more straight away rather
      // than ask the device again (through a sound server's plugin every
      // call is a round with its client thread).
      FIdlePasses = 1;
      if (!HandOver()) Wait(true, -1);
    }
  }
}

bool TWaveAlsaDevice::CarriedLocked(std::uint64_t& Pending, std::uint64_t& Played) {
  // Through a sound server every question about the position is a round
  // with its client thread (whose lock that thread often holds just then),
  // once per captured buffer. Its answer runs on with the clock between the
  // server's reports anyway, so while the device is well fed the clock
  // carries it over a few buffers. It is asked again near the edge, where
  // the near misses and the server's stalls are told, and wherever a
  // buffer's end lies so close to the carried position that the clock's
  // error could decide whether it was played.
  constexpr int MostCarried = 3;
  if (!FClocked || !FPlayedTold || FCarried >= MostCarried) return false;
  const std::uint32_t Rate = FFormat.nSamplesPerSec;
  const auto Age = std::chrono::steady_clock::now() - FPlayedAt;
  if (Age > std::chrono::milliseconds(100)) return false;
  const std::uint64_t At = ClockPlayedLocked();
  const std::uint64_t Left = FWritten - At;
  const std::uint64_t Error = Rate / 1000;
  // A server's position can move on in steps: a buffer beyond the edge
  // keeps a step from taking the device to it unseen.
  if (Left < SafetyFrames() + FConfiguredFrames + Error) return false;
  const auto Near = [&](std::uint64_t Frame) { return Frame + Error > At && Frame < At + Error; };
  for (std::size_t I = 0; I < FNextWrite; ++I) {
    const std::uint64_t End = FQueue[I].End;
    if (Near(End) || (End >= FConfiguredFrames && Near(End - FConfiguredFrames))) return false;
  }
  ++FCarried;
  Played = At;
  Pending = Left;
  return true;
}

bool TWaveAlsaDevice::PlayedLocked(std::uint64_t& Pending, std::uint64_t& Played, bool MayCarry) {
  if (MayCarry && CarriedLocked(Pending, Played)) return true;
  FCarried = 0;
  FPlayedTold = false;
  snd_pcm_sframes_t Delay = 0;
  int E = 0;
  if (snd_pcm_state(FPcm.get()) == SND_PCM_STATE_PREPARED) {
    // Not started: nothing written since has been played (and a sound
    // server may not know a delay yet).
    Delay = static_cast<snd_pcm_sframes_t>(FUnstarted);
  } else {
    E = snd_pcm_delay(FPcm.get(), &Delay);
    // Near the end of what was written, the position too: it tells an
    // underrun (the device played everything and stopped), which a sound
    // server's delay alone does not (it keeps its own latency in it).
    if (E == 0 && Delay <= static_cast<snd_pcm_sframes_t>(SafetyFrames())) {
      const snd_pcm_sframes_t Avail = snd_pcm_avail_update(FPcm.get());
      if (Avail < 0) {
        E = static_cast<int>(Avail);
      } else {
        // A sound server's delay runs on with the clock between its reports,
        // also while the server itself stalls, when the device would seem to
        // run dry and its buffers would go back to be filled with silence
        // that is then heard. What the server has not yet asked for is still
        // to play, all but the period it may ask for at any moment. (A
        // device's own delay is never below what waits in its ring.)
        const snd_pcm_sframes_t Held =
            static_cast<snd_pcm_sframes_t>(FRingFrames) - Avail - static_cast<snd_pcm_sframes_t>(FPeriodFrames);
        Delay = std::max(Delay, Held);
      }
    } else {
      FPlayedTold = E == 0 && Delay > 0;
    }
  }
  if (E < 0) {
    // Left to the thread, which recovers or reports it.
    FPendingError = E;
    FReady = false;
    FWake->Signal();
    return false;
  }
  Pending = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(Delay, 0)), FWritten);
  Played = FWritten - Pending;
  // A device cannot play faster than its rate: where the clock says more is
  // still to play, no delay at all is not believed (a sound server reports
  // none for a while after a restart), nor any delay in the start's first
  // half second (a server started on a short queue reports less than it
  // holds for a while, as if sound written after the start had been played).
  const std::uint64_t Most = FClocked && (Delay == 0 || StartingLocked()) ? ClockPlayedLocked() : FWritten;
  if (Played > Most) {
    Played = Most;
    Pending = FWritten - Played;
    FPlayedTold = false;
  }
  FPlayed = Played;
  FPlayedAt = std::chrono::steady_clock::now();
  return true;
}

void TWaveAlsaDevice::WriteLocked() {
  const std::uint32_t Block = FFormat.nBlockAlign;
  // A device that has long played everything starts on new sound no earlier
  // than now: the clock counts from here.
  if (!FCapture && FClocked && FNextWrite < FQueue.size() && DryUsLocked() > DryLimitUs()) {
    FPlayed = FWritten;
    FPlayedTold = false;
    FPlayedAt = std::chrono::steady_clock::now();
  }
  while (FNextWrite < FQueue.size()) {
    TItem& Item = FQueue[FNextWrite];
    const std::uint32_t Total = Item.Header->dwBufferLength / Block * Block;
    if (FWriteOffset < Total) {
      // Non-blocking: as much as the ring takes.
      const snd_pcm_sframes_t N = snd_pcm_writei(FPcm.get(), Item.Header->lpData + FWriteOffset,
                                                 (Total - FWriteOffset) / Block);
      if (N == -EAGAIN || N == 0) break;
      if (N < 0) {
        FPendingError = static_cast<int>(N);
        FReady = false;
        break;
      }
      FWritten += static_cast<std::uint64_t>(N);
      FUnstarted += static_cast<std::uint64_t>(N);
      FWriteOffset += static_cast<std::uint32_t>(N) * Block;
      FFruitlessRecoveries = 0;
    }
    if (FWriteOffset >= Total) {
      Item.End = FWritten;
      ++FNextWrite;
      FWriteOffset = 0;
    }
  }
}

bool TWaveAlsaDevice::RidesWithCaptureLocked() const {
  return FLink && FClocked && FLink->Recording.load() > 0 &&
         FLink->CaptureBufferUs.load() <=
             static_cast<std::int64_t>(FConfiguredFrames) * 1000000 / FFormat.nSamplesPerSec + 1000;
}

void TWaveAlsaDevice::ReturnPlayedLocked(TReturn Why) {
  std::uint64_t Pending = 0, Played = 0;
  if (!PlayedLocked(Pending, Played, Why == TReturn::Capture)) return;
  NoteLowLocked(Pending);
  const std::uint32_t Block = FFormat.nBlockAlign;
  std::size_t Done = 0;
  while (Done < FNextWrite && FQueue[Done].End <= Played) ++Done;
  std::size_t Give = Done;
  if (!RidesWithCaptureLocked()) {
    // While more than LowWater frames (50 ms) remain to be played, played
    // buffers go back in pairs: half the wake-ups here and in the receiver,
    // and the caller still refills long before the device could run dry.
    // With less queued, each goes back as soon as it is played.
    if (Why == TReturn::Timer && Done < 2 && Pending >= FFormat.nSamplesPerSec / 20) Give = 0;
    FCredit = 0;
  } else if (!FPaired && Pending > SafetyFrames()) {
    // Until the first captured buffer comes, a played buffer waits for it
    // for one buffer's time, so that the first captured sound has a place
    // in the output at once: it is heard no later than a queue after it
    // was captured, as the rest is then.
    Give = 0;
    while (Give < Done && FQueue[Give].End + FConfiguredFrames <= Played) ++Give;
  } else if (FPaired && Pending > SafetyFrames()) {
    // Played buffers go back as captured sound comes to refill them (the
    // sound lands in the same place of the output whenever the refill comes
    // in time); unless the device is about to run dry (capture stalled),
    // when they go back to be refilled with whatever there is.
    Give = 0;
    while (Give < Done) {
      const std::uint64_t Frames = FQueue[Give].Header->dwBufferLength / Block;
      if (FCredit < Frames) break;
      FCredit -= Frames;
      ++Give;
    }
    // Captured sound left over once every played buffer took its share
    // goes into the next buffer, if less than one buffer of it is still to
    // play: the sound then waits in the device, where it bridges a stall of
    // the sound server, instead of in the receiver.
    if (Give == Done && Done < FNextWrite && FQueue[Done].End <= Played + FConfiguredFrames) {
      const std::uint64_t Frames = FQueue[Done].Header->dwBufferLength / Block;
      if (FCredit >= Frames) {
        FCredit -= Frames;
        ++Give;
      }
    }
  }
  if (Give >= Done) FCredit = 0;
  for (; Give > 0; --Give) {
    ReturnLocked(FQueue.front().Header);
    FQueue.pop_front();
    --FNextWrite;
  }
  ScheduleLocked(Pending, Played);
}

void TWaveAlsaDevice::NoteLowLocked(std::uint64_t Pending) {
  // A sound server takes a period ahead of what it plays: with less than
  // half a period left, the refill that follows comes after that point, and
  // the next stall of the server's thread is heard. A quiet machine never
  // came this low (at 3 x 512 bytes never below 0.9 of a period in two
  // minutes, against about nine returns a minute below half a period under
  // a parallel build).
  if (FNextWrite > 0 && Pending < FPeriodFrames / 2 + std::uint64_t{FNearMissMargin.load()}) NoteNearMissLocked();
}

bool TWaveAlsaDevice::StartingLocked() const { return FWritten < FSteadyFrom + FFormat.nSamplesPerSec / 2; }

void TWaveAlsaDevice::NoteNearMissLocked() {
  // The start's own rules keep the device at its edge for a moment.
  if (FClocked && !StartingLocked()) FNearMisses.fetch_add(1);
}

std::uint64_t TWaveAlsaDevice::SafetyFrames() const {
  // A period, which a sound server may already have taken, and the time
  // for the refill to come back.
  return FPeriodFrames + FFormat.nSamplesPerSec * RefillAllowanceMs / 1000;
}

void TWaveAlsaDevice::ScheduleLocked(std::uint64_t Pending, std::uint64_t Played) {
  if (FNextWrite == 0) {
    FTimer.Disarm();
    return;
  }
  const std::uint64_t First = FQueue[0].End;
  std::uint64_t Due = 0;
  if (!RidesWithCaptureLocked()) {
    // When the second is played, or the first once the queue runs low.
    const std::uint64_t LowWater = FFormat.nSamplesPerSec / 20;
    Due = std::max(First, Played + (Pending >= LowWater ? Pending - LowWater + 1 : 0));
    if (FNextWrite > 1) Due = std::min(Due, FQueue[1].End);
  } else if (!FPaired) {
    Due = std::min(First + FConfiguredFrames,
                   std::max(First, Played + (Pending > SafetyFrames() ? Pending - SafetyFrames() : 0)));
  } else {
    // Only when the device is about to run dry.
    Due = std::max(First, Played + (Pending > SafetyFrames() ? Pending - SafetyFrames() : 0));
  }
  // Two milliseconds late rather than early: a device whose position moves
  // in steps would otherwise need a second wake-up.
  const std::uint32_t Rate = FFormat.nSamplesPerSec;
  const std::uint64_t Us = std::min<std::uint64_t>(Due > Played ? (Due - Played) * 1000000 / Rate : 0, 1000000);
  const auto Now = std::chrono::steady_clock::now();
  FTimer.Set(std::chrono::time_point_cast<std::chrono::milliseconds>(Now + std::chrono::microseconds(Us) +
                                                                      std::chrono::milliseconds(2)));
}

void TWaveAlsaDevice::RunPlayback() {
  snd_pcm_t* Pcm = FPcm.get();
  const std::uint32_t Block = FFormat.nBlockAlign;
  for (;;) {
    bool Drop = false;
    bool Work = false;
    int GateMs = -1;
    int Error = 0;
    std::uint32_t FirstFrames = 0;
    std::uint64_t Queued = 0;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FQuit) return;
      Drop = FDropRequest;
      FDropRequest = false;
      if (Drop) FReady = false;
      Error = FPendingError;
      FPendingError = 0;
      Work = !FFailed && !FQueue.empty();
      if (Work && (FConfiguredFrames == 0 || Drop)) {
        if (GateOpenLocked(GateMs)) {
          FirstFrames = FQueue.front().Header->dwBufferLength / Block;
          for (const TItem& Item : FQueue) Queued += Item.Header->dwBufferLength / Block;
        }
      }
    }
    if (Drop && FConfiguredFrames != 0) {
      snd_pcm_drop(Pcm);
      std::lock_guard<std::mutex> Guard(FLock);
      FConfiguredFrames = 0;
      FTimer.Disarm();
    }
    if (Error != 0 && FConfiguredFrames != 0 && !Drop) {
      if (!Recover(Error)) continue;
      std::lock_guard<std::mutex> Guard(FLock);
      FReady = true;
    }
    if (!Work) {
      // Nothing queued: the device runs dry and underruns, which the next
      // write recovers from.
      Wait(false, -1);
      continue;
    }
    if (GateMs >= 0) {
      Wait(false, GateMs);
      continue;
    }
    if (FConfiguredFrames == 0) {
      if (!Configure(FirstFrames, Queued)) continue;
      std::lock_guard<std::mutex> Guard(FLock);
      FReady = true;
    }

    bool MoreToWrite = false;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (!FReady || FDropRequest || FFailed) continue;
      WriteLocked();
      if (FPendingError != 0) continue;
      MoreToWrite = FNextWrite < FQueue.size();
      if (FUnstarted > 0) {
        if (!MoreToWrite && snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) {
          const int S = snd_pcm_start(Pcm);
          if (S < 0) {
            FPendingError = S;
            FReady = false;
            continue;
          }
        }
        if (snd_pcm_state(Pcm) != SND_PCM_STATE_PREPARED) FUnstarted = 0;
      }
      if (FNextWrite > 0) ReturnPlayedLocked(TReturn::Timer);
      if (FPendingError != 0) continue;
    }
    Wait(MoreToWrite, -1);
  }
}
