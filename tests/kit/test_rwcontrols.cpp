// The settings <-> widget operations on real widgets (offscreen platform)
// and a real settings file in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "core/uDIniFile.h"
#include "kit/uRWControls.h"
#include "messages/uMsg.h"

namespace {

class RWControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/sonavi-kit-test-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Folder = Template;
    Ini = std::make_unique<TDIniFile>(Folder + "/Sonavi.ini");
  }
  void TearDown() override {
    Ini.reset();
    std::filesystem::remove_all(Folder);
  }
  std::string Folder;
  std::unique_ptr<TDIniFile> Ini;
};

TEST_F(RWControlsTest, ComboBoxStoresIndexOrTextWithoutFiringChanges) {
  QComboBox List, Edit;
  List.setObjectName("ComboBoxDelay");
  List.addItems({"100", "200", "300"});
  Edit.setObjectName("ComboBox_In");
  Edit.setEditable(true);
  Edit.addItems({"a", "b"});
  int Changes = 0;
  QObject::connect(&List, &QComboBox::currentIndexChanged, [&] { ++Changes; });
  QObject::connect(&Edit, &QComboBox::currentTextChanged, [&] { ++Changes; });

  List.setCurrentIndex(2);
  Edit.setCurrentText("typed 5");
  Changes = 0;
  RWComboBox(*Ini, "Options", true, &List);
  RWComboBox(*Ini, "Options", true, &Edit);
  EXPECT_EQ(Ini->ReadString("Options", "Delay", ""), "2");
  EXPECT_EQ(Ini->ReadString("Options", "_In", ""), "typed 5");

  List.setCurrentIndex(0);
  Edit.setCurrentText("x");
  Changes = 0;
  RWComboBox(*Ini, "Options", false, &List);
  RWComboBox(*Ini, "Options", false, &Edit);
  EXPECT_EQ(List.currentIndex(), 2);
  EXPECT_EQ(Edit.currentText(), "typed 5");
  EXPECT_EQ(Changes, 0);

  // Missing keys keep the widget; an index outside the list reads as the
  // current one (the key's default) and is reported as out of range.
  RWComboBox(*Ini, "Other", false, &List);
  EXPECT_EQ(List.currentIndex(), 2);
  std::vector<std::string> Reports;
  SetMessagePresenter([&](const TMessageRequest& R) {
    Reports.push_back(ExpandPlaceholders(R.Text, R.Params));
    return TMessageAnswer{};
  });
  for (const char* Stored : {"7", "3", "-1", "-2"}) {
    Reports.clear();
    Ini->WriteString("Options", "Delay", Stored);
    RWComboBox(*Ini, "Options", false, &List);
    EXPECT_EQ(List.currentIndex(), 2) << Stored;
    ASSERT_EQ(Reports.size(), 1u) << Stored;
    EXPECT_NE(Reports[0].find(std::string("Value ") + Stored + " out of range 0..2"), std::string::npos) << Reports[0];
  }
  Reports.clear();
  Ini->WriteString("Options", "Delay", "0");
  RWComboBox(*Ini, "Options", false, &List);
  EXPECT_EQ(List.currentIndex(), 0);
  EXPECT_TRUE(Reports.empty());
  SetMessagePresenter({});
}

TEST_F(RWControlsTest, CheckBoxesAndMenuItemsStoreTheirCheckedState) {
  QCheckBox Check;
  Check.setObjectName("chkWriteToFile");
  QAction Item;
  Item.setObjectName("Stereo1");
  Item.setCheckable(true);
  Check.setChecked(true);
  Item.setChecked(true);
  RWCheckBox(*Ini, "Options", true, &Check);
  RWMenuItem(*Ini, "Options", true, &Item);
  EXPECT_EQ(Ini->ReadString("Options", "chkWriteToFile", ""), "1");
  EXPECT_EQ(Ini->ReadString("Options", "Stereo", ""), "1");
  Ini->WriteString("Options", "Stereo", "0");
  RWMenuItem(*Ini, "Options", false, &Item);
  EXPECT_FALSE(Item.isChecked());
  Check.setChecked(false);
  RWCheckBox(*Ini, "Options", false, &Check);
  EXPECT_TRUE(Check.isChecked());
}

