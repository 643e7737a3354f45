// The stream's rules on a scripted pair of devices, without Qt: queued
// buffers stay with the device until the test returns them, and returned
// buffers, resets and failures become events that the test delivers one by
// one, as an event loop would, also from inside a report (which shows a
// modal dialog whose loop delivers them in the program).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/uAudioStream.h"
#include "messages/uMsg.h"

namespace {

class TScriptedDevices {
 public:
  struct TSide {
    TSide(bool IsCapture, std::uintptr_t Handle) : Capture(IsCapture), Id(Handle) {}
    const bool Capture;
    const std::uintptr_t Id;
    bool Open = false;
    bool Failed = false;
    bool WasReset = false;
    int Queries = 0, Opens = 0, Closes = 0, Adds = 0;
    std::deque<WAVEHDR*> Queue;
    // Results of the next calls, front first; NOERROR when empty.
    std::deque<MMRESULT> QueryResults, OpenResults, PrepareResults, AddResults, UnprepareResults;
  };

  TSide In{true, 1};
  TSide Out{false, 2};
  std::optional<TAudioStream> Box{std::in_place, Ops()};
  TAudioStream& Stream = *Box;
  // Posted and not yet delivered, in order.
  std::deque<std::function<void()>> Posted;
  // Every break of the device rules the stream committed.
  std::vector<std::string> Violations;
  // Bytes played, in order of the writes.
  std::vector<std::uint8_t> Played;
  std::uint8_t NextCaptured = 0;
  // Near misses the output reports at the next ask, and the margin the
  // stream set for them.
  std::uint32_t NearMisses = 0;
  std::uint32_t Margin = 0;
  // The frames the output says it has still to play (none: it cannot
  // tell), and how often it was asked.
  std::optional<std::uint64_t> QueuedFrames;
  int QueuedAsks = 0;
  // Capture gives a slow triangle of 16-bit samples (0, 1 ... 32767, 32766
  // ... 0, 1 ...) instead of the running byte count, so that sound played
  // slower still reads in order.
  bool SampleRamp = false;
  std::uint32_t NextSample = 0;

  static MMRESULT Next(std::deque<MMRESULT>& Results) {
    if (Results.empty()) return MMSYSERR_NOERROR;
    const MMRESULT r = Results.front();
    Results.pop_front();
    return r;
  }

  TSide& SideOf(std::uintptr_t Handle) { return Handle == In.Id ? In : Out; }

