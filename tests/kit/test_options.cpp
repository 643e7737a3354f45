// Option tables: how each kind of row is read from and written to a real
// settings file, the default tests, captions, names and colour texts.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/uDIniFile.h"
#include "kit/uOptions.h"
#include "tests/core/CoreTestEnv.h"

namespace {

// Checks that option values survive the trip between a table row, its TParams slot and a settings
// file. The fixture opens a TDIniFile under Root for each of its tests, after the base class's
// SetUp, and releases it before the base class's TearDown. Rows and values belong together by
// index, so a table and its TParams need the same length and order. The plain tests at the end
// need no file: they check captions, component names and colour texts.
class OptionsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Ini = std::make_unique<TDIniFile>(Root + "options.ini");
  }
  void TearDown() override {
    Ini.reset();
    CoreTest::TearDown();
  }
  std::unique_ptr<TDIniFile> Ini;
};

const TOption Check{"Flag", vsCheck, -1, 0, 0, ""};
const TOption Days{"Days", vsSpin, 14, 0, 365, ""};
const TOption Time{"Pause", vsTime, 1000, 0, 60000, ""};
// Items count up from Minimum: Low is 1, Mid 2 and High 3, so the default 2 means Mid and not the
// third item.
const TOption Level{"Level", vsCombo, 2, 1, 3, "Low\tMid\tHigh"};
const TOption Ratio{"Ratio", vsFloat, 3, 0, 10, ""};
const TOption Title{"Title", vsString, 0, 0, 0, "untitled"};
const TOption Notes{"Notes", vsStrings, 0, 0, 0, "first\nsecond"};

TOption ColorRow() {
  // The 0..0 range given here is replaced by FillOptionNames with the full 32-bit one. Without
  // that call a clamped read would turn each stored colour into 0.
  TOptions T = {{"", vsColor, clBtnFace, 0, 0, ""}};
  FillOptionNames(T, {"goColour"});
  return T[0];
}

TEST_F(OptionsTest, StoredTextsReadByKind) {
  struct Case {
    TOption Row;
    std::optional<std::string> Stored;  // nullopt: no key
    std::int32_t Num;
    double Float;
    std::string Text;
  };
  const TOption Colour = ColorRow();
  const Case Cases[] = {
      // Booleans keep only their lowest bit; a missing key gives the default.
      {Check, std::nullopt, 1, 0, ""},
      {Check, "0", 0, 0, ""},
      {Check, "-1", 1, 0, ""},
      {Check, "6", 0, 0, ""},
      {Check, "7", 1, 0, ""},
      // Numbers are clamped into their range.
      {Days, std::nullopt, 14, 0, ""},
      {Days, "999", 365, 0, ""},
      {Days, "-5", 0, 0, ""},
      {Days, "30", 30, 0, ""},
      {Time, "90000", 60000, 0, ""},
      // Colours take the whole 32-bit range, system colours included.
      {Colour, "-16777201", clBtnFace, 0, ""},
      {Colour, "255", 255, 0, ""},
      // A combo row stores its item's text; a number is taken as the value.
      {Level, "High", 3, 0, ""},
      {Level, "Low", 1, 0, ""},
      {Level, "2", 2, 0, ""},
      {Level, "9", 3, 0, ""},
      {Level, "Nope", 2, 0, ""},
      {Level, std::nullopt, 2, 0, ""},
      {Ratio, "2.5", 0, 2.5, ""},
      {Ratio, std::nullopt, 0, 3, ""},
      {Title, std::nullopt, 0, 0, "untitled"},
      {Title, "Mine", 0, 0, "Mine"},
      {Notes, "a\\nb\\\\c", 0, 0, "a\nb\\c"},
      {Notes, std::nullopt, 0, 0, "first\nsecond"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Row.Name + " = " + C.Stored.value_or("(missing)"));
    // Cases share key names, so a key left by the case before would be found where nullopt
    // promises a missing one.
    Ini->ClearContent();
    if (C.Stored) Ini->WriteString("Sec", C.Row.Name, *C.Stored);
    TParams V(1);
    V[0].Num = 12345;  // reading never keeps what was there before
    V[0].Float = 123;
    V[0].Text = "stale";
    RWOptionValues({C.Row}, V, false, "Sec", *Ini);
    // Only the member that the row's kind uses is compared. The 0 or "" in a case's other columns
    // is filler: the Num of a Ratio case, for example, is not checked.
    if (C.Row.Kind == vsFloat) EXPECT_DOUBLE_EQ(V[0].Float, C.Float);
    else if (C.Row.Kind == vsString || C.Row.Kind == vsStrings) EXPECT_EQ(V[0].Text, C.Text);
    else EXPECT_EQ(V[0].Num, C.Num);
  }
}

