// The sound events on real devices: PlaySound and the buttons' panned
// sounds through ALSA's file device, the theme sounds through libcanberra on
// ALSA, a private PulseAudio daemon for a device that plays in real time,
// and the Sounds dialog on the offscreen platform.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "WaveTestFiles.h"
#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "expr/uOutputFormat.h"
#include "kit/uDButton.h"
#include "platform/uPlaySound.h"
#include "platform/uThemeSound.h"
#include "wave/uSounds.h"
#include "wave/ufSounds.h"

namespace {

using namespace wavetest;

QTemporaryDir* TestDir = nullptr;
std::string TestPath(const std::string& Name) { return TestDir->filePath(QString::fromStdString(Name)).toStdString(); }

// Event sounds go into events.raw, everything on "default" (the theme
// sounds of libcanberra) into theme.raw.
std::string AlsaConfig() {
  return "pcm.!default { type file slave.pcm \"null\" file \"" + TestPath("theme.raw") + "\" format \"raw\" }\n"
         "pcm.sonavi_events { type file slave.pcm \"null\" file \"" + TestPath("events.raw") + "\" format \"raw\" }\n"
         "pcm.sonavi_pulse { type pulse server \"unix:" + TestPath("pulse/native") + "\" device \"sonavi_sink\" }\n";
}

bool WaitIdle() { return QTest::qWaitFor([] { return !SoundPlaying(); }, 10000); }

// The samples of a 16-bit file's data chunk.
std::vector<std::int16_t> Samples16(const TBytes& Bytes) {
  std::vector<std::int16_t> S(Bytes.size() / 2);
  for (std::size_t i = 0; i < S.size(); ++i) S[i] = static_cast<std::int16_t>(Bytes[2 * i] | Bytes[2 * i + 1] << 8);
  return S;
}

TBytes DataChunk(const std::string& WavFile) {
  for (const TChunk& C : SplitChunks(ReadAll(WavFile)))
    if (C.Id == "data") return C.Payload;
  return {};
}

// One world per test: folders of a program in the temporary folder with its
// two button sounds, a settings file, the sound system as the program
// installs it, and the two button events.
class SoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = TestPath(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    QDir().mkpath(QString::fromStdString(Root + "bin/Sounds"));
    QDir().mkpath(QString::fromStdString(Root + "config"));
    ::setenv("XDG_CONFIG_HOME", (Root + "config").c_str(), 1);
    InitFolders(Root + "bin/sonavi");
    MakeWithSox(Root + "bin/Sounds/BDown.wav", "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 500");
    MakeWithSox(Root + "bin/Sounds/BUp.wav", "-r 8000 -c 1 -b 16 -e signed", "0.03 sine 900");
    Ini = std::make_unique<TDIniFile>(Root + "config/Sonavi.ini");
    AppIni = Ini.get();
    ::setenv("SONAVI_ALSA_PLAYBACK", "sonavi_events", 1);
    InstallSoundSystem();
    RegisterSounds({"BDown", "BUp"}, false);
    ButtonSoundHook() = [](const std::string& Event, int X, int Width) { PlaySoundEvent(Event, X, Width); };
    SoundsEnabled = true;
    Music = true;
    EventsChanged = false;
    QFile::remove(QString::fromStdString(TestPath("events.raw")));
    QFile::remove(QString::fromStdString(TestPath("theme.raw")));
  }

  void TearDown() override {
    ButtonSoundHook() = nullptr;
    FreeSounds();
    UninstallSoundSystem();
    AppIni = nullptr;
    Ini.reset();
  }

  // The frames the event device was given, as 16-bit stereo pairs.
  static std::vector<std::int16_t> EventOutput() { return Samples16(ReadAll(TestPath("events.raw"))); }

  std::string Root;
  std::unique_ptr<TDIniFile> Ini;
};

// ------------------------------------------------------------- PlaySound

