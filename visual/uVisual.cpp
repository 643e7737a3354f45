/*
 * Turns a copied audio buffer into a picture and shows it in a window. VisualizeBuffer stores the
 * bytes and sets NewData; the next timer event sees the flag and requests an update, and the
 * client's paint event, caught in eventFilter, runs FormPaint. That gathers the window state and
 * the global settings into a TVisualPicture, from which DrawVisual fills the back buffer. Menu
 * clicks write the global settings and request an update themselves, without waiting for new data.
 * The timer is enabled only when a stream runs and the window is shown, whichever of the two comes
 * first.
 */
#include "visual/uVisual.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/uDIniFile.h"
#include "expr/uOutputFormat.h"
#include "kit/uRWControls.h"
#include "messages/DialogHooks.h"
#include "messages/uGetInt.h"
#include "messages/uMsg.h"
#include "messages/uTranslateForm.h"
#include "visual/FFTs.h"
#include "visual/VisualMath.h"
#include "visual/uDTimer.h"

namespace {

// The largest sample count a buffer has (buffers are at most 32768 bytes);
// the spectrum's work arrays live for the whole run.
constexpr int cSpectrumSize = 32768;
// Shared by every DrawSpectrum call, so two spectra must not be computed at the same time.
TComplex gSpectrumIn[cSpectrumSize];
TComplex gSpectrumOut[cSpectrumSize];

inline QRgb Average(QRgb a, QRgb b) {
  return qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2);
}

// Direct pixel access; every drawing primitive clips to the image.
class TCanvas {
 public:
  // The canvas borrows the pixels: the image must outlive it and must not be reallocated or
  // replaced meanwhile. Rows are found through bytesPerLine because scan lines can be padded.
  explicit TCanvas(QImage& image)
      : bits_(image.bits()), stride_(image.bytesPerLine()), w_(image.width()), h_(image.height()) {}
  int W() const { return w_; }
  int H() const { return h_; }

  void Pixel(int x, int y, QRgb c) {
    if (x >= 0 && x < w_ && y >= 0 && y < h_) Row(y)[x] = c;
  }
  void HalfPixel(int x, int y, QRgb c) {
    if (x >= 0 && x < w_ && y >= 0 && y < h_) Row(y)[x] = Average(Row(y)[x], c);
  }
  // Both corners included.
  void FillRect(int x0, int y0, int x1, int y1, QRgb c) {
    // After clipping, a rectangle that lies wholly outside has its start beyond its end, and the
    // loop and the test below then draw nothing.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w_ - 1);
    y1 = std::min(y1, h_ - 1);
    for (int y = y0; y <= y1; ++y)
      if (x0 <= x1) std::fill(Row(y) + x0, Row(y) + x1 + 1, c);
  }
  // Both end points included.
  void Line(int x0, int y0, int x1, int y1, QRgb c) {
    // Integer line stepping (Bresenham). dy is kept negative so that one error term serves both
    // axes. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2; the pixels set are (0,0),
    // (1,0), (2,1) and (3,1). Clipping is done pixel by pixel, so far-off end points would still
    // be walked in full.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      Pixel(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

 private:
  QRgb* Row(int y) { return reinterpret_cast<QRgb*>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_); }
  uchar* bits_;  // detached once, not per pixel
  qsizetype stride_;
  int w_, h_;
};

void DrawFrame(TCanvas& c, const TVisualColors& colors) {
  const int W = c.W(), H = c.H();
  for (int x = 0; x <= W - 2; ++x) c.Pixel(x, 0, colors.Shadow);
  for (int y = 1; y <= H - 2; ++y) c.Pixel(0, y, colors.Shadow);
  for (int x = 1; x <= W - 1; ++x) c.Pixel(x, H - 1, colors.Highlight);
  for (int y = 1; y <= H - 2; ++y) c.Pixel(W - 1, y, colors.Highlight);
  // The top right and bottom left corners, where the two edge colours meet, get the mean: 160 and
  // 255 give 207 per channel.
  const QRgb corner = Average(colors.Shadow, colors.Highlight);
  c.Pixel(W - 1, 0, corner);
  c.Pixel(0, H - 1, corner);
}

