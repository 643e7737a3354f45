// The recording gate, the session codes and the calibration, with a fake
// clock, the real sample path's level test and real files in a temporary
// folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/uRecord.h"
#include "audio/uSamplePath.h"
#include "core/uFiles.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

namespace fs = std::filesystem;

namespace {

class TTempFolder {
 public:
  TTempFolder() {
    std::string Pattern = (fs::temp_directory_path() / "sonavi-record-XXXXXX").string();
    Path = ::mkdtemp(Pattern.data());
    Path += '/';
  }
  ~TTempFolder() {
    std::error_code Ec;
    fs::remove_all(Path, Ec);
  }
  // Files in name order with their sizes.
  std::vector<std::pair<std::string, std::uintmax_t>> Files() const {
    std::vector<std::pair<std::string, std::uintmax_t>> F;
    for (const auto& E : fs::directory_iterator(Path)) F.emplace_back(E.path().filename().string(), E.file_size());
    std::sort(F.begin(), F.end());
    return F;
  }
  std::string Path;
};

// Every file of a run is begun "in the same second", so the names differ by
// the counter only and sort in the order the files were begun.
bool SameSecond(std::string& Name) {
  Name = Name.substr(0, Name.find_last_of('/') + 1) + "Record 2024-05-17 14_03_59.wav";
  return UniqueFileName(Name);
}

// A tick count the test moves by hand.
struct TFakeTicks {
  std::uint32_t Now = 0;
};

constexpr std::uint32_t BufferBytes = 1024;  // 512 mono 16-bit samples
const PCMWAVEFORMAT Mono16 = MakePcmWaveFormat(1, 44100, 16);

std::vector<std::uint8_t> Buffer16(int Peak) {
  std::vector<std::uint8_t> B(BufferBytes, 0);
  B[100] = static_cast<std::uint8_t>(Peak & 0xFF);
  B[101] = static_cast<std::uint8_t>((Peak >> 8) & 0xFF);
  return B;
}

// A recorder on a fake clock with the sample path's level test, recording
// into a temporary folder.
class TRecordRig {
 public:
  TRecordRig() : Clock([this] { return Ticks.Now; }), Recorder(Clock, SameSecond) {}
  void Start() { Recorder.StartRecording(Dir.Path, Mono16); }
  bool Feed(int Peak, bool WriteToFile = true, bool OnlyIfLocked = false) {
    const auto B = Buffer16(Peak);
    return Recorder.RecordBuffer(B.data(), BufferBytes, WriteToFile, OnlyIfLocked,
                                 [&] { return Path.WriteGate(B.data(), BufferBytes, 16); });
  }
  void Minutes(std::uint32_t M) { Ticks.Now += M * 60000u; }
  std::vector<std::uintmax_t> DataSizes() const {
    std::vector<std::uintmax_t> S;
    for (const auto& F : Dir.Files()) S.push_back(F.second - WaveHeaderSize);
    return S;
  }

  TTempFolder Dir;
  TFakeTicks Ticks;
  TAppClock Clock;
  TSamplePath Path;
  TRecorder Recorder;
};

// Collects the dialogs instead of showing them and answers with a button.
class TDialogs {
 public:
  explicit TDialogs(TDlgBtn Answer = dbYes) {
    SetMessagePresenter([this, Answer](const TMessageRequest& R) {
      Requests.push_back(R);
      TMessageAnswer A;
      const auto It = std::find(R.Buttons.begin(), R.Buttons.end(), DlgBtnCaptions[Answer]);
      A.Button = It == R.Buttons.end() ? -1 : static_cast<int>(It - R.Buttons.begin());  // -1: no answer
      return A;
    });
  }
  ~TDialogs() { SetMessagePresenter({}); }
  std::vector<TMessageRequest> Requests;
};

class CalibrationCommand : public ::testing::Test {
 protected:
  void SetUp() override { SetOutputLocale(TOutputLocale{}); }
  void TearDown() override { ReloadOutputLocale(); }
};

}  // namespace

