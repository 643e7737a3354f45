// The wave device layer alone, streaming the way the main window does:
// capture buffers are queued on the input, every returned one is copied into
// a playback buffer and written, and each side refills in its handler.
// Reports the processor time per second of sound and how late the played
// buffers come back against the time their samples were due.
//
//   bench_wave_device [seconds=20] [rate=48000] [channels=2] [bits=16] [buffer=4096] [count=8]
//
// Devices: SONAVI_ALSA_CAPTURE / SONAVI_ALSA_PLAYBACK (default "default"),
// e.g. "pulse" with PULSE_SOURCE and PULSE_SINK naming a private server's
// null sinks for real-time pacing.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/uWaveDevice.h"

namespace {

struct TBlock {
  explicit TBlock(std::size_t Size) : Data(Size) {
    Header.lpData = Data.data();
    Header.dwBufferLength = static_cast<std::uint32_t>(Size);
  }
  std::vector<char> Data;
  WAVEHDR Header;
  qint64 DueMs = 0;  // playback: when its last sample is due behind the queue
};

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

class TLoop : public QObject {
 public:
  TLoop(const PCMWAVEFORMAT& Format, std::size_t Size, int Count) : FFormat(Format), FSize(Size), FCount(Count) {}

  bool Start() {
    if (waveInOpen(&FIn, 0, &FFormat, this, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return false;
    if (waveOutOpen(&FOut, 0, &FFormat, this, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return false;
    FClock.start();
    waveInStart(FIn);
    for (int I = 0; I < FCount; ++I) AddIn();
    // Playback starts with silence for its whole queue, as the stream does.
    for (int I = 0; I < FCount; ++I) Write(nullptr, 0);
    return true;
  }

  void Stop() {
    FStopping = true;
    waveOutReset(FOut);
    waveInReset(FIn);
  }

  bool Drained() const { return FIns.empty() && FOuts.empty(); }

  void Close() {
    waveInClose(FIn);
    waveOutClose(FOut);
  }

  std::uint64_t PlayedBytes = 0;
  std::array<std::uint64_t, 1001> LateMs{};  // how many buffers came back so many ms late (last: more)
  int Errors = 0;

 protected:
  bool event(QEvent* E) override {
    if (E->type() == WaveEventType(MM_WIM_DATA)) {
      auto& W = static_cast<TWaveEvent&>(*E);
      const auto It = std::find_if(FIns.begin(), FIns.end(),
                                   [&](const auto& B) { return &B->Header == W.Header(); });
      if (It == FIns.end()) return true;
      waveInUnprepareHeader(FIn, W.Header(), sizeof(WAVEHDR));
      FPending.append(W.Header()->lpData, W.Header()->dwBytesRecorded);
      // Keep at most a second of backlog, as faster-than-real-time devices
      // would otherwise pile it up.
      if (FPending.size() > FFormat.nAvgBytesPerSec) FPending.erase(0, FPending.size() - FFormat.nAvgBytesPerSec);
      FIns.erase(It);
      if (!FStopping) AddIn();
      return true;
    }
    if (E->type() == WaveEventType(MM_WOM_DONE)) {
      auto& W = static_cast<TWaveEvent&>(*E);
      const auto It = std::find_if(FOuts.begin(), FOuts.end(),
                                   [&](const auto& B) { return &B->Header == W.Header(); });
      if (It == FOuts.end()) return true;
      if (!FStopping) {
        const qint64 Late = std::clamp<qint64>(FClock.elapsed() - (*It)->DueMs, 0, 1000);
        ++LateMs[static_cast<std::size_t>(Late)];
        PlayedBytes += W.Header()->dwBufferLength;
      }
      waveOutUnprepareHeader(FOut, W.Header(), sizeof(WAVEHDR));
      FOuts.erase(It);
      if (!FStopping) {
        const std::size_t N = std::min(FPending.size(), FSize);
        Write(FPending.data(), N);
        FPending.erase(0, N);
      }
      return true;
    }
    if (E->type() == WaveEventType(MM_WIM_ERROR) || E->type() == WaveEventType(MM_WOM_ERROR)) {
      std::fprintf(stderr, "%s\n", static_cast<TWaveEvent&>(*E).ErrorText().c_str());
      ++Errors;
      return true;
    }
    return QObject::event(E);
  }

 private:
  void AddIn() {
    auto B = std::make_unique<TBlock>(FSize);
    if (waveInPrepareHeader(FIn, &B->Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    if (waveInAddBuffer(FIn, &B->Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    FIns.push_back(std::move(B));
  }

  void Write(const char* Data, std::size_t N) {
    auto B = std::make_unique<TBlock>(FSize);
    std::fill(B->Data.begin(), B->Data.end(), FFormat.wBitsPerSample == 8 ? '\x80' : '\0');
    if (N > 0) std::copy(Data, Data + N, B->Data.begin());
    // Due once the buffers queued ahead of it (the first of them has just
    // started) and itself have been played.
    const qint64 Duration = static_cast<qint64>(FSize) * 1000 / FFormat.nAvgBytesPerSec;
    B->DueMs = FClock.elapsed() + static_cast<qint64>(FOuts.size() + 1) * Duration;
    if (waveOutPrepareHeader(FOut, &B->Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    if (waveOutWrite(FOut, &B->Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    FOuts.push_back(std::move(B));
  }

  PCMWAVEFORMAT FFormat;
  std::size_t FSize;
  int FCount;
  HWAVEIN FIn = nullptr;
  HWAVEOUT FOut = nullptr;
  std::deque<std::unique_ptr<TBlock>> FIns, FOuts;
  std::string FPending;
  QElapsedTimer FClock;
  bool FStopping = false;
};

long Arg(int Argc, char** Argv, int Index, long Default) {
  return Index < Argc ? std::strtol(Argv[Index], nullptr, 10) : Default;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const long Seconds = Arg(argc, argv, 1, 20);
  const auto Format = MakePcmWaveFormat(static_cast<std::uint16_t>(Arg(argc, argv, 3, 2)),
                                        static_cast<std::uint32_t>(Arg(argc, argv, 2, 48000)),
                                        static_cast<std::uint16_t>(Arg(argc, argv, 4, 16)));
  const auto Size = static_cast<std::size_t>(Arg(argc, argv, 5, 4096));
  const int Count = static_cast<int>(Arg(argc, argv, 6, 8));

  TLoop Loop(Format, Size, Count);
  if (!Loop.Start()) {
    std::fprintf(stderr, "cannot open the devices \"%s\" / \"%s\"\n", WaveCaptureDeviceName().c_str(),
                 WavePlaybackDeviceName().c_str());
    return 1;
  }
  const double Cpu0 = CpuSeconds();
  QElapsedTimer Wall;
  Wall.start();
  QTimer::singleShot(Seconds * 1000, [&] { Loop.Stop(); });
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Wall.elapsed() >= Seconds * 1000 && Loop.Drained()) App.quit();
  });
  Poll.start(20);
  App.exec();
  const double Cpu = CpuSeconds() - Cpu0;
  const double Audio = static_cast<double>(Loop.PlayedBytes) / Format.nAvgBytesPerSec;
  Loop.Close();

  std::uint64_t Total = 0;
  for (const std::uint64_t N : Loop.LateMs) Total += N;
  const auto Pick = [&](double Q) -> qint64 {
    std::uint64_t Seen = 0;
    for (std::size_t Ms = 0; Ms < Loop.LateMs.size(); ++Ms) {
      Seen += Loop.LateMs[Ms];
      if (Total > 0 && static_cast<double>(Seen) >= Q * static_cast<double>(Total)) return static_cast<qint64>(Ms);
    }
    return 0;
  };
  std::printf("format %u Hz, %u channel(s), %u bits; %d x %zu-byte buffers (queue %.1f ms)\n",
              Format.nSamplesPerSec, Format.nChannels, Format.wBitsPerSample, Count, Size,
              1000.0 * Count * Size / Format.nAvgBytesPerSec);
  std::printf("devices: capture \"%s\", playback \"%s\"\n", WaveCaptureDeviceName().c_str(),
              WavePlaybackDeviceName().c_str());
  std::printf("played %.1f s of sound in %.1f s; CPU %.3f s = %.2f ms per second of sound\n", Audio,
              static_cast<double>(Wall.elapsed()) / 1000, Cpu, Audio > 0 ? 1000 * Cpu / Audio : 0.0);
  std::printf("played buffers returned later than the queue ahead of them explains: median %lld ms, 95%% %lld ms, max %lld ms\n",
              static_cast<long long>(Pick(0.5)), static_cast<long long>(Pick(0.95)),
              static_cast<long long>(Pick(1.0)));
  if (Loop.Errors) std::printf("device failures: %d\n", Loop.Errors);
  return Loop.Errors ? 1 : 0;
}
