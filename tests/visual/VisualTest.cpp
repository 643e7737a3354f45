// The visualization window's pictures on small images and the window's
// behaviour under the offscreen platform.
#include "visual/uVisual.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "core/uDIniFile.h"
#include "messages/uGetInt.h"
#include "messages/uMsg.h"
#include "visual/FFTs.h"
#include "visual/VisualMath.h"
#include "visual/uDTimer.h"

namespace {

// The five colours differ from each other, so a pixel's colour tells what was drawn there last.
// The alpha byte is FF because pixel() returns opaque values for an RGB32 image.
constexpr QRgb cBack = 0xFFFFFFFF;
constexpr QRgb cText = 0xFF000000;
constexpr QRgb cGray = 0xFF808080;
constexpr QRgb cShadow = 0xFF404040;
constexpr QRgb cLight = 0xFFE0E0E0;

std::vector<std::uint8_t> Samples16(const std::vector<int>& values) {
  std::vector<std::uint8_t> b;
  for (int v : values) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

// The tone makes the given number of full cycles over n samples, so with a whole number its energy
// centres on the transform bin of that number.
std::vector<int> Tone(int n, double cycles, double amplitude) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * cycles * i / n)));
  return v;
}

struct TDrawn {
  QImage image;
  bool ok;
  std::string error;
  QRgb at(int x, int y) const { return image.pixel(x, y); }
};

TDrawn Draw(int w, int h, const std::vector<std::uint8_t>& bytes, int bits, TVisualization mode,
            TScope scope = scDot, int zoom = 1) {
  TDrawn d{QImage(w, h, QImage::Format_RGB32), true, {}};
  TVisualPicture p;
  // An empty vector is passed as a null pointer, which is how the tests express that no buffer has
  // arrived.
  p.Samples = bytes.empty() ? nullptr : bytes.data();
  p.SamplesSize = static_cast<int>(bytes.size());
  p.SampleBits = bits;
  p.Mode = mode;
  p.Scope = scope;
  p.Zoom = zoom;
  p.Colors = {cBack, cText, cGray, cShadow, cLight};
  d.ok = DrawVisual(d.image, p, &d.error);
  return d;
}

// Rows below this hold no label text.
constexpr int cBelowLabels = 60;

// The single row of column x in rows y0 .. y1 that holds the trace colour, or
// -1 (none) / -2 (several).
int TraceRow(const TDrawn& d, int x, int y0, int y1) {
  // A second match turns the result into -2, and further matches keep it there. An empty range
  // gives -1. Label text has the trace colour too, so callers start at cBelowLabels or discard
  // rows above it.
  int found = -1;
  for (int y = y0; y <= y1; ++y)
    if (d.at(x, y) == cText) found = (found == -1) ? y : -2;
  return found;
}

// The frame, except in the row of a trace drawn over it.
void ExpectFrame(const TDrawn& d, int traceRow = -1) {
  const int W = d.image.width(), H = d.image.height();
  // The top and left edges stop short of the top right and bottom left corners, where shadow and
  // light meet. Those two corners hold the average, (0x40 + 0xE0) / 2 = 0x90, and are checked
  // last.
  for (int x = 0; x <= W - 2; ++x) EXPECT_EQ(d.at(x, 0), cShadow) << "top " << x;
  for (int y = 1; y <= H - 2; ++y)
    if (y != traceRow) {
      EXPECT_EQ(d.at(0, y), cShadow) << "left " << y;
    }
  for (int x = 1; x <= W - 1; ++x) EXPECT_EQ(d.at(x, H - 1), cLight) << "bottom " << x;
  for (int y = 1; y <= H - 2; ++y)
    if (y != traceRow) {
      EXPECT_EQ(d.at(W - 1, y), cLight) << "right " << y;
    }
  const QRgb corner = qRgb((0x40 + 0xE0) / 2, (0x40 + 0xE0) / 2, (0x40 + 0xE0) / 2);
  EXPECT_EQ(d.at(W - 1, 0), corner);
  EXPECT_EQ(d.at(0, H - 1), corner);
}

}  // namespace

