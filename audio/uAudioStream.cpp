#include "audio/uAudioStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/uLog.h"
#include "messages/uMsg.h"

// --- Buffers ----------------------------------------------------------------

TBufferPool::~TBufferPool() = default;

WAVEHDR* TBufferPool::Take(std::uint32_t Size) {
  std::unique_ptr<TBlock> b;
  if (!FSpare.empty() && FSpare.back()->Capacity == Size) {
    b = std::move(FSpare.back());
    FSpare.pop_back();
    std::memset(b->Data.get(), 0, Size);
  } else {
    b = std::make_unique<TBlock>();
    b->Data = std::make_unique<char[]>(Size);
    b->Capacity = Size;
  }
  b->Header = WAVEHDR{};
  b->Header.lpData = b->Data.get();
  b->Header.dwBufferLength = Size;
  b->Header.dwUser = reinterpret_cast<std::uintptr_t>(b.get());
  WAVEHDR* h = &b->Header;
  const TBlock* key = b.get();
  FOut.emplace(key, std::move(b));
  return h;
}

bool TBufferPool::Give(WAVEHDR* Header) {
  const auto it = FOut.find(reinterpret_cast<const TBlock*>(Header->dwUser));
  if (it == FOut.end() || &it->second->Header != Header) return false;
  std::unique_ptr<TBlock> b = std::move(it->second);
  FOut.erase(it);
  // Only the current size is worth keeping.
  if (!FSpare.empty() && FSpare.back()->Capacity != b->Capacity) FSpare.clear();
  if (FSpare.size() < MaxSpare) FSpare.push_back(std::move(b));
  return true;
}

void TBufferPool::Clear() { FSpare.clear(); }

// --- The stream -------------------------------------------------------------

namespace {

constexpr MMRESULT Missing = MMSYSERR_NODRIVER;

template <typename F, typename... A>
MMRESULT Call(const F& f, A... a) {
  return f ? f(a...) : Missing;
}

// What a stretch makes up, and a give-back takes back: DelayLimitStretchMs
// of sound in whole frames.
std::uint64_t StretchStep(const PCMWAVEFORMAT& Format) {
  const std::uint32_t align = std::max<std::uint32_t>(Format.nBlockAlign, 1);
  return std::max<std::uint64_t>(std::uint64_t{Format.nAvgBytesPerSec} * DelayLimitStretchMs / 1000 / align, 1) *
         align;
}

// What one block of Length bytes plays slower or faster by: a
// DelayLimitStretchParts-th of it in whole frames, at most Left.
std::uint32_t BlockPart(std::uint32_t Length, std::uint64_t Left, const PCMWAVEFORMAT& Format) {
  const std::uint32_t align = std::max<std::uint32_t>(Format.nBlockAlign, 1);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(Left, std::max<std::uint32_t>(Length / DelayLimitStretchParts / align, 1) * align));
}

}  // namespace

TAudioStream::TAudioStream(TWaveOps Ops, TStreamView* View) : Ops(std::move(Ops)), View(View) {}

TAudioStream::~TAudioStream() {
  // The window is going: no view and no reports any more. Reset makes the
  // devices give every buffer back, so they can be closed and the blocks
  // freed with the pool.
  if (FOutHandle) {
    Call(Ops.OutReset, FOutHandle);
    Call(Ops.OutClose, FOutHandle);
  }
  if (FInHandle) {
    Call(Ops.InReset, FInHandle);
    Call(Ops.InClose, FInHandle);
  }
}

void TAudioStream::CheckResult(MMRESULT Result, const char* Text) {
  LastResult = Result;
  if (Result != MMSYSERR_NOERROR) ReportError(Text);
}

void TAudioStream::CheckOpen(MMRESULT Result, const char* Text, bool Capture) {
  LastResult = Result;
  if (Result == MMSYSERR_NOERROR) return;
  std::string device, error;
  if (Ops.OpenFailure) Ops.OpenFailure(Capture, device, error);
  if (device.empty())
    ReportError(Text);
  else
    ReportError(std::string(Text) + "\nDevice %1: %2", {device, error});
}

void TAudioStream::StateChanged() {
  if (View) View->StreamStateChanged();
}

void TAudioStream::ShowInputCount() {
  if (View) View->ShowInputCount(FInQueued);
}

