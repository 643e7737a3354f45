// The main window's stream against real ALSA devices: the "null" PCM for
// capture (it delivers silence) and playback, so buffers cycle without a
// sound card and faster than real time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "audio/uLevelMeter.h"
#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "kit/uDButton.h"
#include "kit/uDEdit.h"
#include "messages/uMsg.h"

namespace {

// Collects what would have been shown to the user.
struct Reports {
  std::vector<std::string> texts;
  // The presenter is global and holds this object's address, so the object must stay in place
  // until the destructor takes the presenter out again.
  Reports() {
    SetMessagePresenter([this](const TMessageRequest& r) {
      // The parameters are filled in before storing, so the tests compare the text as the user
      // would read it.
      texts.push_back(ExpandPlaceholders(r.Text, r.Params));
      return TMessageAnswer{};
    });
  }
  ~Reports() { SetMessagePresenter({}); }
};

// Runs the Qt event loop until the condition holds or the time is up; a plain sleep would keep
// timers and queued events from being handled. The condition is asked many times, so it must not
// change anything.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!pred() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more, so a condition met by the last batch of events still counts after the
  // deadline.
  return pred();
}

// Types a value into a number field and presses Enter, as a user does.
void Type(QComboBox* field, const char* text) {
  // With the old text selected, the first key replaces it instead of adding to it.
  field->lineEdit()->selectAll();
  QTest::keyClicks(field->lineEdit(), text);
  QTest::keyClick(field->lineEdit(), Qt::Key_Return);
}

// Gives each test a fresh window on the null devices. The reports are declared before the window,
// so the presenter is in place while the window is built and outlives it.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set again for each test, because the environment belongs to the process and some tests
    // change it.
    setenv("SONAVI_ALSA_CAPTURE", "null", 1);
    setenv("SONAVI_ALSA_PLAYBACK", "null", 1);
    w = std::make_unique<TfMain>();
  }
  void TearDown() override {
    // The stream is ended while the window still exists, and only then is the window destroyed.
    w->ShutdownAudio();
    w.reset();
  }
  Reports reports;
  std::unique_ptr<TfMain> w;
};

TEST_F(Stream, StartKeepsBothQueuesFilledAndStopDrainsThenCloses) {
  w->ButtonStart->click();
  EXPECT_FALSE(w->Idle());
  EXPECT_FALSE(w->ButtonStart->isEnabled());
  EXPECT_TRUE(w->ButtonStop->isEnabled());
  EXPECT_FALSE(w->ComboBoxBits->isEnabled());
  EXPECT_FALSE(w->Stereo1->isEnabled());
  EXPECT_FALSE(w->ComboBoxFrequency->isEnabled());
  ASSERT_NE(w->Stream.InHandle(), nullptr);
  ASSERT_NE(w->Stream.OutHandle(), nullptr);
  // No events have run since the click, so the start itself must have queued all 8 buffers on each
  // side.
  EXPECT_EQ(w->Stream.InQueued(), 8);
  EXPECT_EQ(w->Stream.OutQueued(), 8);
  ASSERT_TRUE(WaitFor([&] { return w->Path.Backlog.Written() > 100000; }));
  EXPECT_EQ(w->Stream.InQueued(), 8);  // every returned buffer was replaced at once
  // The counters follow within a quarter of a second.
  EXPECT_TRUE(WaitFor([&] { return w->PanelInput->text() == "8"; }));

  w->ButtonStop->click();
  EXPECT_FALSE(w->ButtonStop->isEnabled());
  EXPECT_FALSE(w->ButtonStart->isEnabled());  // until the last buffer is back
  EXPECT_TRUE(w->Stream.Stopping());
  // Stopping only begins the end: the handles close once the queued buffers have come back, which
  // needs the event loop.
  ASSERT_TRUE(WaitFor([&] { return w->Idle(); }));
  EXPECT_EQ(w->Stream.InQueued(), 0);
  EXPECT_EQ(w->Stream.OutQueued(), 0);
  EXPECT_EQ(w->Stream.InHandle(), nullptr);
  EXPECT_EQ(w->Stream.OutHandle(), nullptr);
  EXPECT_FALSE(w->Stream.Format().has_value());
  EXPECT_EQ(w->Path.Backlog.Written(), 0u);
  EXPECT_TRUE(w->ButtonStart->isEnabled());
  EXPECT_TRUE(w->ComboBoxBits->isEnabled());
  // The text after the assertion is evaluated only when it fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(reports.texts.empty()) << reports.texts.front();
}

