#include "audio/uRecord.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/uFiles.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

// --- AppClock -------------------------------------------------------------

std::uint32_t SystemTickCount() {
  timespec Now{};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  const std::uint64_t Ms =
      static_cast<std::uint64_t>(Now.tv_sec) * 1000u + static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(Ms);
}

TAppClock::TAppClock(TTickSource Ticks) : FTicks(std::move(Ticks)), FLast(FTicks()) {}

std::uint32_t TAppClock::Advance() {
  const std::uint32_t Now = FTicks();
  FValue += Now - FLast;  // unsigned: right across the tick count's wrap
  FLast = Now;
  return FValue;
}

TAppClock& AppClock() {
  static TAppClock Clock;
  return Clock;
}

// --- Recording gate -------------------------------------------------------

TRecorder::TRecorder(TAppClock& Clock, TWaveFile::TNameRule NameRule)
    : FClock(Clock), FNameRule(std::move(NameRule)) {}

TRecorder::~TRecorder() = default;

void TRecorder::StartRecording(const std::string& OutputPath, const PCMWAVEFORMAT& Format) {
  FWaveFile.reset();
  std::string Folder = FullPath(OutputPath);
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  FWaveFile = std::make_shared<TWaveFile>(Folder + "Record.wav", Format, FNameRule);
}

void TRecorder::StopRecording() {
  FWaveFile.reset();
  FCaption.clear();
  FHint.clear();
}

bool TRecorder::RecordBuffer(const void* Data, std::uint32_t BytesRecorded, bool WriteToFile,
                             bool RecordOnlyIfLocked, const std::function<bool()>& WriteGate) {
  const std::shared_ptr<TWaveFile> Writer = FWaveFile;
  const bool Write = Writer && WriteToFile && WriteGate() && (!RecordOnlyIfLocked || Locked);
  if (!Write) {
    Paused = true;
    FCaption.clear();
    return false;
  }
  const std::uint32_t Now = FClock.Advance();
  if (Paused && Now - LastWriteTime >= NewFileGap) Writer->NewFile();
  const bool Written = Writer->AddData(Data, BytesRecorded);
  Paused = false;
  LastWriteTime = Now;
  // A failure report inside the writer runs a nested message loop, in which
  // the stream may have closed: then the status stays cleared. "Writing..."
  // only while a file takes the buffers (not after an open that the user
  // let fail, nor after a failed write), and the hint names that file.
  if (Writer == FWaveFile) {
    if (Written) {
      FCaption = WritingCaption;
      FHint = SizeText(Writer->DataSize(), nsLocale) + " - " + Writer->FileName();
    } else {
      FCaption.clear();
    }
  }
  return true;
}

void TRecorder::SessionChange(std::uint32_t Code) {
  bool Begin = false;
  switch (Code) {
    case scConsoleConnect:
    case scRemoteConnect:
    case scSessionLogon:
      Begin = true;
      break;
    case scSessionLock:
      Locked = true;
      Begin = true;
      break;
    case scSessionUnlock:
      Locked = false;
      break;
    default:
      break;
  }
  if (const std::shared_ptr<TWaveFile> Writer = FWaveFile; Begin && Writer) Writer->NewFile();
}

// --- Threshold calibration ------------------------------------------------

std::int32_t CalibrationBufferPeak(const void* Data, std::uint32_t BytesRecorded, std::uint16_t BitsPerSample) {
  const auto* P = static_cast<const std::uint8_t*>(Data);
  const std::uint32_t Bytes = (BitsPerSample + 7u) / 8u;
  if (Bytes == 0) return 0;
  const std::uint32_t N = BytesRecorded / Bytes;
  if (N == 0) return 0;
  std::int32_t Smallest = 0x7FFFFFFF, Largest = -0x7FFFFFFF - 1;
  for (std::uint32_t i = 0; i < N; ++i) {
    std::int32_t V;
    if (Bytes == 1) {
      V = (static_cast<std::int32_t>(P[i]) - 128) * 256;
    } else {
      V = static_cast<std::int16_t>(static_cast<std::uint16_t>(P[2 * i] | (P[2 * i + 1] << 8)));
    }
    Smallest = std::min(Smallest, V);
    Largest = std::max(Largest, V);
  }
  return std::max(-Smallest, Largest);
}