TEST_F(OptionsTest, WrittenTextsReadBackUnchanged) {
  const TOptions Table = {Check, Days, Level, Ratio, Title, Notes, ColorRow(), {"Go", vsButton, 0, 0, 0, ""}};
  TParams V(Table.size());
  // Written as it stands, "-1"; the cut to the lowest bit happens on reading, so this slot comes
  // back as 1.
  V[0].Num = -1;
  V[1].Num = 200;
  V[2].Num = 3;
  V[3].Float = 0.25;
  // The text holds the character that separates key and value in the file, so reading must split
  // at the first one only.
  V[4].Text = "a=b";
  V[5].Text = "line\ttab\nnext";
  V[6].Num = clBtnFace;
  RWOptionValues(Table, V, true, "Sec", *Ini);
  EXPECT_EQ(Ini->ReadString("Sec", "Flag", ""), "-1");
  EXPECT_EQ(Ini->ReadString("Sec", "Level", ""), "High");
  EXPECT_EQ(Ini->ReadString("Sec", "Notes", ""), "line\\ttab\\nnext");
  EXPECT_FALSE(Ini->ValueExists("Sec", "Go"));

  TParams Back(Table.size());
  RWOptionValues(Table, Back, false, "Sec", *Ini);
  V[0].Num = 1;  // the lowest bit
  // The loop includes the button row: nothing is stored for it, and its slot has to match the
  // untouched one in V.
  for (std::size_t i = 0; i < Table.size(); ++i) EXPECT_EQ(Back[i], V[i]) << Table[i].Name;

  // A combo value that names no item is stored as the number.
  TParams Odd(1);
  // 7 lies outside 1..3 and has no item text to store. Read back it would be clamped to 3, as "9"
  // is in the cases above.
  Odd[0].Num = 7;
  RWOptionValues({Level}, Odd, true, "Sec", *Ini);
  EXPECT_EQ(Ini->ReadString("Sec", "Level", ""), "7");
}

