/*
 * Swaps the texts of a window's controls in place, looking each one up by the text it currently
 * shows. TranslateForm treats the form itself, then hands the widgets inside it to TranslateWidget
 * and renames actions on its own. Since the result overwrites the key, a second run looks up texts
 * that are already translated.
 */
#include "messages/uTranslateForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

#include "messages/DialogHooks.h"

namespace {

QString Tr(const QString& Text) {
  if (Text.isEmpty()) return Text;
  return QString::fromStdString(DialogTranslate(Text.toStdString()));
}

void TranslateCombo(QComboBox* Combo) {
  // Both are saved before the loop because renaming the current item of an editable combo also
  // rewrites its edit field; with nothing selected, Index is -1 and stays so.
  const int Index = Combo->currentIndex();
  const QString Edit = Combo->currentText();
  for (int I = 0; I < Combo->count(); ++I) Combo->setItemText(I, Tr(Combo->itemText(I)));
  Combo->setCurrentIndex(Index);
  // An editable field keeps what it shows: a typed value is no caption.
  if (Combo->isEditable()) Combo->setEditText(Edit);
}

void TranslateWidget(QWidget* W) {
  if (!W->toolTip().isEmpty()) W->setToolTip(Tr(W->toolTip()));
  if (W->isWindow() && W->objectName() != QLatin1String("fMain") && !W->windowTitle().isEmpty())
    W->setWindowTitle(Tr(W->windowTitle()));
  // The first matching class wins; a widget of another kind gets only its tool tip and, as a
  // window, its title.
  if (auto* Label = qobject_cast<QLabel*>(W)) {
    Label->setText(Tr(Label->text()));
  } else if (auto* Menu = qobject_cast<QMenu*>(W)) {
    Menu->setTitle(Tr(Menu->title()));
  } else if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
    Button->setText(Tr(Button->text()));
  } else if (auto* Group = qobject_cast<QGroupBox*>(W)) {
    Group->setTitle(Tr(Group->title()));
  } else if (auto* Combo = qobject_cast<QComboBox*>(W)) {
    TranslateCombo(Combo);
  } else if (auto* Tree = qobject_cast<QTreeWidget*>(W)) {
    if (QTreeWidgetItem* Header = Tree->headerItem())
      for (int C = 0; C < Header->columnCount(); ++C) Header->setText(C, Tr(Header->text(C)));
  } else if (auto* Table = qobject_cast<QTableWidget*>(W)) {
    // A column without a header item of its own yields null here and keeps its default caption.
    for (int C = 0; C < Table->columnCount(); ++C)
      if (QTableWidgetItem* Item = Table->horizontalHeaderItem(C)) Item->setText(Tr(Item->text()));
  } else if (auto* List = qobject_cast<QListWidget*>(W)) {
    for (int I = 0; I < List->count(); ++I) List->item(I)->setText(Tr(List->item(I)->text()));
  }
}

}  // namespace

void TranslateForm(QWidget* Form) {
  if (!Form || !DialogTranslationActive()) return;
  // findChildren leaves out the form itself, so its title and tool tip are handled here.
  if (Form->objectName() != QLatin1String("fMain") && !Form->windowTitle().isEmpty())
    Form->setWindowTitle(Tr(Form->windowTitle()));
  if (!Form->toolTip().isEmpty()) Form->setToolTip(Tr(Form->toolTip()));
  for (QObject* Child : Form->findChildren<QObject*>()) {
    if (auto* W = qobject_cast<QWidget*>(Child)) {
      TranslateWidget(W);
    } else if (auto* Action = qobject_cast<QAction*>(Child)) {
      // A submenu's own item carries the submenu's title.
      if (!Action->isSeparator() && !Action->menu()) Action->setText(Tr(Action->text()));
    }
  }
}