void TCalibration::MeasurePeak(const void* Data, std::uint32_t BytesRecorded, std::uint16_t BitsPerSample) {
  const std::uint32_t Bytes = (BitsPerSample + 7u) / 8u;
  if (Bytes == 0 || BytesRecorded / Bytes == 0) return;
  CalibrationPeak = std::max(CalibrationPeak, CalibrationBufferPeak(Data, BytesRecorded, BitsPerSample));
}

std::string CalibrationQuestion() {
  return "Please be quiete during calibration.\nThis takes " +
         IntText(CalibrationPassMs * CalibrationPasses / 1000, nsLocale) + " seconds." + "\n" +
         "Do you want to continue?";
}

std::string ThresholdPercentText(std::int32_t Threshold) {
  // round(Threshold * 10000 / 32767), halves away from zero, in hundredths.
  const std::int64_t Num = static_cast<std::int64_t>(Threshold) * 10000;
  const std::int64_t Mag = (std::abs(Num) * 2 + ThresholdFullScale) / (2 * ThresholdFullScale);
  return IntText(Num < 0 ? -Mag : Mag, 2, nsLocale);
}

TCalibrationOutcome EvaluateCalibration(std::int32_t Peak, std::int32_t& Threshold) {
  TCalibrationOutcome Out;
  if (Peak == 0) {
    Out.Level = mlError;
    Out.Text = "Could not calibrate. Please check your microphone and settings.";
    return Out;
  }
  if (Peak > CalibrationNoiseLimit) {
    Out.Level = mlError;
    Out.Text = "Could not calibrate. This room is too noisy.\nThreshold is %1 (%2%).";
  } else {
    Threshold = Peak * 12 / 10;
    Out.Changed = true;
    Out.Level = mlInformation;
    Out.Text = "Calibration is done.\nNew Threshold is %1 (%2%).";
  }
  Out.Params = {IntText(Threshold, nsLocale), ThresholdPercentText(Threshold)};
  return Out;
}

namespace {

// Ends the measurement whatever happens while the stream runs.
class TCalibrationEnd {
 public:
  TCalibrationEnd(TCalibration& C, const TCalibrationSteps& S) : FC(C), FS(S) {}
  ~TCalibrationEnd() {
    FC.Calibrating = false;
    if (FS.PlayDoneSound) FS.PlayDoneSound();
    if (FS.SetBusyCursor) FS.SetBusyCursor(false);
  }
  TCalibrationEnd(const TCalibrationEnd&) = delete;
  TCalibrationEnd& operator=(const TCalibrationEnd&) = delete;

 private:
  TCalibration& FC;
  const TCalibrationSteps& FS;
};

}  // namespace

std::optional<TCalibrationOutcome> CalibrateThreshold(TCalibration& Calibration, std::int32_t& Threshold,
                                                      const TCalibrationSteps& Steps) {
  if (ShowMessageDialogSet(CalibrationQuestion(), {}, mlConfirmation, DlgSet(dbYes, dbNo)) != dbYes)
    return std::nullopt;
  {
    Calibration.Calibrating = true;
    Calibration.CalibrationPeak = 0;
    if (Steps.SetBusyCursor) Steps.SetBusyCursor(true);
    const TCalibrationEnd End(Calibration, Steps);
    if (Steps.StartAudio) Steps.StartAudio();
    for (int Pass = 0; Pass < CalibrationPasses; ++Pass) {
      if (Steps.WaitAndProcess) Steps.WaitAndProcess(CalibrationPassMs);
      // The first second is discarded: the stream is still settling.
      if (Pass == 0) Calibration.CalibrationPeak = 0;
    }
    if (Steps.StopAudio) Steps.StopAudio();
  }
  TCalibrationOutcome Out = EvaluateCalibration(Calibration.CalibrationPeak, Threshold);
  ShowMessageDialogSet(Out.Text, Out.Params, Out.Level, DlgSet(dbOK));
  return Out;
}
