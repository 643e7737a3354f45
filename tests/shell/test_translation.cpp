// Translation on real widgets: the Language submenu, TranslateForm over
// every kind of control, the tr() texts, messages translated for the dialog
// and logged in English; and the shipped phrase tables against every text
// the program shows: the real windows are built and their menus, dialogs
// and messages exercised while a dictionary with an empty table is current,
// every text that reaches Translate is collected (together with the message
// texts of the sources), and each table must hold each of them. Also: every
// table line has two columns.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "audio/uMain.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "kit/uAbout.h"
#include "kit/uInputDialogs.h"
#include "kit/uSplash.h"
#include "messages/DialogHooks.h"
#include "messages/uGetInt.h"
#include "messages/uMsg.h"
#include "messages/uMsgDlg.h"
#include "messages/uTranslateForm.h"
#include "shell/uCSVFile.h"
#include "shell/uCommon.h"
#include "shell/uDictionary.h"
#include "shell/uLanguage.h"
#include "shell/uStartup.h"
#include "tests/core/CoreTestEnv.h"
#include "visual/uVisual.h"
#include "wave/ufSounds.h"

namespace {

const std::string SourceDir = SONAVI_SOURCE_DIR;
const std::string TablesDir = SourceDir + "/app/Languages/";
const char* const Tables[] = {"German", "French", "Spanish"};

// Names and units that stay as they are in every language.
const std::set<std::string> Untranslated = {"Sonavi", "Kelvane", "dBFS", "Hz", "ms", "WAV", "RIFF", "CSV",
                                            "PCM",    "ALSA",    "dB",   "http", "https", "www",
                                            "KiB",    "MiB",     "GiB",  "TiB",  "PiB"};

// Texts shown at run time that building the windows here does not reach: a
// running recording, a calibration, the Sounds list, failing devices, the
// update check, duration units, the parameter table of the real program,
// the Language menu's names and the main window's level meter and delay
// limit.
const char* const RunTimeTexts[] = {
    "Writing...", "Yes", "No", "Please be quiete during calibration.\nThis takes 5 seconds.\nDo you want to continue?",
    "Could not calibrate. Please check your microphone and settings.",
    "Could not calibrate. This room is too noisy.\nThreshold is %1 (%2%).", "Calibration is done.\nNew Threshold is %1 (%2%).",
    "Sound input device \"default\" failed", "Sound output device \"default\" failed",
    "You are using newer version 2.0 that version 1.0 on the web!",
    "New version 2.0 is available. Your version is 1.0. Do you want to download it?",
    "You are using the latest version 1.0.", "1 year, 2 weeks, 3 days", "2 years, 1 week, 1 day",
    "Help\tDisplays this help dialog", "Minimized\tMinimizes application", "Exit\tExits program",
    "Illegal command line parameters: ", "English", "German", "French", "Spanish", "Unknown", "Never Show",
    "Limit Delay", "Input Device", "Output Device", "Default", "Input level", "Input level (peak after the volume, dBFS)",
    "Delay limited: ", "Output ran short of captured sound: ", "Sound server", "RealtimeKit is not available",
    "Expression too complex", "Invalid floating point operation", "Floating point division by zero",
    "Floating point overflow", "Value out of range.", "Exponent out of range.", "Invalid date %1.",
    "Invalid number of function arguments.", "Local Homepage",
    // Diagnostics of typed numbers, rendered with their parameters (the
    // tables translate them phrase by phrase).
    "[Error] (1, 1..2): Undeclared identifier 'xy'", "[Error] (1, 3..3): ')' expected but 'y' found",
    "[Error] (1, 1..1): Expression expected but '' found", "[Error] (1, 1..4): Illegal number of parameters (3)",
    "[Error] (1, 1..4): Value 5 out of range 1..10", "[Fatal Error] (1, 1..1): Compilation terminated; too many errors",
    "or expression", "Unknown exception in the handler of ", "450 bytes", "1 byte"};

std::string Trimmed(std::string S) {
  const auto Strip = [](char C) { return C == ' ' || C == '\t' || C == '\n' || C == ':' || C == '.' || C == '!' || C == '?'; };
  while (!S.empty() && Strip(S.back())) S.pop_back();
  std::size_t B = 0;
  while (B < S.size() && (S[B] == ' ' || S[B] == '\t' || S[B] == '\n')) ++B;
  return S.substr(B);
}

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

bool HasLetters(const std::string& S) {
  int Letters = 0;
  for (char C : S) Letters += std::isalpha(static_cast<unsigned char>(C)) ? 1 : 0;
  return Letters >= 2;
}

// The runs of words a composed text is made of: split where anything but
// letters, blanks, hyphens and semicolons stands; parameters in apostrophes are no
// words of the program.
std::vector<std::string> Runs(const std::string& Line) {
  static const std::regex Quoted("'[^']*'");
  const std::string Text = std::regex_replace(Line, Quoted, "|");
  std::vector<std::string> Out;
  std::string Run;
  const auto Flush = [&] {
    Run = Trimmed(Run);
    while (!Run.empty() && Run.back() == '-') Run.pop_back();
    if (HasLetters(Run)) Out.push_back(Run);
    Run.clear();
  };
  for (char C : Text) {
    if (std::isalpha(static_cast<unsigned char>(C)) || C == ' ' || C == '-' || C == ';') Run += C;
    else Flush();
  }
  Flush();
  return Out;
}

// Text is covered by a table when the table has it as a phrase, or, for a
// text composed of pieces (a caption with a number, a label with values),
// has every run of words in it.
bool LineCovered(const std::string& Line, const std::set<std::string>& Sources) {
  const std::string T = Trimmed(Line);
  if (!HasLetters(T) || T.find("://") != std::string::npos || T[0] == '/') return true;
  if (Sources.count(Upper(T)) || Untranslated.count(T)) return true;
  for (const std::string& R : Runs(T))
    if (!Sources.count(Upper(R)) && !Untranslated.count(R)) return false;
  return true;
}

// A text of several lines (the phrase tables hold one line per phrase):
// each line on its own.
bool Covered(const std::string& Text, const std::set<std::string>& Sources) {
  std::istringstream Lines(RemoveAccelerators(Text));
  std::string Line;
  while (std::getline(Lines, Line))
    if (!LineCovered(Line, Sources)) return false;
  return true;
}

std::string Unescape(const std::string& S) {
  std::string Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size()) {
      const char N = S[++I];
      Out += N == 'n' ? '\n' : N == 't' ? '\t' : N;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// The message texts of the sources: the literal text of every report and
// question, and of every diagnostic of the expressions.
std::set<std::string> SourceMessages() {
  static const std::regex Call(
      R"re(\b(ReportError|ReportWarning|ReportInformation|AskConfirmation|AskRetry|ShowMessageDialogSet|ShowMessageDialog|AddMessage|CheckResult|Tr|QTranslate|DialogTranslate|Translate|TranslateOnce|tr)\(\s*"((?:[^"\\]|\\.)*)")re");
  static const std::regex SecondArgument(
      R"re(\b(ReportMessage|ReportFileErrorText)\([^,()]+,\s*"((?:[^"\\]|\\.)*)")re");
  std::set<std::string> Texts;
  for (const char* Folder : {"audio", "core", "expr", "kit", "messages", "platform", "shell", "visual", "wave"}) {
    for (const auto& E : std::filesystem::recursive_directory_iterator(SourceDir + "/" + Folder)) {
      if (E.path().extension() != ".cpp" && E.path().extension() != ".h") continue;
      std::ifstream In(E.path());
      const std::string Code((std::istreambuf_iterator<char>(In)), {});
      for (const std::regex* R : {&Call, &SecondArgument})
        for (auto It = std::sregex_iterator(Code.begin(), Code.end(), *R); It != std::sregex_iterator(); ++It)
          Texts.insert(Unescape((*It)[2].str()));
    }
  }
  return Texts;
}

// Closes whatever modal window or menu is open, until stopped.
class TCloser {
 public:
  TCloser() {
    Timer.setInterval(30);
    QObject::connect(&Timer, &QTimer::timeout, [] {
      if (QWidget* Popup = QApplication::activePopupWidget()) Popup->close();
      if (auto* Modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) Modal->reject();
      else if (QWidget* W = QApplication::activeModalWidget()) W->close();
    });
    Timer.start();
  }

 private:
  QTimer Timer;
};

class TranslationCoverage : public CoreTest {};

// A German table and a French one in a private folder, the desktop in
// German, and the dictionary installed as at start-up.
class TranslationTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    for (const char* V : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* Old = std::getenv(V);
      Saved.emplace_back(V, Old ? std::optional<std::string>(Old) : std::nullopt);
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    Folder = Root + "lang/";
    std::filesystem::create_directories(Folder);
    WriteAll(Folder + "German.csv",
             "Default,Standard\nStart,Starten\nLanguage,Sprache\nInput,Eingang\nOptions,Optionen\nNo,Nein\n"
             "Start error,Startfehler\nVolume,Lautstärke\nTemplate,Vorlage\nEvent,Ereignis\nHint,Hinweis\n"
             "Settings,Einstellungen\nExit,Beenden\nLog,Protokoll\n");
    WriteAll(Folder + "French.csv", "Start,Démarrer\n");
  }
  void TearDown() override {
    UninstallTranslation();
    Dictionary = nullptr;
    Owned.reset();
    for (const auto& [Name, Value] : Saved) {
      if (Value) ::setenv(Name.c_str(), Value->c_str(), 1);
      else ::unsetenv(Name.c_str());
    }
    CoreTest::TearDown();
  }
  void MakeDictionary() {
    CreateSettings();
    Owned = std::make_unique<TDictionary>(Folder, AppIni);
    Dictionary = Owned.get();
    InstallTranslation();
  }
  std::string Folder;
  std::unique_ptr<TDictionary> Owned;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(TranslationTest, LanguageMenuMarksTheSystemLanguageAndChoosesAnother) {
  MakeDictionary();
  ASSERT_EQ(Dictionary->Language(), 1);
  QMenu Options;
  AddLanguageMenuTo(&Options);
  ASSERT_EQ(Options.actions().size(), 1);
  QMenu* Language = Options.actions()[0]->menu();
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(Language->title(), "Language");
  EXPECT_EQ(Language->objectName(), "Language1");
  std::vector<std::string> Captions;
  for (QAction* A : Language->actions()) Captions.push_back(A->text().toStdString());
  EXPECT_EQ(Captions, (std::vector<std::string>{"English", "French", "German (Standard)"}));
  const auto Checked = [&] {
    std::vector<bool> C;
    for (QAction* A : Language->actions()) C.push_back(A->isChecked());
    return C;
  };
  EXPECT_EQ(Checked(), (std::vector<bool>{false, false, true}));
  Language->actions()[1]->trigger();
  EXPECT_EQ(Dictionary->Language(), 0);
  EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
  // The table already loaded stays for this run; the choice is saved.
  EXPECT_EQ(Translate("Start"), "Starten");
  AppIni->RWFile(true);
  EXPECT_EQ(AppIni->ReadString("Options", "Language", ""), "French");
  // Settings changed outside: a name that is not listed selects English.
  AppIni->WriteString("Options", "Language", "Klingon");
  Dictionary->ReadWriteLanguage(false);
  EXPECT_EQ(Checked(), (std::vector<bool>{true, false, false}));
}

TEST_F(TranslationTest, NoTablesNoLanguageMenu) {
  std::filesystem::remove_all(Folder);
  MakeDictionary();
  QMenu Options;
  AddLanguageMenuTo(&Options);
  EXPECT_TRUE(Options.actions().isEmpty());
  EXPECT_FALSE(DialogTranslationActive());
}

TEST_F(TranslationTest, TranslateFormCoversEveryKindOfControlAndTrTexts) {
  MakeDictionary();
  QWidget Form;
  Form.setWindowTitle("Options");
  auto* Bar = new QMenuBar(&Form);
  QMenu* File = Bar->addMenu("&Options");
  File->addAction("E&xit");
  File->addMenu("Log")->addAction("Settings...");
  auto* Label = new QLabel("&Input", &Form);
  Label->setToolTip("Hint");
  auto* Button = new QPushButton("&Start", &Form);
  auto* Check = new QCheckBox("Start error", &Form);
  auto* Group = new QGroupBox("Volume", &Form);
  auto* Combo = new QComboBox(&Form);
  Combo->addItems({"Default", "No", "Input"});
  Combo->setCurrentIndex(2);
  auto* Numbers = new QComboBox(&Form);
  Numbers->setEditable(true);
  Numbers->addItems({"8", "16"});
  Numbers->setEditText("12");
  auto* Tree = new QTreeWidget(&Form);
  Tree->setHeaderLabels({"Event", "Template"});
  TranslateForm(&Form);
  EXPECT_EQ(Form.windowTitle(), "Optionen");
  EXPECT_EQ(File->title(), "Optionen");
  EXPECT_EQ(File->actions()[0]->text(), "Beenden");
  EXPECT_EQ(File->actions()[1]->text(), "Protokoll");
  EXPECT_EQ(File->actions()[1]->menu()->actions()[0]->text(), "Einstellungen...");
  EXPECT_EQ(Label->text(), "Eingang");
  EXPECT_EQ(Label->toolTip(), "Hinweis");
  EXPECT_EQ(Button->text(), "Starten");
  EXPECT_EQ(Check->text(), "Startfehler");
  EXPECT_EQ(Group->title(), "Lautstärke");
  EXPECT_EQ(Combo->itemText(0), "Standard");
  EXPECT_EQ(Combo->currentIndex(), 2);
  EXPECT_EQ(Combo->currentText(), "Eingang");
  EXPECT_EQ(Numbers->currentText(), "12");
  EXPECT_EQ(Tree->headerItem()->text(0), "Ereignis");
  EXPECT_EQ(Tree->headerItem()->text(1), "Vorlage");
  // A second pass changes nothing: translations are not translated again.
  TranslateForm(&Form);
  EXPECT_EQ(Button->text(), "Starten");
  // The main window keeps the program's name.
  QWidget Main;
  Main.setObjectName("fMain");
  Main.setWindowTitle("Start");
  TranslateForm(&Main);
  EXPECT_EQ(Main.windowTitle(), "Start");
  // tr() of the program's classes goes through the dictionary; Qt's own
  // classes keep their texts for Qt's translation.
  EXPECT_EQ(QCoreApplication::translate("TfMain", "&Start"), "Starten");
  EXPECT_EQ(QCoreApplication::translate("QObject", "Start error"), "Startfehler");
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Start"), "&Start");

  // English: windows and tr() texts stay as they are, marks included.
  Dictionary->SetLanguage(-1);
  QPushButton English("&Start");
  TranslateForm(&English);
  EXPECT_EQ(English.text(), "&Start");
  EXPECT_EQ(QCoreApplication::translate("TfMain", "&Start"), "&Start");
}

TEST_F(TranslationTest, MessagesAreShownTranslatedAndLoggedInEnglish) {
  MakeDictionary();
  OpenLog();
  InstallMessageDialog();
  std::string Shown;
  QTimer Reader;
  Reader.setInterval(30);
  QObject::connect(&Reader, &QTimer::timeout, [&] {
    if (TfMsgDlg* D = CurrentMessageDialog()) {
      if (auto* Memo = D->findChild<QTextEdit*>("MemoMsg")) Shown = Memo->toPlainText().toStdString();
      if (!Shown.empty()) D->reject();
    }
  });
  Reader.start();
  ReportError("Start error");
  Reader.stop();
  UninstallMessageDialog();
  const std::string LogFile = AppLog->FileName();
  CloseLog();
  EXPECT_EQ(Shown, "Startfehler");
  const std::string Logged = ReadAll(LogFile);
  EXPECT_NE(Logged.find("Start error"), std::string::npos) << Logged;
  EXPECT_EQ(Logged.find("Startfehler"), std::string::npos) << Logged;
}

TEST_F(TranslationCoverage, EveryShownTextIsInEveryTable) {
  // A dictionary whose only language has an empty table: texts pass
  // unchanged, and the window code runs as it does in any language.
  const std::string Folder = Root + "collect/";
  std::filesystem::create_directories(Folder);
  WriteAll(Folder + "Collect.csv", "");
  CreateSettings();
  OpenLog();
  TDictionary Collector(Folder, nullptr);
  std::set<std::string> Shown;
  Collector.Observer = [&](const std::string& Text) { Shown.insert(Text); };
  Dictionary = &Collector;
  InstallTranslation();
  InstallMessageDialog();
  ASSERT_TRUE(DialogTranslationActive());
  {
    TCloser Closer;
    TfMain Main;
    const std::pair<QObject*, const char*> Names[] = {
        {Main.File1, "File1"}, {Main.Options1, "Options1"}, {Main.View1, "View1"}, {Main.Help1, "Help1"}};
    for (const auto& [Object, Name] : Names) Object->setObjectName(QString::fromLatin1(Name));
    InstallCommonMenuServices();
    AddCommonMenuToWindow(&Main);
    TranslateForm(&Main);
    Main.show();
    Main.tbVolume->setValue(250);
    // The visualization with a picture, its context menu, and the dialogs
    // of the menus.
    Main.Visualization1Click();
    ASSERT_NE(Main.fVisual, nullptr);
    const std::vector<short> Samples(2048, 1000);
    Main.fVisual->VisualizeBuffer(Samples.data(), static_cast<int>(Samples.size() * 2), 16);
    Main.fVisual->grab();
    ShowSplash();
    CloseSplash();
    ShowGlobalOptions();
    ShowSoundsDialog();
    ShowAbout(&Main);
    std::int32_t Threshold = 100;
    GetWriteThreshold(Threshold);
    std::string Text = "x";
    GetText("Output Folder", Text, false);
    std::int32_t Ms = 1000;
    GetTime("Time", Ms, 0, 1000, 10000);
    ShowParams();
    ReportError("Start error");
    AskConfirmation("Do you want to continue?", DlgSet(dbYes, dbNo) | DlgSet(dbCancel) | DlgSet(dbYesToAll, dbNoToAll) |
                                                    DlgSet(dbRetry, dbIgnore) | DlgSet(dbAbort, dbDelete) | DlgSet(dbDeleteAll, dbOK));
    ShowMessageHistory();
  }
  UninstallMessageDialog();
  UninstallTranslation();
  Dictionary = nullptr;
  CloseLog();

  // The collecting table's own name is no text of the program.
  Shown.erase("Collect");
  std::set<std::string> All = Shown;
  for (const std::string& M : SourceMessages()) All.insert(M);
  for (const char* T : RunTimeTexts) All.insert(T);
  if (const char* Out = std::getenv("SONAVI_SHOWN_TEXTS")) {
    std::ofstream F(Out);
    for (const std::string& T : All) F << T << "\n---\n";
  }
  EXPECT_GT(Shown.size(), 100u);
  for (const char* Name : Tables) {
    std::vector<TDictionary::TEntry> Entries;
    ASSERT_TRUE(TDictionary::LoadTable(TablesDir + Name + ".csv", Entries)) << Name;
    std::set<std::string> Sources;
    for (const auto& E : Entries) Sources.insert(Upper(Trimmed(E.Source)));
    std::string Missing;
    for (const std::string& T : All)
      if (!Covered(T, Sources)) Missing += "\n  \"" + T + "\"";
    EXPECT_TRUE(Missing.empty()) << Name << ".csv lacks:" << Missing;
    // Every phrase comes out as its own translation: no other entry takes
    // part of it first, and no entry changes a translation again.
    const auto Order = TDictionary::SortedOrder(Entries);
    for (const auto& E : Entries) {
      const bool Capital = std::isupper(static_cast<unsigned char>(E.Source[0]));
      const std::string Expected = Capital ? UpperCaseFirst(E.Translation) : E.Translation;
      EXPECT_EQ(TDictionary::TranslateWith(E.Source, Entries, Order), Expected) << Name << ": " << E.Source;
    }
  }
}

TEST(TranslationTables, EveryLineHasTwoColumnsAndNoAccelerator) {
  for (const char* Name : Tables) {
    std::ifstream In(TablesDir + Name + ".csv", std::ios::binary);
    ASSERT_TRUE(In) << Name;
    std::string Line;
    int Number = 0;
    std::map<std::string, int> Seen;
    while (std::getline(In, Line)) {
      ++Number;
      if (Number == 1 && Line.rfind("\xEF\xBB\xBF", 0) == 0) Line.erase(0, 3);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.empty() || Line[0] == '#') continue;
      const auto Columns = TCSVFile::SplitLine(Line, 3);
      EXPECT_TRUE(!Columns[0].empty() && !Columns[1].empty() && Columns[2].empty())
          << Name << ".csv:" << Number << ": " << Line;
      EXPECT_EQ(Columns[0].find('&'), std::string::npos) << Name << ".csv:" << Number << ": " << Line;
      EXPECT_EQ(Seen[Upper(Columns[0])]++, 0) << Name << ".csv:" << Number << " repeats: " << Line;
    }
    EXPECT_GT(Number, 100) << Name;
  }
}

}  // namespace