void DrawScope(TCanvas& c, const TVisualPicture& p, int N) {
  const int W = c.W(), H = c.H();
  // The centre line is blended half and half with the background. Solid mode goes without it, as
  // its columns start on that row.
  if (p.Scope != scSolid)
    for (int x = 0; x < W; ++x) c.HalfPixel(x, H / 2, p.Colors.GrayText);
  int px = 0, py = 0;
  for (int x = 0; x < W; ++x) {
    const int i = ScopeSampleIndex(x, W, N);
    // Kept in 64 bits until the range test, because the zoom is practically unbounded and the row
    // may not fit an int.
    const std::int64_t row = ScopeRow(SampleValue(p.Samples, i, p.SampleBits), p.SampleBits, H, p.Zoom);
    // A column whose row is off the image is skipped without touching px and py, so in line mode
    // the next visible point is joined to the last visible one.
    if (row < 0 || row >= H) continue;
    const int y = static_cast<int>(row);
    switch (p.Scope) {
      case scDot:
        c.Pixel(x, y, p.Colors.Text);
        break;
      case scLine:
        if (x > 0) c.Line(px, py, x, y, p.Colors.Text);
        px = x;
        py = y;
        break;
      case scSolid:
        c.Line(x, H / 2, x, y, p.Colors.Text);
        break;
    }
  }
}

bool DrawSpectrum(TCanvas& c, const TVisualPicture& p, int N, std::string* error) {
  const int W = c.W(), H = c.H();
  // Longer buffers than the program makes get arrays of their own.
  std::vector<TComplex> big;
  TComplex* in = gSpectrumIn;
  TComplex* out = gSpectrumOut;
  if (N > cSpectrumSize) {
    // One allocation serves both arrays: the first N elements are the input, the next N the
    // output.
    big.resize(2 * static_cast<std::size_t>(N));
    in = big.data();
    out = big.data() + N;
  }
  try {
    // The transform is complete before the first bar is drawn, so a refused length leaves no
    // partial spectrum behind.
    FFTFactors(N);  // raises before any work for a length the transform refuses
    LoadSpectrumInput(p.Samples, N, p.SampleBits, in);
    FFT(in, out, N);
  } catch (const EFFTError& e) {
    if (error) *error = e.what();
    return false;
  }
  // Each bar is four pixels wide with no gap. A width of 343 gives 85 bars on columns 0 to 339 and
  // leaves the last three columns free.
  const int bars = W / 4;
  int k = 0;
  for (int b = 0; b < bars; ++b) {
    k = NextSpectrumBin(k);
    // A short buffer can run out of bins before the image is full; the rest on the right stays
    // empty.
    if (k >= N) break;
    c.FillRect(4 * b, SpectrumBarTop(out[k], p.Zoom, H), 4 * b + 3, H - 1, p.Colors.Text);
  }
  return true;
}

void DrawLabels(QImage& image, const TVisualPicture& p, const TSampleStats& s) {
  QPainter painter(&image);
  painter.setFont(p.Font);
  painter.setPen(QColor(p.Colors.Text));
  painter.setBackgroundMode(Qt::TransparentMode);
  // drawText takes the baseline, so adding the ascent puts the tops of the three texts at rows 2,
  // 20 and 38.
  const int ascent = QFontMetrics(p.Font).ascent();
  // Must stay in the order of the captions in Labels, which are paired with these by index.
  const int values[] = {s.Mean, s.Min, s.Max};
  for (std::size_t i = 0; i < p.Labels.size(); ++i)
    painter.drawText(2, 2 + 18 * static_cast<int>(i) + ascent,
                     QString::fromStdString(p.Labels[i] + IntText(values[i], nsLocale)));
}

}  // namespace