std::int64_t TAudioStream::DelayMs() const {
  return DelayEstimate(OutBufferSize, FOutQueued, Path.Backlog.Waiting(), FFormat ? FFormat->nAvgBytesPerSec : 0);
}

void TAudioStream::ShowOutputCount() {
  if (View) View->ShowOutputCount(FOutQueued, DelayMs());
}

void TAudioStream::ShowRecordStatus() {
  if (Recorder.StatusCaption() == FShownCaption && Recorder.StatusHint() == FShownHint) return;
  FShownCaption = Recorder.StatusCaption();
  FShownHint = Recorder.StatusHint();
  if (View) View->ShowRecordStatus(FShownCaption, FShownHint);
}

void TAudioStream::StartAudio() {
  if (!FIdle) return;
  {
    THandlerScope scope(*this);
    const auto bits = static_cast<std::uint16_t>(Calibration.Calibrating ? 16 : BitsPerSample);
    FFormat = MakePcmWaveFormat(Channels, SamplesPerSec, bits);
    const PCMWAVEFORMAT format = *FFormat;
    const int inMode = InMode;
    const TOutMode outMode = OutMode;
    // The stream exists from here on: a second start from inside an error
    // report below (the button, "Record") finds it and does nothing, and
    // buffers returned inside such a report are refilled and counted as in
    // any other handler.
    FStopping = false;
    FIdle = false;
    FStarting = true;
    StateChanged();

    if (inMode == imEnabled && WriteToFile) Recorder.StartRecording(OutputPath, format);

    if (inMode != imDisabled) {
      MMRESULT r = Call(Ops.InOpen, static_cast<HWAVEIN*>(nullptr), format, WAVE_FORMAT_QUERY);
      CheckOpen(r, "Record format not supported", true);
      if (r == MMSYSERR_NOERROR) {
        HWAVEIN h = nullptr;
        r = Call(Ops.InOpen, &h, format, CALLBACK_WINDOW);
        CheckOpen(r, "Problem creating record handle", true);
        if (r == MMSYSERR_NOERROR) FInHandle = h;
      }
    }
    if (outMode != omDisabled) {
      MMRESULT r = Call(Ops.OutOpen, static_cast<HWAVEOUT*>(nullptr), format, WAVE_FORMAT_QUERY);
      CheckOpen(r, "Play format not supported", false);
      if (r == MMSYSERR_NOERROR) {
        HWAVEOUT h = nullptr;
        r = Call(Ops.OutOpen, &h, format, CALLBACK_WINDOW);
        CheckOpen(r, "Problem creating play handle", false);
        if (r == MMSYSERR_NOERROR) FOutHandle = h;
      }
    }

    FInQueued = 0;
    ShowInputCount();
    FOutQueued = 0;
    ShowOutputCount();
    Path.Backlog.Clear();
    FLimit.Reset();
    FLastOutMode = OutMode;
    FOutDeferred = false;
    FStretchLeft = 0;
    FStretchedAt = 0;
    RestartSpare();
    FCushion = false;
    FPlayedBytes = 0;
    FCushionAt = 0;
    FNearMissAt.reset();
    RestartLevelMeasure();
    FLevelSet = false;
    FTrimLeft = 0;

    if (FInHandle) {
      CheckResult(Call(Ops.InStart, FInHandle), "Start error");
      AddInBuffers();
    }
    if (FOutHandle) AddOutBuffers();
    FStarting = false;
    StateChanged();
  }
  // A stop from inside one of the reports above left the closing to us.
  if (FStopping) CloseIfDrained();
}

void TAudioStream::AddInBuffers() {
  while (FInHandle && !FStopping && FInQueued < static_cast<std::int64_t>(InBufferCount)) {
    WAVEHDR* h = FPool.Take(InBufferSize);
    const HWAVEIN handle = FInHandle;
    MMRESULT r = Call(Ops.InPrepareHeader, handle, h);
    if (r != MMSYSERR_NOERROR) {
      FPool.Give(h);
      CheckResult(r, "In Prepare error");
      break;
    }
    r = Call(Ops.InAddBuffer, handle, h);
    if (r != MMSYSERR_NOERROR) {
      Call(Ops.InUnprepareHeader, handle, h);
      FPool.Give(h);
      CheckResult(r, "Add buffer error");
      break;
    }
    LastResult = r;
    ++FInQueued;
  }
}