TEST_F(SoundsTest, PlaySoundFromFileAndFromMemory) {
  // A file plays as it is stored.
  const std::string Stereo = Root + "stereo.wav";
  MakeWithSox(Stereo, "-r 8000 -c 2 -b 16 -e signed", "0.1 sine 300 sine 700");
  ASSERT_TRUE(PlaySound(Stereo.c_str(), 0, SND_FILENAME | SND_ASYNC));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadAll(TestPath("events.raw")), DataChunk(Stereo));

  // A mu-law image from memory plays expanded to 16 bits, as sox decodes it.
  QFile::remove(QString::fromStdString(TestPath("events.raw")));
  const std::string MuLaw = Root + "mulaw.wav";
  MakeWithSox(MuLaw, "-r 8000 -c 1 -e u-law", "0.1 sine 300");
  const TBytes Image = ReadAll(MuLaw);
  ASSERT_TRUE(PlaySound(Image.data(), Image.size(), SND_MEMORY | SND_ASYNC | SND_NODEFAULT));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadAll(TestPath("events.raw")), DecodeWithSox(MuLaw, "signed", 16));

  // What cannot be played fails the call with the system's error code.
  errno = 0;
  EXPECT_FALSE(PlaySound((Root + "missing.wav").c_str(), 0, SND_FILENAME));
  EXPECT_EQ(errno, ENOENT);
  const TBytes NotWave = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f', 'i', 'l', 'e'};
  errno = 0;
  EXPECT_FALSE(PlaySound(NotWave.data(), NotWave.size(), SND_MEMORY));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(SoundPlaying());

  // Through the sound events, a file that cannot be opened is reported.
  TReportRecorder Recorder;
  PlaySoundFile(Root + "missing.wav");
  ASSERT_EQ(Recorder.Reports.size(), 1u);
  EXPECT_EQ(Recorder.Reports[0].Text.rfind("Error Code 2 ", 0), 0u) << Recorder.Reports[0].Text;
}

// ------------------------------------------------------- the button events

// A button whose centre sits at a horizontal screen position, in a window
// of its own.
class TButtonAt {
 public:
  explicit TButtonAt(int ScreenX) {
    Window.resize(200, 60);
    Button = new TDButton(QStringLiteral("Click"), &Window);
    Button->setGeometry(40, 10, 80, 30);
    Window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    // The window's frame may lie around its client area: moved until the
    // button's centre is where it should be.
    for (int Try = 0; Try < 3 && Centre() != ScreenX; ++Try) {
      Window.move(Window.pos() + QPoint(ScreenX - Centre(), 0));
      QTest::qWait(20);
    }
    EXPECT_EQ(Centre(), ScreenX);
  }
  int Centre() const { return Button->mapToGlobal(QPoint(Button->width() / 2, 0)).x();
  }
  QWidget Window;
  TDButton* Button;
};

TEST_F(SoundsTest, ButtonsPlayPannedToTheirScreenEdge) {
  Sounds[0].Enabled = true;
  Sounds[1].Enabled = true;
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  const auto Down = Samples16(DataChunk(Root + "bin/Sounds/BDown.wav"));
  const auto Up = Samples16(DataChunk(Root + "bin/Sounds/BUp.wav"));
  ASSERT_EQ(Down.size(), 400u);

  struct TCase {
    const char* Name;
    int X;
    bool Left;  // which side is heard
  };
  for (const TCase& C : {TCase{"left edge", Area.left(), true}, TCase{"right edge", Area.right(), false}}) {
    SCOPED_TRACE(C.Name);
    TButtonAt At(C.X);
    // Pressed plays "BDown", released "BUp"; each on one side only.
    for (const bool Press : {true, false}) {
      QFile::remove(QString::fromStdString(TestPath("events.raw")));
      if (Press) QTest::mousePress(At.Button, Qt::LeftButton);
      else QTest::mouseRelease(At.Button, Qt::LeftButton);
      ASSERT_TRUE(WaitIdle());
      const auto& Source = Press ? Down : Up;
      const auto Out = EventOutput();
      ASSERT_EQ(Out.size(), 2 * Source.size());
      std::size_t Wrong = 0;
      for (std::size_t F = 0; F < Source.size(); ++F) {
        const std::int16_t Heard = Out[2 * F + (C.Left ? 0 : 1)];
        const std::int16_t Silent = Out[2 * F + (C.Left ? 1 : 0)];
        Wrong += Heard != Source[F] || Silent != 0;
      }
      EXPECT_EQ(Wrong, 0u);
    }
  }
}

