/*
 * Builds the About window and the facts it lists. AboutItems gathers run counters, Qt's view of
 * the system and the kernel's /proc files into one flat sequence of rows, and the window's
 * constructor turns that sequence into a two-column tree, one branch per run of rows with the same
 * group. Group and item names stay untranslated in the rows and are translated as the tree is
 * filled, while values arrive ready to show. The rows are collected once, during construction, so
 * each opening through ShowAbout takes new figures.
 */
#include "kit/uAbout.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>
#include <map>
#include <thread>

#include "core/RunStatistics.h"
#include "core/uFiles.h"
#include "core/uProjectInfo.h"
#include "expr/uOutputFormat.h"
#include "kit/uProgramIcon.h"
#include "kit/uWindowBackground.h"
#include "messages/DialogHooks.h"
#include "messages/uTranslateForm.h"
#include "platform/uShellOpen.h"

namespace {

std::string Tr(const std::string& Text) { return DialogTranslate(Text); }

// "Key:   value kB" lines of a /proc file, in bytes.
std::map<std::string, std::int64_t> ProcSizes(const char* File) {
  // A file that cannot be opened gives an empty map, because the first getline already fails.
  std::map<std::string, std::int64_t> Sizes;
  std::ifstream In(File);
  std::string Line;
  while (std::getline(In, Line)) {
    const auto Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    try {
      std::size_t End = 0;
      const std::string Rest = Line.substr(Colon + 1);
      // stoll skips the leading blanks and sets End just past the number, so the unit is looked
      // for only behind it. "MemTotal:   16384 kB" is stored as 16384 * 1024 = 16777216. Text that
      // does not start with a number throws, and the line is skipped.
      const long long Value = std::stoll(Rest, &End);
      const bool KiB = Rest.find("kB", End) != std::string::npos;
      // A line without the unit keeps its plain number, and a repeated key keeps the last value.
      Sizes[Line.substr(0, Colon)] = KiB ? Value * 1024 : Value;
    } catch (const std::exception&) {
      // not a size line
    }
  }
  return Sizes;
}

std::string ProcessorName() {
  std::ifstream In("/proc/cpuinfo");
  std::string Line;
  while (std::getline(In, Line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // first matching line wins; further processors are not read.
    if (Line.rfind("model name", 0) != 0) continue;
    const auto Colon = Line.find(':');
    if (Colon != std::string::npos) return Line.substr(Line.find_first_not_of(' ', Colon + 1));
  }
  // Reached when the file cannot be read or has no such line; the architecture name then stands
  // in.
  return QSysInfo::currentCpuArchitecture().toStdString();
}

}  // namespace

// Rows of one group must stay together: the tree opens a new branch whenever the group differs
// from that of the row before.
std::vector<TAboutItem> AboutItems() {
  std::vector<TAboutItem> Items;
  const auto Add = [&Items](const char* Group, const char* Name, const std::string& Value) {
    Items.push_back({Group, Name, Value});
  };
  // One snapshot serves all the rows of this group, so the figures belong to the same moment.
  const TRunTotals Run = RunStatisticsTotals();
  const auto Duration = [](std::int64_t Ms) { return DurationText(4, 0, false, Ms, nsLocale); };
  // Sizes in the shown language ("450 bytes").
  const auto Size = [](std::int64_t Bytes) { return Tr(SizeText(Bytes, nsLocale)); };
  Add("Run Statistics", "Run Count", IntText(Run.RunCount, nsLocale));
  Add("Run Statistics", "Total Run Time", Duration(Run.RunTime));
  Add("Run Statistics", "This Run", Duration(Run.ThisRun));
  Add("Run Statistics", "Files Read", IntText(Run.Files.ReadCount, nsLocale) + " (" + Size(Run.Files.ReadBytes) + ")");
  Add("Run Statistics", "Files Written",
      IntText(Run.Files.WriteCount, nsLocale) + " (" + Size(Run.Files.WriteBytes) + ")");

  Add("System", "Operating System", QSysInfo::prettyProductName().toStdString());
  Add("System", "Kernel", (QSysInfo::kernelType() + ' ' + QSysInfo::kernelVersion()).toStdString());
  Add("System", "Processor", ProcessorName());
  // The standard lets hardware_concurrency return 0 when the count is unknown; that 0 is shown as
  // it is.
  Add("System", "Processors", IntText(std::thread::hardware_concurrency(), nsLocale));
  const QByteArray Desktop = qgetenv("XDG_CURRENT_DESKTOP");
  Add("System", "Desktop", Desktop.isEmpty() ? std::string("-") : Desktop.toStdString());
  Add("System", "Window System", QGuiApplication::platformName().toStdString());
  // Without a primary screen the row is left out. The size is in device-independent pixels, so a
  // 3840 x 2160 screen scaled by 2 is listed as 1920 x 1080.
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    const QSize S = Screen->size();
    Add("System", "Screen", IntText(S.width(), nsPlain) + " x " + IntText(S.height(), nsPlain));
  }
  // qVersion names the Qt library loaded at run time, which may differ from the one the program
  // was built with.
  Add("System", "Qt", qVersion());
  Add("System", "Program Folder", ExeFolder);
  Add("System", "Settings", SettingsPath);

