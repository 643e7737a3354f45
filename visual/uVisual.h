// The visualization window: the last captured or played buffer as an
// oscilloscope trace or a bar spectrum, with its mean, minimum and maximum,
// repainted by a precise timer when a new buffer has arrived.
#pragma once

#include <QFont>
#include <QImage>
#include <QRgb>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/uDForm.h"
#include "visual/VisualSettings.h"

class QAction;
class QActionGroup;
class QMenu;
class QPalette;
class TDTimer;

// The system colours of the picture.
struct TVisualColors {
  QRgb Background = qRgb(255, 255, 255);  // window background
  QRgb Text = qRgb(0, 0, 0);              // window text
  QRgb GrayText = qRgb(109, 109, 109);    // grey text
  QRgb Shadow = qRgb(160, 160, 160);      // button shadow
  QRgb Highlight = qRgb(255, 255, 255);   // button highlight
  static TVisualColors FromPalette(const QPalette& Palette);
};

// Everything one picture is drawn from.
struct TVisualPicture {
  const std::uint8_t* Samples = nullptr;
  int SamplesSize = 0;  // bytes
  int SampleBits = 16;
  TVisualization Mode = viOscilloscope;
  TScope Scope = scDot;
  int Zoom = 1;
  TVisualColors Colors;
  QFont Font;
  // The labels' captions, translated by the window once, not at every paint.
  std::array<std::string, 3> Labels{"Middle: ", "Min: ", "Max: "};
};

// Draws the whole picture into Image (32-bit RGB): background, sunken frame,
// trace or bars, and the labels (Picture.Labels) with their values. Returns false
// and sets Error when the spectrum cannot be computed for this sample count
// (a prime factor above cMaxPrimeFactor); the rest is drawn all the same.
bool DrawVisual(QImage& Image, const TVisualPicture& Picture, std::string* Error = nullptr);

class TfVisual : public TDForm {
  Q_OBJECT
 public:
  explicit TfVisual(QWidget* parent = nullptr);
  ~TfVisual() override;

  // Hand-over from the buffer handlers: keeps a copy of the buffer for the
  // next repaint. Nothing is drawn here.
  void VisualizeBuffer(const void* Bytes, int Size, int Bits);

  // Set by the main window: its View > Visualization item, which this window
  // keeps checked while shown.
  QAction* MainVisualizationItem = nullptr;
  // Told by the main window whether an audio stream runs: the refresh timer
  // runs only then, and only while this window is shown.
  void SetStreamRunning(bool Running);

  QMenu* PopupMenu1;
  QMenu* Visualization1;
  QAction* Oscilloscope1;
  QAction* SpectrumAnalyser1;
  QAction* Off1;
  QMenu* Scope1;
  QAction* Dot1;
  QAction* Line1;
  QAction* Solid1;
  QMenu* Source1;
  QAction* Input1;
  QAction* Output1;
  QAction* Both1;
  QAction* RefreshRate1;
  // Enabled by the main window while a stream runs; Interval = RefreshRate
  // events per second.
  TDTimer* DTimer1;

  std::int32_t Zoom = 1;
  std::vector<std::uint8_t> Samples;
  std::int32_t SamplesSize = 0;
  std::int32_t SampleBits = 0;
  bool NewData = false;

  void DTimer1Timer(TDTimer* Sender);
  void Oscilloscope1Click(QAction* Item);
  void Dot1Click(QAction* Item);
  void Input1Click(QAction* Item);
  void RefreshRate1Click();
  // Shows the settings as they are now (after a reload): the checked menu
  // items, the refresh rate, the picture.
  void ShowSettings();
  // Draws into the back buffer and copies it to the screen.
  void FormPaint();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormHide();
  void RWPlacement(bool Save);
  QMenu* AddRadioMenu(const QString& Title, const QStringList& Captions, std::vector<QAction*>& Items,
                      int Checked, void (TfVisual::*Handler)(QAction*));

  int FReportedSize = -1;  // buffer size whose spectrum failure was reported
  std::array<std::string, 3> FLabels;  // the labels' captions in the user's language
  bool FStreamRunning = false;
};
