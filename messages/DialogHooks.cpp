/*
 * Holds the functions and the main window that upper layers install for the dialogs, and supplies
 * scale and background. Each hook sits in a function-local static, created on first use, so it can
 * be set or asked during start-up in any order. Calls go through wrappers that cope with an empty
 * hook.
 */
#include "messages/DialogHooks.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

TTextTranslator& Translator() {
  static TTextTranslator t;
  return t;
}

TSoundPlayer& SoundPlayer() {
  static TSoundPlayer p;
  return p;
}

std::function<bool()>& TranslationActive() {
  static std::function<bool()> a;
  return a;
}

// QPointer turns null by itself when the window is destroyed, so DialogMainWindow returns no
// dangling pointer.
QPointer<QWidget>& MainWindow() {
  static QPointer<QWidget> w;
  return w;
}

}  // namespace

void SetDialogTranslator(TTextTranslator translator) { Translator() = std::move(translator); }
void SetDialogTranslationActive(std::function<bool()> active) { TranslationActive() = std::move(active); }
bool DialogTranslationActive() { return TranslationActive() && TranslationActive()(); }
void SetDialogSoundPlayer(TSoundPlayer player) { SoundPlayer() = std::move(player); }
void SetDialogMainWindow(QWidget* mainWindow) { MainWindow() = mainWindow; }

std::string DialogTranslate(const std::string& text) { return Translator() ? Translator()(text) : text; }

void DialogPlaySound(const std::string& eventName) {
  if (SoundPlayer()) SoundPlayer()(eventName);
}

QWidget* DialogMainWindow() { return MainWindow().data(); }

double DialogScale(const QWidget* widget) {
  // The layout was drawn for 13 px lines and an average character of 5.5 px.
  const QFontMetricsF fm(widget->font());
  const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const double average = fm.horizontalAdvance(sample) / sample.size();
  // The largest factor wins: 16 px lines and an average of 6 px give max(1, 1.23, 1.09) = 1.23.
  return std::max({1.0, fm.height() / 13.0, average / 5.5});
}

void PaintDialogBackground(QWidget* widget) {
  QPainter p(widget);
  const QColor base = widget->palette().color(QPalette::Window);
  QLinearGradient g(0, 0, 0, widget->height());
  g.setColorAt(0.0, base.lighter(112));
  g.setColorAt(1.0, base.darker(118));
  p.fillRect(widget->rect(), g);
}