void TAudioStream::FollowOutMode() {
  if (OutMode == FLastOutMode) return;
  if (OutMode == omAsInput && LimitDelay) {
    // What was counted meanwhile was never stored and would only play as
    // silence first.
    Path.Backlog.Reset();
    FLimit.Reset();
    FStretchLeft = 0;
    RestartSpare();
  }
  FLastOutMode = OutMode;
}

void TAudioStream::LimitBacklog() {
  if (!LimitDelay || OutMode != omAsInput || !FFormat) return;
  const std::uint64_t dropped = FLimit.Check(Path.Backlog, *FFormat, OutBufferSize);
  if (dropped > 0 && LogAccepts(mlDebug))
    LogAdd("Delay limited: " + std::to_string(dropped * 1000 / std::max<std::uint32_t>(FFormat->nAvgBytesPerSec, 1)) +
               " ms of captured sound dropped",
           mlDebug);
}

bool TAudioStream::DeferOutBuffer() const {
  // Capture and playback return their buffers at the same pace, but a
  // sound server hands captured sound out in blocks of its own, so a played
  // buffer often comes back a little before the sound that refills it.
  // While the device still holds two buffers, the refill waits for that
  // sound: silence here would be heard as a dropout and put every later
  // sound a buffer further behind.
  return FOutQueued >= 2 && RefillWaitsForCapture();
}

bool TAudioStream::RefillWaitsForCapture() const {
  return LimitDelay && OutMode == omAsInput && InMode == imEnabled && FInHandle && OutBufferCount >= 3 &&
         Path.Backlog.Written() > 0 && Path.Backlog.Waiting() < OutBufferSize;
}

void TAudioStream::AddOutBuffers() {
  FollowOutMode();
  FOutDeferred = false;
  // A device that holds nothing (it starts, was reset or ran dry) gets
  // every buffer at once, with whatever there is, since it sets itself up
  // from what comes at once. Otherwise as many as the captured sound fills,
  // and the rest wait for more of it; but one left with a single buffer is
  // about to run dry and gets one more at once: the captured sound that
  // waits, even less than a buffer, so that the sound behind it follows
  // without a break; silence only when none waits.
  const bool Empty = FOutQueued == 0;
  const std::int64_t target = static_cast<std::int64_t>(OutBufferCount) + (FCushion ? 1 : 0);
  while (FOutHandle && !FStopping && FOutQueued < target) {
    if (FOutQueued >= static_cast<std::int64_t>(OutBufferCount) && OutMode == omAsInput &&
        Path.Backlog.Waiting() < OutBufferSize) {
      // The buffer more after a near miss plays only captured sound, never
      // a silence that would be heard: it waits for a whole buffer of it.
      FOutDeferred = true;
      return;
    }
    if (!Empty && DeferOutBuffer()) {
      // Captured sound came late: the output plays slower for a while, until
      // the sound waits a little longer (see FillOutBuffer).
      const std::uint64_t rate = FFormat->nAvgBytesPerSec;
      RestartSpare();
      // Not in the start's first seconds (OutputStartSettleMs). Only
      // with two buffers left: with more, the refill still lands in its
      // place when the sound comes, and a margin would only add delay (at
      // 4 x 1024 bytes the stretches of the first seconds left the sound
      // half a buffer later than the pipe's for good). Nor while the
      // margin made before still waits: that wait did not draw on it, and
      // the next late capture finds it there (at 3 x 512 bytes, where the
      // server hands the capture out two buffers at a time, such waits
      // came every few seconds and piled the margin up by 2 ms each).
      if (FStretchLeft == 0 && FOutQueued <= 2 && Path.Backlog.Waiting() < StretchStep(*FFormat) &&
          Path.Backlog.Written() >= rate * OutputStartSettleMs / 1000 &&
          Path.Backlog.Written() - FStretchedAt >= rate * DelayLimitStretchEveryMs / 1000) {
        FStretchedAt = Path.Backlog.Written();
        FStretchLeft = StretchStep(*FFormat);
        if (LogAccepts(mlDebug))
          LogAdd("Captured sound came late: the output plays slower until " + std::to_string(DelayLimitStretchMs) +
                     " ms more of it waits",
                 mlDebug);
      }
      FOutDeferred = true;
      return;
    }
    WAVEHDR* h = FPool.Take(OutBufferSize);
    const PCMWAVEFORMAT& format = *FFormat;
    if (!Empty && FOutQueued == 1 && RefillWaitsForCapture()) {
      const std::uint32_t align = std::max<std::uint32_t>(format.nBlockAlign, 1);
      const std::uint64_t waiting = Path.Backlog.Waiting() / align * align;
      if (waiting > 0) h->dwBufferLength = static_cast<std::uint32_t>(waiting);
    }
    FillOutBuffer(h);
    const HWAVEOUT handle = FOutHandle;
    MMRESULT r = Call(Ops.OutPrepareHeader, handle, h);
    if (r != MMSYSERR_NOERROR) {
      FPool.Give(h);
      CheckResult(r, "Out Prepare error");
      break;
    }
    r = Call(Ops.OutWrite, handle, h);
    if (r != MMSYSERR_NOERROR) {
      Call(Ops.OutUnprepareHeader, handle, h);
      FPool.Give(h);
      CheckResult(r, "Wave out error");
      break;
    }
    LastResult = r;
    ++FOutQueued;
  }
}

