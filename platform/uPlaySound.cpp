/*
 * Plays one WAV sound at a time through ALSA on a thread started when first needed. PlaySound
 * turns its argument into a request, and the player keeps only the newest, with a generation
 * number that rises on each submit. The thread takes the request, finds the sample data, opens the
 * device and feeds it in chunks, comparing generations between steps to notice that it has been
 * replaced. The pending request, the generation and the playing and quit flags are shared under
 * one lock; an eventfd wakes the thread from a device wait, a condition variable from idling.
 */
#include "platform/uPlaySound.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/uLog.h"
#include "platform/uThemeSound.h"
#include "platform/uWaveDevice.h"
#include "wave/SoundSystem.h"
#include "wave/uWave.h"

namespace {

constexpr std::uint16_t TagFloat = 3;
constexpr std::uint16_t TagExtensible = 0xFFFE;

// Built byte by byte, so neither host byte order nor alignment matters: 44 AC 00 00 gives 0xAC44,
// that is 44100.
std::uint32_t Get32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
         static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | P[1] << 8); }

// Reads up to Count bytes at Offset of a sound's bytes; returns what it got.
using TReader = std::function<std::size_t(std::uint64_t Offset, void* Buffer, std::size_t Count)>;

// Where a WAV file keeps its samples and how they are coded.
struct TWaveLayout {
  std::uint16_t Tag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t Rate = 0;
  std::uint16_t Bits = 0;
  std::uint64_t DataOffset = 0;
  std::uint64_t DataSize = 0;  // limited to the bytes that are there
};

// The format and the first data chunk behind it, from the top level of the
// file's chunks.
bool FindWaveLayout(std::uint64_t Size, const TReader& Read, TWaveLayout& Layout) {
  std::uint8_t Head[12];
  if (Size < 12 || Read(0, Head, 12) != 12) return false;
  if (std::memcmp(Head, "RIFF", 4) != 0 || std::memcmp(Head + 8, "WAVE", 4) != 0) return false;
  bool HaveFormat = false;
  // Each turn needs a whole 8-byte chunk header before the end of the file. Positions are 64-bit,
  // so a 32-bit chunk size cannot wrap them round and make the walk go back.
  for (std::uint64_t Position = 12; Position + 8 <= Size;) {
    std::uint8_t Chunk[8];
    if (Read(Position, Chunk, 8) != 8) return false;
    const std::uint32_t ChunkSize = Get32(Chunk + 4);
    const std::uint64_t P = Position + 8;
    if (std::memcmp(Chunk, "fmt ", 4) == 0 && ChunkSize >= 16) {
      std::uint8_t F[40] = {};
      const std::size_t Want = std::min<std::size_t>(ChunkSize, sizeof F);
      if (Read(P, F, Want) != Want) return false;
      Layout.Tag = Get16(F);
      Layout.Channels = Get16(F + 2);
      Layout.Rate = Get32(F + 4);
      Layout.Bits = Get16(F + 14);
      // The extensible record names the real coding in its sub-format.
      if (Layout.Tag == TagExtensible && Want >= 26) Layout.Tag = Get16(F + 24);
      HaveFormat = true;
    } else if (std::memcmp(Chunk, "data", 4) == 0 && HaveFormat) {
      // Only reached after a format record; a data chunk in front of it is skipped like an unknown
      // one.
      Layout.DataOffset = P;
      // A header that claims 1000 bytes with 600 left in the file yields 600.
      Layout.DataSize = std::min<std::uint64_t>(ChunkSize, Size - P);
      return true;
    }
    // Chunks are padded to even length without counting the pad byte: a size of 5 moves on by 8 +
    // 6.
    Position = P + ChunkSize + (ChunkSize & 1);
  }
  return false;
}