TEST(AppClock, SumsWrappedTickDifferences) {
  TFakeTicks T{0xFFFFFF00u};
  TAppClock Clock([&] { return T.Now; });
  EXPECT_EQ(Clock.Value(), 0u);
  T.Now += 0x80;
  EXPECT_EQ(Clock.Advance(), 0x80u);
  T.Now += 0x100;  // the tick count wraps past zero
  EXPECT_EQ(Clock.Advance(), 0x180u);
  EXPECT_EQ(Clock.Value(), 0x180u);
  // The real clock moves forward.
  TAppClock Real;
  const std::uint32_t Before = SystemTickCount();
  EXPECT_LE(Real.Advance(), SystemTickCount() - Before + 1);
}

// Threshold 512: loud passages, then 70 quiet buffers. The loud buffers and
// the 64 quiet ones after each passage are written; the caption clears at the
// 65th quiet buffer.
TEST(RecordGate, HoldOfSixtyFourBuffersAfterEveryLoudPassage) {
  TRecordRig R;
  R.Start();
  ASSERT_NE(R.Recorder.WaveFile(), nullptr);
  std::vector<bool> Written;
  for (int Passage = 0; Passage < 2; ++Passage) {
    for (int i = 0; i < 5; ++i) Written.push_back(R.Feed(i == 2 ? 513 : 3000));
    for (int i = 0; i < 70; ++i) {
      Written.push_back(R.Feed(i % 2 ? 512 : -512));  // at the threshold is still quiet
      EXPECT_EQ(R.Recorder.StatusCaption(), i < 64 ? "Writing..." : "") << i;
    }
  }
  for (std::size_t i = 0; i < Written.size(); ++i) EXPECT_EQ(Written[i], i % 75 < 69) << i;
  EXPECT_EQ(R.DataSizes(), (std::vector<std::uintmax_t>{2 * 69 * BufferBytes}));
  EXPECT_TRUE(R.Recorder.Paused);
  // The hint keeps the last written size and names the file being written.
  const auto Files = R.Dir.Files();
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_EQ(R.Recorder.StatusHint(), SizeText(2 * 69 * BufferBytes, nsLocale) + " - " + R.Dir.Path + Files[0].first);
  R.Recorder.StopRecording();
  EXPECT_EQ(R.Recorder.StatusCaption(), "");
  EXPECT_EQ(R.Recorder.StatusHint(), "");
  EXPECT_EQ(R.Recorder.WaveFile(), nullptr);
}

// The gates in their order: each refusing gate stops the later ones, except
// that the level test with its hold runs before the lock gate.
TEST(RecordGate, GatesAreAskedInOrder) {
  struct Case {
    const char* Name;
    bool Stream, WriteToFile, OnlyIfLocked, Locked, Loud;
    bool LevelAsked, Written;
  };
  const Case Cases[] = {
      {"no writer", false, true, false, false, true, false, false},
      {"write to file cleared", true, false, false, false, true, false, false},
      {"quiet", true, true, false, false, false, true, false},
      {"loud", true, true, false, false, true, true, true},
      {"unlocked, only if locked", true, true, true, false, true, true, false},
      {"locked, only if locked", true, true, true, true, true, true, true},
      {"locked, lock gate off", true, true, false, true, true, true, true},
  };
  for (const Case& C : Cases) {
    TRecordRig R;
    if (C.Stream) R.Start();
    R.Recorder.Locked = C.Locked;
    bool Asked = false;
    const auto B = Buffer16(0);
    const bool Written = R.Recorder.RecordBuffer(B.data(), BufferBytes, C.WriteToFile, C.OnlyIfLocked, [&] {
      Asked = true;
      return C.Loud;
    });
    EXPECT_EQ(Asked, C.LevelAsked) << C.Name;
    EXPECT_EQ(Written, C.Written) << C.Name;
    EXPECT_EQ(R.Recorder.Paused, !C.Written) << C.Name;
    EXPECT_EQ(R.Recorder.StatusCaption(), C.Written ? "Writing..." : "") << C.Name;
    if (C.Stream) {
      EXPECT_EQ(R.Recorder.WaveFile()->DataSize(), C.Written ? BufferBytes : 0u) << C.Name;
    }
  }
}

