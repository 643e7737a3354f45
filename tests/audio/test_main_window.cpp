#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "audio/uLevelMeter.h"
#include "audio/uMain.h"
#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "kit/NumberField.h"
#include "kit/uDButton.h"
#include "kit/uDEdit.h"
#include "messages/uMsg.h"
#include "visual/uVisual.h"

namespace {

// Collects what would have been shown to the user.
struct Reports {
  std::vector<std::string> texts;
  Reports() {
    SetMessagePresenter([this](const TMessageRequest& r) {
      texts.push_back(ExpandPlaceholders(r.Text, r.Params));
      return TMessageAnswer{};
    });
  }
  ~Reports() { SetMessagePresenter({}); }
};

// A settings file of its own in a temporary folder, as AppIni while it lives.
struct TempSettings {
  QTemporaryDir dir;
  std::string path = dir.filePath("Sonavi.ini").toStdString();
  std::unique_ptr<TDIniFile> ini;
  explicit TempSettings(const std::string& content = {}) {
    if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
    ini = std::make_unique<TDIniFile>(path);
    AppIni = ini.get();
  }
  ~TempSettings() { AppIni = nullptr; }
  std::string FileText() const {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
  }
};

void ShowActive(QWidget& w) {
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

class MainWindow : public ::testing::Test {
 protected:
  TfMain w;
};

TEST_F(MainWindow, FreshWindowShowsDefaults) {
  EXPECT_EQ(w.windowTitle(), "Sonavi");
  EXPECT_EQ(w.ButtonStart->text(), "&Start");
  EXPECT_EQ(w.ButtonStop->text(), "S&top");
  EXPECT_FALSE(w.ButtonStop->isEnabled());
  EXPECT_EQ(w.ButtonResetBuffer->text(), "&Reset Buffer");
  EXPECT_EQ(w.ComboBoxIn->currentText(), "Enabled");
  EXPECT_EQ(w.ComboBoxIn->currentIndex(), 1);
  EXPECT_EQ(w.ComboBoxOut->currentText(), "As Input");
  EXPECT_EQ(w.ComboBoxOut->currentIndex(), 2);
  EXPECT_EQ(w.ComboBoxInBuffers->currentText(), "8");
  EXPECT_EQ(w.ComboBoxOutBuffers->currentText(), "8");
  EXPECT_EQ(w.ComboBoxBuffer->currentText(), "4096");
  EXPECT_EQ(w.ComboBoxBuffer->count(), 14);  // 4 .. 32768
  EXPECT_EQ(w.ComboBoxBits->currentText(), "16");
  EXPECT_EQ(w.ComboBoxFrequency->currentText(), "44100");
  EXPECT_EQ(w.ComboBoxWave->currentText(), "1000");
  EXPECT_EQ(w.ComboBoxDelay->currentText(), "300");
  EXPECT_FALSE(w.chkWriteToFile->isChecked());
  EXPECT_EQ(w.tbVolume->minimum(), 0);
  EXPECT_EQ(w.tbVolume->maximum(), 1000);
  EXPECT_EQ(w.tbVolume->value(), 100);
  EXPECT_FALSE(w.Stereo1->isChecked());
  EXPECT_TRUE(w.Idle());
}

TEST_F(MainWindow, MenuBarHasTheFourMenus) {
  QStringList titles;
  for (QAction* a : w.MenuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"&File", "&Options", "&View", "&Help"}));
  QStringList options;
  for (QAction* a : w.Options1->actions()) options << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(options, QStringList({"Browse Output Folder", "Output Folder...", "Record Only If Locked", "-",
                                  "Write Threshold...", "Calibrate Threshold", "-", "Stereo", "-", "Limit Delay", "Input Device", "Output Device"}));
  EXPECT_TRUE(w.LimitDelay1->isCheckable());
  EXPECT_TRUE(w.LimitDelay1->isChecked());
  EXPECT_EQ(w.Visualization1->text(), "Visualization");
}

