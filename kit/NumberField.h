// A number field: an editable combo box whose text is taken when the user
// commits it (Enter, leaving the field, or a choice from its list), not at
// every keystroke, so an unfinished expression ("2*") is no error. While the
// user types, a text the field would refuse is only marked, with a red frame
// and its diagnostics as the field's tooltip: no dialog opens and no
// keystroke is lost. Typed numbers are not completed from the list.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QComboBox;
class QWidget;

class TNumberField : public QObject {
  Q_OBJECT
 public:
  // Check converts a text as the field does and throws (the conversion's
  // error) when the field refuses it. Commit is the field's change handler,
  // which takes the value or reports why not; it may be empty for a field
  // whose text is read elsewhere. The object belongs to the combo box.
  TNumberField(QComboBox* Combo, std::function<void(const std::string& Text)> Check, std::function<void()> Commit);

  // Whether the current text is marked as refused, and why.
  bool Marked() const { return !FDiagnostics.isEmpty(); }
  const QString& Diagnostics() const { return FDiagnostics; }

  // Checks the current text again and marks or unmarks the field.
  void UpdateMark();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Take();  // runs the change handler

  QComboBox* FCombo;
  std::function<void(const std::string&)> FCheck;
  std::function<void()> FCommit;
  QWidget* FFrame;  // the red frame, above the field
  QString FDiagnostics;
  bool FTyped = false;  // the user typed since the text was last taken
};