// "Record Only If Locked" while the session is unlocked: the level test
// still runs, so a loud buffer starts the hold and the refused quiet buffers
// use it up.
TEST(RecordGate, HoldCountsDownWhileTheLockGateRefuses) {
  TRecordRig R;
  R.Start();
  EXPECT_FALSE(R.Feed(5000, true, true));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(R.Feed(0, true, true));
  EXPECT_EQ(R.Path.HoldCount, 54u);
  R.Recorder.SessionChange(scSessionLock);
  EXPECT_TRUE(R.Feed(0, true, true));  // still in the hold
  for (int i = 0; i < 53; ++i) EXPECT_TRUE(R.Feed(0, true, true));
  EXPECT_FALSE(R.Feed(0, true, true));
  EXPECT_TRUE(R.Feed(5000, true, true));
}

TEST(RecordGate, AnHoursPauseBeginsANewFile) {
  TRecordRig R;
  R.Start();
  R.Feed(5000);
  // 59 minutes of quiet (skipped buffers), then loud again: same file.
  for (int i = 0; i < 65; ++i) R.Feed(0);
  R.Minutes(59);
  R.Feed(5000);
  EXPECT_EQ(R.Dir.Files().size(), 1u);
  // 60 minutes after the last written buffer: a new file.
  for (int i = 0; i < 65; ++i) R.Feed(0);
  R.Minutes(60);
  R.Feed(5000);
  EXPECT_EQ(R.DataSizes(), (std::vector<std::uintmax_t>{(1 + 64 + 1 + 64) * BufferBytes, BufferBytes}));
  // An hour's gap with nothing skipped in between does not split a file.
  R.Minutes(120);
  R.Feed(5000);
  EXPECT_EQ(R.Dir.Files().size(), 2u);
}

TEST(RecordGate, ClearingWriteToFileSkipsButKeepsTheFile) {
  TRecordRig R;
  R.Start();
  EXPECT_TRUE(R.Feed(5000));
  EXPECT_FALSE(R.Feed(5000, false));
  EXPECT_TRUE(R.Recorder.Paused);
  EXPECT_TRUE(R.Recorder.WaveFile()->Opened());
  EXPECT_TRUE(R.Feed(5000));
  EXPECT_EQ(R.DataSizes(), (std::vector<std::uintmax_t>{2 * BufferBytes}));
}

// No file could be opened (the user answered Ignore) or a write failed: the
// buffers pass the gates, but the status never claims they are written.
TEST(RecordGate, StatusSaysWritingOnlyWhileAFileTakesTheBuffers) {
  TDialogs Dialogs(dbIgnore);
  TRecordRig R;
  R.Recorder.StartRecording(R.Dir.Path + "missing/", Mono16);
  ASSERT_FALSE(R.Recorder.WaveFile()->Opened());
  ASSERT_EQ(Dialogs.Requests.size(), 1u);  // the open failure, answered Ignore
  EXPECT_TRUE(R.Feed(5000));
  EXPECT_EQ(R.Recorder.StatusCaption(), "");
  EXPECT_EQ(R.Recorder.StatusHint(), "");

  // A file that took buffers and then lost its writer keeps its hint.
  R.Start();
  EXPECT_TRUE(R.Feed(5000));
  EXPECT_EQ(R.Recorder.StatusCaption(), "Writing...");
  const std::string Hint = R.Recorder.StatusHint();
  EXPECT_EQ(Hint, SizeText(BufferBytes, nsLocale) + " - " + R.Recorder.WaveFile()->FileName());
  std::filesystem::remove_all(R.Dir.Path);
  R.Recorder.SessionChange(scSessionLock);  // a new file, in a folder that is gone
  EXPECT_TRUE(R.Feed(5000));
  EXPECT_EQ(R.Recorder.StatusCaption(), "");
  EXPECT_EQ(R.Recorder.StatusHint(), Hint);
}