TEST_F(RWControlsTest, FormPlacementRoundTripsAndMaximisedKeepsNormalBounds) {
  QWidget Form;
  Form.setObjectName("fTest");
  Form.setGeometry(40, 50, 300, 200);
  RWFormPos(*Ini, true, &Form);
  EXPECT_EQ(Ini->ReadString("fTest", "WindowState", ""), "wsNormal");
  EXPECT_EQ(Ini->ReadString("fTest", "Width", ""), "300");
  EXPECT_EQ(Ini->ReadString("fTest", "Height", ""), "200");
  EXPECT_EQ(Ini->ReadString("fTest", "Left", ""), std::to_string(Form.pos().x()));

  QWidget Other;
  Other.setObjectName("fTest");
  RWFormPos(*Ini, false, &Other);
  EXPECT_EQ(Other.size(), QSize(300, 200));
  EXPECT_EQ(Other.pos(), Form.pos());

  Form.setWindowState(Qt::WindowMaximized);
  Ini->WriteString("fTest", "Width", "301");
  RWFormPos(*Ini, true, &Form);
  EXPECT_EQ(Ini->ReadString("fTest", "WindowState", ""), "wsMaximized");
  EXPECT_EQ(Ini->ReadString("fTest", "Width", ""), "301");  // bounds untouched
  RWFormPos(*Ini, false, &Other);
  EXPECT_TRUE(Other.windowState() & Qt::WindowMaximized);

  // A fixed-size window stores only its position.
  QWidget Fixed;
  Fixed.setObjectName("fFixed");
  Fixed.setFixedSize(120, 80);
  RWFormPos(*Ini, true, &Fixed);
  EXPECT_FALSE(Ini->ValueExists("fFixed", "Width"));
  EXPECT_FALSE(Ini->ValueExists("fFixed", "WindowState"));
  EXPECT_TRUE(Ini->ValueExists("fFixed", "Left"));
}

// A fixed window whose size its layout gives, like the main window.
class TLaidOutForm : public QWidget {
 public:
  explicit TLaidOutForm(const char* Name) {
    setObjectName(Name);
    auto* Layout = new QVBoxLayout(this);
    auto* Content = new QWidget(this);
    Content->setFixedSize(300, 200);
    Layout->addWidget(Content);
    Layout->setSizeConstraint(QLayout::SetFixedSize);
  }
};

// The first run centres the window in the work area at the size its layout
// gives it, not at the size it has before the layout ran.
TEST_F(RWControlsTest, FirstRunCentresAtTheLaidOutSize) {
  TLaidOutForm Form("fFirst");
  RWFormPos(*Ini, false, &Form);
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LT(Form.width(), 400);
  EXPECT_EQ(Form.pos(), QPoint(Area.left() + (Area.width() - Form.width()) / 2,
                               Area.top() + (Area.height() - Form.height()) / 2));
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  EXPECT_EQ(Form.frameGeometry().topLeft(), Form.pos());  // the frame is where it was put
}

// A stored position from which the title bar cannot be reached comes back
// into the work area; one that can stays.
TEST_F(RWControlsTest, LostWindowComesBackOntoTheWorkArea) {
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    int Left, Top;
    bool Kept;
  };
  const Case Cases[] = {
      {Area.left() + 10, Area.top() + 20, true},
      {Area.right() - 100, Area.bottom() - 30, true},  // partly off, title bar reachable
      {Area.left() - 200, Area.top() + 50, true},
      {Area.right() + 5000, Area.top() + 100, false},  // a monitor that is gone
      {Area.left() - 5000, Area.top() - 5000, false},
      {Area.left() + 100, Area.bottom() + 400, false},
      {Area.left() + 100, Area.top() - 50, false},     // title bar above the screen
      {Area.right() - 10, Area.top() + 100, false},    // a sliver of 10 px
  };
  for (const Case& C : Cases) {
    Ini->WriteInt("fLost", "Left", C.Left);
    Ini->WriteInt("fLost", "Top", C.Top);
    TLaidOutForm Form("fLost");
    RWFormPos(*Ini, false, &Form);
    const QRect Frame(Form.pos(), Form.size());
    if (C.Kept) {
      EXPECT_EQ(Form.pos(), QPoint(C.Left, C.Top)) << C.Left << "," << C.Top;
    } else {
      EXPECT_TRUE(Area.contains(Frame)) << C.Left << "," << C.Top << " -> " << Frame.x() << "," << Frame.y();
    }
  }
}

// A resizable window stores its outer size, frame included, and gets it
// back; its position is that of the frame.
TEST_F(RWControlsTest, ResizableWindowKeepsItsOuterSize) {
  QSize Outer;
  QPoint Position;
  {
    QWidget Form;
    Form.setObjectName("fOuter");
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    Form.resize(320, 210);
    Form.move(60, 70);
    QApplication::processEvents();
    Outer = Form.frameGeometry().size();
    Position = Form.frameGeometry().topLeft();
    RWFormPos(*Ini, true, &Form);
  }
  ASSERT_NE(Outer, QSize(320, 210)) << "the platform draws no frame";
  EXPECT_EQ(Ini->ReadInt("fOuter", "Width", 0), Outer.width());
  EXPECT_EQ(Ini->ReadInt("fOuter", "Height", 0), Outer.height());
  EXPECT_EQ(QPoint(Ini->ReadInt("fOuter", "Left", 0), Ini->ReadInt("fOuter", "Top", 0)), Position);

  QWidget Again;
  Again.setObjectName("fOuter");
  RWFormPos(*Ini, false, &Again);
  Again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Again));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Again.size() == QSize(320, 210); }, 2000)) << Again.width();
  EXPECT_EQ(Again.frameGeometry(), QRect(Position, Outer));
}

}  // namespace