TEST(DrawVisualTest, NoBufferShowsBackgroundAndFrameOnly) {
  for (TVisualization mode : {viOscilloscope, viSpectrumAnalyser, viOff}) {
    // Without samples there are no labels and no centre line either, so the whole interior must be
    // plain background in every mode.
    const TDrawn d = Draw(20, 10, {}, 16, mode);
    ExpectFrame(d);
    for (int y = 1; y < 9; ++y)
      for (int x = 1; x < 19; ++x) ASSERT_EQ(d.at(x, y), cBack) << "mode " << mode << " at " << x << "," << y;
  }
}

TEST(DrawVisualTest, SilenceLiesOnTheCentreRow) {
  const int W = 120, H = 201;  // centre row 100
  const struct {
    std::vector<std::uint8_t> bytes;
    int bits;
  } buffers[] = {{std::vector<std::uint8_t>(300, 128), 8}, {std::vector<std::uint8_t>(600, 0), 16}};
  for (const auto& b : buffers) {
    for (TScope scope : {scDot, scLine, scSolid}) {
      const TDrawn d = Draw(W, H, b.bytes, b.bits, viOscilloscope, scope);
      // The trace also covers the first and last columns, so row 100 of the side edges shows the
      // trace colour and is left out of the frame check.
      ExpectFrame(d, 100);
      for (int x = 0; x < W; ++x) ASSERT_EQ(TraceRow(d, x, cBelowLabels, H - 2), 100) << "x " << x;
    }
  }
  // The centre line is grey, half over the background, where no sample lies.
  const auto ramp = Samples16(Tone(64, 1, 20000));
  // Zoom 0 multiplies every sample to nothing, so even a loud tone lies on the centre row.
  const TDrawn d = Draw(W, H, ramp, 16, viOscilloscope, scDot, 0);
  EXPECT_EQ(TraceRow(d, 5, cBelowLabels, H - 2), 100);
  // Bytes of 255 put the trace on the bottom row, 255 * 201 / 256 = 200, which leaves the centre
  // line uncovered for the colour check.
  const TDrawn far = Draw(W, H, std::vector<std::uint8_t>(300, 255), 8, viOscilloscope, scDot);
  const QRgb half = qRgb((0xFF + 0x80) / 2, (0xFF + 0x80) / 2, (0xFF + 0x80) / 2);
  for (int x = 1; x < W - 1; ++x) ASSERT_EQ(far.at(x, 100), half);
}

TEST(DrawVisualTest, LabelsShowTheRawStatistics) {
  // The same numbers give the same labels whatever else is drawn: 8-bit
  // silence shows 128 three times, like a 16-bit buffer of 128s.
  const TDrawn silence8 = Draw(200, 100, std::vector<std::uint8_t>(64, 128), 8, viOff);
  const TDrawn all128 = Draw(200, 100, Samples16(std::vector<int>(16, 128)), 16, viOff);
  const TDrawn zeros = Draw(200, 100, std::vector<std::uint8_t>(64, 0), 16, viOff);
  // The buffers hold 64 and 16 samples, so equal images also show that the sample count is not
  // part of the labels.
  EXPECT_EQ(silence8.image, all128.image);
  EXPECT_NE(silence8.image, zeros.image);
  // viOff draws nothing but the labels over background and frame.
  ExpectFrame(zeros);
  int textPixels = 0;
  for (int y = 1; y < 99; ++y)
    for (int x = 1; x < 199; ++x) {
      // Text may appear only above cBelowLabels. Other tests rely on this when they look for the
      // trace below that row.
      if (y >= cBelowLabels) {
        ASSERT_EQ(zeros.at(x, y), cBack);
      } else if (zeros.at(x, y) != cBack) {
        ++textPixels;
      }
    }
  EXPECT_GT(textPixels, 20);
}