// A stream ended with a skipped buffer and a new one started more than an
// hour after the last written buffer: the new stream's first file keeps only
// its header, because the first written buffer begins yet another.
TEST(RecordGate, PauseStateOutlivesTheStream) {
  TRecordRig R;
  R.Start();
  R.Feed(5000);
  R.Feed(5000, false);
  R.Recorder.StopRecording();
  R.Minutes(61);
  R.Start();
  R.Feed(5000);
  EXPECT_EQ(R.DataSizes(), (std::vector<std::uintmax_t>{BufferBytes, 0, BufferBytes}));
}

TEST(SessionCodes, EachCodeAsTheTableSays) {
  struct Case {
    std::uint32_t Code;
    bool NewFile;
    int Locked;  // -1: unchanged
  };
  const Case Cases[] = {{1, true, -1},  {2, false, -1}, {3, true, -1}, {4, false, -1}, {5, true, -1},
                        {6, false, -1}, {7, true, 1},   {8, false, 0}, {0, false, -1}, {9, false, -1}};
  for (const Case& C : Cases) {
    for (const bool Before : {false, true}) {
      TRecordRig R;
      R.Start();
      R.Recorder.Locked = Before;
      const std::string Name = R.Recorder.WaveFile()->FileName();
      R.Recorder.SessionChange(C.Code);
      EXPECT_EQ(R.Recorder.WaveFile()->FileName() != Name, C.NewFile) << C.Code;
      EXPECT_EQ(R.Recorder.Locked, C.Locked < 0 ? Before : C.Locked == 1) << C.Code;
    }
  }
  // Without a stream a lock only sets Locked.
  TRecordRig R;
  R.Recorder.SessionChange(scSessionLock);
  EXPECT_TRUE(R.Recorder.Locked);
  EXPECT_TRUE(R.Dir.Files().empty());
}

// "Record Only If Locked": locking begins a fresh file and opens the gate;
// unlocking closes it without ending the file; the next lock ends it.
TEST(SessionCodes, RecordOnlyWhileLocked) {
  TRecordRig R;
  R.Start();
  EXPECT_FALSE(R.Feed(5000, true, true));
  R.Recorder.SessionChange(scSessionLock);
  EXPECT_TRUE(R.Feed(5000, true, true));
  R.Recorder.SessionChange(scSessionUnlock);
  EXPECT_FALSE(R.Feed(5000, true, true));
  R.Recorder.SessionChange(scSessionLock);
  EXPECT_TRUE(R.Feed(5000, true, true));
  EXPECT_TRUE(R.Feed(5000, true, true));
  EXPECT_EQ(R.DataSizes(), (std::vector<std::uintmax_t>{0, BufferBytes, 2 * BufferBytes}));
}