void TAudioStream::FollowNearMisses() {
  if (!FFormat || !FOutHandle) return;
  std::uint32_t misses = 0;
  if (Call(Ops.OutGetNearMisses, FOutHandle, &misses) != MMSYSERR_NOERROR) misses = 0;
  const std::uint64_t rate = FFormat->nAvgBytesPerSec;
  // The start's first seconds say nothing about the machine: the sound
  // server settles the new streams meanwhile.
  if (FPlayedBytes < rate * OutputStartSettleMs / 1000) misses = 0;
  if (misses > 0) {
    // Those told together, or soon after the first, are one dip (a late
    // wake-up and the low returns that follow it).
    const std::uint64_t since =
        FNearMissAt ? FPlayedBytes - *FNearMissAt : std::numeric_limits<std::uint64_t>::max();
    const bool newDip = since >= rate * OutputNearMissDipMs / 1000;
    if (FCushion || (newDip && since <= rate * OutputNearMissPairMs / 1000)) {
      FNearMissAt.reset();
      HoldBufferMore("The output came close to running dry");
    } else if (newDip) {
      FNearMissAt = FPlayedBytes;
      if (LogAccepts(mlDebug))
        LogAdd("The output came close to running dry once: it holds one buffer more if it does again within " +
                   std::to_string(OutputNearMissPairMs / 1000) + " s",
               mlDebug);
    }
  } else if (FCushion && FPlayedBytes - FCushionAt >= rate * OutputCushionHoldMs / 1000) {
    FCushion = false;
    Call(Ops.OutSetNearMissMargin, FOutHandle, 0u);
    if (LogAccepts(mlDebug))
      LogAdd("The output kept up for " + std::to_string(OutputCushionHoldMs / 1000) +
                 " s: it holds its own count of buffers again",
             mlDebug);
  }
}

void TAudioStream::HoldBufferMore(const char* Why) {
  FCushionAt = FPlayedBytes;
  RestartSpare();
  // The machine needs the level: it is not brought lower.
  FTrimLeft = 0;
  if (FCushion) return;
  // A sound server that carries every client's sound on one thread plays
  // what it holds while that thread waits for a CPU, and hands captured
  // sound out a little late now and then: a device kept only just fed is
  // then heard to break off. One buffer more in it bridges that; a machine
  // that never comes close pays nothing.
  FCushion = true;
  // Judged without it from now on: near misses then still say whether
  // the machine needs it.
  Call(Ops.OutSetNearMissMargin, FOutHandle, OutBufferSize / std::max<std::uint32_t>(FFormat->nBlockAlign, 1));
  if (LimitDelay && OutMode == omAsInput) {
    // The sound for that buffer: the output plays slower until a buffer
    // more of it waits (the buffer waits for it as for late capture).
    const std::uint32_t align = std::max<std::uint32_t>(FFormat->nBlockAlign, 1);
    FStretchLeft = std::max<std::uint64_t>(FStretchLeft, (OutBufferSize + align - 1) / align * align);
    FStretchedAt = Path.Backlog.Written();
  }
  if (LogAccepts(mlDebug)) LogAdd(std::string(Why) + ": it holds one buffer more", mlDebug);
}

