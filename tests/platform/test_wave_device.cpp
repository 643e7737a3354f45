// The wave devices on real ALSA PCMs without a sound card: the file plugin
// (capture from a raw file, playback into one) over the null device, a plug
// device that cannot convert rates, a file device on /dev/full that fails
// mid-stream, and a private PulseAudio daemon with a null sink for real-time
// pacing and a server that goes away.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/uWaveDevice.h"
#include "platform/waveAlsaDevice.h"

namespace {

QTemporaryDir* TestDir = nullptr;

QString TestPath(const QString& Name) { return TestDir->filePath(Name); }
std::string TestPathStd(const QString& Name) { return TestPath(Name).toStdString(); }

// The devices of every test, in one configuration file loaded with the
// system's before the first ALSA call.
std::string AlsaConfig() {
  const std::string In = TestPathStd("in.raw");
  const std::string Out = TestPathStd("out.raw");
  const std::string Socket = TestPathStd("pulse/native");
  return "pcm.!default {\n"
         "  type asym\n"
         "  playback.pcm { type file slave.pcm \"null\" file \"" + Out + "\" format \"raw\" }\n"
         "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + In + "\" format \"raw\" }\n"
         "}\n"
         "pcm.sonavi_full { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" }\n"
         "pcm.sonavi_44100 { type plug slave { pcm \"null\" rate 44100 } rate_converter \"sonavi_none\" }\n"
         "pcm.sonavi_broken { type file slave.pcm \"sonavi_no_such_pcm\" file \"/dev/null\" }\n"
         "pcm.sonavi_pulse { type pulse server \"unix:" + Socket + "\" device \"sonavi_sink\" }\n"
         "pcm.sonavi_pulse_in { type pulse server \"unix:" + Socket + "\" device \"sonavi_sink.monitor\" }\n"
         "pcm.sonavi_pulse_xrun { type pulse server \"unix:" + Socket + "\" device \"sonavi_sink\" "
         "handle_underrun true }\n";
}

// Sets a device name for the scope of a test.
class TDeviceNames {
 public:
  TDeviceNames(const char* Capture, const char* Playback) {
    setenv("SONAVI_ALSA_CAPTURE", Capture, 1);
    setenv("SONAVI_ALSA_PLAYBACK", Playback, 1);
  }
  ~TDeviceNames() {
    unsetenv("SONAVI_ALSA_CAPTURE");
    unsetenv("SONAVI_ALSA_PLAYBACK");
  }
};

constexpr PCMWAVEFORMAT Mono16 = MakePcmWaveFormat(1, 44100, 16);

// One queued buffer with its own block, as the stream allocates it.
struct TBuffer {
  explicit TBuffer(std::size_t Size) : Data(Size) {
    Header.lpData = Data.data();
    Header.dwBufferLength = static_cast<std::uint32_t>(Size);
  }
  std::vector<char> Data;
  WAVEHDR Header;
};