  MMRESULT Open(TSide& s, std::uintptr_t* Handle, std::uint32_t Flags) {
    if (Flags & WAVE_FORMAT_QUERY) {
      ++s.Queries;
      return Next(s.QueryResults);
    }
    ++s.Opens;
    const MMRESULT r = Next(s.OpenResults);
    if (r != MMSYSERR_NOERROR) return r;
    if (s.Open) Violations.push_back("opened twice");
    s.Open = true;
    s.Failed = s.WasReset = false;
    *Handle = s.Id;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Add(std::uintptr_t Handle, WAVEHDR* h) {
    TSide& s = SideOf(Handle);
    if (!s.Open) return MMSYSERR_INVALHANDLE;
    if (s.WasReset) Violations.push_back("buffer queued after a stop");
    const MMRESULT r = s.Failed ? MMSYSERR_NODRIVER : Next(s.AddResults);
    if (r != MMSYSERR_NOERROR) return r;
    ++s.Adds;
    if (!s.Capture) Played.insert(Played.end(), h->lpData, h->lpData + h->dwBufferLength);
    s.Queue.push_back(h);
    return MMSYSERR_NOERROR;
  }

  void Post(TSide& s, WAVEHDR* h) {
    if (s.Capture) {
      Posted.push_back([this, h] { Stream.MMWimData(h); });
    } else {
      Posted.push_back([this, h] { Stream.MMWomDone(h); });
    }
  }

  MMRESULT Reset(std::uintptr_t Handle) {
    TSide& s = SideOf(Handle);
    s.WasReset = true;
    while (!s.Queue.empty()) Return(s, 1);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close(std::uintptr_t Handle) {
    TSide& s = SideOf(Handle);
    if (!s.Queue.empty()) {
      Violations.push_back("closed with buffers queued");
      return WAVERR_STILLPLAYING;
    }
    if (Stream.HandlerDepth() != 0) Violations.push_back("closed inside a handler");
    if (!s.Open) Violations.push_back("closed twice");
    s.Open = false;
    ++s.Closes;
    return MMSYSERR_NOERROR;
  }

  TWaveOps Ops() {
    TWaveOps o;
    o.InOpen = [this](HWAVEIN* h, const PCMWAVEFORMAT&, std::uint32_t f) {
      return Open(In, reinterpret_cast<std::uintptr_t*>(h), f);
    };
    o.OutOpen = [this](HWAVEOUT* h, const PCMWAVEFORMAT&, std::uint32_t f) {
      return Open(Out, reinterpret_cast<std::uintptr_t*>(h), f);
    };
    o.InStart = [](HWAVEIN) { return MMSYSERR_NOERROR; };
    o.InPrepareHeader = [this](HWAVEIN, WAVEHDR*) { return Next(In.PrepareResults); };
    o.OutPrepareHeader = [this](HWAVEOUT, WAVEHDR*) { return Next(Out.PrepareResults); };
    o.InAddBuffer = [this](HWAVEIN h, WAVEHDR* b) { return Add(reinterpret_cast<std::uintptr_t>(h), b); };
    o.OutWrite = [this](HWAVEOUT h, WAVEHDR* b) { return Add(reinterpret_cast<std::uintptr_t>(h), b); };
    o.InUnprepareHeader = [this](HWAVEIN, WAVEHDR*) { return Next(In.UnprepareResults); };
    o.OutUnprepareHeader = [this](HWAVEOUT, WAVEHDR*) { return Next(Out.UnprepareResults); };
    o.InReset = [this](HWAVEIN h) { return Reset(reinterpret_cast<std::uintptr_t>(h)); };
    o.OutReset = [this](HWAVEOUT h) { return Reset(reinterpret_cast<std::uintptr_t>(h)); };
    o.InClose = [this](HWAVEIN h) { return Close(reinterpret_cast<std::uintptr_t>(h)); };
    o.OutClose = [this](HWAVEOUT h) { return Close(reinterpret_cast<std::uintptr_t>(h)); };
    o.OutGetNearMisses = [this](HWAVEOUT, std::uint32_t* Count) {
      *Count = std::exchange(NearMisses, 0);
      return MMSYSERR_NOERROR;
    };
    o.OutSetNearMissMargin = [this](HWAVEOUT, std::uint32_t Frames) {
      Margin = Frames;
      return MMSYSERR_NOERROR;
    };
    o.OutGetQueuedFrames = [this](HWAVEOUT, std::uint64_t* Frames) {
      ++QueuedAsks;
      if (!QueuedFrames) return MMSYSERR_NOTSUPPORTED;
      *Frames = *QueuedFrames;
      return MMSYSERR_NOERROR;
    };
    return o;
  }

  // The device gives back its n oldest buffers; capture fills them with a
  // running byte count.
  void Return(TSide& s, std::size_t n) {
    for (; n > 0 && !s.Queue.empty(); --n) {
      WAVEHDR* h = s.Queue.front();
      s.Queue.pop_front();
      if (s.Capture && !s.WasReset && SampleRamp) {
        for (std::uint32_t i = 0; i + 1 < h->dwBufferLength; i += 2, ++NextSample) {
          const std::uint32_t t = NextSample % 65534;
          const std::uint32_t v = t <= 32767 ? t : 65534 - t;
          h->lpData[i] = static_cast<char>(v & 0xFF);
          h->lpData[i + 1] = static_cast<char>(v >> 8);
        }
        h->dwBytesRecorded = h->dwBufferLength;
      } else if (s.Capture && !s.WasReset) {
        for (std::uint32_t i = 0; i < h->dwBufferLength; ++i) h->lpData[i] = static_cast<char>(NextCaptured++);
        h->dwBytesRecorded = h->dwBufferLength;
      }
      Post(s, h);
    }
  }

  // The device breaks: one error event, then every buffer comes back, and
  // no buffer is taken any more.
  void Fail(TSide& s, const std::string& Text) {
    s.Failed = true;
    Posted.push_back([this, Text] { Stream.DeviceFailed(Text); });
    while (!s.Queue.empty()) Return(s, 1);
  }

  bool DeliverOne() {
    if (Posted.empty()) return false;
    auto event = std::move(Posted.front());
    Posted.pop_front();
    event();
    return true;
  }
  void DeliverAll() {
    while (DeliverOne()) {
    }
  }
  // Buffers cycle: each side returns its oldest and gets them replaced.
  void Cycle(int Rounds) {
    for (int i = 0; i < Rounds; ++i) {
      Return(In, 1);
      Return(Out, 1);
      DeliverAll();
    }
  }
};

// Whether the output holds the buffer more (and judges near misses
// without it); then the stream stops and closes cleanly.
void ExpectBufferMoreAndStop(TScriptedDevices& d, bool Held, std::uint32_t Size) {
  EXPECT_EQ(d.Stream.OutputCushion(), Held);
  EXPECT_EQ(d.Margin, Held ? Size / 2 : 0u);
  d.Stream.StopAudio();
  d.DeliverAll();
  EXPECT_TRUE(d.Stream.Idle());
  EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
}

// Four buffers of Size bytes a side, with Limit Delay on or off.
void FourBuffers(TAudioStream& S, bool Limit, std::uint32_t Size = 64) {
  S.LimitDelay = Limit;
  S.InBufferCount = S.OutBufferCount = 4;
  S.InBufferSize = S.OutBufferSize = Size;
}

// Four buffers of 1024 bytes each way with Limit Delay, the ramp captured,
// streaming past the start's two seconds of captured sound.
void StartRampPastTheSettle(TScriptedDevices& d) {
  FourBuffers(d.Stream, true, 1024);
  d.SampleRamp = true;
  d.Stream.StartAudio();
  d.Cycle(200);
}

// Two played buffers come back before their sound, which follows at once.
void ReturnTwoEarly(TScriptedDevices& d) {
  d.Return(d.Out, 2);
  d.DeliverAll();
  d.Return(d.In, 2);
  d.DeliverAll();
}

// Streams the ramp past the settle, and an early return makes a margin;
// returns where the played sound stood before it.
std::size_t StartWithAMargin(TScriptedDevices& d) {
  StartRampPastTheSettle(d);
  const std::size_t from = d.Played.size();
  ReturnTwoEarly(d);
  d.Cycle(100);
  return from;
}

// The 16-bit samples played from byte From on.
std::vector<int> PlayedSamples(const std::vector<std::uint8_t>& Played, std::size_t From) {
  std::vector<int> out;
  for (std::size_t i = From; i + 1 < Played.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(Played[i] | (Played[i + 1] << 8)));
  return out;
}

// The captured triangle came out in order, with nothing skipped and no
// silence: each sample is the one before or its neighbour on the triangle
// (the neighbour but for a sixteenth where the output played slower). Where
// it played faster, a step may be up to MaxStep.
void ExpectRampInOrder(const std::vector<int>& Samples, int MaxStep = 1) {
  ASSERT_FALSE(Samples.empty());
  for (std::size_t i = 1; i < Samples.size(); ++i) {
    const int step = Samples[i] - Samples[i - 1];
    ASSERT_TRUE(step >= -MaxStep && step <= MaxStep)
        << "sample " << i << ": " << Samples[i - 1] << " then " << Samples[i];
  }
}

// The ramp played from byte From on came out in order, where the output
// played faster too; then the stream stops and closes cleanly.
void ExpectFasterRampAndStop(TScriptedDevices& d, std::size_t From) {
  // A sixteenth faster moves up to two samples of the ramp a frame.
  ExpectRampInOrder(PlayedSamples(d.Played, From), 2);
  d.Stream.StopAudio();
  d.DeliverAll();
  EXPECT_TRUE(d.Stream.Idle());
  EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
}

// Collects every report and runs what the test scripts for it, as code that
// runs inside the modal dialog's loop.
struct TReports {
  std::vector<std::string> Texts;
  std::function<void(const std::string&)> During;
  TReports() {
    SetMessagePresenter([this](const TMessageRequest& r) {
      Texts.push_back(ExpandPlaceholders(r.Text, r.Params));
      if (During) During(r.Text);
      return TMessageAnswer{};
    });
  }
  ~TReports() { SetMessagePresenter({}); }
};

class AudioStream : public ::testing::Test {
 protected:
  void Configure(int InMode, TOutMode OutMode, std::uint32_t InCount, std::uint32_t OutCount,
                 std::uint32_t Size = 64) {
    S.InMode = InMode;
    S.OutMode = OutMode;
    S.InBufferCount = InCount;
    S.OutBufferCount = OutCount;
    S.InBufferSize = S.OutBufferSize = Size;
  }
  // Everything is back, closed once, and no rule was broken.
  void ExpectClosedCleanly(bool InOpened, bool OutOpened) {
    EXPECT_TRUE(S.Idle());
    EXPECT_EQ(D.In.Closes, InOpened ? 1 : 0);
    EXPECT_EQ(D.Out.Closes, OutOpened ? 1 : 0);
    EXPECT_EQ(S.InHandle(), nullptr);
    EXPECT_EQ(S.OutHandle(), nullptr);
    EXPECT_EQ(S.Buffers().Outstanding(), 0u);
    EXPECT_EQ(S.HandlerDepth(), 0);
    EXPECT_EQ(S.Path.Backlog.Written(), 0u);
    EXPECT_TRUE(D.Violations.empty()) << D.Violations.front();
  }

  TReports Reports;
  TScriptedDevices D;
  TAudioStream& S = D.Stream;
};

TEST_F(AudioStream, StopDrainsEveryBufferAndOnlyTheLastOneCloses) {
  const struct {
    const char* Name;
    int InMode;
    TOutMode OutMode;
    std::uint32_t InCount, OutCount;
  } cases[] = {
      {"both sides", imEnabled, omAsInput, 8, 8},
      {"capture only", imEnabled, omDisabled, 4, 8},
      {"playback only, tone", imDisabled, omFrequency, 8, 3},
      {"one buffer each", imEnabled, omAsInput, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.InMode = c.InMode;
    s.OutMode = c.OutMode;
    s.InBufferCount = c.InCount;
    s.OutBufferCount = c.OutCount;
    s.InBufferSize = s.OutBufferSize = 64;
    const bool in = c.InMode != imDisabled, out = c.OutMode != omDisabled;

    s.StartAudio();
    ASSERT_EQ(s.State(), ssRunning);
    EXPECT_EQ(d.In.Queue.size(), in ? c.InCount : 0u);
    EXPECT_EQ(d.Out.Queue.size(), out ? c.OutCount : 0u);
    d.Cycle(5);
    // Every returned buffer was replaced at once.
    EXPECT_EQ(s.InQueued(), in ? static_cast<std::int32_t>(c.InCount) : 0);
    EXPECT_EQ(s.OutQueued(), out ? static_cast<std::int32_t>(c.OutCount) : 0);
    EXPECT_EQ(d.In.Queue.size(), in ? c.InCount : 0u);

    s.StopAudio();
    EXPECT_EQ(s.State(), ssDraining);
    const std::size_t events = d.Posted.size();
    EXPECT_EQ(events, (in ? c.InCount : 0) + (out ? c.OutCount : 0));
    for (std::size_t i = 1; i < events; ++i) {
      d.DeliverOne();
      EXPECT_EQ(s.State(), ssDraining);
      EXPECT_EQ(d.In.Closes + d.Out.Closes, 0);
    }
    d.DeliverOne();
    EXPECT_TRUE(s.Idle());
    EXPECT_TRUE(s.Stopping());  // until the next start
    EXPECT_EQ(d.In.Closes, in ? 1 : 0);
    EXPECT_EQ(d.Out.Closes, out ? 1 : 0);
    EXPECT_EQ(s.Buffers().Outstanding(), 0u);
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
  EXPECT_TRUE(Reports.Texts.empty());
}

TEST_F(AudioStream, BothSidesDisabledRunsWithoutDevicesAndStopClosesAtOnce) {
  Configure(imDisabled, omDisabled, 8, 8);
  S.StartAudio();
  EXPECT_EQ(S.State(), ssRunning);
  EXPECT_EQ(D.In.Queries + D.Out.Queries, 0);
  S.StartAudio();  // a second start while one runs does nothing
  EXPECT_EQ(D.In.Queries + D.Out.Queries, 0);
  S.StopAudio();
  ExpectClosedCleanly(false, false);
}

TEST_F(AudioStream, CapturedSoundIsPlayedInOrderBehindTheQueue) {
  Configure(imEnabled, omAsInput, 4, 4);
  S.StartAudio();
  // The first playback buffers are silence: nothing was captured yet.
  EXPECT_EQ(D.Played, std::vector<std::uint8_t>(4 * 64, 0));
  D.Cycle(20);
  // After the silent start, playback carries the captured bytes in order.
  std::vector<std::uint8_t> later(D.Played.begin() + 4 * 64, D.Played.end());
  ASSERT_FALSE(later.empty());
  for (std::size_t i = 0; i < later.size(); ++i) ASSERT_EQ(later[i], static_cast<std::uint8_t>(i)) << i;
  S.StopAudio();
  D.DeliverAll();
  ExpectClosedCleanly(true, true);
}

TEST_F(AudioStream, LimitDelayBringsTheDelayBackAfterAStall) {
  for (const bool limit : {true, false}) {
    SCOPED_TRACE(limit ? "Limit Delay on" : "off");
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.LimitDelay = limit;
    s.InBufferCount = s.OutBufferCount = 4;
    s.InBufferSize = s.OutBufferSize = 1024;  // 11.6 ms at 16-bit mono 44100 Hz
    s.StartAudio();
    d.Cycle(50);  // past the start's half second, where a backlog is cut at once
    const std::int64_t queue = s.DelayMs();
    // Playback stalls while capture goes on: eight buffers pile up.
    for (int i = 0; i < 2; ++i) {
      d.Return(d.In, 4);
      d.DeliverAll();
    }
    EXPECT_GE(s.DelayMs(), queue + 8 * 11);
    d.Cycle(30);  // 350 ms in step again
    // The field shows the real estimate: back to the queue and one buffer,
    // or the stall kept for good.
    if (limit)
      EXPECT_LE(s.DelayMs(), queue + 12);
    else
      EXPECT_GE(s.DelayMs(), queue + 8 * 11);
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
  }
}

TEST_F(AudioStream, LimitDelayLeavesTheWaitOfCaptureAndPlaybackOutOfStep) {
  TScriptedDevices d;
  TAudioStream& s = d.Stream;
  s.LimitDelay = true;
  s.InBufferCount = 8;
  s.OutBufferCount = 4;
  // Captured buffers of half a played one, capture a played buffer ahead:
  // what waits when new sound comes is never more than a buffer, which is
  // the margin of a stream out of step, not a backlog. (500 bytes is no
  // multiple of 256, so a dropped stretch shows in the counter bytes.)
  s.InBufferSize = 500;
  s.OutBufferSize = 1000;
  s.StartAudio();
  d.Return(d.In, 2);
  d.DeliverAll();
  const auto step = [&d] {
    d.Return(d.In, 2);
    d.DeliverAll();
    d.Return(d.Out, 1);
    d.DeliverAll();
  };
  // The start's first half second trims a backlog at once, the margin too.
  for (int i = 0; i < 60; ++i) step();
  const std::size_t from = d.Played.size();
  for (int i = 0; i < 60; ++i) step();  // far beyond the 250 ms Limit Delay waits for
  std::vector<std::uint8_t> sound(d.Played.begin() + static_cast<long>(from), d.Played.end());
  ASSERT_EQ(sound.size(), 60u * 1000);
  for (std::size_t i = 1; i < sound.size(); ++i)
    ASSERT_EQ(sound[i], static_cast<std::uint8_t>(sound[i - 1] + 1)) << i;
  s.StopAudio();
  d.DeliverAll();
  EXPECT_TRUE(s.Idle());
}

TEST_F(AudioStream, PlayedBuffersBackBeforeTheirCaptureWaitForItWithLimitDelay) {
  // One played buffer may come back just before its captured one, and two
  // when a sound server hands captured sound out in blocks of its own.
  for (const std::size_t early : {1u, 2u}) {
    for (const bool limit : {true, false}) {
      SCOPED_TRACE(std::to_string(early) + (limit ? " early, Limit Delay on" : " early, off"));
      TScriptedDevices d;
      TAudioStream& s = d.Stream;
      FourBuffers(s, limit);
      s.StartAudio();
      d.Cycle(5);
      d.Return(d.Out, static_cast<int>(early));
      d.DeliverAll();
      EXPECT_EQ(d.Out.Queue.size(), limit ? 4 - early : 4u);
      // Each captured buffer refills one.
      for (std::size_t k = 1; k <= early; ++k) {
        d.Return(d.In, 1);
        d.DeliverAll();
        EXPECT_EQ(d.Out.Queue.size(), limit ? 4 - early + k : 4u);
      }
      d.Cycle(5);
      // After the silent start: the captured bytes in order, or a block of
      // silence for each early buffer that puts everything after it a
      // buffer later.
      std::vector<std::uint8_t> played(d.Played.begin() + 4 * 64, d.Played.end());
      std::size_t silent = 0;
      for (std::size_t i = 0; i < played.size(); i += 64)
        silent += std::all_of(played.begin() + static_cast<long>(i), played.begin() + static_cast<long>(i + 64),
                              [](std::uint8_t b) { return b == 0; });
      EXPECT_EQ(silent, limit ? 0u : early);
      // (Within a stream's first two seconds nothing is played slower.)
      EXPECT_EQ(s.Path.Backlog.Waiting(), limit ? 0u : early * 64);
      // A device left with one buffer gets one more at once, silence when
      // nothing waits; with Limit Delay the others wait for captured sound
      // (without it, every one is refilled with silence).
      d.Return(d.Out, 3);
      d.DeliverAll();
      EXPECT_EQ(d.Out.Queue.size(), limit ? 2u : 4u);
      d.Return(d.In, 2);
      d.DeliverAll();
      EXPECT_EQ(d.Out.Queue.size(), 4u);
      s.StopAudio();
      d.DeliverAll();
      EXPECT_TRUE(s.Idle());
      EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
    }
  }
}

TEST_F(AudioStream, ADeviceAboutToRunDryGetsTheSoundThatWaitsAndTheRestFollowsWithoutABreak) {
  // Captured buffers of half a played one: with Limit Delay, a device left
  // with one buffer gets the half that waits, and the next captured sound
  // follows it in the output with no silence between.
  Configure(imEnabled, omAsInput, 4, 4);
  S.LimitDelay = true;
  S.InBufferSize = 32;
  D.SampleRamp = true;
  S.StartAudio();
  for (int i = 0; i < 8; ++i) {
    D.Return(D.In, 2);
    D.Return(D.Out, 1);
    D.DeliverAll();
  }
  ASSERT_EQ(S.Path.Backlog.Waiting(), 0u);
  D.Return(D.In, 1);
  D.DeliverAll();
  D.Return(D.Out, 3);
  D.DeliverAll();
  ASSERT_EQ(D.Out.Queue.size(), 2u);
  EXPECT_EQ(D.Out.Queue.back()->dwBufferLength, 32u);
  EXPECT_EQ(S.Path.Backlog.Waiting(), 0u);
  for (int i = 0; i < 6; ++i) {
    D.Return(D.In, 2);
    D.Return(D.Out, 1);
    D.DeliverAll();
  }
  // After the silent start: the captured sound in order, without a gap.
  const std::vector<int> later = PlayedSamples(D.Played, 4 * 64);
  ASSERT_GT(later.size(), 12u * 16u);
  EXPECT_EQ(later.front(), 0);
  ExpectRampInOrder(later);
  // The short buffer went back to the pool and comes out at full size.
  for (const WAVEHDR* h : D.Out.Queue) EXPECT_EQ(h->dwBufferLength, 64u);
  S.StopAudio();
  D.DeliverAll();
  ExpectClosedCleanly(true, true);
}

TEST_F(AudioStream, AnOutputRunningFasterThanItsCaptureKeepsPlayingTheSoundWithLimitDelay) {
  // Playback takes a buffer more every 1000 captured ones (11.6 s; two
  // clocks 1000 parts in a million apart). With Limit Delay, the output
  // plays a little slower whenever the sound came late, at most 2 ms a
  // second, so it never plays silence and the sound stays in order; without
  // it, each extra buffer finds nothing and plays silence.
  for (const bool limit : {true, false}) {
    SCOPED_TRACE(limit ? "Limit Delay on" : "off");
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.LimitDelay = limit;
    s.InBufferCount = s.OutBufferCount = 4;
    s.InBufferSize = s.OutBufferSize = 1024;
    d.SampleRamp = true;
    s.StartAudio();
    std::size_t silentStart = 0;
    for (int i = 1; i <= 4000; ++i) {
      d.Return(d.In, 1);
      d.Return(d.Out, 1);
      d.DeliverAll();
      if (i == 4) silentStart = d.Played.size();
      if (i % 1000 == 0) {
        d.Return(d.Out, 1);
        d.DeliverAll();
      }
      ASSERT_GE(d.Out.Queue.size(), 2u) << i;
    }
    const std::vector<int> later = PlayedSamples(d.Played, silentStart);
    std::size_t silent = 0;
    for (std::size_t i = 0; i + 512 <= later.size(); i += 512)
      silent += std::all_of(later.begin() + static_cast<long>(i), later.begin() + static_cast<long>(i + 512),
                            [](int v) { return v == 0; });
    if (limit) {
      EXPECT_EQ(silent, 0u);
      ExpectRampInOrder(later);
      // Slower only as far as needed: at most a buffer and 2 ms wait.
      EXPECT_LE(s.Path.Backlog.Waiting(), 1024u + 176u);
    } else {
      EXPECT_GE(silent, 3u);
    }
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, ARefillThatWaitsForItsSoundPlaysSlowerOnlyWithTwoBuffersLeft) {
  // Played buffers come back before the captured sound that refills them.
  // With three of four still in the device the wait costs nothing (the
  // sound lands in the same place of the output when it comes), and playing
  // slower for a margin would only add delay; with two left, the next such
  // wait would leave the device with one, and Limit Delay makes up a margin
  // (2 ms, 176 bytes, in about a second).
  const struct {
    const char* Name;
    std::size_t Early;  // played buffers back before their sound
    bool CatchUp;       // the late sound then comes in one block
    bool Margin;
  } cases[] = {
      {"one early, every time", 1, false, false},
      {"two early, every time", 2, false, true},
      {"two early once a second, then in step", 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    StartRampPastTheSettle(d);
    const std::size_t from = d.Played.size();
    ASSERT_EQ(s.Path.Backlog.Waiting(), 0u);
    for (int second = 0; second < (c.CatchUp ? 4 : 1); ++second) {
      d.Return(d.Out, c.Early);
      d.DeliverAll();
      EXPECT_EQ(s.OutQueued(), static_cast<std::int32_t>(4 - c.Early));
      if (c.CatchUp) {
        d.Return(d.In, c.Early);
        d.DeliverAll();
        EXPECT_EQ(s.OutQueued(), 4);
      }
      d.Cycle(c.CatchUp ? 86 : 200);
    }
    if (c.Margin)
      EXPECT_GE(s.Path.Backlog.Waiting(), 176u);
    else
      EXPECT_EQ(s.Path.Backlog.Waiting(), 0u);
    ExpectRampInOrder(PlayedSamples(d.Played, from));
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, AMarginIsMadeOnlyWhereNoneWaitsAndGivenBackWithoutABreakWhenUnused) {
  // Two played buffers came back before their sound, and the output made
  // up a margin (2 ms, 176 bytes). The same wait again, with that margin
  // still waiting, makes no more of it. Then the sound comes in step: once
  // the margin was not needed for four seconds of it, the output plays
  // faster until it is given back, with the sound in order. The next early
  // return, with nothing waiting, makes a margin up again.
  TScriptedDevices d;
  TAudioStream& s = d.Stream;
  const std::size_t from = StartWithAMargin(d);
  ASSERT_EQ(s.Path.Backlog.Waiting(), 176u);
  ReturnTwoEarly(d);
  d.Cycle(100);
  EXPECT_EQ(s.Path.Backlog.Waiting(), 176u);
  d.Cycle(86 * 2);  // not yet four seconds since the last wait
  EXPECT_EQ(s.Path.Backlog.Waiting(), 176u);
  d.Cycle(86 * 3);
  EXPECT_EQ(s.Path.Backlog.Waiting(), 0u);
  ReturnTwoEarly(d);
  d.Cycle(100);
  EXPECT_EQ(s.Path.Backlog.Waiting(), 176u);
  ExpectFasterRampAndStop(d, from);
}

TEST_F(AudioStream, AnUnusedMarginIsGivenBackAStepAtATimeAndAWaitCutsTheGivingShort) {
  // A margin of 2 ms (176 bytes) went unused for four seconds, and the
  // output plays faster to give it back, 64 bytes a block. A wait after the
  // first such block ends the giving; what is left (112 bytes) is less than
  // a step, and the wait makes a margin up on top of it (288). Four more
  // seconds unused give back one step of that, not all of it.
  TScriptedDevices d;
  TAudioStream& s = d.Stream;
  const std::size_t from = StartWithAMargin(d);
  ASSERT_EQ(s.Path.Backlog.Waiting(), 176u);
  int cycles = 0;
  while (s.Path.Backlog.Waiting() == 176u && cycles < 1000) {
    d.Cycle(1);
    ++cycles;
  }
  ASSERT_EQ(s.Path.Backlog.Waiting(), 112u) << "after " << cycles << " blocks";
  ReturnTwoEarly(d);
  d.Cycle(100);
  EXPECT_EQ(s.Path.Backlog.Waiting(), 288u);
  d.Cycle(86 * 5);
  EXPECT_EQ(s.Path.Backlog.Waiting(), 112u);
  ExpectFasterRampAndStop(d, from);
}

TEST_F(AudioStream, AMarginLeftFromTheStartIsGivenBackAllButAStepFourSecondsAfterIt) {
  // A captured buffer more came in the start's first seconds, and a buffer
  // of sound (1024 bytes, what the cut keeps) has waited since. Watched
  // from the end of those seconds (2 s), it went unused by 6 s, and the
  // output plays faster until only a step (176 bytes) of it waits, in one
  // go. A step at a time, or watched from the start, it would all still
  // wait at 7 s.
  TScriptedDevices d;
  TAudioStream& s = d.Stream;
  FourBuffers(s, true, 1024);
  d.SampleRamp = true;
  s.StartAudio();
  d.Cycle(10);
  const std::size_t from = d.Played.size();
  d.Return(d.In, 1);
  d.DeliverAll();
  d.Cycle(190);
  ASSERT_EQ(s.Path.Backlog.Waiting(), 1024u);
  d.Cycle(400);  // 7 s
  EXPECT_EQ(s.Path.Backlog.Waiting(), 176u);
  ExpectFasterRampAndStop(d, from);
}

TEST_F(AudioStream, AfterANearMissTheOutputHoldsABufferMoreOfSoundUntilItKeptUp) {
  const struct {
    const char* Name;
    bool Limit;
    TOutMode Mode;
    std::size_t Ahead;  // captured buffers waiting beyond the steady flow
    std::size_t Held;   // buffers the device holds then
  } cases[] = {
      {"as input, Limit Delay on: plays slower for it", true, omAsInput, 0, 5},
      {"as input, Limit Delay off: takes what waits", false, omAsInput, 2, 5},
      {"as input, Limit Delay off, nothing waits: no silence put in", false, omAsInput, 0, 4},
      {"tone", true, omFrequency, 0, 5},
  };
  // Buffers of 4096 bytes (46 ms): the hold of two minutes is 2584 of them.
  constexpr std::uint32_t Size = 4096;
  const std::size_t hold = std::size_t{88200} * OutputCushionHoldMs / 1000 / Size;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.LimitDelay = c.Limit;
    s.OutMode = c.Mode;
    s.InBufferCount = s.OutBufferCount = 4;
    s.InBufferSize = s.OutBufferSize = Size;
    d.SampleRamp = true;
    s.StartAudio();
    d.Cycle(44);  // past the start's two seconds
    const std::size_t silentStart = 4 * Size;
    // Once is not enough (see the next test).
    d.NearMisses = 1;
    d.Cycle(1);
    EXPECT_FALSE(s.OutputCushion());
    d.Cycle(30);  // more than a second later: another dip
    if (c.Ahead > 0) {
      d.Return(d.In, c.Ahead);
      d.DeliverAll();
    }
    d.NearMisses = 1;
    d.Cycle(1);
    EXPECT_TRUE(s.OutputCushion());
    // Near misses are judged without the buffer more from now on.
    EXPECT_EQ(d.Margin, Size / 2);
    // The buffer more goes out once there is sound for it: at once from
    // what waits or for a tone, after 16 slower blocks with Limit Delay.
    d.Cycle(c.Limit && c.Mode == omAsInput ? 20 : 1);
    EXPECT_EQ(d.Out.Queue.size(), c.Held);
    EXPECT_EQ(s.OutQueued(), static_cast<std::int32_t>(c.Held));
    d.Cycle(static_cast<int>(hold) - 40);
    EXPECT_TRUE(s.OutputCushion());
    EXPECT_EQ(d.Out.Queue.size(), c.Held);
    // Played without a break: no silence was put in for the buffer more.
    if (c.Mode == omAsInput) ExpectRampInOrder(PlayedSamples(d.Played, silentStart));
    d.Cycle(60);
    EXPECT_FALSE(s.OutputCushion());
    EXPECT_EQ(d.Margin, 0u);
    EXPECT_EQ(d.Out.Queue.size(), 4u);
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, ANearMissBringsTheBufferMoreOnlyWhenAnotherCameWithinAMinute) {
  // Buffers of 4096 bytes (46 ms): a minute is 1292 of them, a second 22,
  // and the start's two seconds 44.
  constexpr std::uint32_t Size = 4096;
  const struct {
    const char* Name;
    int Before;           // buffers played before the first report
    std::uint32_t First;  // near misses told at the first report
    int Between;          // buffers played until the next one
    bool Held;
  } cases[] = {
      {"two a few seconds apart", 44, 1, 100, true},
      {"two over a minute apart", 44, 1, 1300, false},
      {"two told at once: one dip", 44, 2, 0, false},
      {"two half a second apart: one dip", 44, 1, 10, false},
      {"two told at once, then one more", 44, 2, 100, true},
      {"the first in the start's two seconds", 8, 1, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    FourBuffers(s, true, Size);
    s.StartAudio();
    d.Cycle(c.Before);
    d.NearMisses = c.First;
    d.Cycle(1);
    if (c.Between > 0) {
      EXPECT_FALSE(s.OutputCushion());
      d.Cycle(c.Between);
      d.NearMisses = 1;
      d.Cycle(1);
    }
    ExpectBufferMoreAndStop(d, c.Held, Size);
  }
}

TEST_F(AudioStream, CapturedSoundTooLateForTheOutputMakesItHoldABufferMoreOnceStarted) {
  // Buffers of 4096 bytes (46 ms): the start's two seconds are 44 of them.
  constexpr std::uint32_t Size = 4096;
  const struct {
    int Silent;    // buffers played before the first capture came
    int Captured;  // buffers of capture and playback in step after it
    bool Held;
  } cases[] = {{0, 2, false}, {0, 30, false}, {0, 44, true}, {44, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Silent << " silent, " << c.Captured << " captured");
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.LimitDelay = true;
    s.InBufferCount = s.OutBufferCount = 4;
    s.InBufferSize = s.OutBufferSize = Size;
    s.StartAudio();
    for (int i = 0; i < c.Silent; ++i) {
      d.Return(d.Out, 1);
      d.DeliverAll();
    }
    d.Cycle(c.Captured);
    // Capture comes late: three played buffers go back with nothing
    // captured, and the last of them is refilled with silence.
    d.Return(d.Out, 3);
    d.DeliverAll();
    EXPECT_EQ(d.NearMisses, 0u);  // the device kept fed never tells
    // In the start's first two seconds of captured sound the sound server
    // settles the new streams: that says nothing about the machine, however
    // long the output played before capture came.
    ExpectBufferMoreAndStop(d, c.Held, Size);
  }
}

TEST_F(AudioStream, TheSilenceOfABufferShortIsTheWaitTheBufferMoreNeedsWhereTheQueueIsLong) {
  // Capture came late: played buffers went back with nothing captured, and
  // the last of them was refilled with silence. The late sound then comes
  // in one go and waits behind the silence a buffer longer. With a queue of
  // 46 ms the buffer more goes out from that at once and nothing plays
  // slower, which would put a second buffer of delay on top of the
  // silence's. With 17 ms the output plays slower for it as after a near
  // miss, and a buffer more of sound then waits.
  const struct {
    std::uint32_t Count, Size;
    std::size_t Early;    // played buffers back before their sound
    std::uint64_t Waits;  // bytes waiting once it settled
  } cases[] = {{4, 1024, 3, 0}, {3, 512, 2, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Count << " x " << c.Size);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.LimitDelay = true;
    s.InBufferCount = s.OutBufferCount = c.Count;
    s.InBufferSize = s.OutBufferSize = c.Size;
    d.SampleRamp = true;
    s.StartAudio();
    d.Cycle(static_cast<int>(88200 * 3 / c.Size));  // past the start's two seconds
    ASSERT_EQ(s.Path.Backlog.Waiting(), 0u);
    const std::size_t from = d.Played.size();
    d.Return(d.Out, c.Early);
    d.DeliverAll();
    ASSERT_TRUE(s.OutputCushion());
    ASSERT_EQ(d.Played.size(), from + c.Size);
    EXPECT_TRUE(std::all_of(d.Played.begin() + static_cast<long>(from), d.Played.end(),
                            [](std::uint8_t b) { return b == 0; }));
    d.Return(d.In, c.Early);
    d.DeliverAll();
    d.Cycle(100);
    EXPECT_EQ(d.Out.Queue.size(), c.Count + 1);
    EXPECT_EQ(s.Path.Backlog.Waiting(), c.Waits);
    // After the silence the sound goes on where it broke off, nothing lost.
    ExpectRampInOrder(PlayedSamples(d.Played, from + c.Size));
    ExpectBufferMoreAndStop(d, true, c.Size);
  }
}

TEST_F(AudioStream, TheOutputsLevelIsBroughtToItsAimOnceTheStartSettled) {
  // The level is what the device has still to play and what waits in the
  // delay line, seen as each captured buffer enters it: here the device's
  // frames and that buffer. At 4 x 1024 bytes its aim is the queue less
  // half a buffer: 3584 bytes.
  const struct {
    const char* Name;
    std::uint32_t Count, Size;
    bool Limit;
    std::optional<std::uint64_t> Frames;
    std::uint64_t Waits;    // bytes more waiting: it played slower
    std::uint64_t Shorter;  // bytes less played: it played faster
    bool Asked;
  } cases[] = {
      {"low", 4, 1024, true, 1000, 3584 - 3024, 0, true},
      {"high", 4, 1024, true, 2400, 0, 5824 - 3584, true},
      {"at its aim", 4, 1024, true, 1280, 0, 0, true},
      {"a device that cannot tell", 4, 1024, true, std::nullopt, 0, 0, true},
      {"without Limit Delay", 4, 1024, false, 1000, 0, 0, false},
      {"a short queue", 3, 512, true, 100, 0, 0, false},
      {"a long queue", 8, 4096, true, 1000, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    FourBuffers(s, c.Limit, c.Size);
    s.InBufferCount = s.OutBufferCount = c.Count;
    d.SampleRamp = true;
    d.QueuedFrames = c.Frames;
    s.StartAudio();
    // Past the start's two seconds, the measuring second and the change.
    const int cycles = static_cast<int>(88200 * 4 / c.Size);
    d.Cycle(cycles);
    EXPECT_EQ(s.Path.Backlog.Waiting(), c.Waits);
    EXPECT_EQ(d.Played.size(), std::size_t{c.Count + static_cast<std::uint32_t>(cycles)} * c.Size - c.Shorter);
    // Asked at the captured buffers of one second, and then no more.
    const int asks = d.QueuedAsks;
    EXPECT_EQ(asks > 0, c.Asked);
    EXPECT_LE(asks, static_cast<int>(88200 / c.Size) + 2);
    d.Cycle(100);
    EXPECT_EQ(d.QueuedAsks, asks);
    // The sound went on in order, played slower or faster without a break.
    ExpectFasterRampAndStop(d, 0);
  }
}

TEST_F(AudioStream, SwitchingBackToAsInputStartsFromTheNewestInputWithLimitDelay) {
  for (const bool limit : {true, false}) {
    SCOPED_TRACE(limit ? "Limit Delay on" : "off");
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    FourBuffers(s, limit);
    s.StartAudio();
    d.Cycle(10);
    s.OutMode = omFrequency;
    d.Cycle(20);  // captured, counted, not stored
    s.OutMode = omAsInput;
    const std::size_t from = d.Played.size();
    d.Cycle(30);
    std::size_t silent = 0;
    while (from + 64 * (silent + 1) <= d.Played.size() &&
           std::all_of(d.Played.begin() + static_cast<long>(from + 64 * silent),
                       d.Played.begin() + static_cast<long>(from + 64 * (silent + 1)),
                       [](std::uint8_t b) { return b == 0; }))
      ++silent;
    if (limit) {
      // The first block after the switch is the buffer captured just before.
      EXPECT_EQ(silent, 0u);
      EXPECT_EQ(d.Played[from], static_cast<std::uint8_t>(64 * 30));
    } else {
      EXPECT_GE(silent, 20u);  // the stretch captured meanwhile plays as silence
    }
    s.StopAudio();
    d.DeliverAll();
  }
}

TEST_F(AudioStream, AStopInsideANestedReportLeavesTheCloseToTheOutermostHandler) {
  const struct {
    const char* Name;
    std::function<void(TScriptedDevices&)> Script;  // makes one call fail
    const char* Report;
  } cases[] = {
      {"capture handler", [](TScriptedDevices& d) { d.In.UnprepareResults = {MMSYSERR_ERROR}; },
       "In Un Prepare error"},
      {"playback handler", [](TScriptedDevices& d) { d.Out.UnprepareResults = {MMSYSERR_ERROR}; },
       "Out Un Prepare error"},
      {"playback refill", [](TScriptedDevices& d) { d.Out.AddResults = {MMSYSERR_NOMEM}; }, "Wave out error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TReports reports;
    TAudioStream& s = d.Stream;
    s.InBufferSize = s.OutBufferSize = 64;
    s.StartAudio();
    d.Cycle(2);
    c.Script(d);
    int nestedCloses = -1;
    reports.During = [&](const std::string&) {
      // Inside the dialog: the waiting buffers arrive, the user stops, and
      // every buffer comes back while the outer handler still runs.
      d.DeliverAll();
      s.StopAudio();
      d.DeliverAll();
      nestedCloses = d.In.Closes + d.Out.Closes;
    };
    d.Return(d.In, 1);
    d.Return(d.Out, 1);
    d.DeliverAll();
    ASSERT_EQ(reports.Texts, std::vector<std::string>{c.Report});
    EXPECT_EQ(nestedCloses, 0);
    EXPECT_TRUE(s.Idle());
    EXPECT_EQ(d.In.Closes, 1);
    EXPECT_EQ(d.Out.Closes, 1);
    EXPECT_EQ(s.Buffers().Outstanding(), 0u);
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, AStopInsideTheStartsOwnReportClosesWhenTheStartReturns) {
  Configure(imEnabled, omAsInput, 8, 8);
  D.Out.QueryResults = {WAVERR_BADFORMAT};
  Reports.During = [&](const std::string&) { S.StopAudio(); };
  S.StartAudio();
  EXPECT_EQ(Reports.Texts, std::vector<std::string>{"Play format not supported"});
  EXPECT_EQ(D.In.Adds, 0);  // stopped before its first buffers
  ExpectClosedCleanly(true, false);
}

TEST_F(AudioStream, AStartFromInsideItsOwnErrorReportDoesNothing) {
  const struct {
    const char* Name;
    std::function<void(TScriptedDevices&)> Script;
    const char* Report;
    bool InRuns, OutRuns;
  } cases[] = {
      {"capture format", [](TScriptedDevices& d) { d.In.QueryResults = {WAVERR_BADFORMAT}; },
       "Record format not supported", false, true},
      {"capture open", [](TScriptedDevices& d) { d.In.OpenResults = {MMSYSERR_ALLOCATED}; },
       "Problem creating record handle", false, true},
      {"playback format", [](TScriptedDevices& d) { d.Out.QueryResults = {WAVERR_BADFORMAT}; },
       "Play format not supported", true, false},
      {"playback open", [](TScriptedDevices& d) { d.Out.OpenResults = {MMSYSERR_NODRIVER}; },
       "Problem creating play handle", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TReports reports;
    TAudioStream& s = d.Stream;
    s.InBufferSize = s.OutBufferSize = 64;
    c.Script(d);
    reports.During = [&](const std::string&) { s.StartAudio(); };
    s.StartAudio();
    EXPECT_EQ(reports.Texts, std::vector<std::string>{c.Report});
    EXPECT_EQ(d.In.Queries, 1);
    EXPECT_EQ(d.Out.Queries, 1);
    EXPECT_EQ(s.State(), ssRunning);
    EXPECT_FALSE(s.Starting());
    EXPECT_EQ(s.InHandle() != nullptr, c.InRuns);
    EXPECT_EQ(s.OutHandle() != nullptr, c.OutRuns);
    EXPECT_EQ(d.In.Queue.size(), c.InRuns ? 8u : 0u);
    EXPECT_EQ(d.Out.Queue.size(), c.OutRuns ? 8u : 0u);
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_EQ(d.In.Closes, c.InRuns ? 1 : 0);
    EXPECT_EQ(d.Out.Closes, c.OutRuns ? 1 : 0);
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, ADeviceThatCannotOpenIsNamedWithTheSystemsErrorAfterTheMessage) {
  Configure(imEnabled, omAsInput, 8, 8);
  D.In.QueryResults = {MMSYSERR_NODRIVER};
  D.Out.OpenResults = {MMSYSERR_ALLOCATED};
  S.Ops.OpenFailure = [](bool Capture, std::string& Device, std::string& Error) {
    Device = Capture ? "pulse:DEVICE=gone" : "hw:CARD=PCH,DEV=0";
    Error = Capture ? "Connection refused" : "Device or resource busy";
  };
  S.StartAudio();
  EXPECT_EQ(Reports.Texts, (std::vector<std::string>{
                               "Record format not supported\nDevice 'pulse:DEVICE=gone': 'Connection refused'",
                               "Problem creating play handle\nDevice 'hw:CARD=PCH,DEV=0': 'Device or resource busy'"}));
  // Both sides stay closed; the stream runs empty until it is stopped.
  EXPECT_EQ(S.State(), ssRunning);
  S.StopAudio();
  ExpectClosedCleanly(false, false);
}

TEST_F(AudioStream, ADeviceFailingMidStreamStopsTheStreamAndIsReportedOnce) {
  for (const bool capture : {true, false}) {
    for (const bool nested : {false, true}) {
      SCOPED_TRACE(std::string(capture ? "capture" : "playback") + (nested ? ", report delivers" : ""));
      TScriptedDevices d;
      TReports reports;
      TAudioStream& s = d.Stream;
      s.InBufferSize = s.OutBufferSize = 64;
      s.StartAudio();
      d.Cycle(3);
      const int adds = d.In.Adds + d.Out.Adds;
      if (nested) reports.During = [&](const std::string&) { d.DeliverAll(); };
      d.Fail(capture ? d.In : d.Out, "Sound device \"x\" failed: gone.");
      // The other side goes on meanwhile; its buffers arrive after the error.
      d.Return(capture ? d.Out : d.In, 2);
      d.DeliverAll();
      EXPECT_EQ(reports.Texts, std::vector<std::string>{"Sound device \"x\" failed: gone."});
      EXPECT_EQ(d.In.Adds + d.Out.Adds, adds);  // nothing queued again
      EXPECT_TRUE(s.Idle());
      EXPECT_EQ(d.In.Closes, 1);
      EXPECT_EQ(d.Out.Closes, 1);
      EXPECT_EQ(s.Buffers().Outstanding(), 0u);
      EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
    }
  }
}

TEST_F(AudioStream, ChangedBufferCountsTakeEffectAtTheNextReturn) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture" : "playback");
    TScriptedDevices d;
    TAudioStream& s = d.Stream;
    s.InBufferSize = s.OutBufferSize = 64;
    s.StartAudio();
    TScriptedDevices::TSide& side = capture ? d.In : d.Out;
    std::uint32_t& count = capture ? s.InBufferCount : s.OutBufferCount;
    ASSERT_EQ(side.Queue.size(), 8u);
    // Raised from 8 to 32: one return queues the difference in one pass.
    count = 32;
    const int adds = side.Adds;
    d.Return(side, 1);
    d.DeliverOne();
    EXPECT_EQ(side.Adds - adds, 25);
    EXPECT_EQ(side.Queue.size(), 32u);
    // Lowered to 2: returns are not replaced until fewer are queued.
    count = 2;
    d.Return(side, 30);
    d.DeliverAll();
    EXPECT_EQ(side.Queue.size(), 2u);
    EXPECT_EQ(side.Adds - adds, 25);
    d.Return(side, 1);
    d.DeliverAll();
    EXPECT_EQ(side.Queue.size(), 2u);
    // New buffers take the new size.
    s.InBufferSize = s.OutBufferSize = 128;
    d.Return(side, 2);
    d.DeliverAll();
    for (WAVEHDR* h : side.Queue) EXPECT_EQ(h->dwBufferLength, 128u);
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_EQ(s.Buffers().Outstanding(), 0u);
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, AFailedRefillEndsThePassShortAndTheNextReturnFillsUp) {
  const struct {
    const char* Name;
    bool Capture;
    std::function<void(TScriptedDevices::TSide&)> Script;
    const char* Report;
  } cases[] = {
      {"capture prepare", true, [](auto& s) { s.PrepareResults = {0, 0, MMSYSERR_NOMEM}; }, "In Prepare error"},
      {"capture add", true, [](auto& s) { s.AddResults = {0, 0, MMSYSERR_NOMEM}; }, "Add buffer error"},
      {"playback prepare", false, [](auto& s) { s.PrepareResults = {0, 0, MMSYSERR_NOMEM}; }, "Out Prepare error"},
      {"playback write", false, [](auto& s) { s.AddResults = {0, 0, MMSYSERR_NOMEM}; }, "Wave out error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedDevices d;
    TReports reports;
    TAudioStream& s = d.Stream;
    s.InBufferSize = s.OutBufferSize = 64;
    TScriptedDevices::TSide& side = c.Capture ? d.In : d.Out;
    c.Script(side);
    s.StartAudio();
    EXPECT_EQ(reports.Texts, std::vector<std::string>{c.Report});
    EXPECT_EQ(side.Queue.size(), 2u);
    EXPECT_EQ(c.Capture ? s.InQueued() : s.OutQueued(), 2);
    EXPECT_EQ(s.Buffers().Outstanding(), 2u + 8u);  // the failed block went back
    d.Return(side, 1);
    d.DeliverAll();
    EXPECT_EQ(side.Queue.size(), 8u);
    s.StopAudio();
    d.DeliverAll();
    EXPECT_TRUE(s.Idle());
    EXPECT_EQ(s.Buffers().Outstanding(), 0u);
    EXPECT_TRUE(d.Violations.empty()) << d.Violations.front();
  }
}

TEST_F(AudioStream, AStreamDestroyedWhileRunningResetsAndClosesItsDevices) {
  Configure(imEnabled, omAsInput, 8, 8);
  S.StartAudio();
  D.Cycle(2);
  // The buffers come back as events nobody delivers any more; the blocks go
  // with the stream (the sanitizer build sees a leak or a use after free).
  D.Box.reset();
  D.Posted.clear();
  EXPECT_EQ(D.In.Closes, 1);
  EXPECT_EQ(D.Out.Closes, 1);
  EXPECT_TRUE(D.In.Queue.empty());
  EXPECT_TRUE(D.Violations.empty()) << D.Violations.front();
}

}  // namespace