// The Active group is used whether or not the window has the focus, so the picture keeps its
// colours in the background. Grey text is the Disabled variant of the text colour.
TVisualColors TVisualColors::FromPalette(const QPalette& Palette) {
  TVisualColors c;
  c.Background = Palette.color(QPalette::Active, QPalette::Base).rgb();
  c.Text = Palette.color(QPalette::Active, QPalette::Text).rgb();
  c.GrayText = Palette.color(QPalette::Disabled, QPalette::Text).rgb();
  c.Shadow = Palette.color(QPalette::Active, QPalette::Dark).rgb();
  c.Highlight = Palette.color(QPalette::Active, QPalette::Light).rgb();
  return c;
}

bool DrawVisual(QImage& Image, const TVisualPicture& Picture, std::string* Error) {
  if (Image.isNull()) return true;
  // The canvas writes whole 32-bit QRgb values, so an image of another format is replaced by a
  // converted one in the caller's variable.
  if (Image.format() != QImage::Format_RGB32 && Image.format() != QImage::Format_ARGB32)
    Image = Image.convertToFormat(QImage::Format_RGB32);
  // In one call, which Qt does with wide stores, before the canvas takes the
  // (detached) pixels.
  Image.fill(Picture.Colors.Background);
  TCanvas canvas(Image);
  // The frame is drawn first, so the trace or bars may paint over its edge.
  DrawFrame(canvas, Picture.Colors);
  const TSampleStats stats = SampleStatistics(Picture.Samples, Picture.SamplesSize, Picture.SampleBits);
  // No samples is not a failure: the picture is then just background and frame, without labels.
  if (stats.Count == 0) return true;
  bool ok = true;
  switch (Picture.Mode) {
    case viOscilloscope:
      DrawScope(canvas, Picture, stats.Count);
      break;
    case viSpectrumAnalyser:
      ok = DrawSpectrum(canvas, Picture, stats.Count, Error);
      break;
    // Only the trace is off; the labels with the statistics are still drawn.
    case viOff:
      break;
  }
  DrawLabels(Image, Picture, stats);
  return ok;
}

// ---------------------------------------------------------------------------

TfVisual::TfVisual(QWidget* parent) : TDForm(parent) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setObjectName(QStringLiteral("fVisual"));
  setWindowTitle(tr("Visualization"));
  resize(343, 230);
  setFocusPolicy(Qt::StrongFocus);  // "+" and "-" zoom

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // Cleared and refilled by each AddRadioMenu call, so the actions must be copied out before the
  // next call.
  std::vector<QAction*> items;
  Visualization1 = AddRadioMenu(tr("Visualization"), {tr("Oscilloscope"), tr("Spectrum Analyser"), tr("Off")}, items,
                                Visualization, &TfVisual::Oscilloscope1Click);
  Oscilloscope1 = items[0];
  SpectrumAnalyser1 = items[1];
  Off1 = items[2];
  Scope1 = AddRadioMenu(tr("Scope"), {tr("Dot"), tr("Line"), tr("Solid")}, items, Scope, &TfVisual::Dot1Click);
  Dot1 = items[0];
  Line1 = items[1];
  Solid1 = items[2];
  Source1 = AddRadioMenu(tr("Source"), {tr("Input"), tr("Output"), tr("Both")}, items, Source, &TfVisual::Input1Click);
  Input1 = items[0];
  Output1 = items[1];
  Both1 = items[2];
  RefreshRate1 = PopupMenu1->addAction(tr("Refresh Rate..."));
  connect(RefreshRate1, &QAction::triggered, this, [this] { RefreshRate1Click(); });

  // Paired with objects by index; a new entry has to go into both lists at the same place.
  const char* names[] = {"Visualization1", "Oscilloscope1", "SpectrumAnalyser1", "Off1", "Scope1", "Dot1",
                         "Line1",          "Solid1",        "Source1",           "Input1", "Output1", "Both1"};
  QObject* objects[] = {Visualization1->menuAction(), Oscilloscope1, SpectrumAnalyser1, Off1, Scope1->menuAction(),
                        Dot1, Line1, Solid1, Source1->menuAction(), Input1, Output1, Both1};
  for (std::size_t i = 0; i < std::size(names); ++i) objects[i]->setObjectName(QString::fromLatin1(names[i]));
  RefreshRate1->setObjectName(QStringLiteral("RefreshRate1"));

  // Created in the loading state, so the setters below only record values. Loaded() ends that
  // state, and the timer stays off until SetStreamRunning or FormShow enables it.
  DTimer1 = new TDTimer(this, true);
  DTimer1->setObjectName(QStringLiteral("DTimer1"));
  DTimer1->SetEnabled(false);
  DTimer1->SetInterval(cDefaultRefreshRate);
  DTimer1->SetEventStep(esFrequency);
  DTimer1->OnTimer = [this](TDTimer* sender) { DTimer1Timer(sender); };
  DTimer1->Loaded();

  // The picture covers the whole client area: no background of the kit.
  SetBackground(bgNone);
  Client()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Routes the client's paint events to FormPaint.
  Client()->installEventFilter(this);
  // Last, because it sets the interval of DTimer1 and hands the finished form to TranslateForm.
  FormCreate();
}