// Queues Count capture buffers of Size bytes on In, kept in Buffers.
void QueueCapture(HWAVEIN In, std::vector<std::unique_ptr<TBuffer>>& Buffers, std::size_t Count, std::size_t Size) {
  for (std::size_t I = 0; I < Count; ++I) {
    Buffers.push_back(std::make_unique<TBuffer>(Size));
    ASSERT_EQ(waveInPrepareHeader(In, &Buffers.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(In, &Buffers.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
}

void QueuePlayback(HWAVEOUT Out, std::vector<std::unique_ptr<TBuffer>>& Buffers, std::size_t Count, std::size_t Size) {
  for (std::size_t I = 0; I < Count; ++I) {
    Buffers.push_back(std::make_unique<TBuffer>(Size));
    ASSERT_EQ(waveOutPrepareHeader(Out, &Buffers.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &Buffers.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
}

// What a receiver saw of one event, taken when it was handled.
struct TSeen {
  std::uint32_t Message;
  WAVEHDR* Header;
  std::uint32_t Flags;
  std::string Bytes;  // the returned capture bytes
  std::string ErrorText;
  bool OnUiThread;
  qint64 AtMs;
};

// The main window's stand-in: records every device event and runs an
// optional handler on it.
class TReceiver : public QObject {
 public:
  std::vector<TSeen> Seen;
  std::function<void(const TWaveEvent&)> Handler;
  QElapsedTimer Clock;

  TReceiver() { Clock.start(); }

  bool event(QEvent* E) override {
    const auto T = E->type();
    if (T != WaveEventType(MM_WIM_DATA) && T != WaveEventType(MM_WOM_DONE) && T != WaveEventType(MM_WIM_ERROR) &&
        T != WaveEventType(MM_WOM_ERROR))
      return QObject::event(E);
    const auto& W = static_cast<const TWaveEvent&>(*E);
    TSeen S{W.Message(), W.Header(), W.Header() ? W.Header()->dwFlags : 0u, {}, W.ErrorText(),
            QThread::currentThread() == QCoreApplication::instance()->thread(), Clock.elapsed()};
    if (W.Message() == MM_WIM_DATA) S.Bytes.assign(W.Header()->lpData, W.Header()->dwBytesRecorded);
    Seen.push_back(S);
    if (Handler) Handler(W);
    return true;
  }

  std::size_t Count(std::uint32_t Message) const {
    std::size_t N = 0;
    for (const TSeen& S : Seen) N += S.Message == Message;
    return N;
  }
};

std::string Pattern(std::size_t Size, unsigned Seed) {
  std::string S(Size, '\0');
  unsigned X = Seed * 2654435761u + 1;
  for (char& C : S) {
    X = X * 1103515245u + 12345u;
    C = static_cast<char>(X >> 16);
  }
  return S;
}

void WriteFile(const QString& Path, const std::string& Bytes) {
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(F.write(Bytes.data(), static_cast<qint64>(Bytes.size())), static_cast<qint64>(Bytes.size()));
}

std::string ReadFile(const QString& Path) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return F.readAll().toStdString();
}

// ---------------------------------------------------------------- opening

struct TQueryCase {
  const char* Name;
  const char* Device;
  PCMWAVEFORMAT Format;
  MMRESULT Expected;
};

PCMWAVEFORMAT With(PCMWAVEFORMAT F, std::function<void(PCMWAVEFORMAT&)> Change) {
  Change(F);
  return F;
}

TEST(WaveOpen, FormatQueryAcceptsWhatTheDeviceTakesAndRejectsTheRest) {
  const TQueryCase Cases[] = {
      {"16-bit mono", "default", Mono16, MMSYSERR_NOERROR},
      {"8-bit stereo 8000 Hz", "default", MakePcmWaveFormat(2, 8000, 8), MMSYSERR_NOERROR},
      {"16-bit stereo 96000 Hz", "default", MakePcmWaveFormat(2, 96000, 16), MMSYSERR_NOERROR},
      {"not PCM", "default", With(Mono16, [](auto& F) { F.wFormatTag = 3; }), WAVERR_BADFORMAT},
      {"12 bits", "default", MakePcmWaveFormat(1, 44100, 12), WAVERR_BADFORMAT},
      {"no channels", "default", MakePcmWaveFormat(0, 44100, 16), WAVERR_BADFORMAT},
      {"block align", "default", With(Mono16, [](auto& F) { F.nBlockAlign = 4; }), WAVERR_BADFORMAT},
      {"bytes per second", "default", With(Mono16, [](auto& F) { F.nAvgBytesPerSec = 44100; }),
       WAVERR_BADFORMAT},
      {"rate the device has", "sonavi_44100", Mono16, MMSYSERR_NOERROR},
      {"rate the device cannot convert", "sonavi_44100", MakePcmWaveFormat(1, 48000, 16), WAVERR_BADFORMAT},
      {"no such device", "sonavi_no_such_pcm", Mono16, MMSYSERR_BADDEVICEID},
      {"slave that cannot open", "sonavi_broken", Mono16, MMSYSERR_BADDEVICEID},
  };
  for (const TQueryCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDeviceNames Names(C.Device, C.Device);
    HWAVEIN In = nullptr;
    HWAVEOUT Out = nullptr;
    EXPECT_EQ(waveInOpen(nullptr, 0, &C.Format, nullptr, 0, WAVE_FORMAT_QUERY), C.Expected);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &C.Format, nullptr, 0, WAVE_FORMAT_QUERY), C.Expected);
    // A query opens nothing, also when it is given a handle.
    EXPECT_EQ(waveOutOpen(&Out, 0, &C.Format, nullptr, 0, WAVE_FORMAT_QUERY | CALLBACK_WINDOW), C.Expected);
    EXPECT_EQ(Out, nullptr);
    // The real open agrees with the query.
    TReceiver R;
    const MMRESULT Opened = waveInOpen(&In, 0, &C.Format, &R, 0, CALLBACK_WINDOW);
    EXPECT_EQ(Opened, C.Expected);
    if (Opened == MMSYSERR_NOERROR) {
      EXPECT_NE(In, nullptr);
      EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
    }
  }
}

TEST(WaveOpen, ArgumentsAreChecked) {
  TReceiver R;
  HWAVEIN In = nullptr;
  HWAVEOUT Out = nullptr;
  EXPECT_EQ(waveInOpen(&In, 1, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(&Out, WAVE_MAPPER, &Mono16, &R, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, 0x00030000 /* a callback function */), MMSYSERR_INVALFLAG);
  EXPECT_EQ(waveInOpen(&In, 0, &Mono16, nullptr, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInOpen(nullptr, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInOpen(&In, 0, static_cast<const PCMWAVEFORMAT*>(nullptr), &R, 0, CALLBACK_WINDOW),
            MMSYSERR_INVALPARAM);
  EXPECT_EQ(In, nullptr);
  EXPECT_EQ(Out, nullptr);
  // Handles that were never opened, or are closed, are refused.
  WAVEHDR H;
  EXPECT_EQ(waveInStart(nullptr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutWrite(reinterpret_cast<HWAVEOUT>(12345), &H, sizeof H), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutPrepareHeader(Out, &H, sizeof H), MMSYSERR_INVALHANDLE);
  // A capture handle is not a playback handle.
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(reinterpret_cast<HWAVEOUT>(In)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

TEST(WaveErrorText, KnownAndUnknownCodes) {
  char Text[MAXERRORLENGTH];
  EXPECT_EQ(waveInGetErrorText(WAVERR_BADFORMAT, Text, sizeof Text), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(Text), WaveErrorText(WAVERR_BADFORMAT));
  EXPECT_NE(std::string(Text).find("format"), std::string::npos);
  EXPECT_EQ(waveOutGetErrorText(WAVERR_STILLPLAYING, Text, 10), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(Text), WaveErrorText(WAVERR_STILLPLAYING).substr(0, 9));
  EXPECT_EQ(waveOutGetErrorText(999, Text, sizeof Text), MMSYSERR_BADERRNUM);
  EXPECT_EQ(std::string(Text), "");
  EXPECT_EQ(waveOutGetErrorText(MMSYSERR_NOERROR, nullptr, 10), MMSYSERR_INVALPARAM);
  EXPECT_EQ(WaveErrorText(999), WaveErrorText(MMSYSERR_ERROR));
}

// ---------------------------------------------------------------- capture

// Keeps Count buffers of Size bytes queued on a capture device until Total
// buffers have come back, like the stream's capture side.
struct TCaptureRun {
  HWAVEIN In = nullptr;
  TReceiver Receiver;
  std::deque<std::unique_ptr<TBuffer>> Buffers;
  std::size_t Size = 0;
  std::size_t Wanted = 0;
  std::size_t Queued = 0;
  std::size_t Returned = 0;

  void Add() {
    auto B = std::make_unique<TBuffer>(Size);
    ASSERT_EQ(waveInPrepareHeader(In, &B->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(In, &B->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Buffers.push_back(std::move(B));
    ++Queued;
  }

  void Run(std::size_t BufferSize, std::size_t Count, std::size_t Total) {
    Size = BufferSize;
    Wanted = Total;
    ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &Receiver, 77, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Receiver.Handler = [this](const TWaveEvent& E) {
      ASSERT_EQ(E.InHandle(), In);
      ASSERT_EQ(E.Instance(), 77u);
      ASSERT_FALSE(Buffers.empty());
      // Buffers come back in the order they were queued.
      ASSERT_EQ(E.Header(), &Buffers.front()->Header);
      EXPECT_EQ(waveInUnprepareHeader(In, E.Header(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      Buffers.pop_front();
      --Queued;
      ++Returned;
      if (Returned + Queued < Wanted) Add();
    };
    ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
    for (std::size_t I = 0; I < Count; ++I) Add();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Returned >= Wanted; }, 10000));
    EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  }
};

TEST(WaveCapture, BuffersComeBackFilledWithTheInputInOrderOnTheUiThread) {
  const std::string Input = Pattern(400000, 1);
  WriteFile(TestPath("in.raw"), Input);
  // 1001 bytes: the odd byte is not a whole block and stays unused.
  TCaptureRun Run;
  Run.Run(1001, 8, 200);
  std::string Captured;
  for (const TSeen& S : Run.Receiver.Seen) {
    ASSERT_EQ(S.Message, MM_WIM_DATA);
    EXPECT_TRUE(S.OnUiThread);
    EXPECT_EQ(S.Bytes.size(), 1000u);
    EXPECT_EQ(S.Flags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    Captured += S.Bytes;
  }
  ASSERT_EQ(Captured.size(), 200000u);
  EXPECT_TRUE(Captured == Input.substr(0, Captured.size())) << "captured bytes differ from the input file";
}

TEST(WaveCapture, ResetReturnsEveryQueuedBufferAndStops) {
  WriteFile(TestPath("in.raw"), Pattern(100000, 2));
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, 5, 512));
  // Not started: nothing is recorded, and nothing may be unprepared or closed.
  EXPECT_EQ(waveInUnprepareHeader(In, &Buffers[0]->Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInAddBuffer(In, &Buffers[0]->Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(In), WAVERR_STILLPLAYING);
  QTest::qWait(50);
  EXPECT_TRUE(R.Seen.empty());
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  // Every buffer is marked done when the reset returns; the events follow.
  for (const auto& B : Buffers) EXPECT_EQ(B->Header.dwFlags, WHDR_DONE | WHDR_PREPARED);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 5; }, 2000));
  for (std::size_t I = 0; I < 5; ++I) {
    EXPECT_EQ(R.Seen[I].Header, &Buffers[I]->Header);
    EXPECT_EQ(R.Seen[I].Bytes.size(), 0u);
  }
  // After the reset the device records again once started.
  for (const auto& B : Buffers) ASSERT_EQ(waveInAddBuffer(In, &B->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 10; }, 5000));
  for (std::size_t I = 5; I < 10; ++I) EXPECT_EQ(R.Seen[I].Bytes.size(), 512u);
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  QTest::qWait(20);
  EXPECT_EQ(R.Seen.size(), 10u);
}

TEST(WaveCapture, HeadersMustBePreparedAndValid) {
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  TBuffer B(64);
  EXPECT_EQ(waveInAddBuffer(In, &B.Header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(In, &B.Header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInPrepareHeader(In, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  WAVEHDR NoData;
  NoData.dwBufferLength = 16;
  EXPECT_EQ(waveInPrepareHeader(In, &NoData, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInPrepareHeader(In, &B.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(B.Header.dwFlags, WHDR_PREPARED);
  EXPECT_EQ(waveInUnprepareHeader(In, &B.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(B.Header.dwFlags, 0u);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

TEST(WaveCapture, HandlersRunNestedInsideAModalLoop) {
  WriteFile(TestPath("in.raw"), Pattern(100000, 3));
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  int Depth = 0;
  int NestedSeen = 0;
  R.Handler = [&](const TWaveEvent&) {
    if (Depth > 0) {
      ++NestedSeen;
      return;
    }
    // The first handler shows a "dialog": its own event loop runs until the
    // other buffers have been handled inside it.
    ++Depth;
    QEventLoop Loop;
    QTimer::singleShot(3000, &Loop, &QEventLoop::quit);
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      if (NestedSeen == 3) Loop.quit();
    });
    Poll.start(5);
    Loop.exec();
    --Depth;
  };
  ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, 4, 256));
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  // The program's own loop, as QApplication::exec runs it.
  QEventLoop Main;
  QTimer::singleShot(5000, &Main, &QEventLoop::quit);
  QTimer Done;
  QObject::connect(&Done, &QTimer::timeout, [&] {
    if (R.Seen.size() == 4 && Depth == 0) Main.quit();
  });
  Done.start(5);
  Main.exec();
  EXPECT_EQ(R.Seen.size(), 4u);
  EXPECT_EQ(NestedSeen, 3);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

// The receiver's thread watches a sound server's capture descriptor on its
// own loop (under Qt's GLib loop straight on the thread's GLib context): it
// calls back only while enabled, also inside a loop nested in its own call,
// and it may be destroyed inside its call.
TEST(WaveReadWatch, CallsBackWhileEnabledAlsoNestedAndMayGoInsideItsCall) {
  struct TState {
    TWakeFd Fd;
    int Calls = 0;
    std::function<void()> OnCall;
  } S;
  const auto Ready = [](void* Context) {
    auto& State = *static_cast<TState*>(Context);
    State.Fd.Clear();
    ++State.Calls;
    if (State.OnCall) State.OnCall();
  };
  const auto Spin = [](int Ms, const std::function<bool()>& Done) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms && !(Done && Done()))
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  };
  auto Watch = std::make_unique<TReadWatch>(S.Fd.Fd(), Ready, &S);
  S.Fd.Signal();
  Spin(50, nullptr);
  EXPECT_EQ(S.Calls, 0) << "called while disabled";

  Watch->SetEnabled(true);
  Spin(1000, [&] { return S.Calls > 0; });
  Spin(30, nullptr);
  EXPECT_EQ(S.Calls, 1) << "called once per readiness";

  // A handler's dialog inside the call: the next readiness is served there.
  int Nested = 0;
  bool InLoop = false;
  S.OnCall = [&] {
    if (S.Calls > 2) {
      Nested = InLoop ? S.Calls : -1;
      return;
    }
    InLoop = true;
    QEventLoop Loop;
    QTimer::singleShot(2000, &Loop, &QEventLoop::quit);
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      if (Nested) Loop.quit();
    });
    Poll.start(5);
    S.Fd.Signal();
    Loop.exec();
    InLoop = false;
  };
  S.Fd.Signal();
  Spin(3000, [&] { return Nested != 0; });
  EXPECT_EQ(Nested, 3) << "not called inside the nested loop";

  // Gone inside its own call: no call after that, whatever the descriptor.
  S.OnCall = [&] { Watch.reset(); };
  S.Fd.Signal();
  Spin(1000, [&] { return !Watch; });
  ASSERT_FALSE(Watch);
  const int Before = S.Calls;
  S.Fd.Signal();
  Spin(50, nullptr);
  EXPECT_EQ(S.Calls, Before);

  Watch = std::make_unique<TReadWatch>(S.Fd.Fd(), Ready, &S);
  S.OnCall = nullptr;
  Watch->SetEnabled(true);
  Watch->SetEnabled(false);
  Spin(50, nullptr);
  EXPECT_EQ(S.Calls, Before) << "called once disabled again";
}

// Outside a handler's dialog the loop delivers everything waiting in one
// pass: a burst of returned buffers leaves no wake-up behind, which would
// cost the loop one more, empty, pass.
TEST(WaveCapture, ABurstOfBuffersLeavesTheLoopNothingToDo) {
  WriteFile(TestPath("in.raw"), Pattern(100000, 4));
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, 4, 256));
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  // The file device fills all four at once (its set-up waits 50 ms for the
  // loop at most); they all wait when the loop starts.
  QThread::msleep(300);
  // Passes of the loop, as exec runs them (one, unless the machine held the
  // device back), then a look at what is left (quitting a loop would itself
  // leave a wake-up).
  QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance();
  QElapsedTimer Waited;
  Waited.start();
  while (R.Seen.size() < 4 && Waited.elapsed() < 5000) Dispatcher->processEvents(QEventLoop::AllEvents);
  ASSERT_EQ(R.Seen.size(), 4u);
  EXPECT_FALSE(Dispatcher->processEvents(QEventLoop::AllEvents))
      << "a wake-up was left for a pass with nothing to deliver";
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------- playback

// Writes buffers with the given sizes, Count at a time, refilling in the
// handler until all are played, and returns the bytes written.
std::string PlayBuffers(HWAVEOUT Out, TReceiver& R, const std::vector<std::size_t>& Sizes, std::size_t Count) {
  std::deque<std::unique_ptr<TBuffer>> Queue;
  std::string Written;
  std::size_t Next = 0;
  std::size_t Done = 0;
  auto Write = [&] {
    auto B = std::make_unique<TBuffer>(Sizes[Next]);
    const std::string Bytes = Pattern(Sizes[Next], static_cast<unsigned>(100 + Next));
    std::copy(Bytes.begin(), Bytes.end(), B->Data.begin());
    Written += Bytes;
    ++Next;
    EXPECT_EQ(waveOutPrepareHeader(Out, &B->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(Out, &B->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Queue.push_back(std::move(B));
  };
  R.Handler = [&](const TWaveEvent& E) {
    ASSERT_EQ(E.Message(), MM_WOM_DONE);
    ASSERT_EQ(E.OutHandle(), Out);
    ASSERT_FALSE(Queue.empty());
    ASSERT_EQ(E.Header(), &Queue.front()->Header);
    EXPECT_EQ(waveOutUnprepareHeader(Out, E.Header(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Queue.pop_front();
    ++Done;
    if (Next < Sizes.size()) Write();
  };
  while (Next < Sizes.size() && Next < Count) Write();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Done == Sizes.size(); }, 10000));
  R.Handler = nullptr;
  return Written;
}

TEST(WavePlayback, TheOutputHoldsExactlyTheWrittenBytes) {
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // Buffer sizes change on the way, as when the user changes them while running.
  std::vector<std::size_t> Sizes(60, 2048);
  for (std::size_t I = 20; I < 40; ++I) Sizes[I] = 500;
  std::string Written = PlayBuffers(Out, R, Sizes, 4);
  // The queue runs dry and is filled again later.
  QTest::qWait(30);
  Written += PlayBuffers(Out, R, std::vector<std::size_t>(5, 4096), 5);
  for (const TSeen& S : R.Seen) {
    EXPECT_TRUE(S.OnUiThread);
    EXPECT_EQ(S.Flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  }
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  const std::string Played = ReadFile(TestPath("out.raw"));
  ASSERT_EQ(Played.size(), Written.size());
  EXPECT_TRUE(Played == Written) << "the output file differs from the written buffers";
}

TEST(WavePlayback, ResetReturnsEveryBufferAndCloseRefusesWhileQueued) {
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(Out, Buffers, 20, 8192));
  const MMRESULT Closed = waveOutClose(Out);
  if (Closed == MMSYSERR_NOERROR) GTEST_SKIP() << "the null device played everything at once";
  EXPECT_EQ(Closed, WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  for (const auto& B : Buffers) EXPECT_TRUE(B->Header.dwFlags & WHDR_DONE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 20; }, 2000));
  for (std::size_t I = 0; I < 20; ++I) EXPECT_EQ(R.Seen[I].Header, &Buffers[I]->Header);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

TEST(WavePlayback, AFailingDeviceIsReportedOnceAndReturnsItsBuffers) {
  TDeviceNames Names("default", "sonavi_full");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  std::size_t Queued = 0;
  bool Failed = false;
  MMRESULT RefusedWith = MMSYSERR_NOERROR;
  auto Write = [&] {
    Buffers.push_back(std::make_unique<TBuffer>(4096));
    EXPECT_EQ(waveOutPrepareHeader(Out, &Buffers.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    const MMRESULT W = waveOutWrite(Out, &Buffers.back()->Header, sizeof(WAVEHDR));
    if (W == MMSYSERR_NOERROR)
      ++Queued;
    else
      RefusedWith = W;
  };
  R.Handler = [&](const TWaveEvent& E) {
    if (E.Message() == MM_WOM_ERROR) {
      Failed = true;  // the stream stops: returned buffers are not written again
      return;
    }
    --Queued;
    if (!Failed) Write();
  };
  for (int I = 0; I < 4; ++I) Write();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Failed && Queued == 0; }, 5000));
  QTest::qWait(50);
  ASSERT_EQ(R.Count(MM_WOM_ERROR), 1u);
  const TSeen& Error = *std::find_if(R.Seen.begin(), R.Seen.end(),
                                     [](const TSeen& S) { return S.Message == MM_WOM_ERROR; });
  EXPECT_NE(Error.ErrorText.find("\"sonavi_full\""), std::string::npos) << Error.ErrorText;
  EXPECT_EQ(Error.Header, nullptr);
  EXPECT_TRUE(Error.OnUiThread);
  // The failed device takes no more buffers but closes cleanly.
  Write();
  EXPECT_EQ(RefusedWith, MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------- real time

// A private PulseAudio daemon with one null sink, reached through ALSA's
// pulse plugin as sonavi_pulse (playback) and sonavi_pulse_in (its monitor).
class WavePulse : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(TestPath("pulse")).removeRecursively();
    QDir().mkpath(TestPath("pulse"));
    QFile::setPermissions(TestPath("pulse"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("HOME", TestPath("pulse"));
    Env.insert("XDG_RUNTIME_DIR", TestPath("pulse"));
    Env.insert("XDG_CONFIG_HOME", TestPath("pulse"));
    // The daemon and its keep-alive stream end with this process, whatever
    // way it ends.
    const auto DieWithParent = [] { prctl(PR_SET_PDEATHSIG, SIGKILL); };
    FDaemon.setChildProcessModifier(DieWithParent);
    FKeepAlive.setChildProcessModifier(DieWithParent);
    FDaemon.setProcessEnvironment(Env);
    FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FDaemon.setStandardOutputFile(QProcess::nullDevice());
    FDaemon.start("pulseaudio",
                  {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                   "--log-level=error", "-F", "/dev/null",
                   "--load=module-null-sink sink_name=sonavi_sink rate=44100 channels=1",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + TestPath("pulse/native")});
    if (!FDaemon.waitForStarted(3000)) GTEST_SKIP() << "pulseaudio cannot start";
    if (!QTest::qWaitFor([] { return QFile::exists(TestPath("pulse/native")); }, 5000))
      GTEST_SKIP() << "pulseaudio did not come up";
    // An idle null sink runs at its largest latency (2 s) and makes a new
    // stream wait that long; a silent stream keeps it at a desktop's latency.
    Env.insert("PULSE_SERVER", "unix:" + TestPath("pulse/native"));
    FKeepAlive.setProcessEnvironment(Env);
    FKeepAlive.setStandardInputFile("/dev/zero");
    FKeepAlive.setStandardOutputFile(QProcess::nullDevice());
    FKeepAlive.start("pacat", {"--playback", "--device=sonavi_sink", "--latency-msec=20", "--raw",
                               "--format=s16le", "--rate=44100", "--channels=1"});
    if (!FKeepAlive.waitForStarted(3000)) GTEST_SKIP() << "pacat cannot start";
    // The sink settles on the stream's latency within about two seconds.
    QTest::qWait(2000);
  }
  void TearDown() override {
    if (FKeepAlive.state() != QProcess::NotRunning) {
      FKeepAlive.kill();
      FKeepAlive.waitForFinished(3000);
    }
    if (FDaemon.state() != QProcess::NotRunning) {
      FDaemon.kill();
      FDaemon.waitForFinished(3000);
    }
  }
  QProcess FDaemon;
  QProcess FKeepAlive;
};

TEST_F(WavePulse, PlaybackReturnsEachBufferOnlyAfterItHasBeenPlayed) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // 12 buffers of 50 ms, all queued at once.
  constexpr int Count = 12;
  constexpr qint64 BufferMs = 50;
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  QElapsedTimer Clock;
  Clock.start();
  R.Clock.restart();
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(Out, Buffers, static_cast<std::size_t>(Count), 44100 * 2 * BufferMs / 1000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == Count; }, 5000));
  for (int I = 0; I < Count; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(R.Seen[static_cast<std::size_t>(I)].Header, &Buffers[static_cast<std::size_t>(I)]->Header);
    // Never before its last sample can have been played.
    EXPECT_GE(R.Seen[static_cast<std::size_t>(I)].AtMs, (I + 1) * BufferMs - 2);
  }
  // Nor much later than the server's own latency after it.
  EXPECT_LE(R.Seen.back().AtMs, Count * BufferMs + 400);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, AStalledServerKeepsTheBuffersItHasNotPlayed) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  constexpr std::size_t Count = 6;
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(Out, Buffers, Count, 1764));  // 20 ms each
  ASSERT_TRUE(QTest::qWaitFor([&] { return !R.Seen.empty(); }, 5000));
  // The server stops for longer than the queue lasts: its plug-in's delay
  // runs down with the clock meanwhile, but what the server never took
  // cannot have been played and stays with the device.
  const auto Pid = static_cast<pid_t>(FDaemon.processId());
  ASSERT_EQ(kill(Pid, SIGSTOP), 0);
  QTest::qWait(300);
  const std::size_t DuringStall = R.Seen.size();
  ASSERT_EQ(kill(Pid, SIGCONT), 0);
  EXPECT_LT(DuringStall, Count);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == Count; }, 5000));
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, AnUnderrunKeepsTheQueueAndPlaybackGoesOn) {
  // This device reports the server's underruns as ALSA underruns.
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse_xrun");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  auto Write = [&](std::size_t Count) { QueuePlayback(Out, Buffers, Count, 4410); };  // 50 ms each
  Write(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 2; }, 3000));
  // The queue runs dry and the device underruns; later buffers play again,
  // each returned only after its time: queued at once, and queued after the
  // device has restarted on the first of them (as a busy caller does).
  for (const int LaterMs : {0, 20}) {
    SCOPED_TRACE(LaterMs);
    QTest::qWait(300);
    const std::size_t From = R.Seen.size();
    const qint64 Restart = R.Clock.elapsed();
    Write(1);
    if (LaterMs > 0) QTest::qWait(LaterMs);
    Write(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == From + 4; }, 3000));
    for (std::size_t I = From; I < From + 4; ++I) {
      SCOPED_TRACE(I);
      EXPECT_EQ(R.Seen[I].Header, &Buffers[I]->Header);
      EXPECT_GE(R.Seen[I].AtMs - Restart, static_cast<qint64>(I - From + 1) * 50 - 2);
    }
  }
  EXPECT_EQ(R.Count(MM_WOM_ERROR), 0u);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, AnOutputLeftToRunDryReportsANearMissOnce) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // 0.6 s of sound, past the start's own rules, and then nothing more: the
  // last buffers go back with the device all but dry.
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(Out, Buffers, 12, 4410));  // 50 ms each
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 12; }, 5000));
  std::uint32_t Misses = 0;
  ASSERT_EQ(waveOutGetNearMisses(Out, &Misses), MMSYSERR_NOERROR);
  EXPECT_GE(Misses, 1u);
  // Counted once: the next ask starts from nothing.
  ASSERT_EQ(waveOutGetNearMisses(Out, &Misses), MMSYSERR_NOERROR);
  EXPECT_EQ(Misses, 0u);
  EXPECT_EQ(waveOutGetNearMisses(Out, nullptr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetNearMisses(Out, &Misses), MMSYSERR_INVALHANDLE);
}

