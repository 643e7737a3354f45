/*
 * Routes texts from Qt's tr(), the dialogs and the unit names through TranslateOnce into the
 * dictionary, and builds the language menu. InstallTranslation sets the hooks and the translators
 * once CreateDictionary has run; UninstallTranslation takes them back before the dictionary is
 * freed. The set of translations already made is shared by these routes, so a text that passes two
 * of them is translated once.
 */
#include "shell/uLanguage.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "expr/uOutputFormat.h"
#include "messages/DialogHooks.h"
#include "shell/uDictionary.h"

namespace {

// Holds results, not source texts: a text found here is already a translation.
std::unordered_set<std::string>& Produced() {
  static std::unordered_set<std::string> Texts;
  return Texts;
}

bool TranslationActive() { return Dictionary && Dictionary->Active(); }

// The tr() texts of the program's own classes (named "T...", and free
// functions' QObject::tr) go through the dictionary; Qt's own classes keep
// theirs, which Qt's translation below covers.
class TDictionaryTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* Context, const char* SourceText, const char*, int) const override {
    if (!Context || !SourceText || !*SourceText) return {};
    // A null string makes Qt ask the next translator and finally use the source text. "TfMain" and
    // "QObject" pass this test, "QFileDialog" does not.
    if (Context[0] != 'T' && std::strcmp(Context, "QObject") != 0) return {};
    // The dictionary belongs to the user-interface thread; Qt's threads
    // (network, pools) get their texts as they are.
    if (QThread::currentThread() != QCoreApplication::instance()->thread() || !TranslationActive()) return {};
    return QString::fromStdString(TranslateOnce(SourceText));
  }
  // No file is loaded, so the base class would report empty, and installTranslator would then send
  // no LanguageChange event.
  bool isEmpty() const override { return false; }
};

// The application object owns the translator; the QPointer turns null if that object deletes it
// first, so UninstallTranslation cannot delete it twice.
QPointer<QTranslator>& ProgramTranslator() {
  static QPointer<QTranslator> T;
  return T;
}
QPointer<QTranslator>& QtTranslator() {
  static QPointer<QTranslator> T;
  return T;
}
QPointer<QMenu>& LanguageMenu() {
  static QPointer<QMenu> M;
  return M;
}

void CheckLanguageItem(int Index) {
  if (!LanguageMenu()) return;
  for (QAction* Item : LanguageMenu()->actions()) Item->setChecked(Item->data().toInt() == Index);
}

}  // namespace

// If "File" gives "Datei", "Datei" is remembered and a later call with "Datei" returns it
// untouched. A text the table leaves unchanged is not stored and is looked up again each time.
std::string TranslateOnce(const std::string& Text) {
  if (!TranslationActive()) return Translate(Text);
  auto& Done = Produced();
  if (Done.count(Text)) return Text;
  std::string Result = Translate(Text);
  if (Result != Text) {
    // Bounded: texts with numbers in them could otherwise pile up.
    if (Done.size() >= 20000) Done.clear();
    Done.insert(Result);
  }
  return Result;
}

void AddLanguageMenuTo(QMenu* Parent) {
  if (!Parent || !Dictionary || Dictionary->LanguageCount() == 0) return;
  QMenu* Menu = Parent->addMenu(QStringLiteral("Language"));
  Menu->setObjectName(QStringLiteral("Language1"));
  Menu->menuAction()->setObjectName(QStringLiteral("Language1"));
  auto* Group = new QActionGroup(Menu);
  Group->setExclusive(true);
  // Index -1 is the English item. A DefaultLanguage of -2 matches no item, so none is marked.
  for (int I = -1; I < Dictionary->LanguageCount(); ++I) {
    std::string Caption = Dictionary->LanguageName(I);
    if (I == Dictionary->DefaultLanguage()) Caption += " (" + TranslateOnce("Default") + ")";
    QAction* Item = Menu->addAction(QString::fromStdString(Caption));
    Item->setData(I);
    Item->setCheckable(true);
    Group->addAction(Item);
    QObject::connect(Item, &QAction::triggered, Item, [Item] {
      Item->setChecked(true);
      if (Dictionary) Dictionary->SetLanguage(Item->data().toInt());
    });
  }
  LanguageMenu() = Menu;
  // The dictionary loads its language while it is constructed, before OnLanguageLoaded is set, so
  // the first check mark is set here.
  CheckLanguageItem(Dictionary->Language());
}

void InstallTranslation() {
  if (!Dictionary) return;
  SetDialogTranslator(TranslateOnce);
  SetDialogTranslationActive(TranslationActive);
  SetUnitTranslator(TranslateOnce);
  Dictionary->OnLanguageLoaded = CheckLanguageItem;
  if (!qApp) return;
  if (!ProgramTranslator()) {
    ProgramTranslator() = new TDictionaryTranslator(qApp);
    QCoreApplication::installTranslator(ProgramTranslator());
  }
  // Qt's own dialogs (file dialogs, text field menus) in the same language.
  const std::string Locale =
      Dictionary->Active() ? LocaleOfLanguageName(Dictionary->LanguageName(Dictionary->Language())) : "";
  if (!Locale.empty() && !QtTranslator()) {
    // A failed load frees the translator here; after release() the application object owns it.
    auto Qt = std::make_unique<QTranslator>(qApp);
    if (Qt->load(QStringLiteral("qtbase_") + QString::fromStdString(Locale),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QtTranslator() = Qt.release();
      QCoreApplication::installTranslator(QtTranslator());
    }
  }
}

void UninstallTranslation() {
  if (ProgramTranslator()) {
    QCoreApplication::removeTranslator(ProgramTranslator());
    delete ProgramTranslator();
  }
  if (QtTranslator()) {
    QCoreApplication::removeTranslator(QtTranslator());
    delete QtTranslator();
  }
  SetDialogTranslator(nullptr);
  SetDialogTranslationActive(nullptr);
  SetUnitTranslator(nullptr);
  if (Dictionary) Dictionary->OnLanguageLoaded = nullptr;
  // Entries left over would make a later dictionary return equal source texts untranslated.
  Produced().clear();
}