TEST_F(SoundsTest, EnabledFalseSilencesButtonsButNotThemeSounds) {
  Ini->WriteBoolean("Sounds", "Enabled", false);
  Ini->WriteString("Sounds", "BDown Enabled", "1");
  Ini->WriteString("Sounds", "BUp Enabled", "1");
  TButtonAt At(QGuiApplication::primaryScreen()->availableGeometry().center().x());
  // The first event sound reads the settings.
  QTest::mousePress(At.Button, Qt::LeftButton);
  EXPECT_TRUE(SoundsOptionsRegistered());
  EXPECT_FALSE(SoundsEnabled);
  EXPECT_TRUE(Sounds[0].Enabled);
  QTest::mouseRelease(At.Button, Qt::LeftButton);
  // Nothing was even asked of the player.
  EXPECT_FALSE(SoundPlaying());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(TestPath("events.raw"))));

  // The message dialog's and the calibration's sounds still play.
  PlayWindowsSound("SystemAsterisk");
  EXPECT_TRUE(QTest::qWaitFor([] { return QFileInfo(QString::fromStdString(TestPath("theme.raw"))).size() > 0; }, 10000));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(TestPath("events.raw"))));
}

TEST_F(SoundsTest, ThemeNamesForTheSchemeEvents) {
  struct TCase {
    const char* Event;
    std::vector<std::string> Names;
  };
  for (const TCase& C : {TCase{"SystemAsterisk", {"dialog-information"}}, TCase{"SystemHand", {"dialog-error"}},
                         TCase{"SystemExclamation", {"dialog-warning"}},
                         TCase{"SystemQuestion", {"dialog-question", "window-question"}},
                         TCase{".Default", {"bell"}}, TCase{"NoSuchEvent", {}}})
    EXPECT_EQ(ThemeSoundNames(C.Event), C.Names) << C.Event;
  // Every scheme event has a name.
  for (const char* Event : WindowsSoundNames) EXPECT_FALSE(ThemeSoundNames(Event).empty()) << Event;
}

// ------------------------------------------------------------- settings

TEST_F(SoundsTest, SettingsWriteEventKeysOnlyAfterTheDialogChangedThem) {
  RegisterSoundsOptions();
  Ini->RWFile(true);
  EXPECT_TRUE(Ini->ValueExists("Sounds", "Enabled"));
  EXPECT_TRUE(Ini->ValueExists("Sounds", "Music"));
  for (const char* Key : {"BDown", "BDown Enabled", "BUp", "BUp Enabled"}) EXPECT_FALSE(Ini->ValueExists("Sounds", Key));

  EventsChanged = true;
  Sounds[1].FileName = "%HOME%/up.wav";
  Sounds[1].Enabled = true;
  Ini->RWFile(true);
  EXPECT_EQ(Ini->ReadString("Sounds", "BUp", ""), "%HOME%/up.wav");
  EXPECT_TRUE(Ini->ReadBoolean("Sounds", "BUp Enabled", false));
  EXPECT_FALSE(Ini->ReadBoolean("Sounds", "BDown Enabled", true));

  // Read back into fresh events.
  FreeSounds();
  RegisterSounds({"BDown", "BUp"}, false);
  RegisterSoundsOptions();
  EXPECT_EQ(Sounds[1].FileName, "%HOME%/up.wav");
  EXPECT_TRUE(Sounds[1].Enabled);
  EXPECT_EQ(Sounds[0].FileName, "Sounds/BDown.wav");
}

// ---------------------------------------------------------------- dialog

class SoundsDialogTest : public SoundsTest {
 protected:
  void SetUp() override {
    SoundsTest::SetUp();
    TOutputLocale Locale;
    Locale.DecimalSeparator = ".";
    SetOutputLocale(Locale);
    Sounds[1].FileName = "Sounds/Missing.wav";
    Dialog = std::make_unique<TfSounds>();
    Dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog.get()));
  }
  void TearDown() override {
    Dialog.reset();
    SoundsTest::TearDown();
  }
  QString Cell(int Row, int Column) const { return Dialog->DViewSounds->topLevelItem(Row)->text(Column); }
  bool StruckOut(int Row, int Column) const {
    return Dialog->DViewSounds->topLevelItem(Row)->font(Column).strikeOut();
  }
  void SelectOnly(int Row) {
    Dialog->DViewSounds->clearSelection();
    Dialog->DViewSounds->setCurrentItem(Dialog->DViewSounds->topLevelItem(Row));
    Dialog->DViewSounds->topLevelItem(Row)->setSelected(true);
  }
  std::unique_ptr<TfSounds> Dialog;
};

