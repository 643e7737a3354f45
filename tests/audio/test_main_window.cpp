#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QSystemTrayIcon>

#include "audio/uLevelMeter.h"
#include "audio/uMain.h"
#include "kit/uDButton.h"
#include "kit/uDEdit.h"
#include "visual/uVisual.h"

namespace {

class MainWindow : public ::testing::Test {
 protected:
  TfMain w;
};

TEST_F(MainWindow, FreshWindowShowsDefaults) {
  EXPECT_EQ(w.windowTitle(), "Sonavi");
  EXPECT_EQ(w.ButtonStart->text(), "&Start");
  EXPECT_EQ(w.ButtonStop->text(), "&Stop");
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

}  // namespace
