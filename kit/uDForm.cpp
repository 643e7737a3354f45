#include "kit/uDForm.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

TWindowOptions& WindowOptions() {
  static TWindowOptions options;
  return options;
}

double FontScale(const QFont& font) {
  // The layout was drawn for an 8 pt sans serif at 96 dpi: 13 px lines and an
  // average character of about 5.5 px.
  const QFontMetricsF fm(font);
  const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const double avg = fm.horizontalAdvance(sample) / sample.size();
  return std::max({1.0, fm.height() / 13.0, avg / 5.5});
}

TDClient::TDClient(QWidget* parent) : QWidget(parent) {}

int TDClient::S(int logical) const { return static_cast<int>(logical * Scale + 0.5); }

void TDClient::Place(QWidget* w, int left, int top, int width, int height) const {
  w->move(S(left), S(top));
  const QSize hint = w->sizeHint();
  w->resize(width < 0 ? hint.width() : S(width), height < 0 ? hint.height() : S(height));
}

void TDClient::paintEvent(QPaintEvent*) {
  if (Background == bgNone) return;
  QPainter p(this);
  const QColor base = WindowOptions().BackgroundColor;
  if (Background == bgGradient) {
    // Light at the top, darker towards the bottom, from the chosen colour.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0.0, base.lighter(112));
    g.setColorAt(1.0, base.darker(118));
    p.fillRect(rect(), g);
  } else {
    p.fillRect(rect(), base);
  }
}

TDForm::TDForm(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  client_ = new TDClient(this);
  client_->Scale = FontScale(font());
  layout_->addWidget(client_);
}

QMenuBar* TDForm::MenuBar() {
  if (!menuBar_) {
    menuBar_ = new QMenuBar(this);
    // A menu bar inside the window on every desktop, so the client area keeps
    // its place under it.
    menuBar_->setNativeMenuBar(false);
    layout_->setMenuBar(menuBar_);
  }
  return menuBar_;
}

void TDForm::SetBackground(TBackground b) {
  client_->Background = b;
  client_->update();
}

void TDForm::SetFixedClientSize(int width, int height) {
  client_->setFixedSize(client_->S(width), client_->S(height));
  layout_->setSizeConstraint(QLayout::SetFixedSize);
}

QImage& TDForm::BackBuffer() {
  const QSize size = client_->size();
  if (backBuffer_.size() != size) backBuffer_ = QImage(size, QImage::Format_RGB32);
  return backBuffer_;
}