// Bars are 4 pixels wide and 343 / 4 = 85, so they fill columns 0 to 339 and the last three
// columns still show the frame.
TEST(DrawVisualTest, SpectrumOf4096BytesAtWidth343Has85Bars) {
  const int W = 343, H = 300;
  const TDrawn d = Draw(W, H, Samples16(Tone(2048, 62, 3000)), 16, viSpectrumAnalyser);
  ASSERT_TRUE(d.ok);
  // Every bar reaches the bottom row, over the frame.
  for (int x = 0; x < 340; ++x) ASSERT_EQ(d.at(x, H - 1), cText) << "x " << x;
  for (int x = 340; x < W; ++x) EXPECT_EQ(d.at(x, H - 1), cLight) << "x " << x;
  // The tallest bar is the one at the tone's bin (bins 54, 58, 62, 66 here).
  int tallest = -1, best = H;
  // The loop repeats the bin sequence of the picture, so k is the bin behind bar b.
  for (int b = 0, k = 0; b < 85; ++b) {
    k = NextSpectrumBin(k);
    // The top is found by climbing from the bottom row while the pixel above has the bar colour.
    // Checking top > 0 first ends a bar that fills the picture at row 0, without a read outside
    // the image.
    int top = H - 1;
    while (top > 0 && d.at(4 * b + 1, top - 1) == cText) --top;
    // Nothing in the bar colour may float above the top found, in any of the bar's four columns.
    // For a bar that reaches the label area the range is empty and the check passes.
    for (int x = 4 * b; x < 4 * b + 4; ++x) ASSERT_EQ(TraceRow(d, x, cBelowLabels, top - 1), -1);
    // The comparison is strict, so the lowest bin would win a tie.
    if (top < best) {
      best = top;
      tallest = k;
    }
  }
  EXPECT_EQ(tallest, 62);
  EXPECT_LT(best, H - 100);
}

// With H = 201 the centre is row 100, and a negative zoom mirrors row y to 200 - y. The amplitude
// of 12000 moves the trace by at most 201 * 12000 / 65536 = 36 rows, so it stays clear of the
// labels in both pictures.
TEST(DrawVisualTest, ZeroAndNegativeZoom) {
  const int W = 100, H = 201;
  const auto bytes = Samples16(Tone(400, 3, 12000));
  const TDrawn positive = Draw(W, H, bytes, 16, viOscilloscope, scDot, 1);
  const TDrawn zero = Draw(W, H, bytes, 16, viOscilloscope, scDot, 0);
  const TDrawn negative = Draw(W, H, bytes, 16, viOscilloscope, scDot, -1);
  int moved = 0;
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(TraceRow(zero, x, cBelowLabels, H - 2), 100) << "x " << x;
    const int y = TraceRow(positive, x, 1, H - 2);
    // This also drops the results -1 and -2, which appear when label pixels share the column with
    // the trace.
    if (y < cBelowLabels || 200 - y < cBelowLabels) continue;  // keep clear of the labels
    EXPECT_EQ(TraceRow(negative, x, cBelowLabels, H - 2), 200 - y) << "x " << x;
    // Columns off the centre are counted so that the test cannot pass on a flat trace or with
    // every column skipped.
    moved += y != 100;
  }
  EXPECT_GT(moved, 10);
  for (int zoom : {0, -1, -1000}) {
    const TDrawn bars = Draw(W, H, bytes, 16, viSpectrumAnalyser, scDot, zoom);
    // At zero or negative zoom each bar shrinks to its bottom row but does not vanish.
    for (int x = 0; x < 4 * (W / 4); ++x) {
      ASSERT_EQ(bars.at(x, H - 1), cText) << "zoom " << zoom << " x " << x;
      ASSERT_NE(bars.at(x, H - 2), cText) << "zoom " << zoom << " x " << x;
    }
  }
}