TfVisual::~TfVisual() = default;

QMenu* TfVisual::AddRadioMenu(const QString& Title, const QStringList& Captions, std::vector<QAction*>& Items,
                              int Checked, void (TfVisual::*Handler)(QAction*)) {
  QMenu* menu = PopupMenu1->addMenu(Title);
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  Items.clear();
  for (int tag = 0; tag < Captions.size(); ++tag) {
    QAction* a = menu->addAction(Captions[tag]);
    a->setCheckable(true);
    // The captions must therefore follow the order of the enum: "Line" is second and gets 1, which
    // is scLine.
    a->setData(tag);  // the ordinal of the value it selects
    a->setChecked(tag == Checked);
    group->addAction(a);
    // Qt emits triggered when the user picks the item but not on setChecked, so ShowSettings can
    // move the check marks without running the handlers.
    connect(a, &QAction::triggered, this, [this, a, Handler] { (this->*Handler)(a); });
    Items.push_back(a);
  }
  return menu;
}

void TfVisual::FormCreate() {
  Zoom = 1;
  RWPlacement(false);
  // Replaces the constructor's default with the rate now in the settings.
  DTimer1->SetInterval(RefreshRate);
  TranslateForm(this);
  FLabels = TVisualPicture().Labels;
  for (std::string& Label : FLabels) Label = DialogTranslate(Label);
}

// A null pointer or a negative size counts as an empty buffer. The bytes are copied, so the caller
// may reuse its buffer as soon as this returns.
void TfVisual::VisualizeBuffer(const void* Bytes, int Size, int Bits) {
  if (!Bytes || Size < 0) Size = 0;
  Samples.resize(static_cast<std::size_t>(Size));
  if (Size > 0) std::memcpy(Samples.data(), Bytes, static_cast<std::size_t>(Size));
  SamplesSize = Size;
  SampleBits = Bits;
  // Set for an empty buffer too, so that the next timer event clears the old trace.
  NewData = true;
}

void TfVisual::DTimer1Timer(TDTimer*) {
  // Several buffers arriving between two events cost one repaint, and only the last of them is
  // seen.
  if (!NewData) return;
  NewData = false;
  Client()->update();
}

void TfVisual::Oscilloscope1Click(QAction* Item) {
  // Matters when the method is called directly; the exclusive group then unchecks the other items.
  Item->setChecked(true);
  Visualization = static_cast<TVisualization>(Item->data().toInt());
  Client()->update();
}

void TfVisual::Dot1Click(QAction* Item) {
  Item->setChecked(true);
  Scope = static_cast<TScope>(Item->data().toInt());
  Client()->update();
}

void TfVisual::Input1Click(QAction* Item) {
  Item->setChecked(true);
  // The choice takes effect with the buffers handed over from now on; the one already held stays
  // on show until then.
  Source = static_cast<TSource>(Item->data().toInt());
  Client()->update();
}