TEST_F(WavePulse, TheQueuedFramesAreToldOnlyWhilePlaying) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::uint64_t Frames = 0;
  EXPECT_EQ(waveOutGetQueuedFrames(Out, nullptr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutGetQueuedFrames(Out, &Frames), MMSYSERR_NOTSUPPORTED);
  constexpr std::size_t Count = 12;  // 50 ms each
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(Out, Buffers, Count, 4410));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waveOutGetQueuedFrames(Out, &Frames) == MMSYSERR_NOERROR; }, 3000));
  // What was queued, with at most the server's latency on top.
  EXPECT_GT(Frames, 0u);
  EXPECT_LE(Frames, Count * 2205 + 44100 / 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == Count; }, 5000));
  EXPECT_EQ(waveOutGetQueuedFrames(Out, &Frames), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetQueuedFrames(Out, &Frames), MMSYSERR_INVALHANDLE);
}

TEST_F(WavePulse, CaptureRunsInRealTime) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, 8, 4410));  // 50 ms
  R.Clock.restart();
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 8; }, 5000));
  // Eight buffers of 50 ms take 350 ms from the first to the last.
  EXPECT_GE(R.Seen.back().AtMs - R.Seen.front().AtMs, 7 * 50 - 20);
  for (const TSeen& S : R.Seen) EXPECT_EQ(S.Bytes.size(), 4410u);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, ALongCaptureQueueComesTwoBuffersAWakeUp) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // Twelve buffers of 20 ms (as long as the sink's own blocks): a queue
  // this long takes two buffers a period.
  constexpr std::size_t Count = 12;
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, Count, 1764));
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == Count; }, 5000));
  // Buffers reach the receiver a pair per pass of its event loop, not
  // 20 ms apart: counted as the passes that brought any, so that one lone
  // buffer (the first, if capture starts part-way through a period, or one
  // that a stall of the machine split from its pair) shifts no pair after
  // it. One buffer a wake-up would take twelve.
  int Passes = 1;
  for (std::size_t I = 1; I < Count; ++I)
    if (R.Seen[I].AtMs - R.Seen[I - 1].AtMs > 2) ++Passes;
  EXPECT_LE(Passes, static_cast<int>(Count / 2) + 1);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