TEST_F(SoundsDialogTest, ListsTheEventsWithTheirFilesAndLengths) {
  Sounds[0].Enabled = true;
  Dialog->FormShow();
  ASSERT_EQ(Dialog->DViewSounds->topLevelItemCount(), 2);
  EXPECT_EQ(Cell(0, TfSounds::colEvent), "BDown");
  EXPECT_EQ(Cell(0, TfSounds::colEnabled), "Yes");
  EXPECT_EQ(Cell(0, TfSounds::colFileName), "Sounds/BDown.wav");
  EXPECT_EQ(Cell(0, TfSounds::colLength), "0.050");
  EXPECT_FALSE(StruckOut(0, TfSounds::colEvent));
  EXPECT_FALSE(StruckOut(0, TfSounds::colFileName));
  // Disabled and missing: both struck out.
  EXPECT_EQ(Cell(1, TfSounds::colEvent), "BUp");
  EXPECT_EQ(Cell(1, TfSounds::colEnabled), "No");
  EXPECT_EQ(Cell(1, TfSounds::colLength), "0.000");
  EXPECT_TRUE(StruckOut(1, TfSounds::colEvent));
  EXPECT_TRUE(StruckOut(1, TfSounds::colFileName));
  EXPECT_TRUE(Dialog->ButtonSounds->isChecked());
  EXPECT_TRUE(Dialog->ButtonMusic->isChecked());
  EXPECT_EQ(Dialog->windowTitle(), "Sounds");

  // The layout: OK, Cancel, Apply at the bottom right, Sounds and Music at
  // the bottom left, the list above them, all with the same margin.
  Dialog->resize(600, 300);
  const QRect Ok = Dialog->ButtonOK->geometry(), Cancel = Dialog->ButtonCancel->geometry(),
              Apply = Dialog->ButtonApply->geometry(), Snd = Dialog->ButtonSounds->geometry(),
              Mus = Dialog->ButtonMusic->geometry(), List = Dialog->DViewSounds->geometry();
  const int Margin = Snd.left();
  EXPECT_GE(Margin, 8);
  for (const QRect& B : {Cancel, Apply, Snd, Mus}) EXPECT_EQ(B.top(), Ok.top());
  EXPECT_LT(Ok.right(), Cancel.left());
  EXPECT_LT(Cancel.right(), Apply.left());
  EXPECT_LT(Snd.right(), Mus.left());
  EXPECT_NEAR(Dialog->width() - 1 - Apply.right(), Margin, 1);
  EXPECT_NEAR(Dialog->height() - 1 - Ok.bottom(), Margin, 1);
  EXPECT_EQ(List.left(), Margin);
  EXPECT_EQ(List.top(), Margin);
  EXPECT_NEAR(Dialog->width() - 1 - List.right(), Margin, 1);
  EXPECT_NEAR(Ok.top() - 1 - List.bottom(), Margin, 1);
}

TEST_F(SoundsDialogTest, ContextMenuActionsChangeTheWorkingCopyUntilApply) {
  // Without a current row Enable and Disable are off.
  Dialog->DViewSounds->setCurrentItem(nullptr);
  Dialog->PopupMenuSoundsPopup();
  EXPECT_FALSE(Dialog->Enable1->isEnabled());
  EXPECT_FALSE(Dialog->Disable1->isEnabled());
  EXPECT_EQ(Dialog->PopupMenuSounds->defaultAction(), Dialog->Preview1);

  SelectOnly(0);
  Dialog->PopupMenuSoundsPopup();
  EXPECT_TRUE(Dialog->Enable1->isEnabled());
  EXPECT_FALSE(Dialog->Enable1->isChecked());
  EXPECT_TRUE(Dialog->Disable1->isChecked());

  // Preview plays the working file and changes nothing.
  Dialog->Select1Click(TfSounds::saPreview);
  EXPECT_FALSE(EventsChanged);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadAll(TestPath("events.raw")), DataChunk(Root + "bin/Sounds/BDown.wav"));

  Dialog->Enable1->trigger();
  EXPECT_TRUE(EventsChanged);
  EXPECT_EQ(Cell(0, TfSounds::colEnabled), "Yes");
  EXPECT_FALSE(StruckOut(0, TfSounds::colEvent));
  EXPECT_FALSE(Sounds[0].Enabled);  // not before Apply

  // Set Beep: no file, struck out, no length; Set Default brings it back.
  Dialog->SetBeep1->trigger();
  EXPECT_EQ(Cell(0, TfSounds::colFileName), "");
  EXPECT_TRUE(StruckOut(0, TfSounds::colFileName));
  EXPECT_EQ(Cell(0, TfSounds::colLength), "0.000");
  Dialog->SetDefault1->trigger();
  EXPECT_EQ(Cell(0, TfSounds::colFileName), "Sounds/BDown.wav");
  EXPECT_EQ(Cell(0, TfSounds::colLength), "0.050");
  Dialog->SetBeep1->trigger();

  // Both rows at once.
  Dialog->DViewSounds->selectAll();
  Dialog->Disable1->trigger();
  EXPECT_EQ(Cell(0, TfSounds::colEnabled), "No");
  EXPECT_EQ(Cell(1, TfSounds::colEnabled), "No");
  SelectOnly(0);
  Dialog->Enable1->trigger();

  Dialog->ButtonSounds->click();
  {
    // Apply loads every event's file again; BUp's is missing.
    TReportRecorder Recorder;
    Dialog->ButtonApply->click();
    ASSERT_EQ(Recorder.Reports.size(), 1u);
    EXPECT_NE(::testing::PrintToString(Recorder.Reports[0].Params).find("Missing.wav"), std::string::npos);
  }
  EXPECT_FALSE(SoundsEnabled);
  EXPECT_TRUE(Sounds[0].Enabled);
  EXPECT_EQ(Sounds[0].FileName, "");
  EXPECT_FALSE(Sounds[1].Enabled);

  // After Set Beep the event plays the desktop's default sound.
  SoundsEnabled = true;
  PlaySoundEvent(0, 0, 799);
  EXPECT_FALSE(SoundPlaying());
  EXPECT_TRUE(QTest::qWaitFor([] { return QFileInfo(QString::fromStdString(TestPath("theme.raw"))).size() > 0; }, 10000));
}

