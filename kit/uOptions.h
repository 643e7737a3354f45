// Option tables: a set of options described as rows (name, kind, default,
// range, default text), their values, how they are kept in the settings file,
// and the default tests the options dialog (kit/ufOptions.h) relies on.
// Plain C++: the storage is tested without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDIniFile;

// The kind of an option, which decides its editor and how its value is held.
enum TVisualStyle : std::uint8_t {
  vsCheck,      // check box; numeric 0 false, -1 true
  vsSpin,       // edit field with "..."; 32-bit integer
  vsFloat,      // edit field with "..."; 64-bit floating point
  vsCombo,      // drop-down list; item index + minimum
  vsButton,     // a button carrying the caption; no value
  vsString,     // edit field with "..."; text
  vsFilename,   // edit field with "..."; a file name
  vsDirectory,  // edit field with "..."; a folder
  vsStrings,    // memo with "..."; text of several lines
  vsTime,       // edit field with "..."; milliseconds
  vsColor,      // edit field with "..."; a colour
  vsUnknown
};

// One row of an option table.
struct TOption {
  std::string Name;  // settings key and source of the caption
  TVisualStyle Kind = vsCheck;
  std::int32_t Default = 0;
  std::int32_t Minimum = 0;
  std::int32_t Maximum = 0;
  std::string DefaultText;  // vsCombo: the items, tab-separated; text kinds: the default text
};

// One value. Integers, Booleans, times and colours use Num, vsFloat uses
// Float, the text kinds Text.
struct TParam {
  std::string Text;
  std::int32_t Num = 0;
  double Float = 0;
  bool operator==(const TParam&) const = default;
};

// A caller's template: a name and one value per row.
struct TOptionTemplate {
  std::string Name;
  std::vector<TParam> Values;
};

using TOptions = std::vector<TOption>;
using TParams = std::vector<TParam>;

// Called for every row whose value changed, in row order (and by the button
// of a vsButton row).
using TOptionChanged = std::function<void(int Index)>;

// Builds a table from the identifiers of the caller's enumeration
// ("goStartMenuIcon", ...) and rows without names: each name is the
// identifier without its two-letter prefix; vsColor rows get the whole
// 32-bit range.
void FillOptionNames(TOptions& Options, const std::vector<std::string>& Identifiers);

// "WindowBackgroundColor" -> "Window Background Color": a blank before every
// capital that follows a lower-case letter.
std::string OptionCaption(const std::string& Name);
// The editor's component name: only letters, digits and "_" kept, "N" put in
// front when it is empty or does not begin with a letter or "_".
std::string OptionComponentName(const std::string& Name);

// The items of a vsCombo row (its default text split at tabs).
std::vector<std::string> ComboItems(const TOption& Option);

// Reads (Save false) or writes (Save true) every row's value under the row's
// name in Section. Loading starts from the row's default, takes the stored
// value when there is one, keeps only the lowest bit of a vsCheck value and
// clamps the other integer kinds into their range. Throws
// std::invalid_argument("Invalid option visual style.") for a kind above vsColor.
void RWOptionValues(const TOptions& Options, TParams& Values, bool Save, const std::string& Section,
                    TDIniFile& Ini);

// Whether a value equals its row's default, and the default put into a
// value. A kind above vsColor throws std::invalid_argument("Invalid option type.").
bool OptionIsDefault(const TOption& Option, const TParam& Value);
void SetOptionDefault(const TOption& Option, TParam& Value);

// A colour: 0x00BBGGRR, or a system colour 0xFF0000nn (nn its index).
using TColor = std::int32_t;
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
inline constexpr bool IsSystemColor(TColor C) { return (static_cast<std::uint32_t>(C) >> 24) == 0xFF; }
// Its name ("clRed", "clBtnFace") or "#RRGGBB" (system colours without a
// name: "$FF0000nn").
std::string ColorToText(TColor Color);
// Reads a name (letter case ignored, "cl" may be left out), "#RRGGBB", or a
// number (any expression, "$" for hexadecimal). False with the error's text
// when it is none of these.
bool TextToColor(const std::string& Text, TColor& Color, std::string& Error);