TEST(DrawVisualTest, LineFromTheCornerWhenTheTraceStartsOffThePicture) {
  const int W = 40, H = 101;
  std::vector<int> values(40, 0);
  // At zoom 4 these samples map to row 50 + 201 = 251 of a picture with 101 rows. With 40 samples
  // on 40 columns, column 10 is the first whose sample lies inside, on the centre row 50.
  for (int i = 0; i < 10; ++i) values[i] = 32767;  // far below the picture at zoom 4
  const TDrawn d = Draw(W, H, Samples16(values), 16, viOscilloscope, scLine, 4);
  EXPECT_EQ(d.at(0, 0), cText);  // the line from (0, 0) overwrites the frame corner
  EXPECT_EQ(d.at(10, 50), cText);
  const TDrawn dots = Draw(W, H, Samples16(values), 16, viOscilloscope, scDot, 4);
  // Dots outside the picture leave no mark, so the corner keeps its frame colour.
  EXPECT_EQ(dots.at(0, 0), cShadow);
}

TEST(DrawVisualTest, NarrowBufferRepeatsSamplesAcrossColumns) {
  const int W = 50, H = 301;  // rows 75 and 225
  const TDrawn d = Draw(W, H, Samples16({-16384, 16384}), 16, viOscilloscope, scDot);
  // The sample index is x * 2 / 50 rounded: 0.48 at column 12 still gives sample 0, and 0.52 at
  // column 13 gives sample 1. The rows are 150 - 75 and 150 + 75.
  for (int x = 0; x < W; ++x) EXPECT_EQ(TraceRow(d, x, cBelowLabels, H - 2), x <= 12 ? 75 : 225) << "x " << x;
}

// 1031 is prime, so the transform cannot split the length into small factors. The refusal is
// returned through ok and error, while the frame is still drawn.
TEST(DrawVisualTest, LengthTheTransformRefusesSkipsOnlyTheBars) {
  const TDrawn d = Draw(100, 101, Samples16(Tone(1031, 5, 8000)), 16, viSpectrumAnalyser);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, SFFTPrimeFactorTooLarge);
  ExpectFrame(d);
  for (int x = 1; x < 99; ++x) EXPECT_EQ(d.at(x, 99), cBack);
  // The oscilloscope needs no transform, so the same samples succeed there.
  const TDrawn scope = Draw(100, 101, Samples16(Tone(1031, 5, 8000)), 16, viOscilloscope);
  EXPECT_TRUE(scope.ok);
}

// ---------------------------------------------------------------------------

class VisualWindowTest : public testing::Test {
 protected:
  // A window reads these globals when it is created, so they have to be set before a test
  // constructs one.
  void SetUp() override {
    Visualization = viOscilloscope;
    Scope = scDot;
    Source = soInput;
    RefreshRate = 25;
  }
};

TEST_F(VisualWindowTest, HandOverKeepsACopyAndMarksNewData) {
  TfVisual w;
  EXPECT_EQ(w.Zoom, 1);
  EXPECT_TRUE(w.Samples.empty());
  std::vector<std::uint8_t> buffer = Samples16({1, 2, 3, 4});
  w.VisualizeBuffer(buffer.data(), static_cast<int>(buffer.size()), 16);
  // Changing the caller's buffer after the call must not reach the window, whose first byte stays
  // 1, the low byte of the first sample.
  buffer[0] = 99;
  EXPECT_EQ(w.SamplesSize, 8);
  EXPECT_EQ(w.SampleBits, 16);
  EXPECT_EQ(w.Samples[0], 1);
  EXPECT_TRUE(w.NewData);
  // The handler is called directly because the timer is not running for a window that was not
  // shown. A tick consumes the new data mark.
  w.DTimer1Timer(w.DTimer1);
  EXPECT_FALSE(w.NewData);
  w.VisualizeBuffer(nullptr, 0, 8);
  EXPECT_EQ(w.SamplesSize, 0);
  EXPECT_TRUE(w.Samples.empty());
}