TEST_F(MainWindow, EveryAcceleratorIsUniqueAndAltKeysReachTheirTargets) {
  std::map<QChar, QString> owners;
  const auto add = [&](const QString& text) {
    const qsizetype i = text.indexOf('&');
    if (i < 0 || i + 1 >= text.size()) return;
    const QChar key = text[i + 1].toLower();
    EXPECT_TRUE(owners.emplace(key, text).second)
        << text.toStdString() << " clashes with " << owners[key].toStdString();
  };
  for (QAction* a : w.MenuBar()->actions()) add(a->text());
  for (QLabel* l : w.Client()->findChildren<QLabel*>()) add(l->text());
  for (QAbstractButton* b : w.Client()->findChildren<QAbstractButton*>()) add(b->text());

  // The key presses themselves: File and Options open, labels focus their fields.
  w.File1->addAction("E&xit");  // the common menu fills File
  ShowActive(w);
  for (QMenu* menu : {w.File1, w.Options1}) {
    const QChar key = menu->title()[menu->title().indexOf('&') + 1];
    QTest::keyClick(&w, static_cast<Qt::Key>(key.toUpper().unicode()), Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) << menu->title().toStdString();
    menu->close();
    w.MenuBar()->setActiveAction(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  const std::pair<Qt::Key, QComboBox*> fields[] = {{Qt::Key_I, w.ComboBoxInBuffers},
                                                   {Qt::Key_U, w.ComboBoxOutBuffers},
                                                   {Qt::Key_B, w.ComboBoxBuffer},
                                                   {Qt::Key_D, w.ComboBoxBits},
                                                   {Qt::Key_E, w.ComboBoxFrequency}};
  for (const auto& [key, field] : fields) {
    QTest::keyClick(&w, key, Qt::AltModifier);
    EXPECT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget())) << field->objectName().toStdString();
  }
}

TEST_F(MainWindow, TheTabKeyPassesTheCountersBy) {
  ShowActive(w);
  w.ButtonStart->setFocus();
  std::vector<QWidget*> visited;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  for (TDEdit* counter : {w.PanelInput, w.PanelOutput, w.PanelDelay})
    EXPECT_EQ(std::count(visited.begin(), visited.end(), counter), 0) << counter->objectName().toStdString();
  // The cycle still reaches the fields around them.
  EXPECT_NE(std::count_if(visited.begin(), visited.end(),
                          [&](QWidget* f) { return f && w.ComboBoxOutBuffers->isAncestorOf(f); }),
            0);
}

TEST_F(MainWindow, TheCountersShowAChangeAtOnceAndThenAtMostFourTimesASecondEndingOnTheLatest) {
  // The stream shows its counts after every buffer; the queue counts step
  // down and up between a played buffer and its refill, and a repaint each
  // time would cost the UI thread more than the sample path.
  TStreamView* view = w.Stream.View;
  ASSERT_NE(view, nullptr);
  view->ShowInputCount(8);
  EXPECT_EQ(w.PanelInput->text(), "8");
  view->ShowOutputCount(3, 41);
  view->ShowInputCount(7);
  view->ShowOutputCount(5, 52);
  EXPECT_EQ(w.PanelInput->text(), "8");
  EXPECT_EQ(w.PanelOutput->text(), "0");
  EXPECT_EQ(w.PanelDelay->text(), "0");
  // After the pause, the latest values of all three.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.PanelOutput->text() == "5"; }, 3000));
  EXPECT_EQ(w.PanelInput->text(), "7");
  EXPECT_EQ(w.PanelDelay->text(), "52");
  // Once a pause passed without a change, the next change shows at once.
  QTest::qWait(1000);
  view->ShowOutputCount(0, 0);
  EXPECT_EQ(w.PanelOutput->text(), "0");
  EXPECT_EQ(w.PanelDelay->text(), "0");
}

TEST_F(MainWindow, VisibleControlsStayInsideTheClientAndDoNotOverlap) {
  w.show();
  QApplication::processEvents();
  const QRect client = w.Client()->rect();
  std::vector<QWidget*> controls;
  for (QWidget* c : w.Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Plain frames are the bevels between the groups.
    if (c->isVisible() && c->metaObject() != &QFrame::staticMetaObject) controls.push_back(c);
  }
  ASSERT_GE(controls.size(), 20u);
  for (QWidget* c : controls) EXPECT_TRUE(client.contains(c->geometry())) << c->metaObject()->className();
  // Neighbours may touch by a pixel or two where the layout lets a counter
  // field meet its combo box; anything more is an overlap.
  const int slack = 2 * w.Client()->S(1);
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const QRect r = controls[i]->geometry().intersected(controls[j]->geometry());
      EXPECT_TRUE(r.isEmpty() || (r.width() <= slack || r.height() <= slack))
          << controls[i]->metaObject()->className() << " " << controls[i]->geometry().x() << ","
          << controls[i]->geometry().y() << " vs " << controls[j]->metaObject()->className() << " "
          << controls[j]->geometry().x() << "," << controls[j]->geometry().y();
    }
  }
  // Labels are wide enough for their whole text.
  for (QLabel* l : w.Client()->findChildren<QLabel*>()) {
    if (l->text().isEmpty()) continue;
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
  }
}