TEST_F(SoundsDialogTest, SelectLoadsTheChosenFileAndOkHandsItOver) {
  const std::string Chosen = Root + "chosen.wav";
  MakeWithSox(Chosen, "-r 8000 -c 1 -b 8 -e unsigned", "0.25 sine 300");
  SelectOnly(1);
  // The file dialog is answered as a user would: the full name typed into its
  // name field, then Open. (selectFile leaves the field alone while it has
  // the focus, and the dialog would refuse the preselected missing file.)
  const QStringList Wanted{QString::fromStdString(Chosen)};
  QTimer Answer;
  bool Answered = false;
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      auto* Open = qobject_cast<QFileDialog*>(W);
      if (!Open || !Open->isVisible() || Answered || QApplication::activeModalWidget() != Open) continue;
      EXPECT_TRUE(Open->nameFilters().join(";").contains("Sound Wave (*.wav)"));
      if (auto* Name = Open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) Name->setText(Wanted.first());
      if (Open->selectedFiles() != Wanted) continue;
      Answered = true;
      static_cast<QDialog*>(Open)->accept();
    }
  });
  Answer.start(50);
  // Should it never close as expected, every open dialog is cancelled so the
  // test fails instead of waiting on.
  QTimer GiveUp;
  QObject::connect(&GiveUp, &QTimer::timeout, [] {
    if (auto* Modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) Modal->reject();
  });
  QTimer::singleShot(30000, &GiveUp, [&GiveUp] { GiveUp.start(100); });
  Dialog->Select1->trigger();
  Answer.stop();
  GiveUp.stop();
  ASSERT_TRUE(Answered);
  EXPECT_EQ(Cell(1, TfSounds::colFileName).toStdString(), Chosen);
  EXPECT_EQ(Cell(1, TfSounds::colLength), "0.250");
  EXPECT_FALSE(StruckOut(1, TfSounds::colFileName));
  ASSERT_TRUE(DSounds[1].Wave);
  const TWave* Loaded = DSounds[1].Wave.get();
  EXPECT_EQ(Loaded->SampleCount, 2000u);

  Dialog->ButtonOK->click();
  EXPECT_EQ(Dialog->result(), QDialog::Accepted);
  EXPECT_EQ(Sounds[1].FileName, Chosen);
  EXPECT_EQ(Sounds[1].Wave.get(), Loaded);  // handed over, not loaded again
  EXPECT_TRUE(EventsChanged);
}

TEST_F(SoundsDialogTest, CancelLeavesTheEventsAsTheyWere) {
  SelectOnly(0);
  Dialog->Enable1->trigger();
  Dialog->SetBeep1->trigger();
  Dialog->ButtonCancel->click();
  EXPECT_EQ(Dialog->result(), QDialog::Rejected);
  EXPECT_FALSE(Sounds[0].Enabled);
  EXPECT_EQ(Sounds[0].FileName, "Sounds/BDown.wav");
  // Reopened, it shows the events again.
  Dialog->show();
  EXPECT_EQ(Cell(0, TfSounds::colEnabled), "No");
  EXPECT_EQ(Cell(0, TfSounds::colFileName), "Sounds/BDown.wav");
}