TEST_F(VisualWindowTest, TimerFollowsTheRefreshRate) {
  RefreshRate = 60;
  TfVisual w;
  EXPECT_FALSE(w.DTimer1->Enabled());
  // The interval holds the refresh rate itself, unconverted, so it belongs together with the
  // esFrequency step.
  EXPECT_EQ(w.DTimer1->Interval(), 60);
  EXPECT_EQ(w.DTimer1->EventStep(), esFrequency);
}

TEST_F(VisualWindowTest, PlusAndMinusChangeTheZoom) {
  TfVisual w;
  const auto press = [&](const QString& text) {
    // The key code is 0 and only the text is filled, so the window has to go by the typed
    // character.
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(&w, &e);
  };
  press("+");
  press("+");
  EXPECT_EQ(w.Zoom, 3);
  // From 3, five steps down pass through zero to -2, so the zoom has no stop at 0 or 1.
  for (int i = 0; i < 5; ++i) press("-");
  EXPECT_EQ(w.Zoom, -2);
  press("x");
  EXPECT_EQ(w.Zoom, -2);
  // At the largest int a further plus must leave the zoom alone, since signed overflow is
  // undefined.
  w.Zoom = 2147483647;
  press("+");
  EXPECT_EQ(w.Zoom, 2147483647);
}

// Triggering an item writes the global setting and moves the check mark within its group. In the
// other direction, a new window takes its check marks from the globals, which the second window
// shows.
TEST_F(VisualWindowTest, MenuItemsSetTheSettings) {
  TfVisual w;
  EXPECT_TRUE(w.Oscilloscope1->isChecked());
  EXPECT_TRUE(w.Dot1->isChecked());
  EXPECT_TRUE(w.Input1->isChecked());
  w.SpectrumAnalyser1->trigger();
  w.Solid1->trigger();
  w.Both1->trigger();
  EXPECT_EQ(Visualization, viSpectrumAnalyser);
  EXPECT_EQ(Scope, scSolid);
  EXPECT_EQ(Source, soBoth);
  EXPECT_TRUE(w.SpectrumAnalyser1->isChecked());
  EXPECT_FALSE(w.Oscilloscope1->isChecked());
  w.Off1->trigger();
  EXPECT_EQ(Visualization, viOff);

  Visualization = viOff;
  Scope = scLine;
  Source = soOutput;
  TfVisual second;
  EXPECT_TRUE(second.Off1->isChecked());
  EXPECT_TRUE(second.Line1->isChecked());
  EXPECT_TRUE(second.Output1->isChecked());
}

// The timer runs only while the window is visible and the stream is running, whichever comes
// first. The check mark of the main item follows visibility alone.
TEST_F(VisualWindowTest, ShowingAndHidingFollowTheMainItemAndTheStream) {
  // The window keeps a plain pointer to the item, so the item is declared first and is destroyed
  // after the window.
  QAction item;
  item.setCheckable(true);
  TfVisual w;
  w.MainVisualizationItem = &item;
  w.show();
  EXPECT_TRUE(item.isChecked());
  EXPECT_FALSE(w.DTimer1->Enabled());
  w.hide();
  EXPECT_FALSE(item.isChecked());
  w.SetStreamRunning(true);
  EXPECT_FALSE(w.DTimer1->Enabled());  // hidden: nothing to repaint
  w.show();
  EXPECT_TRUE(w.DTimer1->Enabled());
  w.SetStreamRunning(false);
  EXPECT_FALSE(w.DTimer1->Enabled());
  w.SetStreamRunning(true);
  w.hide();
  EXPECT_FALSE(w.DTimer1->Enabled());
}