TEST_F(MainWindow, TheLevelMeterSitsUnderTheSliderAndTheWindowGrowsByItsHeight) {
  w.show();
  QApplication::processEvents();
  TDClient* c = w.Client();
  ASSERT_NE(w.LevelMeter, nullptr);
  EXPECT_TRUE(w.LevelMeter->isVisible());
  // Every control keeps its place; the meter comes below the slider.
  EXPECT_EQ(w.tbVolume->geometry(), QRect(c->S(16), c->S(208), c->S(223), c->S(37)));
  EXPECT_EQ(w.ButtonStart->geometry(), QRect(c->S(8), c->S(8), c->S(73), c->S(25)));
  EXPECT_GE(w.LevelMeter->geometry().top(), w.tbVolume->geometry().bottom());
  EXPECT_EQ(c->height(), c->S(246) + w.LevelMeter->height());
  EXPECT_LE(w.LevelMeter->geometry().bottom(), c->rect().bottom());
}

TEST_F(MainWindow, ClosingWithoutAStreamEndsButWithOneHidesIntoTheTray) {
  w.show();
  EXPECT_TRUE(w.Idle());
  EXPECT_TRUE(w.close());

  // A stream with both sides disabled runs without any device.
  w.show();
  w.ComboBoxIn->setCurrentIndex(0);
  w.ComboBoxOut->setCurrentIndex(0);
  w.StartAudio();
  ASSERT_FALSE(w.Idle());
  EXPECT_FALSE(w.close());
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(w.isHidden());
    ASSERT_NE(w.TrayIcon, nullptr);
    EXPECT_TRUE(w.TrayIcon->isVisible());
    w.TrayIconClick();  // brings it back and hides the icon
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.TrayIcon->isVisible());
  } else {
    // Without a tray the window stays reachable in the task bar.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    w.TrayIconClick();
    EXPECT_FALSE(w.isMinimized());
  }

  ExitRequested = true;  // the common Exit ends the program even while audio runs
  EXPECT_TRUE(w.close());
  ExitRequested = false;
  w.StopAudio();
  EXPECT_TRUE(w.Idle());
}

TEST_F(MainWindow, VisualizationItemTogglesTheWindowAndShowingTheMainWindowKeepsItOpen) {
  w.show();
  w.Visualization1->trigger();
  ASSERT_NE(w.fVisual, nullptr);
  EXPECT_TRUE(w.fVisual->isVisible());
  EXPECT_TRUE(w.Visualization1->isChecked());
  // Back from the tray: the open visualisation stays open.
  w.hide();
  w.show();
  EXPECT_TRUE(w.fVisual->isVisible());
  w.Visualization1->trigger();
  EXPECT_FALSE(w.fVisual->isVisible());
  EXPECT_FALSE(w.Visualization1->isChecked());
}