void TAudioStream::FillOutBuffer(WAVEHDR* Header) {
  const PCMWAVEFORMAT& format = *FFormat;
  auto* block = reinterpret_cast<std::uint8_t*>(Header->lpData);
  const std::uint32_t length = Header->dwBufferLength;
  // While a stretch is due, a full block plays a sixteenth less captured
  // sound, stretched over the block by interpolation: the sound then waits
  // that much longer, without a break (a sixteenth slower, about a
  // semitone lower, for the few blocks it takes).
  const bool fullBlock = LimitDelay && OutMode == omAsInput && length == OutBufferSize;
  std::uint32_t gain = 0;
  if (FStretchLeft > 0 && fullBlock) {
    gain = BlockPart(length, FStretchLeft, format);
    if (gain >= length) gain = 0;
  }
  if (gain > 0 && Path.Backlog.TakeStretched(block, length, length - gain, format.wBitsPerSample, format.nChannels)) {
    FStretchLeft -= gain;
    NoteSpare();
    return;
  }
  // Bringing the level down: a block a sixteenth shorter from a whole
  // block of the sound that waits, so the device holds that much less.
  if (FTrimLeft > 0 && fullBlock && Path.Backlog.Waiting() >= length) {
    const std::uint32_t part = BlockPart(length, FTrimLeft, format);
    if (part < length &&
        Path.Backlog.TakeStretched(block, length - part, length, format.wBitsPerSample, format.nChannels)) {
      Header->dwBufferLength = length - part;
      FTrimLeft -= part;
      NoteSpare();
      return;
    }
  }
  // Giving back a margin that went unused: a sixteenth more of it a block,
  // while that much more than the block waits.
  if (FGiveBackLeft > 0 && fullBlock) {
    const std::uint32_t more = BlockPart(length, FGiveBackLeft, format);
    if (Path.Backlog.Waiting() >= std::uint64_t{length} + more &&
        Path.Backlog.TakeStretched(block, length, length + more, format.wBitsPerSample, format.nChannels)) {
      FGiveBackLeft -= more;
      NoteSpare();
      return;
    }
    FGiveBackLeft = 0;
  }
  // Once capture has delivered, a buffer that finds less than its size
  // waiting plays silence and the sound behind it comes later for good:
  // the debug log says so, to tell such stalls from a growing delay.
  const bool shortOfSound = OutMode == omAsInput && Path.Backlog.Written() > 0 && Path.Backlog.Waiting() < length;
  if (shortOfSound && LogAccepts(mlDebug))
    LogAdd("Output ran short of captured sound: " + std::to_string(Path.Backlog.Waiting()) + " bytes waited, " +
               std::to_string(length) + " needed",
           mlDebug);
  Path.FillOutput(block, length, OutMode, format.wBitsPerSample, format.nSamplesPerSec);
  NoteSpare();
  // Captured sound came too late for the output, which the device itself
  // never sees as a near miss (it was kept fed, with silence): the next time
  // it comes as late, a buffer more bridges it. Not in the start's first
  // seconds (OutputStartSettleMs), counted in captured sound, since an idle
  // sound server can take most of a second to deliver the first while the
  // output already plays (at 3 x 512 bytes a buffer ran short 0.7-1.2 s
  // into three turns of eight, and each held the buffer more for good).
  if (shortOfSound && Path.Backlog.Written() >= std::uint64_t{format.nAvgBytesPerSec} * OutputStartSettleMs / 1000) {
    HoldBufferMore("The output ran short of captured sound");
    // The silence just played makes the sound behind it wait that much
    // longer: that is the wait a stretch would make, for the buffer more
    // and for late capture alike. Played slower on top of it, the sound
    // would come a second buffer later (see OutputShortIsWaitQueueMs).
    if (std::uint64_t{OutBufferCount} * OutBufferSize * 1000 >=
        std::uint64_t{format.nAvgBytesPerSec} * OutputShortIsWaitQueueMs)
      FStretchLeft -= std::min<std::uint64_t>(FStretchLeft, length);
  }
}