// For a look at the dialog: SONAVI_SOUNDS_SCREENSHOT names the picture to
// write (run under Xvfb with the xcb platform).
TEST_F(SoundsDialogTest, Screenshot) {
  const QByteArray Target = qgetenv("SONAVI_SOUNDS_SCREENSHOT");
  if (Target.isEmpty()) GTEST_SKIP() << "SONAVI_SOUNDS_SCREENSHOT not set";
  Sounds[0].Enabled = true;
  Dialog->FormShow();
  Dialog->raise();
  QTest::qWait(500);
  const QPixmap Shot = Dialog->screen()->grabWindow(Dialog->winId());
  ASSERT_TRUE(Shot.save(QString::fromLocal8Bit(Target)));
}

// ------------------------------------------------------------- real time

// A private PulseAudio daemon with a null sink: a device that takes a long
// sound no faster than it plays.
class SoundsPulseTest : public SoundsTest {
 protected:
  void SetUp() override {
    SoundsTest::SetUp();
    const QString Pulse = QString::fromStdString(TestPath("pulse"));
    QDir(Pulse).removeRecursively();
    QDir().mkpath(Pulse);
    QFile::setPermissions(Pulse, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("HOME", Pulse);
    Env.insert("XDG_RUNTIME_DIR", Pulse);
    Env.insert("XDG_CONFIG_HOME", Pulse);
    Daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    Daemon.setProcessEnvironment(Env);
    Daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Daemon.setStandardOutputFile(QProcess::nullDevice());
    Daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                "--disable-shm=yes", "--log-level=error", "-F", "/dev/null",
                                "--load=module-null-sink sink_name=sonavi_sink rate=8000 channels=2",
                                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + Pulse + "/native"});
    if (!Daemon.waitForStarted(3000)) GTEST_SKIP() << "pulseaudio cannot start";
    if (!QTest::qWaitFor([&] { return QFile::exists(Pulse + "/native"); }, 5000))
      GTEST_SKIP() << "pulseaudio did not come up";
    ::setenv("SONAVI_ALSA_PLAYBACK", "sonavi_pulse", 1);
  }
  void TearDown() override {
    SoundsTest::TearDown();
    if (Daemon.state() != QProcess::NotRunning) {
      Daemon.kill();
      Daemon.waitForFinished(3000);
    }
  }
  QProcess Daemon;
};

TEST_F(SoundsPulseTest, ANewSoundOrAStopEndsTheSoundThatPlays) {
  const std::string Long = Root + "long.wav";
  const std::string Short = Root + "short.wav";
  MakeWithSox(Long, "-r 8000 -c 1 -b 16 -e signed", "30 sine 300");
  MakeWithSox(Short, "-r 8000 -c 1 -b 16 -e signed", "0.05 sine 300");
  for (const bool ByStop : {true, false}) {
    SCOPED_TRACE(ByStop ? "stop" : "new sound");
    ASSERT_TRUE(PlaySound(Long.c_str(), 0, SND_FILENAME | SND_ASYNC));
    // The device plays it in real time: it still plays a second later.
    QTest::qWait(1000);
    ASSERT_TRUE(SoundPlaying());
    if (ByStop) PlaySound(nullptr, 0, 0);
    else ASSERT_TRUE(PlaySound(Short.c_str(), 0, SND_FILENAME | SND_ASYNC));
    // Long before the thirty seconds are over.
    EXPECT_TRUE(QTest::qWaitFor([] { return !SoundPlaying(); }, 8000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // ALSA reads its configuration once, at the first call.
  QTemporaryDir Dir;
  if (!Dir.isValid()) return 2;
  TestDir = &Dir;
  {
    QFile Conf(Dir.filePath("test.conf"));
    if (!Conf.open(QIODevice::WriteOnly)) return 2;
    Conf.write(QByteArray::fromStdString(AlsaConfig()));
  }
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + TestPath("test.conf")).c_str(), 1);
  // Theme sounds through ALSA, so they land in the file device.
  ::setenv("CANBERRA_DRIVER", "alsa", 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonavi"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
