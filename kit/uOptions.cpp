/*
 * Loads, saves, compares and resets option values, and converts colours to and from text. Options
 * and values are parallel lists: the TParam at an index belongs to the TOption at the same index,
 * whose Kind decides whether Num, Float or Text is used. Option names double as keys in the ini
 * file, so FillOptionNames has to run before RWOptionValues. A combo value is a number in memory
 * but is stored as the text of its item.
 */
#include "kit/uOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/uDIniFile.h"
#include "core/uLog.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"

// Cuts the first two characters off each identifier, so "opVolume" names the option "Volume"; an
// identifier of two characters or fewer gives an empty name. If the lists differ in length, the
// surplus entries are left alone.
void FillOptionNames(TOptions& Options, const std::vector<std::string>& Identifiers) {
  const std::size_t N = std::min(Options.size(), Identifiers.size());
  for (std::size_t i = 0; i < N; ++i) {
    Options[i].Name = Identifiers[i].size() > 2 ? Identifiers[i].substr(2) : std::string();
    // Colours need the full 32-bit range: a system colour such as 0xFF000005 is negative as a
    // signed number, and the clamp in RWOptionValues would otherwise change it.
    if (Options[i].Kind == vsColor) {
      Options[i].Minimum = INT32_MIN;
      Options[i].Maximum = INT32_MAX;
    }
  }
}

// A space goes in only where a capital follows a small letter: "WindowColor" becomes "Window
// Color", but "UseMIDIPort" becomes "Use MIDIPort".
std::string OptionCaption(const std::string& Name) {
  std::string Caption;
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const auto C = static_cast<unsigned char>(Name[i]);
    if (i > 0 && std::isupper(C) && std::islower(static_cast<unsigned char>(Name[i - 1]))) Caption += ' ';
    Caption += Name[i];
  }
  return Caption;
}

// Reduces a name to a valid identifier: "3D view" loses its blank and, as it starts with a digit,
// becomes "N3Dview". A name with no usable character becomes "N".
std::string OptionComponentName(const std::string& Name) {
  std::string Result;
  for (char C : Name) {
    const auto U = static_cast<unsigned char>(C);
    if (std::isalnum(U) || C == '_') Result += C;
  }
  if (Result.empty() || !(std::isalpha(static_cast<unsigned char>(Result[0])) || Result[0] == '_'))
    Result.insert(0, "N");
  return Result;
}

// DefaultText holds a combo's items, separated by tabs. Empty items between tabs are kept, because
// an item's position determines its value; an empty text means no items, not one empty item.
std::vector<std::string> ComboItems(const TOption& Option) {
  std::vector<std::string> Items;
  std::size_t Start = 0;
  if (Option.DefaultText.empty()) return Items;
  for (;;) {
    const std::size_t Tab = Option.DefaultText.find('\t', Start);
    Items.push_back(Option.DefaultText.substr(Start, Tab == std::string::npos ? std::string::npos : Tab - Start));
    if (Tab == std::string::npos) break;
    Start = Tab + 1;
  }
  return Items;
}

namespace {

// The stored text of a combo value: its item, or the number when the value
// names no item.
std::string ComboText(const TOption& Option, std::int32_t Value) {
  const auto Items = ComboItems(Option);
  // The first item stands for Minimum: with Minimum 1, the value 3 is Items[2]. The subtraction is
  // done in 64 bits so that extreme limits cannot overflow it.
  const std::int64_t Index = static_cast<std::int64_t>(Value) - Option.Minimum;
  if (Index >= 0 && Index < static_cast<std::int64_t>(Items.size())) return Items[static_cast<std::size_t>(Index)];
  return IntText(Value, nsPlain);
}

// Reverses ComboText. The item must match exactly, including case, and the first of several equal
// items wins; a text that names no item is read as a number.
std::int32_t ComboValue(const TOption& Option, const std::string& Text) {
  const auto Items = ComboItems(Option);
  const auto It = std::find(Items.begin(), Items.end(), Text);
  if (It != Items.end()) return static_cast<std::int32_t>(It - Items.begin()) + Option.Minimum;
  // A hand-edited value that is no number must not stop the program: the
  // conversion's clamped result stands and the problem is logged.
  TParserMessages Messages;
  const std::int32_t Value =
      IntFromText(Text, false, Option.Minimum, Option.Default, Option.Maximum, 1, &Messages);
  if (Messages.Count() > 0) LogAdd(Option.Name + ": " + Messages.Text(), mlWarning);
  return Value;
}

}  // namespace