// Typing: an unfinished or bad text is only marked; Enter, leaving the field
// or a choice from the list takes the value, or reports once why not.
TEST_F(MainWindow, TypedNumbersAreCheckedWhenCommittedAndMarkedMeanwhile) {
  Reports reports;
  ShowActive(w);
  QLineEdit* edit = w.ComboBoxInBuffers->lineEdit();
  const TNumberField* field = w.ComboBoxInBuffers->findChild<TNumberField*>();
  ASSERT_NE(field, nullptr);
  edit->setFocus();
  edit->selectAll();

  QTest::keyClicks(edit, "2*");
  EXPECT_EQ(edit->text(), "2*");  // no keystroke lost to a dialog
  EXPECT_TRUE(field->Marked());
  EXPECT_NE(field->Diagnostics().indexOf("Expression expected"), -1) << field->Diagnostics().toStdString();
  EXPECT_EQ(w.ComboBoxInBuffers->toolTip(), field->Diagnostics());
  QTest::keyClicks(edit, "3");
  EXPECT_FALSE(field->Marked());
  EXPECT_TRUE(w.ComboBoxInBuffers->toolTip().isEmpty());
  EXPECT_EQ(w.InBufferCount, 8u);  // not taken before it is committed
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(w.InBufferCount, 6u);
  EXPECT_TRUE(reports.texts.empty()) << reports.texts.front();

  edit->selectAll();
  QTest::keyClicks(edit, "abc");
  EXPECT_TRUE(field->Marked());
  EXPECT_TRUE(reports.texts.empty());
  w.ComboBoxOutBuffers->setFocus();  // leaving the field
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(w.InBufferCount, 6u);
  edit->setFocus();
  w.ComboBoxOutBuffers->setFocus();  // leaving again, unchanged: no second report
  EXPECT_EQ(reports.texts.size(), 1u);

  // The other fields, each typed and committed with Enter.
  struct Case {
    QComboBox* combo;
    const char* text;
    bool refused;
    std::function<bool()> took;
  };
  const Case cases[] = {
      {w.ComboBoxBuffer, "1", true, [&] { return w.InBufferSize == 4096; }},  // out of range 4..32768
      {w.ComboBoxBuffer, "$400", false, [&] { return w.InBufferSize == 1024 && w.OutBufferSize == 1024; }},
      {w.ComboBoxOutBuffers, "0", true, [&] { return w.OutBufferCount == 8; }},
      {w.ComboBoxOutBuffers, "2*3+1", false, [&] { return w.OutBufferCount == 7; }},
      {w.ComboBoxWave, "440.5", false, [&] { return w.Path.ToneFrequency == 440.5L; }},
      {w.ComboBoxWave, "sqrt(", true, [&] { return w.Path.ToneFrequency == 440.5L; }},
  };
  for (const Case& c : cases) {
    reports.texts.clear();
    c.combo->setVisible(true);
    QLineEdit* e = c.combo->lineEdit();
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, c.text);
    EXPECT_EQ(e->text(), c.text);
    EXPECT_EQ(c.combo->findChild<TNumberField*>()->Marked(), c.refused) << c.text;
    EXPECT_TRUE(reports.texts.empty()) << c.text;
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(reports.texts.size(), c.refused ? 1u : 0u) << c.text;
    EXPECT_TRUE(c.took()) << c.text;
  }

  // A choice from the list is taken at once; a typed number is not completed.
  reports.texts.clear();
  w.ComboBoxBuffer->setCurrentIndex(w.ComboBoxBuffer->findText("4096"));
  QTest::keyClick(w.ComboBoxBuffer, Qt::Key_Down);
  EXPECT_EQ(w.ComboBoxBuffer->currentText(), "8192");
  EXPECT_EQ(w.InBufferSize, 8192u);
  QLineEdit* size = w.ComboBoxBuffer->lineEdit();
  size->setFocus();
  size->selectAll();
  QTest::keyClicks(size, "1");
  EXPECT_EQ(size->text(), "1");
  EXPECT_TRUE(reports.texts.empty());
}

// Stored values a field cannot hold: a list index outside the list reads as
// the key's default, a volume beyond the track bar keeps its value; each is
// reported once with the range message of a typed value.
TEST(MainWindowSettings, StoredValuesOutOfRangeAreReportedAndReadAsTheDefault) {
  struct Case {
    const char* line;
    std::function<bool(TfMain&)> read;
    bool reported;
  };
  const Case cases[] = {
      {"Bits=-1", [](TfMain& w) { return w.ComboBoxBits->currentIndex() == 1; }, true},
      {"Bits=2", [](TfMain& w) { return w.ComboBoxBits->currentIndex() == 1; }, true},
      {"Bits=0", [](TfMain& w) { return w.ComboBoxBits->currentIndex() == 0; }, false},
      {"In=-1", [](TfMain& w) { return w.ComboBoxIn->currentIndex() == 1 && w.ComboBoxInBuffers->isEnabled(); }, true},
      {"Out=-1", [](TfMain& w) { return w.ComboBoxOut->currentIndex() == 2; }, true},
      {"Out=3", [](TfMain& w) { return w.ComboBoxOut->currentIndex() == 2; }, true},
      {"Volume=1e308", [](TfMain& w) { return w.Path.Volume == 100 && w.tbVolume->value() == 100; }, true},
      {"Volume=-5", [](TfMain& w) { return w.Path.Volume == 100; }, true},
      {"Volume=250", [](TfMain& w) { return w.Path.Volume == 250 && w.tbVolume->value() == 250; }, false},
  };
  for (const Case& c : cases) {
    Reports reports;
    TempSettings settings(std::string("[Options]\n") + c.line + "\n");
    TfMain w;
    EXPECT_TRUE(c.read(w)) << c.line;
    ASSERT_EQ(reports.texts.size(), c.reported ? 1u : 0u) << c.line;
    if (c.reported) {
      EXPECT_NE(reports.texts[0].find("out of range"), std::string::npos) << reports.texts[0];
    }
  }
}