// How the samples go to the device.
struct TCoding {
  snd_pcm_format_t Format = SND_PCM_FORMAT_UNKNOWN;
  const std::int16_t* Expand = nullptr;  // A-law, mu-law: 8-bit codes to 16 bits
  std::uint32_t InFrameBytes = 0;
  std::uint32_t OutFrameBytes = 0;
  std::uint8_t Silence = 0;  // the byte of a silent sample as stored
};

// Picks the ALSA format and frame sizes, or returns false for what cannot be played. With at least
// one channel and a known sample size, InFrameBytes is not 0 on success, which the division by it
// in PlayOne relies on.
bool CodingOf(const TWaveLayout& L, TCoding& C) {
  if (L.Channels < 1 || L.Channels > 64 || L.Rate < 1 || L.Rate > 1000000) return false;
  // The tables are static because Expand points into them after the return; C++ builds each once
  // even when the caller's thread and the sound thread arrive together.
  static const std::vector<std::int16_t> ALaw = [] {
    std::vector<std::int16_t> T(256);
    for (int i = 0; i < 256; ++i) T[static_cast<std::size_t>(i)] = ALawToLinear(static_cast<std::uint8_t>(i));
    return T;
  }();
  static const std::vector<std::int16_t> MuLaw = [] {
    std::vector<std::int16_t> T(256);
    for (int i = 0; i < 256; ++i) T[static_cast<std::size_t>(i)] = MuLawToLinear(static_cast<std::uint8_t>(i));
    return T;
  }();
  switch (L.Tag) {
    case WAVE_FORMAT_PCM:
      C.Format = L.Bits == 8 ? SND_PCM_FORMAT_U8 : L.Bits == 16 ? SND_PCM_FORMAT_S16_LE
                 : L.Bits == 24 ? SND_PCM_FORMAT_S24_3LE : L.Bits == 32 ? SND_PCM_FORMAT_S32_LE
                 : SND_PCM_FORMAT_UNKNOWN;
      break;
    case TagFloat:
      C.Format = L.Bits == 32 ? SND_PCM_FORMAT_FLOAT_LE : L.Bits == 64 ? SND_PCM_FORMAT_FLOAT64_LE
                                                                          : SND_PCM_FORMAT_UNKNOWN;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (L.Bits != 8) return false;
      C.Format = SND_PCM_FORMAT_S16_LE;
      C.Expand = (L.Tag == WAVE_FORMAT_ALAW ? ALaw : MuLaw).data();
      break;
    default: return false;
  }
  if (C.Format == SND_PCM_FORMAT_UNKNOWN) return false;
  C.InFrameBytes = static_cast<std::uint32_t>(L.Channels) * (L.Bits / 8);
  // Zero bytes would be far from silence in 8-bit PCM, which rests at 0x80, and in the companded
  // codings, whose quiet codes are 0xD5 and 0xFF.
  C.Silence = L.Tag == WAVE_FORMAT_ALAW ? 0xD5 : L.Tag == WAVE_FORMAT_MULAW ? 0xFF : L.Bits == 8 ? 0x80 : 0;
  C.OutFrameBytes = C.Expand ? 2u * L.Channels : C.InFrameBytes;
  return true;
}

std::string DescribeLayout(const TWaveLayout& L) {
  return "format tag " + std::to_string(L.Tag) + ", " + std::to_string(L.Bits) + " bits, " +
         std::to_string(L.Channels) + " channels, " + std::to_string(L.Rate) + " Hz";
}

// Log lines of the sound threads are written by the UI thread.
void LogFromThread(std::string Text) {
  // Queued to the application's thread, so the sound thread neither waits nor touches the log.
  // Without an application object the text is dropped.
  if (QCoreApplication* App = QCoreApplication::instance())
    QMetaObject::invokeMethod(App, [Text = std::move(Text)] { LogAdd(Text, mlDebug); }, Qt::QueuedConnection);
}