// Works in both directions. When loading, the default is put into the value before the read, so
// the read starts from it. Values grows to the size of Options when it is shorter but is never
// cut.
void RWOptionValues(const TOptions& Options, TParams& Values, bool Save, const std::string& Section,
                    TDIniFile& Ini) {
  if (Values.size() < Options.size()) Values.resize(Options.size());
  for (std::size_t i = 0; i < Options.size(); ++i) {
    const TOption& O = Options[i];
    TParam& V = Values[i];
    switch (O.Kind) {
      case vsFloat:
        if (!Save) V.Float = O.Default;
        Ini.RWDouble(Section, O.Name, Save, V.Float);
        break;
      case vsCombo:
        if (Save)
          Ini.WriteString(Section, O.Name, ComboText(O, V.Num));
        else
          V.Num = ComboValue(O, Ini.ReadString(Section, O.Name, ComboText(O, O.Default)));
        break;
      // A button has no value to store.
      case vsButton:
        break;
      case vsString:
      case vsFilename:
      case vsDirectory:
        if (!Save) V.Text = O.DefaultText;
        Ini.RWString(Section, O.Name, Save, V.Text);
        break;
      case vsStrings:
        if (!Save) V.Text = O.DefaultText;
        // A missing key keeps the default text (the escaped read alone would
        // empty it).
        if (Save || Ini.ValueExists(Section, O.Name)) Ini.RWEscapedString(Section, O.Name, Save, V.Text);
        break;
      case vsCheck:
      case vsSpin:
      case vsTime:
      case vsColor:
        if (!Save) V.Num = O.Default;
        Ini.RWInteger(Section, O.Name, Save, V.Num);
        // The file may hold any number. A check keeps only its lowest bit, so -1 and 1 load as 1
        // and 2 loads as 0. The others are clamped; the inner max keeps the upper limit from
        // falling below the lower one, which std::clamp does not allow.
        if (!Save) {
          if (O.Kind == vsCheck)
            V.Num &= 1;
          else
            V.Num = std::clamp(V.Num, O.Minimum, std::max(O.Minimum, O.Maximum));
        }
        break;
      default:
        throw std::invalid_argument("Invalid option visual style.");
    }
  }
}

bool OptionIsDefault(const TOption& Option, const TParam& Value) {
  switch (Option.Kind) {
    // Compared as on or off, since on can be 1 after loading and -1 after SetOptionDefault.
    case vsCheck: return (Value.Num == 0) == (Option.Default == 0);
    case vsFloat: return Value.Float == static_cast<double>(Option.Default);
    case vsButton: return true;
    case vsString:
    case vsFilename:
    case vsDirectory:
    case vsStrings: return Value.Text == Option.DefaultText;
    case vsSpin:
    case vsCombo:
    case vsTime:
    case vsColor: return Value.Num == Option.Default;
    default: throw std::invalid_argument("Invalid option type.");
  }
}

void SetOptionDefault(const TOption& Option, TParam& Value) {
  switch (Option.Kind) {
    // On is stored as -1 here but loads as 1, so test a check against 0 and not against a
    // particular value.
    case vsCheck: Value.Num = Option.Default != 0 ? -1 : 0; break;
    case vsFloat: Value.Float = Option.Default; break;
    case vsButton: break;
    case vsString:
    case vsFilename:
    case vsDirectory:
    case vsStrings: Value.Text = Option.DefaultText; break;
    case vsSpin:
    case vsCombo:
    case vsTime:
    case vsColor: Value.Num = Option.Default; break;
    default: throw std::invalid_argument("Invalid option type.");
  }
}

// Colours ---------------------------------------------------------------