TEST_F(OptionsTest, DefaultsAndInvalidKinds) {
  TParam V;
  SetOptionDefault(Check, V);
  EXPECT_EQ(V.Num, -1);
  V.Num = 1;  // any non-zero value is true
  EXPECT_TRUE(OptionIsDefault(Check, V));
  V.Num = 0;
  EXPECT_FALSE(OptionIsDefault(Check, V));
  SetOptionDefault(Ratio, V);
  EXPECT_TRUE(OptionIsDefault(Ratio, V));
  EXPECT_DOUBLE_EQ(V.Float, 3);
  SetOptionDefault(Notes, V);
  EXPECT_EQ(V.Text, "first\nsecond");
  // V still holds the text from Notes; a button row has no value, so it counts as default whatever
  // the slot contains.
  EXPECT_TRUE(OptionIsDefault({"B", vsButton, 0, 0, 0, ""}, V));

  const TOption Bad{"Bad", vsUnknown, 0, 0, 0, ""};
  TParams Values(1);
  // Returns the exception's text so that one comparison checks both that F throws and what it
  // says. If F returns normally, the result is "no error" and the comparison fails; an exception
  // of another type passes through and fails the test.
  const auto Message = [](auto&& F) {
    try {
      F();
    } catch (const std::invalid_argument& E) {
      return std::string(E.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(Message([&] { RWOptionValues({Bad}, Values, false, "Sec", *Ini); }), "Invalid option visual style.");
  EXPECT_EQ(Message([&] { OptionIsDefault(Bad, V); }), "Invalid option type.");
  EXPECT_EQ(Message([&] { SetOptionDefault(Bad, V); }), "Invalid option type.");
}

TEST(OptionNames, CaptionsComponentNamesAndTableNames) {
  EXPECT_EQ(OptionCaption("WindowBackgroundColor"), "Window Background Color");
  EXPECT_EQ(OptionCaption("RunAfterStartUp"), "Run After Start Up");
  // A space goes where a small letter is followed by a capital. This name has no such place, so
  // the run of capitals stays whole.
  EXPECT_EQ(OptionCaption("ABCWord"), "ABCWord");
  EXPECT_EQ(OptionComponentName("Show Splash!"), "ShowSplash");
  EXPECT_EQ(OptionComponentName("9 Lives"), "N9Lives");
  EXPECT_EQ(OptionComponentName("_x-1"), "_x1");
  // Characters that cannot stand in an identifier are dropped, and an N goes in front when a digit
  // would come first or, as here, nothing is left.
  EXPECT_EQ(OptionComponentName("%%"), "N");

  TOptions T = {{"", vsCheck, 0, 0, 0, ""}, {"", vsColor, 0, 5, 6, ""}};
  FillOptionNames(T, {"goStartMenuIcon", "goWindowBackgroundColor"});
  EXPECT_EQ(T[0].Name, "StartMenuIcon");
  EXPECT_EQ(T[1].Name, "WindowBackgroundColor");
  EXPECT_EQ(T[1].Minimum, INT32_MIN);
  EXPECT_EQ(T[1].Maximum, INT32_MAX);
}

TEST(ColorText, NamesHexAndNumbers) {
  // A TColor keeps red in its lowest byte while "#" texts put red first, so 0x123456 is written
  // with its bytes reversed as #563412. A value with its top byte set does not fit six digits and
  // takes the "$" form.
  const struct {
    TColor Color;
    const char* Text;
  } RoundTrip[] = {{clBtnFace, "clBtnFace"}, {0x0000FF, "clRed"}, {0x123456, "#563412"},
                   {static_cast<TColor>(0xFF000019), "$FF000019"}};
  for (const auto& C : RoundTrip) {
    EXPECT_EQ(ColorToText(C.Color), C.Text);
    TColor Back = 0;
    std::string Error;
    EXPECT_TRUE(TextToColor(C.Text, Back, Error)) << C.Text;
    EXPECT_EQ(Back, C.Color) << C.Text;
  }
  // Reading is looser than writing: the "cl" prefix, letter case and outer blanks do not matter.
  // #abc doubles each digit to #aabbcc, hence 0xCCBBAA, and 255*256 is worked out to 65280, which
  // is 0x00FF00.
  const struct {
    const char* Text;
    TColor Color;
  } Read[] = {{"btnface", clBtnFace}, {" RED ", 0x0000FF}, {"#abc", 0xCCBBAA}, {"$FF00000F", clBtnFace},
              {"255*256", 0x00FF00}};
  for (const auto& C : Read) {
    TColor Back = 0;
    std::string Error;
    EXPECT_TRUE(TextToColor(C.Text, Back, Error)) << C.Text << ": " << Error;
    EXPECT_EQ(Back, C.Color) << C.Text;
  }
  for (const char* Bad : {"nonsense", "#12345", "#ggg"}) {
    // A start value that none of the texts could give shows that a failed conversion leaves the
    // caller's colour alone.
    TColor Back = 7;
    std::string Error;
    EXPECT_FALSE(TextToColor(Bad, Back, Error)) << Bad;
    EXPECT_FALSE(Error.empty()) << Bad;
    EXPECT_EQ(Back, 7) << Bad;
  }
}

}  // namespace