// The rounds build on each other: the cancelled 7 has to leave the 1000 of the round before. An
// expression is evaluated, so 10*10 gives 100, and 5000 is limited to 1000.
TEST_F(VisualWindowTest, RefreshRateDialogSetsTheTimer) {
  TfVisual w;
  const struct {
    const char* typed;
    bool accept;
    std::int32_t rate;
  } cases[] = {{"60", true, 60}, {"10*10", true, 100}, {"5000", true, 1000}, {"7", false, 1000}};
  for (const auto& c : cases) {
    // The trigger below returns only after the modal dialog has closed, so the answer is queued
    // beforehand and runs inside the dialog's event loop. For the same reason the captured
    // references are still valid when it runs.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TfGetInt*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->MinValue, 1);
      EXPECT_EQ(dialog->DefValue, 25);
      EXPECT_EQ(dialog->MaxValue, 1000);
      dialog->EditInput->setText(QString::fromLatin1(c.typed));
      if (c.accept)
        dialog->ButtonOkClick();
      else
        dialog->ButtonCancelClick();
    });
    w.RefreshRate1->trigger();
    EXPECT_EQ(RefreshRate, c.rate) << c.typed;
    EXPECT_EQ(w.DTimer1->Interval(), c.rate) << c.typed;
  }
}

TEST_F(VisualWindowTest, PlacementIsStoredOnHideAndReadAtCreation) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sonavi_visual_" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(dir);
  QSize outer;
  {
    TDIniFile ini((dir / "Sonavi.ini").string());
    AppIni = &ini;
    {
      TfVisual w;
      w.show();
      w.resize(411, 257);
      QApplication::processEvents();
      // Stored is the outer size: the client area and the frame around it.
      outer = w.frameGeometry().size();
      // The frame must have a width of its own, or the test could not tell the outer size from the
      // client size.
      ASSERT_GT(outer.width(), 411);
      w.hide();
    }
    EXPECT_EQ(ini.ReadString("fVisual", "Width", ""), std::to_string(outer.width()));
    EXPECT_EQ(ini.ReadString("fVisual", "Height", ""), std::to_string(outer.height()));
    EXPECT_EQ(ini.ReadString("fVisual", "WindowState", ""), "wsNormal");
    TfVisual again;
    again.show();
    // The size is awaited for up to two seconds because a shown window may reach its final
    // geometry only after some events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return again.size() == QSize(411, 257); }, 2000)) << again.width();
    EXPECT_EQ(again.frameGeometry().size(), outer);
    // The global is cleared while ini still exists, so it never points to a destroyed object.
    AppIni = nullptr;
  }
  std::filesystem::remove_all(dir);
}

// Repeated paints of one refused buffer must not repeat the message. 1031 samples (2062 bytes)
// report once over three repaints, and 2062 samples, twice the same prime, report once more
// because the size changed.
TEST_F(VisualWindowTest, RefusedLengthIsReportedOncePerBufferSize) {
  std::vector<std::string> reports;
  SetMessagePresenter([&](const TMessageRequest& r) {
    reports.push_back(r.Text);
    return TMessageAnswer{0, false};
  });
  Visualization = viSpectrumAnalyser;
  TfVisual w;
  w.resize(200, 120);
  w.show();
  const auto bad = Samples16(Tone(1031, 5, 8000));
  w.VisualizeBuffer(bad.data(), static_cast<int>(bad.size()), 16);
  for (int i = 0; i < 3; ++i) {
    w.Client()->repaint();
    // Processing events lets a report that was queued during painting arrive before the reports
    // are counted.
    QApplication::processEvents();
  }
  const auto bad2 = Samples16(Tone(2062, 5, 8000));
  w.VisualizeBuffer(bad2.data(), static_cast<int>(bad2.size()), 16);
  w.Client()->repaint();
  w.Client()->repaint();
  QApplication::processEvents();
  // The presenter refers to the local vector, so it is removed before the ASSERT below, which can
  // leave the test early.
  SetMessagePresenter({});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], SFFTPrimeFactorTooLarge);
  // The picture still shows frame and labels.
  const QImage shot = w.Client()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
}