// The id of this process's thread named Name, or -1.
int TidOfThread(const char* Name) {
  const QStringList Tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& Task : Tasks) {
    QFile Comm(QStringLiteral("/proc/self/task/%1/comm").arg(Task));
    if (Comm.open(QIODevice::ReadOnly) && Comm.readAll().trimmed() == Name) return Task.toInt();
  }
  return -1;
}

// The scheduling policy of this process's thread named Name, or -1.
int PolicyOfThread(const char* Name) {
  const int Tid = TidOfThread(Name);
  const int Policy = Tid < 0 ? -1 : sched_getscheduler(static_cast<pid_t>(Tid));
  return Policy < 0 ? -1 : Policy & ~SCHED_RESET_ON_FORK;
}

// How often the thread Tid has slept and woken, or -1.
long WakeUpsOfThread(int Tid) {
  QFile Status(QStringLiteral("/proc/self/task/%1/status").arg(Tid));
  if (!Status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& Line : Status.readAll().split('\n'))
    if (Line.startsWith("voluntary_ctxt_switches:")) return Line.mid(24).trimmed().toLong();
  return -1;
}

TEST_F(WavePulse, OnlyDevicesOutsideASoundServerGetRealTimeThreads) {
  // The capture goes through the pulse plug-in, the playback to ALSA's null
  // device through plug.
  TDeviceNames Names("sonavi_pulse_in", "sonavi_44100");
  TReceiver R;
  HWAVEIN In = nullptr;
  HWAVEOUT Out = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  bool May = false;
  std::thread Probe([&] {
    sched_param P{};
    P.sched_priority = 1;
    May = sched_setscheduler(0, SCHED_FIFO, &P) == 0;
  });
  Probe.join();
  if (May) {
    EXPECT_TRUE(QTest::qWaitFor([] { return PolicyOfThread("wave-out") == SCHED_FIFO; }, 3000));
  }
  ASSERT_TRUE(QTest::qWaitFor([] { return PolicyOfThread("wave-in") >= 0; }, 3000));
  QTest::qWait(100);
  EXPECT_EQ(PolicyOfThread("wave-in"), SCHED_OTHER);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, CaptureKeepsNothingForLaterWhileNoBufferIsQueued) {
  // A receiver that queues no buffer for a while (its thread busy) loses
  // what was recorded meanwhile, as on a sound card; the sound server would
  // otherwise hand it all out later, and everything after it would be heard
  // that much late for good.
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  auto Add = [&](int Count) {
    ASSERT_NO_FATAL_FAILURE(QueueCapture(In, Buffers, Count, 4410));  // 50 ms
  };
  Add(4);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 4; }, 5000));
  QTest::qWait(1000);
  const qint64 Queued = R.Clock.elapsed();
  Add(8);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 12; }, 5000));
  // 400 ms of buffers fill in real time, not from a second kept waiting.
  EXPECT_GE(R.Seen.back().AtMs - Queued, 250);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