void TAudioStream::NoteSpare() {
  if (!FFormat) return;
  // Limit Delay turned on later watches from then.
  if (!LimitDelay || OutMode != omAsInput) {
    RestartSpare();
    return;
  }
  FSpareLeast = std::min(FSpareLeast, Path.Backlog.Waiting());
  const std::uint64_t rate = FFormat->nAvgBytesPerSec;
  const std::uint64_t written = Path.Backlog.Written();
  // Watched from the end of the start's first seconds: while nothing waits
  // yet, they would hold the first give-back off for a whole watch more.
  if (written < rate * OutputStartSettleMs / 1000) {
    RestartSpare();
    return;
  }
  if (written - FSpareSince < rate * DelayLimitGiveBackMs / 1000) return;
  const std::uint64_t step = StretchStep(*FFormat);
  if (FStretchLeft == 0 && FGiveBackLeft == 0 && FSpareLeast >= step) {
    // All of it but a step, which is what a wait would make up again; a
    // step at a time took 4 s for each 2 ms of a start's or a stall's
    // leftover, below what the cut takes.
    const std::uint32_t align = std::max<std::uint32_t>(FFormat->nBlockAlign, 1);
    FGiveBackLeft = std::max(step, (FSpareLeast - step) / align * align);
    if (LogAccepts(mlDebug))
      LogAdd("Captured sound waited longer than needed for " + std::to_string(DelayLimitGiveBackMs / 1000) +
                 " s: the output plays faster until " + std::to_string((FGiveBackLeft * 1000 + rate / 2) / rate) +
                 " ms less of it waits",
             mlDebug);
  }
  FSpareLeast = std::numeric_limits<std::uint64_t>::max();
  FSpareSince = written;
}

void TAudioStream::RestartSpare() {
  FGiveBackLeft = 0;
  FSpareLeast = std::numeric_limits<std::uint64_t>::max();
  FSpareSince = Path.Backlog.Written();
}

bool TAudioStream::SetsOutputLevel() const {
  if (!FFormat || !LimitDelay || OutMode != omAsInput || !FInHandle || !FOutHandle || !Ops.OutGetQueuedFrames)
    return false;
  const std::uint64_t queue = std::uint64_t{OutBufferCount} * OutBufferSize * 1000;
  const std::uint64_t rate = FFormat->nAvgBytesPerSec;
  return queue >= rate * OutputLevelQueueMs && queue <= rate * OutputLevelQueueMostMs;
}

void TAudioStream::RestartLevelMeasure() {
  FLevelFrom = FLevelSum = 0;
  FLevelCount = 0;
}

void TAudioStream::FollowOutputLevel() {
  if (FLevelSet) return;
  // Not while another rule moves the level (the buffer more, a stretch for
  // late capture, a give-back) nor in another mode: the measure begins
  // afresh after them. The device is asked only while it measures.
  if (!SetsOutputLevel() || FCushion || FStretchLeft > 0 || FGiveBackLeft > 0) {
    RestartLevelMeasure();
    return;
  }
  const std::uint64_t rate = FFormat->nAvgBytesPerSec;
  const std::uint64_t written = Path.Backlog.Written();
  if (written < rate * OutputStartSettleMs / 1000) return;
  if (FLevelFrom == 0) FLevelFrom = written;
  const std::uint32_t align = std::max<std::uint32_t>(FFormat->nBlockAlign, 1);
  std::uint64_t frames = 0;
  if (Call(Ops.OutGetQueuedFrames, FOutHandle, &frames) == MMSYSERR_NOERROR) {
    FLevelSum += frames * align + Path.Backlog.Waiting();
    ++FLevelCount;
  }
  if (written - FLevelFrom < rate * OutputLevelMeasureMs / 1000) return;
  // Once per start, also where the device could not tell all second.
  FLevelSet = true;
  if (FLevelCount == 0) return;
  const std::uint64_t level = FLevelSum / FLevelCount;
  const std::uint64_t under = OutBufferSize / 2 + rate * OutputLevelUnderMs / 1000;
  const std::uint64_t queue = std::uint64_t{OutBufferCount} * OutBufferSize;
  const std::uint64_t aim = (queue > under ? queue - under : 0) / align * align;
  const std::uint64_t change = (level > aim ? level - aim : aim - level) / align * align;
  if (change == 0) return;
  if (level > aim) {
    FTrimLeft = change;
  } else {
    // As the buffer more makes its sound: played slower until it waits.
    FStretchLeft = change;
    FStretchedAt = written;
  }
  if (LogAccepts(mlDebug))
    LogAdd("The output's level stood at " + std::to_string((level * 1000 + rate / 2) / rate) + " ms, its aim " +
               std::to_string((aim * 1000 + rate / 2) / rate) + " ms: the output plays " +
               (level > aim ? "faster" : "slower") + " until it holds " +
               std::to_string((change * 1000 + rate / 2) / rate) + (level > aim ? " ms less" : " ms more"),
           mlDebug);
}