TEST_F(Stream, TheLevelMeterWorksOnlyWhileItIsSeen) {
  // Playback off: the null capture device delivers silence as fast as it
  // is asked.
  w->ComboBoxOut->setCurrentIndex(0);
  w->show();
  w->StartAudio();
  // Shows first that the meter does draw, or the unchanged counts below would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return w->LevelMeter->Frames() >= 3; }));
  for (const char* how : {"hidden", "minimised"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "hidden")
      w->hide();
    else
      w->showMinimized();
    // Lets the window's state change reach the meter before the counts are taken.
    QCoreApplication::processEvents();
    const std::uint64_t frames = w->LevelMeter->Frames();
    const std::uint64_t captured = w->Path.Backlog.Written();
    // 300 ms are more than seven periods of 40 ms, enough for a meter still running to add frames.
    QDeadlineTimer pause(300);
    while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GT(w->Path.Backlog.Written(), captured);  // the stream went on
    EXPECT_EQ(w->LevelMeter->Frames(), frames);
  }
  // Frames come at most 25 times a second however many buffers arrive.
  w->showNormal();
  QCoreApplication::processEvents();
  const std::uint64_t frames = w->LevelMeter->Frames();
  QElapsedTimer clock;
  clock.start();
  QDeadlineTimer run(500);
  while (!run.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Uses the time really passed, as event handling may overrun the 500 ms: at 500 ms the limit is
  // 500 / 40 + 1 = 13, the extra one for a frame already due at the start.
  EXPECT_LE(w->LevelMeter->Frames() - frames, static_cast<std::uint64_t>(clock.elapsed() / 40 + 1));
  w->StopAudio();
  ASSERT_TRUE(WaitFor([&] { return w->Idle(); }));
  // Once the stream is over the meter has to fall back to its floor, not keep the last level.
  EXPECT_EQ(w->LevelMeter->State().Level(), TLevelMeterState::FloorDb);
}

TEST_F(Stream, RaisingTheBufferCountQueuesTheDifferenceAtTheNextReturn) {
  w->ButtonStart->click();
  // From the 8 buffers of the start to 32, so 24 more have to be queued.
  Type(w->ComboBoxInBuffers, "32");
  EXPECT_EQ(w->InBufferCount, 32u);
  ASSERT_TRUE(WaitFor([&] { return w->Stream.InQueued() == 32; }));
  Type(w->ComboBoxInBuffers, "2");
  // The surplus drains as buffers come back without being replaced, so the lower count is reached
  // only after a while.
  ASSERT_TRUE(WaitFor([&] { return w->Stream.InQueued() <= 2; }));
}

TEST_F(Stream, BothSidesDisabledRunsEmptyAndStopClosesAtOnce) {
  w->ComboBoxIn->setCurrentIndex(0);
  w->ComboBoxOut->setCurrentIndex(0);
  w->StartAudio();
  // The stream counts as running although neither device is open, so a stop is still needed.
  EXPECT_FALSE(w->Idle());
  EXPECT_EQ(w->Stream.InHandle(), nullptr);
  EXPECT_EQ(w->Stream.OutHandle(), nullptr);
  w->StopAudio();
  // No buffer is out, so there is nothing to wait for and no event has to be handled first.
  EXPECT_TRUE(w->Idle());
  EXPECT_TRUE(w->ButtonStart->isEnabled());
}

TEST_F(Stream, StartWhileRunningDoesNothing) {
  w->ComboBoxOut->setCurrentIndex(0);
  w->StartAudio();
  const HWAVEIN in = w->Stream.InHandle();
  w->StartAudio();
  // The same handle shows that the second start did not open the device again.
  EXPECT_EQ(w->Stream.InHandle(), in);
  EXPECT_EQ(w->Stream.OutHandle(), nullptr);
  EXPECT_EQ(w->PanelOutput->text(), "0");
}

TEST_F(Stream, RejectedFormatIsReportedAndThatSideStaysClosed) {
  // A capture PCM that does not exist takes no format at all.
  setenv("SONAVI_ALSA_CAPTURE", "sonavi_no_such_pcm", 1);
  w->StartAudio();
  EXPECT_EQ(w->Stream.InHandle(), nullptr);
  // One side failing does not keep the other from opening.
  EXPECT_NE(w->Stream.OutHandle(), nullptr);
  ASSERT_FALSE(reports.texts.empty());
  // The message first, then the device and ALSA's own words.
  EXPECT_EQ(reports.texts.front(),
            "Record format not supported\nDevice 'sonavi_no_such_pcm': 'No such file or directory'");
}

TEST_F(Stream, TheChosenDeviceIsOpenedAtTheNextStartAndAFailingOneIsNamed) {
  // The environment goes before the menu's choice, so it has to be cleared for the choice to take
  // effect.
  unsetenv("SONAVI_ALSA_CAPTURE");
  // The submenu is filled when it opens: "Default" (checked), then ALSA's
  // devices by description.
  emit w->InputDevice1->aboutToShow();
  const QList<QAction*> items = w->InputDevice1->actions();
  ASSERT_FALSE(items.isEmpty());
  EXPECT_EQ(items.front()->text(), "Default");
  EXPECT_TRUE(items.front()->isChecked());
  QAction* null = nullptr;
  // The entry is found by the PCM name in its data, because its text is a description that may
  // differ between systems.
  for (QAction* a : items)
    if (a->data().toString() == "null") null = a;
  ASSERT_NE(null, nullptr);
  null->trigger();
  EXPECT_EQ(w->InDevice, "null");
  // The menu is filled anew to show the choice, and its actions are fetched again since the
  // earlier pointers may no longer be valid.
  emit w->InputDevice1->aboutToShow();
  for (QAction* a : w->InputDevice1->actions()) {
    if (a->data().toString() == "null") {
      EXPECT_TRUE(a->isChecked());
    }
  }
  w->StartAudio();
  EXPECT_NE(w->Stream.InHandle(), nullptr);
  EXPECT_TRUE(reports.texts.empty());
  w->StopAudio();
  ASSERT_TRUE(WaitFor([&] { return w->Idle(); }));

  // A device that is gone keeps its place in the menu and is named when the
  // start fails; the environment's device still wins over the choice.
  w->InDevice = "sonavi_no_such_pcm";
  // No such device is listed, so the chosen name itself is added as the last entry and checked.
  emit w->InputDevice1->aboutToShow();
  EXPECT_EQ(w->InputDevice1->actions().back()->text(), "sonavi_no_such_pcm");
  EXPECT_TRUE(w->InputDevice1->actions().back()->isChecked());
  w->StartAudio();
  EXPECT_EQ(w->Stream.InHandle(), nullptr);
  // Comparing the whole list also proves that nothing was reported before, including by the good
  // start above.
  EXPECT_EQ(reports.texts, std::vector<std::string>{
                               "Record format not supported\nDevice 'sonavi_no_such_pcm': 'No such file or directory'"});
  // Playback opened in spite of the failure, so the stream has to be stopped and drained before
  // the next start.
  w->StopAudio();
  ASSERT_TRUE(WaitFor([&] { return w->Idle(); }));
  setenv("SONAVI_ALSA_CAPTURE", "null", 1);
  w->StartAudio();
  // InDevice still names the missing device, so an open handle can only come from the environment.
  EXPECT_NE(w->Stream.InHandle(), nullptr);
}

TEST_F(Stream, TypedValuesAreConvertedAndBadOnesReported) {
  // The fields take expressions: 2*3+1 gives 7.
  Type(w->ComboBoxInBuffers, "2*3+1");
  EXPECT_EQ(w->InBufferCount, 7u);
  Type(w->ComboBoxInBuffers, "0");
  EXPECT_EQ(w->InBufferCount, 7u);  // keeps its value
  ASSERT_EQ(reports.texts.size(), 1u);
  Type(w->ComboBoxBuffer, "$400");
  // The dollar sign marks a hexadecimal number, 4 * 256 = 1024, and this one field sets the size
  // for both directions.
  EXPECT_EQ(w->InBufferSize, 1024u);
  EXPECT_EQ(w->OutBufferSize, 1024u);
  Type(w->ComboBoxWave, "440.5");
  EXPECT_DOUBLE_EQ(static_cast<double>(w->Path.ToneFrequency), 440.5);
  Type(w->ComboBoxWave, "sqrt(");
  // An unfinished expression leaves the frequency as it was. 440.5 is exact in binary, so no
  // rounding disturbs the comparison.
  EXPECT_DOUBLE_EQ(static_cast<double>(w->Path.ToneFrequency), 440.5);
  // One report for the 0 and one for the broken expression; the accepted values add none.
  EXPECT_EQ(reports.texts.size(), 2u);
}

TEST_F(Stream, ModeSelectionsShowAndEnableTheirFields) {
  // Qt reports a child as invisible while its window is hidden, so the window must be shown for
  // isVisible to tell the modes apart.
  w->show();
  w->ComboBoxOut->setCurrentIndex(0);
  // The handler is called directly, so the result does not depend on which signal leads to it.
  w->ComboBoxOutSelect();
  EXPECT_FALSE(w->ComboBoxWave->isVisible());
  EXPECT_FALSE(w->ComboBoxOutBuffers->isEnabled());
  w->ComboBoxOut->setCurrentIndex(1);
  w->ComboBoxOutSelect();
  EXPECT_TRUE(w->ComboBoxWave->isVisible());
  EXPECT_TRUE(w->ComboBoxOutBuffers->isEnabled());
  w->ComboBoxIn->setCurrentIndex(0);
  w->ComboBoxInSelect();
  EXPECT_FALSE(w->ComboBoxInBuffers->isEnabled());
  w->tbVolume->setValue(250);
  EXPECT_EQ(w->Path.Volume, 250);
  EXPECT_EQ(w->LabelVolume->text(), "Input Volume: 250%");
}

// Two windows in turn share one ini file: the first starts from the defaults, changes them and
// saves, the second must read the changes back. No audio is started.
TEST(Settings, AllValuesSurviveARestartAndAFreshFileGivesTheDefaults) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("Sonavi.ini").toStdString();
  {
    TDIniFile ini(path);
    // Set before the window is built, since the settings are loaded during construction, and
    // cleared before the ini object goes out of scope, as the pointer does not own it.
    AppIni = &ini;
    TfMain w;
    EXPECT_EQ(w.LabelVolume->text(), "Input Volume: 100%");
    EXPECT_EQ(w.Path.Threshold, 512);
    EXPECT_EQ(w.OutputPath, "%appdata%/Kelvane/Sonavi/");
    w.ComboBoxIn->setCurrentIndex(0);
    w.ComboBoxOut->setCurrentIndex(1);
    // The text is set without Enter, so saving has to take what stands in the field, and loading
    // has to convert it into the count.
    w.ComboBoxInBuffers->setEditText("16");
    w.ComboBoxDelay->setEditText("2000");
    w.ComboBoxBits->setCurrentIndex(0);
    w.chkWriteToFile->setChecked(true);
    w.Stereo1->setChecked(true);
    EXPECT_TRUE(w.Stream.LimitDelay);
    w.LimitDelay1->setChecked(false);
    // The menu item acts on the stream at once, without a restart.
    EXPECT_FALSE(w.Stream.LimitDelay);
    w.tbVolume->setValue(300);
    w.Path.Threshold = 1234;
    w.OutputPath = "/tmp/rec/";
    // The value contains an equals sign of its own, so reading the line back must split it at the
    // first one only.
    w.InDevice = "pulse:DEVICE=mic.monitor";
    w.RWOptions(true);
    AppIni = nullptr;
  }
  // Read after the block has ended, when the first window and its ini object are gone.
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("Write Threshold=1234"), std::string::npos);
  EXPECT_NE(text.str().find("chkWriteToFile=1"), std::string::npos);
  EXPECT_NE(text.str().find("LimitDelay=0"), std::string::npos);

  TDIniFile ini(path);
  AppIni = &ini;
  TfMain w;
  EXPECT_EQ(w.ComboBoxIn->currentIndex(), 0);
  // Loading the mode must also disable the fields that go with it, as a selection by the user
  // does.
  EXPECT_FALSE(w.ComboBoxInBuffers->isEnabled());
  EXPECT_EQ(w.ComboBoxOut->currentIndex(), 1);
  EXPECT_EQ(w.InBufferCount, 16u);
  EXPECT_EQ(w.DelayValue, 2000u);
  EXPECT_EQ(w.ComboBoxBits->currentIndex(), 0);
  EXPECT_TRUE(w.chkWriteToFile->isChecked());
  EXPECT_TRUE(w.Stereo1->isChecked());
  EXPECT_FALSE(w.LimitDelay1->isChecked());
  EXPECT_FALSE(w.Stream.LimitDelay);
  EXPECT_EQ(w.Path.Volume, 300);
  EXPECT_EQ(w.LabelVolume->text(), "Input Volume: 300%");
  EXPECT_EQ(w.Path.Threshold, 1234);
  EXPECT_EQ(w.OutputPath, "/tmp/rec/");
  EXPECT_EQ(w.InDevice, "pulse:DEVICE=mic.monitor");
  EXPECT_EQ(w.OutDevice, "");
  // Cleared while the ini object still exists; the window is then destroyed first and the ini
  // object after it.
  AppIni = nullptr;
}

}  // namespace