// Capture and playback of one receiver, as the stream runs them, with the
// buffer sizes and counts of its settings.
struct TPairedSetting {
  const char* Name;
  std::size_t Bytes;  // per buffer, 16-bit mono 44100 Hz
  int Count;          // queued per side
};

void PrintTo(const TPairedSetting& S, std::ostream* Os) { *Os << S.Name; }

class WavePulsePaired : public WavePulse, public ::testing::WithParamInterface<TPairedSetting> {};

TEST_P(WavePulsePaired, PlayedBuffersReachTheReceiverWithTheCapturedOnes) {
  // Each played buffer goes back together with a captured one, so the
  // receiver's thread wakes once per captured buffer, not once more for
  // each played one; also with buffers shorter than the blocks in which the
  // sound server hands out captured sound.
  const TPairedSetting P = GetParam();
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  bool Stopping = false;
  auto Add = [&](bool Capture, WAVEHDR* H) {
    if (Capture) {
      EXPECT_EQ(waveInPrepareHeader(In, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(waveInAddBuffer(In, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    } else {
      EXPECT_EQ(waveOutPrepareHeader(Out, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(waveOutWrite(Out, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  };
  // Voluntary context switches of this thread: each is a sleep and a wake.
  auto Sleeps = [] {
    rusage U{};
    getrusage(RUSAGE_THREAD, &U);
    return U.ru_nvcsw;
  };
  // Three seconds of sound; counted from the second second on, once both
  // run steadily.
  const std::size_t PerSecond = 44100 * 2 / P.Bytes;
  long SleepsAtCapture = -1;
  std::size_t Captured = 0, Played = 0, PlayedWithCapture = 0, PlayedDirect = 0;
  QEventLoop Loop;
  R.Handler = [&](const TWaveEvent& E) {
    const bool Capture = E.Message() == MM_WIM_DATA;
    ASSERT_TRUE(Capture || E.Message() == MM_WOM_DONE);
    if (Capture) {
      ++Captured;
      SleepsAtCapture = Sleeps();
    } else if (Captured > PerSecond) {
      ++Played;
      if (Sleeps() == SleepsAtCapture) ++PlayedWithCapture;
      // Sent straight after the captured one, not through the event queue.
      if (E.Direct()) ++PlayedDirect;
    }
    if (Stopping) return;
    E.Header()->dwFlags &= ~WHDR_PREPARED;
    Add(Capture, E.Header());
    if (Captured >= 3 * PerSecond) Loop.quit();
  };
  for (int I = 0; I < 2 * P.Count; ++I) {
    Buffers.push_back(std::make_unique<TBuffer>(P.Bytes));
    Add(I % 2 == 0, &Buffers.back()->Header);
  }
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  QTimer::singleShot(20000, &Loop, &QEventLoop::quit);
  Loop.exec();
  Stopping = true;
  EXPECT_EQ(R.Count(MM_WIM_ERROR) + R.Count(MM_WOM_ERROR), 0u);
  ASSERT_GE(Captured, 3 * PerSecond);
  ASSERT_GE(Played, PerSecond);
  // Nearly all; the margins leave room for a machine too busy to keep time.
  // With small buffers a played one that waited for its refill until the
  // device ran low came back alone: about a third of them before the sound
  // left over went into the next buffer.
  EXPECT_GE(PlayedWithCapture * 10, Played * 7)
      << PlayedWithCapture << " of " << Played << " played buffers came with a captured one";
  EXPECT_GE(PlayedDirect * 2, Played) << PlayedDirect << " of " << Played << " played buffers were sent at once";
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  QTest::qWait(50);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Settings, WavePulsePaired,
                         ::testing::Values(TPairedSetting{"FourOf20ms", 1764, 4}, TPairedSetting{"ThreeOf512Bytes", 512, 3},
                                           TPairedSetting{"FourOf1024Bytes", 1024, 4}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A capture from the sound server that keeps its buffers queued, as the
// stream does: each handled buffer goes back to the device at once, in the
// order they came.
class TRequeuingCapture {
 public:
  TRequeuingCapture(std::size_t Count, std::size_t Size) {
    EXPECT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    for (std::size_t I = 0; I < Count; ++I) FBuffers.push_back(std::make_unique<TBuffer>(Size));
    R.Handler = [this](const TWaveEvent& E) {
      if (E.Message() != MM_WIM_DATA) return;
      ++Captured;
      Direct += E.Direct();
      if (Queued.empty() || E.Header() != Queued.front()) ++OutOfOrder;
      if (!Queued.empty()) Queued.pop_front();
      if (E.Header()->dwBytesRecorded != E.Header()->dwBufferLength) ++Short;
      if (OnCaptured) OnCaptured();
      if (!Stopping) Queue(E.Header());
    };
  }
  ~TRequeuingCapture() {
    Stopping = true;
    waveInReset(In);
    waveInClose(In);
  }
  void Start() {
    for (auto& B : FBuffers) Queue(&B->Header);
    EXPECT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  }
  void Queue(WAVEHDR* H) {
    H->dwFlags = 0;
    EXPECT_EQ(waveInPrepareHeader(In, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(In, H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Queued.push_back(H);
  }
  bool WaitFor(std::size_t Count) {
    return QTest::qWaitFor([&] { return Captured >= Count; }, 10000);
  }

  TDeviceNames Names{"sonavi_pulse_in", "sonavi_pulse"};
  TReceiver R;
  HWAVEIN In = nullptr;
  std::size_t Captured = 0, Direct = 0, OutOfOrder = 0, Short = 0;
  bool Stopping = false;
  std::deque<WAVEHDR*> Queued;
  std::function<void()> OnCaptured;

 private:
  std::vector<std::unique_ptr<TBuffer>> FBuffers;
};

TEST_F(WavePulse, SteadyCaptureIsReadOnTheReceiversThreadAndSurvivesAReset) {
  // Through a sound server the capture thread would wake for every period
  // only to wake the receiver's thread; once the capture runs steadily,
  // that thread reads the device itself and the capture thread sleeps.
  TRequeuingCapture C(4, 1764);  // 20 ms each
  C.Start();
  ASSERT_TRUE(C.WaitFor(20));
  const int Tid = TidOfThread("wave-in");
  ASSERT_GT(Tid, 0);
  const long Before = WakeUpsOfThread(Tid);
  const std::size_t DirectBefore = C.Direct;
  ASSERT_TRUE(C.WaitFor(70));  // a second more
  const long WakeUps = WakeUpsOfThread(Tid) - Before;
  EXPECT_LT(WakeUps, 10) << "the capture thread woke " << WakeUps << " times for 50 buffers";
  EXPECT_GE((C.Direct - DirectBefore) * 2, 50u) << "few buffers were sent at once";
  EXPECT_EQ(C.OutOfOrder, 0u);
  EXPECT_EQ(C.Short, 0u);

  // A reset in the middle of it returns every buffer at once, the one being
  // filled with what it holds, and a new start flows as the first did.
  C.Stopping = true;
  const qint64 ResetAt = C.R.Clock.elapsed();
  const std::size_t SeenBefore = C.R.Seen.size();
  EXPECT_EQ(waveInReset(C.In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return C.Queued.empty(); }, 1000));
  EXPECT_LE(C.R.Seen.back().AtMs - ResetAt, 100);
  for (std::size_t I = SeenBefore; I < C.R.Seen.size(); ++I) EXPECT_EQ(C.R.Seen[I].Bytes.size() % 2, 0u);
  C.Stopping = false;
  const std::size_t Restart = C.Captured;
  C.OutOfOrder = C.Short = 0;
  C.Start();
  ASSERT_TRUE(C.WaitFor(Restart + 30));
  EXPECT_EQ(C.OutOfOrder, 0u);
  EXPECT_EQ(C.Short, 0u);
  EXPECT_EQ(C.R.Count(MM_WIM_ERROR), 0u);
}

TEST_F(WavePulse, SteadyCaptureGoesOnInsideAHandlersDialog) {
  // A handler that opens a modal dialog once the capture runs steadily: the
  // next buffers reach their handlers inside the dialog's loop, in order,
  // and after it the flow goes on.
  TRequeuingCapture C(4, 1764);  // 20 ms each
  int Depth = 0;
  std::size_t Nested = 0;
  C.OnCaptured = [&] {
    if (Depth > 0) {
      ++Nested;
      return;
    }
    if (C.Captured != 40) return;
    ++Depth;
    QEventLoop Dialog;
    QTimer::singleShot(400, &Dialog, &QEventLoop::quit);
    Dialog.exec();
    --Depth;
  };
  C.Start();
  ASSERT_TRUE(C.WaitFor(80));
  // 400 ms of 20 ms buffers; half leaves room for a busy machine.
  EXPECT_GE(Nested, 10u);
  EXPECT_EQ(C.OutOfOrder, 0u);
  EXPECT_EQ(C.Short, 0u);
  EXPECT_EQ(C.R.Count(MM_WIM_ERROR), 0u);
}

TEST_F(WavePulse, AHandlerMayCloseASteadyCapture) {
  // The buffer's handler resets and closes the device it came from, inside
  // the receiver's read of it, as the stream does when it stops.
  TRequeuingCapture C(4, 1764);  // 20 ms each
  bool Closed = false;
  C.OnCaptured = [&] {
    if (C.Captured != 30) return;
    C.Stopping = true;
    EXPECT_EQ(waveInReset(C.In), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(C.In), MMSYSERR_NOERROR);
    C.In = nullptr;
    Closed = true;
  };
  C.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed; }, 10000));
  // The other three come back as they were: nothing more, nothing twice.
  QTest::qWait(200);
  EXPECT_EQ(C.Captured, 33u);
  EXPECT_TRUE(C.Queued.empty());
  EXPECT_EQ(C.OutOfOrder, 0u);
}

TEST_F(WavePulse, ResetReturnsUnplayedAndPartlyRecordedBuffersAtOnce) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Played, Recorded;
  for (int I = 0; I < 10; ++I) {
    Played.push_back(std::make_unique<TBuffer>(8820));  // 100 ms each
    ASSERT_EQ(waveOutPrepareHeader(Out, &Played.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &Played.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Recorded.push_back(std::make_unique<TBuffer>(88200));  // 1 s each
    ASSERT_EQ(waveInPrepareHeader(In, &Recorded.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(In, &Recorded.back()->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  QTest::qWait(250);
  EXPECT_EQ(waveOutClose(Out), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(In), WAVERR_STILLPLAYING);
  const qint64 ResetAt = R.Clock.elapsed();
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(QTest::qWaitFor([&] { return R.Seen.size() == 20; }, 1000));
  EXPECT_LE(R.Seen.back().AtMs - ResetAt, 100);
  EXPECT_EQ(R.Count(MM_WOM_DONE), 10u);
  // The first capture buffer holds what was recorded up to the reset.
  const auto First = std::find_if(R.Seen.begin(), R.Seen.end(),
                                  [&](const TSeen& S) { return S.Header == &Recorded[0]->Header; });
  ASSERT_NE(First, R.Seen.end());
  EXPECT_GT(First->Bytes.size(), 0u);
  EXPECT_LT(First->Bytes.size(), 88200u);
  EXPECT_EQ(First->Bytes.size() % 2, 0u);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
}

TEST_F(WavePulse, AServerThatGoesAwayIsReportedOncePerDevice) {
  TDeviceNames Names("sonavi_pulse_in", "sonavi_pulse");
  TReceiver R;
  HWAVEOUT Out = nullptr;
  HWAVEIN In = nullptr;
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&In, 0, &Mono16, &R, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  int Queued = 0;
  bool InFailed = false, OutFailed = false;
  auto Add = [&](bool Capture) {
    Buffers.push_back(std::make_unique<TBuffer>(2048));
    WAVEHDR* H = &Buffers.back()->Header;
    const MMRESULT A = Capture ? waveInPrepareHeader(In, H, sizeof(WAVEHDR)) : waveOutPrepareHeader(Out, H, sizeof(WAVEHDR));
    ASSERT_EQ(A, MMSYSERR_NOERROR);
    const MMRESULT W = Capture ? waveInAddBuffer(In, H, sizeof(WAVEHDR)) : waveOutWrite(Out, H, sizeof(WAVEHDR));
    if (W == MMSYSERR_NOERROR) ++Queued;
  };
  R.Handler = [&](const TWaveEvent& E) {
    switch (E.Message()) {
      case MM_WIM_ERROR: InFailed = true; return;
      case MM_WOM_ERROR: OutFailed = true; return;
      case MM_WIM_DATA: --Queued; if (!InFailed) Add(true); return;
      case MM_WOM_DONE: --Queued; if (!OutFailed) Add(false); return;
    }
  };
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  for (int I = 0; I < 4; ++I) {
    Add(true);
    Add(false);
  }
  QTest::qWait(300);
  ASSERT_FALSE(InFailed || OutFailed);
  const std::size_t Before = R.Seen.size();
  EXPECT_GT(Before, 8u);  // streaming in real time
  FDaemon.kill();
  FDaemon.waitForFinished(3000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return InFailed && OutFailed && Queued == 0; }, 5000))
      << "in failed " << InFailed << ", out failed " << OutFailed << ", queued " << Queued;
  QTest::qWait(100);
  EXPECT_EQ(R.Count(MM_WIM_ERROR), 1u);
  EXPECT_EQ(R.Count(MM_WOM_ERROR), 1u);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
}

}  // namespace

int main(int argc, char** argv) {
  // ALSA reads its configuration once, at the first call.
  QTemporaryDir Dir;
  if (!Dir.isValid()) return 2;
  TestDir = &Dir;
  {
    QFile Conf(TestPath("test.conf"));
    if (!Conf.open(QIODevice::WriteOnly)) return 2;
    Conf.write(QByteArray::fromStdString(AlsaConfig()));
  }
  {
    // The default capture device needs its input file to open at all.
    QFile In(TestPath("in.raw"));
    if (!In.open(QIODevice::WriteOnly)) return 2;
    In.write(QByteArray(65536, '\0'));
  }
  setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + TestPathStd("test.conf")).c_str(), 1);
  unsetenv("SONAVI_ALSA_CAPTURE");
  unsetenv("SONAVI_ALSA_PLAYBACK");
  QCoreApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