void TfVisual::RefreshRate1Click() {
  if (GetNumber("Refresh Rate", RefreshRate, cMinRefreshRate, cDefaultRefreshRate, cMaxRefreshRate))
    DTimer1->SetInterval(RefreshRate);
}

void TfVisual::ShowSettings() {
  const auto check = [](std::initializer_list<QAction*> items, int value) {
    for (QAction* item : items) item->setChecked(item->data().toInt() == value);
  };
  check({Oscilloscope1, SpectrumAnalyser1, Off1}, Visualization);
  check({Dot1, Line1, Solid1}, Scope);
  check({Input1, Output1, Both1}, Source);
  DTimer1->SetInterval(RefreshRate);
  Client()->update();
}

void TfVisual::FormPaint() {
  QImage& image = BackBuffer();
  TVisualPicture picture;
  // Borrowed from the vector for this paint only; DrawVisual keeps no pointer to it.
  picture.Samples = Samples.empty() ? nullptr : Samples.data();
  picture.SamplesSize = SamplesSize;
  picture.SampleBits = SampleBits;
  picture.Mode = Visualization;
  picture.Scope = Scope;
  picture.Zoom = Zoom;
  picture.Colors = TVisualColors::FromPalette(palette());
  picture.Font = font();
  picture.Labels = FLabels;
  std::string error;
  if (DrawVisual(image, picture, &error)) {
    // A success forgets the reported size, so a later failure is reported again even at the same
    // size.
    FReportedSize = -1;
  } else if (FReportedSize != SamplesSize) {
    // Once per buffer size, and not from inside the paint.
    FReportedSize = SamplesSize;
    // The text is captured by copy, and with this as context Qt drops the call if the window is
    // destroyed first.
    QTimer::singleShot(0, this, [error] { ReportError(error); });
  }
  QPainter painter(Client());
  painter.drawImage(0, 0, image);
}

bool TfVisual::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Client() && event->type() == QEvent::Paint) {
    FormPaint();
    // Consumes the event, so the client's own painting does not run over the picture.
    return true;
  }
  return TDForm::eventFilter(watched, event);
}

void TfVisual::SetStreamRunning(bool Running) {
  // Remembered for a stream that starts while the window is hidden: the timer stays off now, and
  // FormShow enables it from this flag.
  FStreamRunning = Running;
  DTimer1->SetEnabled(Running && isVisible());
}

void TfVisual::FormShow() {
  if (MainVisualizationItem) MainVisualizationItem->setChecked(true);
  DTimer1->SetEnabled(FStreamRunning);
}

void TfVisual::FormHide() {
  if (MainVisualizationItem) MainVisualizationItem->setChecked(false);
  // Stores the placement at each hide; FormCreate reads it back for the next window.
  RWPlacement(true);
  DTimer1->SetEnabled(false);
}

// Minimising and restoring reach us as spontaneous events from the window
// system; only showing and hiding the window count.
void TfVisual::showEvent(QShowEvent* event) {
  TDForm::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TfVisual::hideEvent(QHideEvent* event) {
  TDForm::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}

void TfVisual::keyPressEvent(QKeyEvent* event) {
  // Comparing the typed text instead of the key code makes the main keys and the keypad work
  // alike.
  const QString text = event->text();
  // No bounds on the zoom, but it stays a 32-bit number.
  if (text == QLatin1String("+")) {
    if (Zoom < std::numeric_limits<std::int32_t>::max()) ++Zoom;
  } else if (text == QLatin1String("-")) {
    if (Zoom > std::numeric_limits<std::int32_t>::min()) --Zoom;
  } else {
    TDForm::keyPressEvent(event);
  }
}

// popup returns at once; the chosen action arrives later through its triggered signal.
void TfVisual::contextMenuEvent(QContextMenuEvent* event) { PopupMenu1->popup(event->globalPos()); }

void TfVisual::RWPlacement(bool Save) {
  // Without a settings object the placement is neither read nor stored.
  if (AppIni) RWFormPos(*AppIni, Save, this);
}