TEST(Calibration, BufferPeakInSixteenBitUnits) {
  struct Case {
    std::vector<std::uint8_t> Bytes;
    std::uint16_t Bits;
    std::int32_t Peak;
  };
  const Case Cases[] = {
      {{0x90, 0x01, 0x70, 0xFE}, 16, 400},  // 400 and -400
      {{0x00, 0x80, 0x10, 0x00}, 16, 32768},  // -32768 counts as 32768
      {{0x10, 0x00, 0xFF}, 16, 16},           // an odd last byte is no sample
      {{128, 130, 127}, 8, 512},              // 8-bit scaled: +2 -> 512
      {{0, 128}, 8, 32768},
      {{255}, 8, 32512},
      {{}, 16, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(CalibrationBufferPeak(C.Bytes.data(), static_cast<std::uint32_t>(C.Bytes.size()), C.Bits), C.Peak);

  TCalibration Cal;
  Cal.CalibrationPeak = 700;
  const std::uint8_t Quiet[] = {0x10, 0x00};
  Cal.MeasurePeak(Quiet, 2, 16);
  Cal.MeasurePeak(Quiet, 1, 16);  // no whole value: unchanged
  EXPECT_EQ(Cal.CalibrationPeak, 700);
  const std::uint8_t Loud8[] = {140};
  Cal.MeasurePeak(Loud8, 1, 8);
  EXPECT_EQ(Cal.CalibrationPeak, 12 * 256);
}

// An 8-bit peak found by calibration gives a threshold that the 8-bit level
// test reads back on the same scale: the measured noise stays below it.
TEST(Calibration, EightBitPeakMatchesTheEightBitLevelTest) {
  const std::uint8_t Noise[] = {128, 131, 125, 129};
  std::int32_t Threshold = 0;
  EvaluateCalibration(CalibrationBufferPeak(Noise, 4, 8), Threshold);
  EXPECT_EQ(Threshold, 3 * 256 * 12 / 10);
  EXPECT_FALSE(AboveThreshold(Noise, 4, 8, Threshold));
  const std::uint8_t Voice[] = {128, 133};
  EXPECT_TRUE(AboveThreshold(Voice, 2, 8, Threshold));
}

TEST_F(CalibrationCommand, ThreeOutcomesWithTheirTexts) {
  struct Case {
    std::int32_t Peak, Before, After;
    TMessageLevel Level;
    const char* Text;
    std::vector<std::string> Params;
  };
  const Case Cases[] = {
      {0, 512, 512, mlError, "Could not calibrate. Please check your microphone and settings.", {}},
      {400, 512, 480, mlInformation, "Calibration is done.\nNew Threshold is %1 (%2%).", {"480", "1.46"}},
      {4096, 512, 4915, mlInformation, "Calibration is done.\nNew Threshold is %1 (%2%).", {"4,915", "15.00"}},
      {4097, 512, 512, mlError, "Could not calibrate. This room is too noisy.\nThreshold is %1 (%2%).",
       {"512", "1.56"}},
      {1, 7, 1, mlInformation, "Calibration is done.\nNew Threshold is %1 (%2%).", {"1", "0.00"}},
  };
  for (const Case& C : Cases) {
    std::int32_t Threshold = C.Before;
    const TCalibrationOutcome Out = EvaluateCalibration(C.Peak, Threshold);
    EXPECT_EQ(Threshold, C.After) << C.Peak;
    EXPECT_EQ(Out.Level, C.Level) << C.Peak;
    EXPECT_EQ(Out.Text, C.Text) << C.Peak;
    EXPECT_EQ(Out.Params, C.Params) << C.Peak;
    EXPECT_EQ(Out.Changed, C.After != C.Before || C.Level == mlInformation) << C.Peak;
  }
  EXPECT_EQ(ThresholdPercentText(32767), "100.00");
  EXPECT_EQ(ThresholdPercentText(0), "0.00");
}

// The whole command on a scripted stream: a loud first second is discarded,
// the peak of the other four seconds sets the threshold.
TEST_F(CalibrationCommand, CommandRunsFivePassesAndDiscardsTheFirst) {
  TDialogs Dialogs(dbYes);
  TCalibration Cal;
  std::int32_t Threshold = 512;
  std::vector<std::string> Log;
  int Pass = 0;
  TCalibrationSteps Steps;
  Steps.SetBusyCursor = [&](bool Busy) { Log.push_back(Busy ? "busy" : "cursor"); };
  Steps.StartAudio = [&] {
    Log.push_back(Cal.Calibrating ? "start calibrating" : "start");
  };
  Steps.WaitAndProcess = [&](unsigned Ms) {
    Log.push_back("wait " + std::to_string(Ms));
    // The buffers that arrived during this second.
    const auto B = Buffer16(Pass == 0 ? 20000 : 100 + 100 * Pass);
    Cal.MeasurePeak(B.data(), BufferBytes, 16);
    ++Pass;
  };
  Steps.StopAudio = [&] { Log.push_back("stop"); };
  Steps.PlayDoneSound = [&] { Log.push_back(Cal.Calibrating ? "sound calibrating" : "sound"); };

  const auto Out = CalibrateThreshold(Cal, Threshold, Steps);
  ASSERT_TRUE(Out.has_value());
  EXPECT_EQ(Log, (std::vector<std::string>{"busy", "start calibrating", "wait 1000", "wait 1000", "wait 1000",
                                           "wait 1000", "wait 1000", "stop", "sound", "cursor"}));
  EXPECT_EQ(Cal.CalibrationPeak, 500);
  EXPECT_EQ(Threshold, 600);
  EXPECT_FALSE(Cal.Calibrating);
  ASSERT_EQ(Dialogs.Requests.size(), 2u);
  EXPECT_EQ(Dialogs.Requests[0].Text,
            "Please be quiete during calibration.\nThis takes 5 seconds.\nDo you want to continue?");
  EXPECT_EQ(Dialogs.Requests[0].Level, mlConfirmation);
  EXPECT_EQ(Dialogs.Requests[0].Buttons, (std::vector<std::string>{"&Yes", "&No"}));
  EXPECT_EQ(Dialogs.Requests[1].Text, "Calibration is done.\nNew Threshold is %1 (%2%).");
  EXPECT_EQ(Dialogs.Requests[1].Params, (std::vector<std::string>{"600", "1.83"}));
  EXPECT_EQ(Dialogs.Requests[1].Level, mlInformation);
}

TEST_F(CalibrationCommand, CommandEndsAtAnyAnswerButYes) {
  for (const TDlgBtn Answer : {dbNo, dbCancel}) {
    TDialogs Dialogs(Answer);
    TCalibration Cal;
    std::int32_t Threshold = 512;
    bool Ran = false;
    TCalibrationSteps Steps;
    Steps.StartAudio = Steps.StopAudio = Steps.PlayDoneSound = [&] { Ran = true; };
    Steps.SetBusyCursor = [&](bool) { Ran = true; };
    EXPECT_FALSE(CalibrateThreshold(Cal, Threshold, Steps).has_value());
    EXPECT_FALSE(Ran);
    EXPECT_EQ(Threshold, 512);
    EXPECT_EQ(Dialogs.Requests.size(), 1u);
  }
  // No presenter at all: no answer, nothing happens.
  TCalibration Cal;
  std::int32_t Threshold = 512;
  EXPECT_FALSE(CalibrateThreshold(Cal, Threshold, {}).has_value());
}

// Nothing captured (input disabled, no device): the first error message.
// A failing start still ends the measurement and restores the cursor.
TEST_F(CalibrationCommand, NothingHeardAndFailingStart) {
  TDialogs Dialogs(dbYes);
  TCalibration Cal;
  std::int32_t Threshold = 512;
  EXPECT_EQ(CalibrateThreshold(Cal, Threshold, {})->Level, mlError);
  EXPECT_EQ(Dialogs.Requests.back().Text, "Could not calibrate. Please check your microphone and settings.");
  EXPECT_EQ(Threshold, 512);

  bool Cursor = false;
  TCalibrationSteps Steps;
  Steps.SetBusyCursor = [&](bool Busy) { Cursor = Busy; };
  Steps.StartAudio = [] { throw std::runtime_error("device gone"); };
  EXPECT_THROW(CalibrateThreshold(Cal, Threshold, Steps), std::runtime_error);
  EXPECT_FALSE(Cal.Calibrating);
  EXPECT_FALSE(Cursor);
}