namespace {

// Value uses the layout of a stored colour, with red in the low byte: 0x0000FF is clRed.
struct TColorName {
  std::uint32_t Value;
  const char* Name;
};

// Every name must begin with "cl", because TextToColor skips two characters to accept the short
// form. In the entries with top byte 0xFF, the low byte is the index that ColorToQColor switches
// on.
constexpr TColorName ColorNames[] = {
    {0x000000, "clBlack"},       {0x000080, "clMaroon"},     {0x008000, "clGreen"},
    {0x008080, "clOlive"},       {0x800000, "clNavy"},       {0x800080, "clPurple"},
    {0x808000, "clTeal"},        {0x808080, "clGray"},       {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},         {0x00FF00, "clLime"},       {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},        {0xFF00FF, "clFuchsia"},    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},       {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},       {0xA4A0A0, "clMedGray"},    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
    {0xFF000000, "clScrollBar"}, {0xFF000001, "clBackground"}, {0xFF000002, "clActiveCaption"},
    {0xFF000003, "clInactiveCaption"}, {0xFF000004, "clMenu"}, {0xFF000005, "clWindow"},
    {0xFF000006, "clWindowFrame"}, {0xFF000007, "clMenuText"}, {0xFF000008, "clWindowText"},
    {0xFF000009, "clCaptionText"}, {0xFF00000A, "clActiveBorder"}, {0xFF00000B, "clInactiveBorder"},
    {0xFF00000C, "clAppWorkSpace"}, {0xFF00000D, "clHighlight"}, {0xFF00000E, "clHighlightText"},
    {0xFF00000F, "clBtnFace"},   {0xFF000010, "clBtnShadow"}, {0xFF000011, "clGrayText"},
    {0xFF000012, "clBtnText"},   {0xFF000013, "clInactiveCaptionText"}, {0xFF000014, "clBtnHighlight"},
    {0xFF000015, "cl3DDkShadow"}, {0xFF000016, "cl3DLight"}, {0xFF000017, "clInfoText"},
    {0xFF000018, "clInfoBk"},    {0xFF00001A, "clHotLight"}, {0xFF00001B, "clGradientActiveCaption"},
    {0xFF00001C, "clGradientInactiveCaption"}, {0xFF00001D, "clMenuHighlight"}, {0xFF00001E, "clMenuBar"},
};

// The sizes are compared first, as std::equal would otherwise read past the end of a shorter B.
bool SameTextNoCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

// Prefers a name, then #RRGGBB when the top byte is 0, else all eight digits after "$". The stored
// order is turned round for the # form: 0x0080FF gives "#FF8000".
std::string ColorToText(TColor Color) {
  const auto U = static_cast<std::uint32_t>(Color);
  for (const auto& N : ColorNames)
    if (N.Value == U) return N.Name;
  char Buffer[16];
  if ((U >> 24) == 0) {
    std::snprintf(Buffer, sizeof Buffer, "#%02X%02X%02X", U & 0xFF, (U >> 8) & 0xFF, (U >> 16) & 0xFF);
  } else {
    std::snprintf(Buffer, sizeof Buffer, "$%08X", U);
  }
  return Buffer;
}

// Tries a name, then the # form, then a number, on the text without surrounding blanks. On failure
// Error is set and Color stays as it was.
bool TextToColor(const std::string& Text, TColor& Color, std::string& Error) {
  std::string T = Text;
  const auto NotBlank = [](unsigned char C) { return !std::isspace(C); };
  T.erase(T.begin(), std::find_if(T.begin(), T.end(), NotBlank));
  // base() of the reverse iterator points just past the last character that is not blank, so
  // exactly the trailing blanks go.
  T.erase(std::find_if(T.rbegin(), T.rend(), NotBlank).base(), T.end());
  for (const auto& N : ColorNames) {
    // Accepts the name with or without its prefix, so "clRed" and "red" both match.
    if (SameTextNoCase(T, N.Name) || SameTextNoCase(T, N.Name + 2)) {
      Color = static_cast<TColor>(N.Value);
      return true;
    }
  }
  if (!T.empty() && T[0] == '#') {
    const std::size_t Digits = T.size() - 1;
    bool Ok = Digits == 6 || Digits == 3;
    std::uint32_t RGB = 0;
    // "#F80" goes digit by digit to 255, 136 and 0, making 0xFF8800, the same as "#FF8800". The
    // first character that is no hex digit ends the loop.
    for (std::size_t i = 1; Ok && i < T.size(); ++i) {
      const int D = HexDigit(T[i]);
      Ok = D >= 0;
      // #RGB doubles every digit.
      if (Ok) RGB = Digits == 3 ? RGB * 256 + static_cast<std::uint32_t>(D) * 17 : RGB * 16 + static_cast<std::uint32_t>(D);
    }
    if (!Ok) {
      Error = "'" + Text + "' is not a valid colour.";
      return false;
    }
    // Swaps red and blue to reach the stored order: 0xFF8800 becomes 0x0088FF.
    Color = static_cast<TColor>(((RGB & 0xFF) << 16) | (RGB & 0xFF00) | ((RGB >> 16) & 0xFF));
    return true;
  }
  TParserMessages Messages;
  // The limits admit both the signed and the unsigned spelling of a 32-bit value: -16777211 and
  // 4278190085 both end up as 0xFF000005.
  const std::int64_t Value = Int64FromText(T, true, &Messages, INT32_MIN, 0, UINT32_MAX);
  if (Messages.Count() > 0) {
    Error = Messages.Text();
    return false;
  }
  Color = static_cast<TColor>(static_cast<std::uint32_t>(Value));
  return true;
}