// Sole owner of a file descriptor. A moved-from object holds -1 and closes nothing, so a request
// can carry its file to the sound thread.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& O) noexcept : FFd(std::exchange(O.FFd, -1)) {}
  TFd& operator=(TFd&& O) noexcept {
    if (this != &O) {
      Reset();
      FFd = std::exchange(O.FFd, -1);
    }
    return *this;
  }
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

struct TPcmCloser {
  void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcm = std::unique_ptr<snd_pcm_t, TPcmCloser>;

// One request to the sound thread.
struct TRequest {
  bool Stop = false;
  std::string Name;             // for the log
  TFd File;                     // a file sound: walked on the thread
  TWaveLayout Layout;           // an image sound: its layout ...
  std::vector<std::uint8_t> Samples;  // ... and a copy of its data chunk
};

// Owns the sound thread and the single slot for a waiting request. FLock is not held during device
// work or the join, so Submit and Busy do not wait for the device.
class TSoundPlayer {
 public:
  // Non-blocking, so that clearing a counter that is already 0 returns at once. If no eventfd can
  // be had, waits fall back on their timeouts.
  TSoundPlayer() : FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TSoundPlayer() { Close(); }
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  void Submit(TRequest Request) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      const bool Stop = Request.Stop;
      // A stop with nothing playing needs no thread.
      if (Stop && !FPlaying && !FPending && !FThread.joinable()) return;
      // Replaces a request not yet taken: after A, B and C in quick succession, B may not be heard
      // at all. The assignment also closes the file of the lost request.
      FPending = std::move(Request);
      ++FGeneration;
      if (!FThread.joinable()) {
        FQuit = false;
        FThread = std::thread([this] { Run(); });
      }
    }
    // Both wake-ups are needed: the eventfd ends a poll in Wait, the condition variable the idle
    // wait in Run.
    Signal();
    FChanged.notify_one();
  }

  // A request still in the slot counts as playing, so there is no gap between PlaySound and the
  // moment the thread takes it up.
  bool Busy() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FPlaying || (FPending && !FPending->Stop);
  }

  void Close() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FQuit = true;
      ++FGeneration;
    }
    Signal();
    FChanged.notify_one();
    // Joined without the lock, since Run and Interrupted have to take it before the thread can
    // end.
    if (FThread.joinable()) FThread.join();
    std::lock_guard<std::mutex> Guard(FLock);
    FPending.reset();
    FPlaying = false;
  }

 private:
  void Signal() {
    if (!FWake) return;
    const std::uint64_t One = 1;
    [[maybe_unused]] const auto Written = ::write(FWake.Get(), &One, sizeof One);
  }

  void ClearSignal() {
    if (!FWake) return;
    std::uint64_t Count = 0;
    [[maybe_unused]] const auto Read = ::read(FWake.Get(), &Count, sizeof Count);
  }

  void Run() {
    for (;;) {
      TRequest Request;
      std::uint64_t Generation = 0;
      {
        std::unique_lock<std::mutex> Guard(FLock);
        // Covers each way PlayOne can return, so none of them has to clear the flag.
        FPlaying = false;
        FChanged.wait(Guard, [this] { return FQuit || FPending.has_value(); });
        if (FQuit) return;
        Request = std::move(*FPending);
        FPending.reset();
        // Read under the same lock as the request, so a later Submit or Close is seen as a
        // different number.
        Generation = FGeneration;
        FPlaying = !Request.Stop;
        ClearSignal();
      }
      if (!Request.Stop) PlayOne(Request, Generation);
    }
  }

  bool Interrupted(std::uint64_t Generation) {
    std::lock_guard<std::mutex> Guard(FLock);
    return FQuit || FGeneration != Generation;
  }

  // Waits for the PCM (when given) or a new request, at most TimeoutMs.
  void Wait(snd_pcm_t* Pcm, int TimeoutMs) {
    std::vector<pollfd> Fds;
    if (Pcm) {
      const int Count = std::max(snd_pcm_poll_descriptors_count(Pcm), 0);
      Fds.resize(static_cast<std::size_t>(Count));
      const int Got = Count > 0 ? snd_pcm_poll_descriptors(Pcm, Fds.data(), static_cast<unsigned>(Count)) : 0;
      Fds.resize(static_cast<std::size_t>(std::max(Got, 0)));
    }
    const std::size_t PcmFds = Fds.size();
    // Placed last, so the first PcmFds entries stay exactly the PCM's own and can be handed back
    // to ALSA below.
    if (FWake) Fds.push_back({FWake.Get(), POLLIN, 0});
    if (::poll(Fds.data(), Fds.size(), TimeoutMs) > 0 && PcmFds > 0) {
      // Some plugins need their events read back to rearm them.
      unsigned short Events = 0;
      snd_pcm_poll_descriptors_revents(Pcm, Fds.data(), static_cast<unsigned>(PcmFds), &Events);
    }
  }

  // Plays a request to its end or until another generation replaces it. Errors go to the log,
  // since PlaySound does not wait for the result. TPcm closes the device on each return after the
  // open.
  void PlayOne(TRequest& R, std::uint64_t Generation) {
    TWaveLayout L = R.Layout;
    TReader Read;
    if (R.File) {
      struct stat St {};
      const int Fd = R.File.Get();
      const std::uint64_t Size = ::fstat(Fd, &St) == 0 ? static_cast<std::uint64_t>(St.st_size) : 0;
      // pread takes the offset anew each time, and the loop joins short reads; a count below the
      // one asked for therefore means end of file or an error.
      Read = [Fd](std::uint64_t Offset, void* Buffer, std::size_t Count) -> std::size_t {
        std::size_t Done = 0;
        while (Done < Count) {
          const ssize_t Got = ::pread(Fd, static_cast<char*>(Buffer) + Done, Count - Done,
                                      static_cast<off_t>(Offset + Done));
          if (Got < 0 && errno == EINTR) continue;
          if (Got <= 0) break;
          Done += static_cast<std::size_t>(Got);
        }
        return Done;
      };
      if (!FindWaveLayout(Size, Read, L)) {
        LogFromThread("Sound " + R.Name + " is no WAV file that can be played.");
        return;
      }
    } else {
      const std::vector<std::uint8_t>& Samples = R.Samples;
      Read = [&Samples](std::uint64_t Offset, void* Buffer, std::size_t Count) -> std::size_t {
        if (Offset >= Samples.size()) return 0;
        const std::size_t N = std::min<std::size_t>(Count, Samples.size() - Offset);
        std::memcpy(Buffer, Samples.data() + Offset, N);
        return N;
      };
    }
    TCoding C;
    if (!CodingOf(L, C)) {
      LogFromThread("Sound " + R.Name + " cannot be played: " + DescribeLayout(L) + ".");
      return;
    }
    const std::uint64_t Frames = L.DataSize / C.InFrameBytes;
    if (Frames == 0) return;

    const std::string Device = WavePlaybackDeviceName();
    snd_pcm_t* Raw = nullptr;
    // Non-blocking, so that a full ring or a busy device returns an error instead of holding up
    // the thread and with it a stop.
    int E = snd_pcm_open(&Raw, Device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (E < 0) {
      LogFromThread("Sound " + R.Name + ": cannot open " + Device + ": " + snd_strerror(E));
      return;
    }
    TPcm Pcm(Raw);
    unsigned Rate = L.Rate;
    snd_pcm_uframes_t BufferFrames = 0;
    snd_pcm_uframes_t PeriodFrames = 0;
    E = Configure(Pcm.get(), C.Format, L.Channels, Rate, BufferFrames, PeriodFrames);
    if (E < 0) {
      LogFromThread("Sound " + R.Name + ": " + Device + " does not take " + DescribeLayout(L) + ": " + snd_strerror(E));
      return;
    }
    if (Rate != L.Rate) LogFromThread("Sound " + R.Name + " plays at " + std::to_string(Rate) + " Hz.");

    const std::size_t Chunk = std::max<snd_pcm_uframes_t>(PeriodFrames, 256);
    std::vector<std::uint8_t> In(Chunk * C.InFrameBytes);
    std::vector<std::uint8_t> Out(C.Expand ? Chunk * C.OutFrameBytes : 0);
    std::uint64_t Done = 0;
    std::size_t Held = 0;      // frames in the buffer not yet written
    std::size_t HeldFrom = 0;  // first of them
    // Done counts frames the device has accepted, Held those read but not yet accepted. Example:
    // with 960 held and room for 400, one turn leaves Held 560, HeldFrom 400 and Done 400 higher.
    // New data is read only at Held 0, when Done is also the position to read from.
    while (Done < Frames) {
      if (Interrupted(Generation)) {
        snd_pcm_drop(Pcm.get());
        return;
      }
      const snd_pcm_sframes_t Avail = snd_pcm_avail_update(Pcm.get());
      if (Avail < 0) {
        if (!Recover(Pcm.get(), static_cast<int>(Avail), R.Name)) return;
        continue;
      }
      if (Avail == 0) {
        // The ring is full. If it has not started, nothing would drain it, so it is started before
        // the wait.
        StartIfPrepared(Pcm.get());
        Wait(Pcm.get(), 200);
        continue;
      }
      if (Held == 0) {
        const std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, Frames - Done));
        const std::size_t Bytes = N * C.InFrameBytes;
        const std::size_t Got = Read(L.DataOffset + Done * C.InFrameBytes, In.data(), Bytes);
        // A file that shrank while it plays goes on in silence.
        std::fill(In.begin() + static_cast<std::ptrdiff_t>(Got), In.begin() + static_cast<std::ptrdiff_t>(Bytes),
                  C.Silence);
        if (C.Expand) {
          for (std::size_t i = 0; i < N * L.Channels; ++i) {
            const auto V = static_cast<std::uint16_t>(C.Expand[In[i]]);
            Out[2 * i] = static_cast<std::uint8_t>(V);
            Out[2 * i + 1] = static_cast<std::uint8_t>(V >> 8);
          }
        }
        Held = N;
        HeldFrom = 0;
      }
      const std::uint8_t* Source = (C.Expand ? Out.data() : In.data()) + HeldFrom * C.OutFrameBytes;
      const std::size_t N = std::min<std::size_t>(Held, static_cast<std::size_t>(Avail));
      const snd_pcm_sframes_t Written = snd_pcm_writei(Pcm.get(), Source, N);
      if (Written == -EAGAIN) {
        Wait(Pcm.get(), 200);
        continue;
      }
      if (Written < 0) {
        if (!Recover(Pcm.get(), static_cast<int>(Written), R.Name)) return;
        // After a recovery the held frames are tried again, as none of the counters has moved.
        continue;
      }
      Held -= static_cast<std::size_t>(Written);
      HeldFrom += static_cast<std::size_t>(Written);
      Done += static_cast<std::uint64_t>(Written);
    }
    // A sound shorter than the ring does not reach the start threshold and would stay silent
    // without this.
    StartIfPrepared(Pcm.get());

    // Until the device has played it all, a new request may still end it.
    // A device that stops moving is given up after the ring's length and two
    // seconds more.
    const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2) +
                        std::chrono::milliseconds(BufferFrames * 1000 / std::max(Rate, 1u));
    // Still false after the loop only when the time ran out; a ring of 4800 frames at 48000 Hz
    // allows 100 ms and 2 s.
    bool Played = false;
    for (;;) {
      if (Interrupted(Generation)) {
        snd_pcm_drop(Pcm.get());
        return;
      }
      snd_pcm_sframes_t Delay = 0;
      // With no more data coming, the stream underruns once the last frame is out, so leaving
      // RUNNING counts as the end, as does a delay of 0.
      const bool Running = snd_pcm_state(Pcm.get()) == SND_PCM_STATE_RUNNING;
      if (!Running || snd_pcm_delay(Pcm.get(), &Delay) < 0 || Delay <= 0) {
        Played = true;
        break;
      }
      if (std::chrono::steady_clock::now() > GiveUp) break;
      // Sleeps about as long as the rest lasts, within 1 to 50 ms: 480 frames at 48000 Hz give 11
      // ms, 4800 give 101, cut to 50.
      const auto Ms = static_cast<int>(std::clamp<long long>(Delay * 1000LL / std::max(Rate, 1u) + 1, 1, 50));
      // The PCM is left out: its free room would make poll return at once.
      Wait(nullptr, Ms);
    }
    if (!Played) {
      LogFromThread("Sound " + R.Name + ": " + Device + " stopped playing.");
      snd_pcm_drop(Pcm.get());
      return;
    }
    // Everything has been played; plugins that keep a tail (the file
    // plugin writes whole periods) pass it on now.
    snd_pcm_nonblock(Pcm.get(), 0);
    snd_pcm_drain(Pcm.get());
  }

  // Rate goes in as the wish and comes back as the device's choice; the two sizes are what the
  // device settled on, in frames. A negative result is ALSA's error code.
  static int Configure(snd_pcm_t* Pcm, snd_pcm_format_t Format, unsigned Channels, unsigned& Rate,
                       snd_pcm_uframes_t& BufferFrames, snd_pcm_uframes_t& PeriodFrames) {
    snd_pcm_hw_params_t* Hw = nullptr;
    snd_pcm_hw_params_alloca(&Hw);
    int E = snd_pcm_hw_params_any(Pcm, Hw);
    if (E >= 0) E = snd_pcm_hw_params_set_access(Pcm, Hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (E >= 0) E = snd_pcm_hw_params_set_format(Pcm, Hw, Format);
    if (E >= 0) E = snd_pcm_hw_params_set_channels(Pcm, Hw, Channels);
    if (E >= 0) E = snd_pcm_hw_params_set_rate_near(Pcm, Hw, &Rate, nullptr);
    if (E < 0) return E;
    // A short ring: a stop is heard at once, and a click starts quickly.
    unsigned BufferUs = 100000;
    unsigned PeriodUs = 20000;
    // Only wishes, so their results are not checked; the sizes read back after installing the
    // parameters are the ones used. At 48000 Hz they aim at 4800 and 960 frames.
    snd_pcm_hw_params_set_buffer_time_near(Pcm, Hw, &BufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(Pcm, Hw, &PeriodUs, nullptr);
    E = snd_pcm_hw_params(Pcm, Hw);
    if (E < 0) return E;
    snd_pcm_hw_params_get_buffer_size(Hw, &BufferFrames);
    snd_pcm_hw_params_get_period_size(Hw, &PeriodFrames, nullptr);

    snd_pcm_sw_params_t* Sw = nullptr;
    snd_pcm_sw_params_alloca(&Sw);
    E = snd_pcm_sw_params_current(Pcm, Sw);
    // Starts once the ring is full, or explicitly after the last frame.
    if (E >= 0) E = snd_pcm_sw_params_set_start_threshold(Pcm, Sw, BufferFrames);
    if (E >= 0) E = snd_pcm_sw_params_set_avail_min(Pcm, Sw, std::max<snd_pcm_uframes_t>(PeriodFrames, 1));
    if (E >= 0) E = snd_pcm_sw_params(Pcm, Sw);
    return E;
  }

  static void StartIfPrepared(snd_pcm_t* Pcm) {
    if (snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(Pcm);
  }

  // snd_pcm_recover handles interruption, underrun and suspend, after which the caller's loop goes
  // on writing; for other errors it returns the code and the sound ends. The 1 keeps ALSA from
  // printing its own message.
  static bool Recover(snd_pcm_t* Pcm, int Error, const std::string& Name) {
    if (snd_pcm_recover(Pcm, Error, 1) >= 0) return true;
    LogFromThread("Sound " + Name + ": " + snd_strerror(Error));
    return false;
  }

  TFd FWake;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::optional<TRequest> FPending;  // under FLock
  std::uint64_t FGeneration = 0;     // under FLock: counts requests
  bool FPlaying = false;             // under FLock
  bool FQuit = false;                // under FLock
  std::thread FThread;
};

TSoundPlayer& Player() {
  static TSoundPlayer P;
  return P;
}

}  // namespace

// File sounds are only opened here and parsed on the thread; images are parsed at once, since the
// caller's memory may be gone afterwards.
bool PlaySound(const void* Sound, std::size_t Size, std::uint32_t Flags) {
  if (!Sound) {
    Player().Submit(TRequest{true, {}, {}, {}, {}});
    return true;
  }
  TRequest R;
  if (Flags & SND_FILENAME) {
    R.Name = static_cast<const char*>(Sound);
    // Opened here, so a missing or unreadable file fails the call itself.
    TFd File(::open(R.Name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!File) return false;
    R.File = std::move(File);
  } else if (Flags & SND_MEMORY) {
    const auto* Bytes = static_cast<const std::uint8_t*>(Sound);
    R.Name = "from memory";
    const TReader Read = [Bytes, Size](std::uint64_t Offset, void* Buffer, std::size_t Count) -> std::size_t {
      if (Offset >= Size) return 0;
      const std::size_t N = std::min<std::size_t>(Count, Size - Offset);
      std::memcpy(Buffer, Bytes + Offset, N);
      return N;
    };
    TCoding C;
    if (!FindWaveLayout(Size, Read, R.Layout) || !CodingOf(R.Layout, C)) {
      errno = EINVAL;
      return false;
    }
    if (R.Layout.DataSize < C.InFrameBytes) {
      // Nothing to hear: the sound before ends all the same.
      Player().Submit(TRequest{true, {}, {}, {}, {}});
      return true;
    }
    R.Samples.assign(Bytes + R.Layout.DataOffset, Bytes + R.Layout.DataOffset + R.Layout.DataSize);
    // The copy begins at the first sample, so the offset from the image no longer applies.
    R.Layout.DataOffset = 0;
  } else {
    errno = EINVAL;
    return false;
  }
  Player().Submit(std::move(R));
  return true;
}

bool SoundPlaying() { return Player().Busy(); }

void ClosePlaySound() { Player().Close(); }

// PlaySound ends the earlier WAV sound itself, so file and image sounds only have to stop the
// theme sound first, and a theme sound the WAV sound. Results are 0 or the errno PlaySound has
// set.
void InstallSoundSystem() {
  TSoundSystem S;
  S.PlayImage = [](const std::uint8_t* Image, std::size_t Size) {
    StopThemeSound();
    if (Size == 0) return PlaySound(nullptr, 0, 0) ? 0 : errno;
    return PlaySound(Image, Size, SND_MEMORY | SND_ASYNC | SND_NODEFAULT) ? 0 : errno;
  };
  S.PlayFile = [](const std::string& FileName) {
    StopThemeSound();
    return PlaySound(FileName.c_str(), 0, SND_FILENAME | SND_ASYNC) ? 0 : errno;
  };
  S.Stop = [] {
    StopThemeSound();
    return PlaySound(nullptr, 0, 0) ? 0 : errno;
  };
  S.PlayTheme = [](const std::string& SchemeEvent) {
    PlaySound(nullptr, 0, 0);
    PlayThemeSound(SchemeEvent);
  };
  SetSoundSystem(std::move(S));
}

// Removed from the wave layer first: a sound requested after ClosePlaySound would start the thread
// again.
void UninstallSoundSystem() {
  SetSoundSystem({});
  ClosePlaySound();
  CloseThemeSound();
}
