#include "kit/NumberField.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <exception>

#include "messages/DialogHooks.h"

namespace {

// Drawn over the whole field; the mouse goes through it.
class TRefusedFrame : public QWidget {
 public:
  explicit TRefusedFrame(QWidget* Field) : QWidget(Field) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setPen(QPen(QColor(220, 0, 0), 2));
    P.setBrush(Qt::NoBrush);
    P.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

}  // namespace

TNumberField::TNumberField(QComboBox* Combo, std::function<void(const std::string&)> Check,
                           std::function<void()> Commit)
    : QObject(Combo), FCombo(Combo), FCheck(std::move(Check)), FCommit(std::move(Commit)),
      FFrame(new TRefusedFrame(Combo)) {
  // Inline completion would turn a typed "1" into "16".
  Combo->setCompleter(nullptr);
  Combo->installEventFilter(this);
  FFrame->setGeometry(Combo->rect());
  QLineEdit* Edit = Combo->lineEdit();
  // Every change of the text, typed or set, updates the mark.
  connect(Edit, &QLineEdit::textChanged, this, [this] { UpdateMark(); });
  // Enter and leaving the field take what the user typed, once: Enter
  // reaches the editor a second time through the combo box, and leaving
  // after Enter must not report a refused text again.
  connect(Edit, &QLineEdit::textEdited, this, [this] { FTyped = true; });
  connect(Edit, &QLineEdit::editingFinished, this, [this] {
    if (FTyped) Take();
  });
  // A choice from the list (also by the arrow keys or the wheel).
  connect(Combo, &QComboBox::activated, this, [this] { Take(); });
  UpdateMark();
}

void TNumberField::Take() {
  FTyped = false;
  if (FCommit) FCommit();
}

void TNumberField::UpdateMark() {
  QString Diagnostics;
  try {
    if (FCheck) FCheck(FCombo->currentText().toStdString());
  } catch (const std::exception& E) {
    Diagnostics = QString::fromStdString(E.what()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A refusal always says something.
    if (Diagnostics.isEmpty()) Diagnostics = QStringLiteral("?");
  }
  if (Diagnostics == FDiagnostics) return;
  FDiagnostics = Diagnostics;
  FCombo->setToolTip(QString::fromStdString(DialogTranslate(FDiagnostics.toStdString())));
  FFrame->setVisible(Marked());
  if (Marked()) FFrame->raise();
}

bool TNumberField::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FCombo && Event->type() == QEvent::Resize) FFrame->setGeometry(FCombo->rect());
  return QObject::eventFilter(Watched, Event);
}