// Quitting (File > Exit, "-Exit", a termination signal) closes every window
// before the settings are written for the last time: the visualisation
// window that was open is stored as open and opens again.
TEST(MainWindowSettings, AnOpenVisualizationWindowIsStoredAsOpenWhenTheProgramQuits) {
  TempSettings settings;
  {
    TfMain w;
    w.show();
    w.Visualization1->trigger();
    ASSERT_TRUE(w.fVisual && w.fVisual->isVisible());
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_FALSE(w.fVisual->isVisible());
    w.RWOptions(true);
    EXPECT_EQ(AppIni->ReadString("View", "Visualization", ""), "1");
  }
  EXPECT_EQ(AppIni->ReadString("View", "Visualization", ""), "1");  // also as the window went
  TfMain next;
  next.show();
  ASSERT_NE(next.fVisual, nullptr);
  EXPECT_TRUE(next.fVisual->isVisible());
}

// The window's settings are registered with the settings object: the
// periodic save stores a moved window, a reload applies an edited file.
TEST(MainWindowSettings, PeriodicSaveAndReloadReachTheWindow) {
  TempSettings settings;
  TfMain w;
  w.show();
  w.move(123, 145);
  ASSERT_EQ(w.pos(), QPoint(123, 145));
  AppIni->PeriodicSave();
  WaitForBackgroundReplacements();  // its copy replaces the file in the background
  const std::string text = settings.FileText();
  EXPECT_NE(text.find("[fMain]\r\nLeft=123\r\nTop=145"), std::string::npos) << text;

  TDIniFile other(settings.path);
  other.WriteString("Options", "InBuffers", "16");
  other.WriteString("Options", "Volume", "300");
  other.WriteString("Options", "Out", "0");
  ASSERT_TRUE(other.Save());
  AppIni->RWFile(false);
  EXPECT_EQ(w.ComboBoxInBuffers->currentText(), "16");
  EXPECT_EQ(w.InBufferCount, 16u);
  EXPECT_EQ(w.Path.Volume, 300);
  EXPECT_EQ(w.LabelVolume->text(), "Input Volume: 300%");
  EXPECT_FALSE(w.ComboBoxOutBuffers->isEnabled());
}

// A stored depth index of -1 with recording on: the default 16 bits are
// used, and the recording is a valid 16-bit WAV file.
TEST(MainWindowSettings, BadDepthIndexRecordsSixteenBitWav) {
  setenv("SONAVI_ALSA_CAPTURE", "null", 1);
  setenv("SONAVI_ALSA_PLAYBACK", "null", 1);
  QTemporaryDir out;
  Reports reports;
  // Threshold -1 lets the null device's silence pass the level test.
  TempSettings settings("[Options]\nBits=-1\nOut=0\nchkWriteToFile=1\nWrite Threshold=-1\nOutputPath=" +
                        out.path().toStdString() + "/\n");
  ASSERT_EQ(reports.texts.size(), 0u);
  {
    TfMain w;
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("out of range"), std::string::npos) << reports.texts[0];
    w.StartAudio();
    QDeadlineTimer deadline(10000);
    while (!(w.Recorder.WaveFile() && w.Recorder.WaveFile()->DataSize() >= 32768) && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.ShutdownAudio();
    EXPECT_EQ(reports.texts.size(), 1u) << reports.texts.back();
  }
  const QStringList files = QDir(out.path()).entryList({"*.wav"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  std::ifstream f(QDir(out.path()).filePath(files[0]).toStdString(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u + 32768u);
  const auto u32 = [&](size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const auto u16 = [&](size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);      // PCM
  EXPECT_EQ(u16(22), 1);      // mono
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 88200u);
  EXPECT_EQ(u16(32), 2);      // block align
  EXPECT_EQ(u16(34), 16);     // bits
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32(40), bytes.size() - 44);
}

}  // namespace