  const auto Mem = ProcSizes("/proc/meminfo");
  // A missing key counts as 0, so a kernel that lacks a line still gets its row.
  const auto Get = [](const std::map<std::string, std::int64_t>& M, const char* Key) {
    const auto It = M.find(Key);
    return It == M.end() ? std::int64_t{0} : It->second;
  };
  const std::int64_t Total = Get(Mem, "MemTotal"), Available = Get(Mem, "MemAvailable");
  Add("Memory", "Physical Memory", Size(Total));
  Add("Memory", "Available", Size(Available));
  // The test keeps a missing total from dividing by zero. Multiplying before dividing keeps the
  // whole percent: 16000 total with 6000 available gives 1000000 / 16000 = 62, the fraction cut
  // off.
  if (Total > 0) Add("Memory", "Memory Load", IntText((Total - Available) * 100 / Total, nsPlain) + " %");
  Add("Memory", "Swap", Size(Get(Mem, "SwapTotal")));
  Add("Memory", "Swap Free", Size(Get(Mem, "SwapFree")));
  const auto Self = ProcSizes("/proc/self/status");
  // VmRSS is the memory resident now, VmHWM the highest it has been since the process started.
  Add("Memory", "This Program", Size(Get(Self, "VmRSS")));
  Add("Memory", "This Program, Peak", Size(Get(Self, "VmHWM")));
  return Items;
}

// Widgets created here have the dialog or the tree as parent, so Qt deletes them with it and the
// member pointers own nothing.
TfAbout::TfAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fAbout"));
  const QString Product = QString::fromStdString(GetProjectInfo(piProductName));
  setWindowTitle(QString::fromStdString(Tr("About")) + ' ' + Product);
  auto* Main = new QVBoxLayout(this);
  auto* Head = new QHBoxLayout;
  ImageIcon = new QLabel(this);
  ImageIcon->setPixmap(QPixmap::fromImage(ProgramIconImage(64)));
  Head->addWidget(ImageIcon, 0, Qt::AlignTop);
  auto* Texts = new QVBoxLayout;
  LabelProduct = new QLabel(Product, this);
  QFont Big = LabelProduct->font();
  Big.setPointSizeF(Big.pointSizeF() * 1.8);
  Big.setBold(true);
  LabelProduct->setFont(Big);
  LabelVersion = new QLabel(QString::fromStdString(Tr("Version") + " " + GetProjectInfo(piFileVersion) + ", " +
                                                   Tr("Release") + " " + GetProjectInfo(piRelease)),
                            this);
  LabelDescription = new QLabel(QString::fromStdString(Tr(GetProjectInfo(piFileDescription))), this);
  LabelCopyright = new QLabel(QString::fromStdString(GetProjectInfo(piLegalCopyright)), this);
  const QString Web = QString::fromStdString(GetProjectInfo(piWeb));
  // The address goes into rich text, so it is escaped first. QLabel does not open links itself by
  // default but emits linkActivated, which hands the address to ShellOpen.
  LabelWeb = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(Web.toHtmlEscaped()), this);
  LabelWeb->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(LabelWeb, &QLabel::linkActivated, this, [](const QString& Link) { ShellOpen(Link.toStdString()); });
  for (QLabel* L : {LabelProduct, LabelVersion, LabelDescription, LabelCopyright, LabelWeb}) Texts->addWidget(L);
  Head->addLayout(Texts, 1);
  Main->addLayout(Head);

  ListInfo = new QTreeWidget(this);
  ListInfo->setObjectName(QStringLiteral("ListInfo"));
  ListInfo->setColumnCount(2);
  ListInfo->setHeaderLabels({QString::fromStdString(Tr("Item")), QString::fromStdString(Tr("Value"))});
  ListInfo->setRootIsDecorated(true);
  QTreeWidgetItem* Group = nullptr;
  std::string GroupName;
  for (const TAboutItem& I : AboutItems()) {
    // The comparison uses the untranslated name, so two groups whose translations happen to match
    // still get separate branches.
    if (!Group || I.Group != GroupName) {
      GroupName = I.Group;
      Group = new QTreeWidgetItem(ListInfo, {QString::fromStdString(Tr(I.Group))});
      QFont F = Group->font(0);
      F.setBold(true);
      Group->setFont(0, F);
      // Spanning and expanding work only on an item that is already in a tree, which the parent
      // given at construction ensures.
      Group->setFirstColumnSpanned(true);
      Group->setExpanded(true);
    }
    new QTreeWidgetItem(Group, {QString::fromStdString(Tr(I.Name)), QString::fromStdString(I.Value)});
  }
  // Measured after the rows are in, so the name column fits its longest visible entry; the value
  // column takes the remaining width.
  ListInfo->resizeColumnToContents(0);
  ListInfo->header()->setStretchLastSection(true);
  Main->addWidget(ListInfo, 1);

  ButtonOK = new QPushButton(QString::fromStdString(Tr("OK")), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  Main->addWidget(ButtonOK, 0, Qt::AlignRight);
  TranslateForm(this);
  // The size follows the font, about 80 average characters by 34 lines, so the window grows with
  // larger text.
  const QFontMetrics FM(font());
  resize(FM.averageCharWidth() * 80, FM.height() * 34);
}

void TfAbout::paintEvent(QPaintEvent*) { PaintWindowBackground(this); }

void ShowAbout(QWidget* Owner) {
  // exec blocks until the window is closed, so the dialog can live on the stack.
  TfAbout About(Owner);
  About.exec();
}