void TAudioStream::MMWimData(WAVEHDR* Header) {
  {
    THandlerScope scope(*this);
    --FInQueued;
    FollowOutMode();
    auto* data = reinterpret_cast<std::uint8_t*>(Header->lpData);
    const std::uint32_t n = std::min(Header->dwBytesRecorded, Header->dwBufferLength);
    const int bits = FFormat ? FFormat->wBitsPerSample : 16;
    ApplyVolume(data, n, bits, Path.Volume);
    if (Calibration.Calibrating) Calibration.MeasurePeak(data, n, static_cast<std::uint16_t>(bits));
    if (InMode == imEnabled && n > 0) {
      Recorder.RecordBuffer(data, n, WriteToFile, RecordOnlyIfLocked,
                            [&] { return Path.WriteGate(data, n, bits); });
      ShowRecordStatus();
      // Judged before the new sound enters: what waits then has waited a
      // whole captured buffer. Just after it, up to a buffer more waits in
      // the normal course when capture and playback are out of step, and
      // cutting that would splice the sound every 250 ms.
      LimitBacklog();
      Path.Backlog.Enter(data, n, OutMode == omAsInput);
      if (FOutDeferred && !FStopping) {
        AddOutBuffers();
        ShowOutputCount();
      }
      if (!FStopping) FollowOutputLevel();
    }
    if (View) View->CapturedBuffer(data, Header->dwBufferLength, n, bits);
    const MMRESULT r = Call(Ops.InUnprepareHeader, FInHandle, Header);
    // Returned by the device: released whatever the unprepare said.
    FPool.Give(Header);
    CheckResult(r, "In Un Prepare error");
    if (!FStopping) AddInBuffers();
    ShowInputCount();
  }
  CloseIfDrained();
}

void TAudioStream::MMWomDone(WAVEHDR* Header) {
  {
    THandlerScope scope(*this);
    --FOutQueued;
    FPlayedBytes += Header->dwBufferLength;
    const int bits = FFormat ? FFormat->wBitsPerSample : 16;
    if (View)
      View->PlayedBuffer(reinterpret_cast<const std::uint8_t*>(Header->lpData), Header->dwBufferLength, bits);
    const MMRESULT r = Call(Ops.OutUnprepareHeader, FOutHandle, Header);
    FPool.Give(Header);
    CheckResult(r, "Out Un Prepare error");
    if (!FStopping) {
      FollowNearMisses();
      AddOutBuffers();
    }
    ShowOutputCount();
  }
  CloseIfDrained();
}

void TAudioStream::CloseIfDrained() {
  if (FHandlerDepth == 0 && !FIdle && FInQueued == 0 && FOutQueued == 0) CloseAudio();
}

void TAudioStream::StopAudio() {
  if (FStopping) return;
  if (FOutHandle) Call(Ops.OutReset, FOutHandle);
  if (FInHandle) Call(Ops.InReset, FInHandle);
  FStopping = true;
  StateChanged();
  // Inside a handler (a device failing during its report) the outermost
  // handler closes the stream when it is done.
  CloseIfDrained();
}

void TAudioStream::CloseAudio() {
  Recorder.StopRecording();
  ShowRecordStatus();
  FIdle = true;
  if (FInHandle) {
    Call(Ops.InClose, FInHandle);
    FInHandle = nullptr;
  }
  if (FOutHandle) {
    Call(Ops.OutClose, FOutHandle);
    FOutHandle = nullptr;
  }
  FFormat.reset();
  Path.Backlog.Clear();
  FPool.Clear();
  StateChanged();
}

void TAudioStream::DeviceFailed(const std::string& Text) {
  {
    THandlerScope scope(*this);
    // Stop first, so that the buffers the failed device returns are not
    // queued again while the report is shown.
    StopAudio();
    ReportError(Text);
  }
  CloseIfDrained();
}

void TAudioStream::ResetBuffer() {
  Path.Backlog.Reset();
  FStretchLeft = 0;
  RestartSpare();
  // What waited is gone: the level is measured again from here.
  RestartLevelMeasure();
  FLimit.Reset();
  if (!FIdle) ShowOutputCount();
}
