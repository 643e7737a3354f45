// The settings <-> widget operations on real widgets (offscreen platform)
// and a real settings file in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QWidget>
#include <filesystem>

#include "core/uDIniFile.h"
#include "kit/uRWControls.h"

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

  // Missing keys keep the widget; an index beyond the list is ignored.
  RWComboBox(*Ini, "Other", false, &List);
  EXPECT_EQ(List.currentIndex(), 2);
  Ini->WriteString("Options", "Delay", "7");
  RWComboBox(*Ini, "Options", false, &List);
  EXPECT_EQ(List.currentIndex(), 2);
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

}  // namespace
