/*
 * Turns integers, floats, byte counts, durations and date serials into text, and reads locale
 * dates and times back into serials. Most numbers end in the three-argument IntText, which lays
 * out the digits of an integer scaled by its count of decimals; FloatText and SizeText first scale
 * their value for it. Date serials are split into a std::tm, which strftime prints for nsLocale.
 * The locale values sit in one slot filled on first use, and base and separator switch are plain
 * globals; no lock guards them, so setters must not run beside formatting in another thread.
 */
#include "expr/uOutputFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "expr/Errors.h"

int NumericBase = 10;
bool UseThousandSeparator = true;

namespace {

const char* const OutOfRange = "Out of 64-bit range";

// The environment's C library locale, kept for the locale date and time
// texts; null when the environment names no usable locale.
struct TLocaleHandle {
  locale_t Handle = nullptr;
  TLocaleHandle() {
    // The empty name selects the locale of the environment variables. When they name nothing
    // usable the "C" locale steps in, so Handle stays null only if that fails too.
    Handle = newlocale(LC_ALL_MASK, "", nullptr);
    if (!Handle) Handle = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  ~TLocaleHandle() {
    if (Handle) freelocale(Handle);
  }
  // The destructor frees Handle, so a copy would free it twice.
  TLocaleHandle(const TLocaleHandle&) = delete;
  TLocaleHandle& operator=(const TLocaleHandle&) = delete;
};

TLocaleHandle& EnvironmentLocale() {
  static TLocaleHandle handle;
  return handle;
}

std::optional<TOutputLocale>& LocaleSlot() {
  static std::optional<TOutputLocale> slot;
  return slot;
}

std::function<std::string(const std::string&)>& UnitTranslator() {
  static std::function<std::string(const std::string&)> translator;
  return translator;
}

std::string LangInfo(nl_item item, locale_t loc) {
  if (!loc) return {};
  // The C library may reuse the returned storage on a later call, hence the copy.
  const char* s = nl_langinfo_l(item, loc);
  return s ? std::string(s) : std::string();
}

// The separator between hours and minutes of the locale's time format.
std::string TimeSeparatorOf(const std::string& fmt) {
  // Finds the first hour field and takes the literal text up to the next '%': "%H:%M:%S" gives
  // ":". A format such as "%T" has no hour field of its own and gives an empty string, which
  // leaves the caller's default in place.
  for (std::size_t i = 0; i + 2 < fmt.size(); ++i) {
    if (fmt[i] == '%' && (fmt[i + 1] == 'H' || fmt[i + 1] == 'I' || fmt[i + 1] == 'k' || fmt[i + 1] == 'l')) {
      std::size_t j = i + 2;
      std::size_t k = j;
      while (k < fmt.size() && fmt[k] != '%') ++k;
      if (k > j && k < fmt.size()) return fmt.substr(j, k - j);
      return {};
    }
  }
  return {};
}

char DigitChar(unsigned d) { return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10)); }

unsigned CurrentBase() {
  // A base outside 2 to 36 counts as 10. With base 0 the digit loops would divide by zero, with 1
  // they would not end, and above 36 DigitChar would run out of letters.
  int b = NumericBase;
  if (b < 2 || b > 36) b = 10;
  return static_cast<unsigned>(b);
}

// Negates in unsigned arithmetic, because the smallest 64-bit value has no positive counterpart
// and -value would overflow.
std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Pieces are collected from the right and joined in reverse order, since
// separators may be several bytes long.
std::string JoinReversed(const std::vector<std::string>& pieces) {
  std::string s;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) s += *it;
  return s;
}

std::string ApplyNegative(const std::string& digits, TNumberStyle format) {
  if (format != nsLocale) return "-" + digits;
  const TOutputLocale& loc = OutputLocale();
  switch (loc.NegativeMode) {
    case 0: return "(" + digits + ")";
    case 2: return loc.NegativeSign + " " + digits;
    case 3: return digits + loc.NegativeSign;
    case 4: return digits + " " + loc.NegativeSign;
    default: return loc.NegativeSign + digits;
  }
}

std::string ThreeDigits(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%03u", v % 1000);
  return b;
}

// Pads but does not cut, so 125 hours stay "125".
std::string TwoDigits(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, "0");
  return s;
}

std::string FormatTm(const std::string& fmt, const std::tm& tm) {
  if (fmt.empty()) return "unknown";
  locale_t loc = EnvironmentLocale().Handle;
  char buffer[256];
  std::size_t n = loc ? strftime_l(buffer, sizeof buffer, fmt.c_str(), &tm, loc)
                      : std::strftime(buffer, sizeof buffer, fmt.c_str(), &tm);
  // strftime returns 0 both for a text that overflows the buffer and for an empty one, so either
  // ends as "unknown".
  if (n == 0) return "unknown";
  return std::string(buffer, n);
}

// Splits a date serial into calendar fields; false when it is out of the
// range the calendar can show.
bool SerialToTm(long double serial, std::tm& tm) {
  // The limit keeps the casts below in range: 1e9 days are about 2.7 million years, which fits an
  // int.
  if (!std::isfinite(serial) || std::fabs(serial) > 1e9L) return false;
  long double whole = std::trunc(serial);
  // The time of day counts forward from the whole day even for a negative serial: -1.25 is day -1
  // at 06:00.
  long double frac = std::fabs(serial - whole);
  auto days = static_cast<std::int64_t>(whole);
  auto ms = static_cast<std::int64_t>(std::nearbyint(frac * 86400000.0L));
  // A fraction that rounds up to a full day stays at the last millisecond, since the day has
  // already been taken from the serial.
  if (ms >= 86400000) ms = 86399999;
  int y = 0, m = 0, d = 0;
  DecodeDateSerial(days, y, m, d);
  tm = std::tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = static_cast<int>(ms / 3600000);
  tm.tm_min = static_cast<int>(ms / 60000 % 60);
  tm.tm_sec = static_cast<int>(ms / 1000 % 60);
  // 1899-12-30 was a Saturday.
  tm.tm_wday = static_cast<int>(((days % 7) + 7 + 6) % 7);
  std::int64_t jan1 = static_cast<std::int64_t>(EncodeDateSerial(y, 1, 1));
  tm.tm_yday = static_cast<int>(days - jan1);
  tm.tm_isdst = -1;
  return true;
}

// Rounds to the nearest integer with ties to even, raising the invalid
// operation fault where no 64-bit integer can hold the result.
std::int64_t RoundForText(long double x) {
  // Written as a negated test so that NaN, for which both comparisons are false, throws as well.
  if (!(x > -9223372036854775808.5L && x < 9223372036854775807.5L)) throw EMathError(mfInvalidOperation);
  long double r = std::nearbyint(x);
  // 2^63 is one more than the largest 64-bit integer, and casting it would be undefined.
  if (r >= 9223372036854775808.0L) throw EMathError(mfInvalidOperation);
  return static_cast<std::int64_t>(r);
}

}  // namespace

EMathError::EMathError(TMathFault fault) : std::runtime_error(MathFaultText(fault)), FFault(fault) {}

const char* MathFaultText(TMathFault fault) {
  switch (fault) {
    case mfDivisionByZero: return "Floating point division by zero";
    case mfOverflow: return "Floating point overflow";
    case mfInvalidOperation: break;
  }
  return "Invalid floating point operation";
}

TOutputLocale ReadEnvironmentLocale() {
  TOutputLocale result;
  locale_t loc = EnvironmentLocale().Handle;
  if (!loc) return result;

  std::string s = LangInfo(RADIXCHAR, loc);
  if (!s.empty()) result.DecimalSeparator = s;
  // An empty answer keeps the default, so a locale without a thousands separator still gets ",".
  s = LangInfo(THOUSEP, loc);
  if (!s.empty()) result.ThousandSeparator = s;

  // The numeric grouping and the negative-number form come from localeconv
  // of that locale; uselocale changes only this thread, for the moment.
  locale_t previous = uselocale(loc);
  // The strings in lc belong to the C library and may change with a later locale call, so they
  // must be used before the previous locale is restored.
  const lconv* lc = localeconv();
  if (lc) {
    const char* g = lc->grouping;
    // The first byte is a group size; 0 or CHAR_MAX is no usable size, and then both grouping
    // defaults stand.
    if (g && g[0] > 0 && g[0] != CHAR_MAX) {
      result.IntegerGrouping = g[0];
      // The C library repeats its last size; a second size equal to the
      // first is that repetition, not a grouping of its own.
      if (g[1] > 0 && g[1] != CHAR_MAX && g[1] != g[0]) result.FractionGrouping = g[1];
      else result.FractionGrouping = 0;
    }
    if (lc->negative_sign && lc->negative_sign[0]) result.NegativeSign = lc->negative_sign;
    // Position 0 asks for parentheses, 1 and 3 put the sign in front, 2 and 4 behind. The forms
    // with a blank, NegativeMode 2 and 4, therefore come only from SetOutputLocale; an unspecified
    // position keeps the default.
    switch (lc->n_sign_posn) {
      case 0: result.NegativeMode = 0; break;
      case 1: case 3: result.NegativeMode = 1; break;
      case 2: case 4: result.NegativeMode = 3; break;
      default: break;
    }
  }
  uselocale(previous);

  std::string dfmt = LangInfo(D_FMT, loc);
  std::string tfmt = LangInfo(T_FMT, loc);
  std::string dtfmt = LangInfo(D_T_FMT, loc);
  if (!dfmt.empty()) result.DateFormat = dfmt;
  if (!tfmt.empty()) {
    result.TimeFormat = tfmt;
    std::string sep = TimeSeparatorOf(tfmt);
    if (!sep.empty()) result.TimeSeparator = sep;
  }
  // Joining the two formats makes a combined text look like the separate date and time; D_T_FMT
  // serves only when one of them is missing.
  if (!dfmt.empty() && !tfmt.empty()) result.DateTimeFormat = dfmt + " " + tfmt;
  else if (!dtfmt.empty()) result.DateTimeFormat = dtfmt;
  // The C library states no list separator; where the decimal separator is
  // the comma the semicolon stays, as elsewhere.
  return result;
}

// Hands out a reference to the shared slot, so a later SetOutputLocale or ReloadOutputLocale
// changes what a held reference shows.
const TOutputLocale& OutputLocale() {
  auto& slot = LocaleSlot();
  if (!slot) slot = ReadEnvironmentLocale();
  return *slot;
}

void SetOutputLocale(const TOutputLocale& locale) { LocaleSlot() = locale; }

// Drops values given to SetOutputLocale. EnvironmentLocale opens its handle once, so a LANG
// changed while the program runs has no effect here.
void ReloadOutputLocale() { LocaleSlot() = ReadEnvironmentLocale(); }

void SetUnitTranslator(std::function<std::string(const std::string&)> translator) {
  UnitTranslator() = std::move(translator);
}

std::string IntText(std::int64_t value, TNumberStyle format) { return IntText(value, 0, format); }

// Collects pieces from the lowest digit up: fraction, separator, integer part. For 1234567 with 2
// decimals in nsGrouped they are 7, 6, ".", 5, 4, 3, ",", 2, 1, which read "12,345.67" once
// reversed.
std::string IntText(std::int64_t value, int decimals, TNumberStyle format) {
  if (value == std::numeric_limits<std::int64_t>::min() || value == std::numeric_limits<std::int64_t>::max())
    return OutOfRange;
  const unsigned base = CurrentBase();
  // This form needs neither separators nor a base conversion, so the locale is not loaded for it.
  if (format == nsPlain && decimals == 0 && base == 10) return std::to_string(value);

  const TOutputLocale& loc = OutputLocale();
  std::string decimalSep = format == nsLocale ? loc.DecimalSeparator : ".";
  std::string thousandSep;
  int intGroup = 0;
  int fracGroup = 0;
  if (UseThousandSeparator && format != nsPlain) {
    thousandSep = format == nsLocale ? loc.ThousandSeparator : ",";
    intGroup = format == nsLocale ? loc.IntegerGrouping : 3;
    fracGroup = format == nsLocale ? loc.FractionGrouping : 3;
  }
  if (thousandSep.empty()) intGroup = fracGroup = 0;

  std::uint64_t v = Magnitude(value);
  const int fracDigits = std::min(decimals < 0 ? -decimals : decimals, 64);
  std::vector<std::string> pieces;
  bool written = false;
  for (int position = fracDigits; position >= 1; --position) {
    auto d = static_cast<unsigned>(v % base);
    v /= base;
    // With negative decimals, zeros are skipped until the first nonzero digit from the right: 1500
    // with -3 gives "1.5" and 2000 gives "2". Once a digit is written, the zeros to its left must
    // follow.
    if (d != 0 || written || decimals > 0) {
      // position counts from the decimal separator, so fraction groups start there: 12345 with 4
      // decimals is "1.234,5" in nsGrouped.
      if (written && fracGroup > 0 && position % fracGroup == 0) pieces.push_back(thousandSep);
      pieces.emplace_back(1, DigitChar(d));
      written = true;
    }
  }
  if (written) pieces.push_back(decimalSep);
  int intCount = 0;
  // Zero skips this loop and gets its "0" from the test behind it.
  while (v > 0) {
    if (intGroup > 0 && intCount > 0 && intCount % intGroup == 0) pieces.push_back(thousandSep);
    pieces.emplace_back(1, DigitChar(static_cast<unsigned>(v % base)));
    v /= base;
    ++intCount;
  }
  // A bare fraction keeps its leading zero unless the locale omits it.
  if (intCount == 0 && !(format == nsLocale && loc.LeadingZero != 1 && written)) pieces.emplace_back("0");
  std::string digits = JoinReversed(pieces);
  return value < 0 ? ApplyNegative(digits, format) : digits;
}

// Walks the mask from right to left, where a '0' or '#' takes one digit off v, and turns the text
// round at the end. Value 1250 through "##0.0#" gives " 12.5 ". Digits for which the mask has no
// place are dropped, so 123 through "00" is "23".
std::string IntTextMasked(const std::string& mask, std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min() || value == std::numeric_limits<std::int64_t>::max())
    return OutOfRange;
  const unsigned base = CurrentBase();
  std::uint64_t v = Magnitude(value);
  const std::size_t point = std::min(mask.find('.'), mask.size());
  bool started = false;
  std::string out;
  for (std::size_t i = mask.size(); i-- > 0;) {
    const char c = mask[i];
    switch (c) {
      case '0':
      case '#':
        // While digits remain, a zero turns blank only at a '#' right of the point with nothing
        // written yet, because there it is a trailing zero.
        if (v > 0) {
          auto d = static_cast<unsigned>(v % base);
          v /= base;
          if (d != 0) {
            out += DigitChar(d);
            started = true;
          } else if (c == '0' || i <= point || started) {
            out += '0';
            started = true;
          } else {
            out += ' ';
          }
        } else if (c == '0' || (i >= point && started)) {
          // With the number used up, places between the point and the first digit still need
          // zeros, while a '#' left of the point turns blank: 5 through "#.##" gives " .05".
          out += '0';
          started = true;
        } else {
          out += ' ';
        }
        break;
      // The comma shows only while digits remain for its left side: "#,##0" gives "1,234" for 1234
      // but blanks in front of 234.
      case ',': out += v > 0 ? ',' : ' '; break;
      case '.': out += started ? '.' : ' '; break;
      case ' ': out += ' '; break;
      case '+': out += value < 0 ? '-' : '+'; break;
      case '-': out += value < 0 ? '-' : ' '; break;
      default: break;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Multiplies by the base until the remaining fraction is within the tolerance, then hands the
// integer and the number of steps to IntText: 2.5 becomes 25 with 1 decimal.
std::string FloatText(long double value, TNumberStyle format) {
  if (!std::isfinite(value)) throw EMathError(mfInvalidOperation);
  const unsigned base = CurrentBase();
  long double x = value;
  // Grows by the same factor as x, so it stays the same distance when measured in the original
  // value.
  long double tolerance = 5.6e-18L;
  int decimals = 0;
  // Below 2^63 / base there is room for one more multiplication, so the loop cannot carry x out of
  // the 64-bit range.
  const long double limit = 9223372036854775807.0L / base;
  while (std::fabs(x - std::trunc(x)) > tolerance && std::fabs(x) < limit) {
    x *= base;
    tolerance *= base;
    ++decimals;
  }
  std::string text = IntText(RoundForText(x), decimals, format);
  const std::string sep = format == nsLocale ? OutputLocale().DecimalSeparator : ".";
  // Only a text with a decimal separator is trimmed, since the zeros of "100" count.
  if (!sep.empty() && text.find(sep) != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (text.size() >= sep.size() && text.compare(text.size() - sep.size(), sep.size(), sep) == 0)
      text.erase(text.size() - sep.size());
  }
  return text;
}

// Shows two decimals below 10 units, one below 100 and none from there on. For 1536 bytes n =
// (153600 + 512) >> 10 = 150, which IntText with -2 decimals shows as "1.5".
std::string SizeText(std::int64_t bytes, TNumberStyle format) {
  const std::uint64_t v = Magnitude(bytes);
  const std::string sign = bytes < 0 ? "-" : "";
  if (v < 1024) return sign + IntText(static_cast<std::int64_t>(v), 0, format) + " byte" + (v == 1 ? "" : "s");
  static const char* const units[] = {"K", "M", "G", "T", "P"};
  for (int u = 0; u < 5; ++u) {
    const int shift = 10 * (u + 1);
    const std::uint64_t unit = std::uint64_t(1) << shift;
    // Added before the shift, half a unit makes the result round to nearest instead of down.
    const std::uint64_t half = unit / 2;
    std::uint64_t n;
    int decimals;
    if (v < 10 * unit) {
      n = (v * 100 + half) >> shift;
      decimals = -2;
    } else if (v < 100 * unit) {
      n = (v * 10 + half) >> shift;
      decimals = -1;
    } else if (v < 1024 * unit) {
      n = (v + half) >> shift;
      decimals = 0;
    } else {
      continue;
    }
    return sign + IntText(static_cast<std::int64_t>(n), decimals, format) + " " + units[u] + "iB";
  }
  // From 2^60 on v * 100 would overflow 64 bits, so 7 of the 60 bits are divided off first; 1.5
  // EiB still gives n = 150.
  const std::uint64_t n = ((v / 128) * 100 + (std::uint64_t(1) << 52)) >> 53;
  return sign + IntText(static_cast<std::int64_t>(n), -2, format) + " EiB";
}

// Writes the minus, the larger units in mode 4, the clock part and then the fraction. Clock digits
// stay decimal whatever NumericBase holds, while the unit counts go through IntText.
std::string DurationText(int mode, int decimals, bool pad, std::int64_t ms, TNumberStyle format) {
  std::string timeSep = ":", decimalSep = ".", listSep = "; ";
  if (format == nsLocale) {
    const TOutputLocale& loc = OutputLocale();
    timeSep = loc.TimeSeparator;
    decimalSep = loc.DecimalSeparator;
    // A list of units reads better with a blank after the separator.
    listSep = loc.ListSeparator;
    if (listSep.empty() || listSep.back() != ' ') listSep += ' ';
  }
  std::string s;
  std::uint64_t v = Magnitude(ms);
  if (ms < 0) s = "-";
  if (mode == 0 && v >= 60000) mode = 1;

  if (mode == 4) {
    struct TUnit {
      std::uint64_t Ms;
      const char* Name;
    };
    // The order from large to small matters, since each step leaves its remainder to the next; a
    // year is 365 days. 90061000 ms leave 3661000 after one day and give "1 day; 1:01:01".
    static const TUnit units[] = {{31536000000ULL, "year"}, {604800000ULL, "week"}, {86400000ULL, "day"}};
    for (const TUnit& unit : units) {
      if (v >= unit.Ms) {
        const std::uint64_t count = v / unit.Ms;
        v %= unit.Ms;
        std::string name = std::string(unit.Name) + (count == 1 ? "" : "s");
        // The translator receives the finished English form, so it must know "day" and "days"
        // separately.
        if (UnitTranslator()) name = UnitTranslator()(name);
        s += IntText(static_cast<std::int64_t>(count), 0, format) + " " + name + listSep;
      }
    }
  }

  std::uint64_t h, m, sec, z;
  // From 4294967295 seconds on the clock modes show a fixed 999:59:59 with 999 ms.
  if (v >= 4294967295000ULL) {
    h = 999;
    m = 59;
    sec = 59;
    z = 999;
  } else {
    h = v / 3600000;
    m = v / 60000 % 60;
    sec = v / 1000 % 60;
    z = v % 1000;
  }

  bool hoursWritten = false;
  if (mode >= 1 && mode <= 4) {
    if (mode == 1 && h == 0) {
      // Three blanks stand for a padded hour and a one-character separator, which keeps columns
      // aligned.
      if (pad) s += "   ";
    } else if (mode == 3) {
      s += TwoDigits(h) + timeSep;
      hoursWritten = true;
    } else {
      if (h < 10 && pad) s += ' ';
      s += std::to_string(h) + timeSep;
      hoursWritten = true;
    }
    if (m > 9 || hoursWritten || mode >= 2) {
      s += TwoDigits(m);
    } else {
      if (pad) s += ' ';
      s += std::to_string(m);
    }
    s += timeSep;
    s += TwoDigits(sec);
  } else {
    s += std::to_string(v / 1000);
  }

  // The fraction is cut, not rounded: 1999 ms with 1 decimal in mode 0 is "1.9".
  const int d = decimals < 0 ? -decimals : decimals;
  if (z == 0 && decimals <= 0) return s;
  if (d == 1) {
    if (decimals > 0 || z / 100 != 0) s += decimalSep + std::to_string(z / 100);
  } else if (d == 2 || d == 3) {
    std::string digits = ThreeDigits(static_cast<unsigned>(z));
    if (d == 2) digits.pop_back();
    if (decimals < 0 && !pad)
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
    // Dropping zeros can leave nothing, as for 5 ms with -2 decimals, and then the separator goes
    // too.
    if (!digits.empty()) s += decimalSep + digits;
  }
  return s;
}

void DecodeDateSerial(std::int64_t days, int& year, int& month, int& day) {
  // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
  std::int64_t z = days - 25569 + 719468;
  // z counts days from 0000-03-01: a year starting in March has its leap day last, and 400 years
  // hold 146097 days. Subtracting 146096 makes the division round down for negative z. Serial
  // 25569 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (mm <= 2) ++y;
  year = static_cast<int>(y);
  month = static_cast<int>(mm);
  day = static_cast<int>(dd);
}

// Reverses DecodeDateSerial with the same March-based count. The month must be 1 to 12, but a day
// past the month's end runs on: 32 January equals 1 February.
long double EncodeDateSerial(int year, int month, int day) {
  std::int64_t y = year;
  const std::int64_t m = month;
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t unixDays = era * 146097 + doe - 719468;
  return static_cast<long double>(unixDays + 25569);
}

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int length = lengths[month - 1];
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) length = 29;
  return day <= length;
}

std::string DateText(long double date, TNumberStyle format) {
  if (date == 0) return {};
  std::tm tm;
  if (!SerialToTm(date, tm)) return "unknown";
  if (format == nsLocale) return FormatTm(OutputLocale().DateFormat, tm);
  return IntTextMasked("0000", tm.tm_year + 1900) + "-" + IntTextMasked("00", tm.tm_mon + 1) + "-" +
         IntTextMasked("00", tm.tm_mday);
}

// In nsLocale only the time of day shows and decimals is ignored; otherwise whole days count as
// hours, so 1.5 gives "36:00:00".
std::string TimeText(long double time, int decimals, TNumberStyle format) {
  if (format == nsLocale) {
    std::tm tm;
    if (!SerialToTm(time, tm)) return "unknown";
    return FormatTm(OutputLocale().TimeFormat, tm);
  }
  return DurationText(3, decimals, false, RoundForText(time * 86400000.0L), format);
}

std::string DateTimeText(long double dateTime, int decimals, TNumberStyle format) {
  if (dateTime == 0) return {};
  if (format == nsLocale) {
    std::tm tm;
    if (!SerialToTm(dateTime, tm)) return "unknown";
    return FormatTm(OutputLocale().DateTimeFormat, tm);
  }
  if (!std::isfinite(dateTime)) throw EMathError(mfInvalidOperation);
  // Splits towards zero as SerialToTm does, so both styles agree on the day of a negative serial.
  const long double whole = std::trunc(dateTime);
  return DateText(whole, format) + " " + TimeText(std::fabs(dateTime - whole), decimals, format);
}

std::string GeneralFloatText(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // to_chars is independent of the process's C locale.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string s(buffer, result.ptr);
  // "1e+20" becomes "1E20", "1e-07" becomes "1E-7".
  std::size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    s = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  const std::string& sep = OutputLocale().DecimalSeparator;
  std::size_t dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, sep);
  return s;
}

bool ParseLocaleDateTime(const std::string& text, int part, long double& serial) {
  // c_str() would end at an embedded null character, and the text behind it would go unread.
  if (text.find('\0') != std::string::npos) return false;
  const TOutputLocale& loc = OutputLocale();
  std::vector<std::string> formats;
  // The first format that fits the whole text wins, so a date may be followed by a time, and a
  // date and time may lack the time.
  if (part == 0) formats = {loc.DateFormat, loc.DateTimeFormat};
  else if (part == 1) formats = {loc.TimeFormat, "%H:%M:%S", "%H:%M"};
  else formats = {loc.DateTimeFormat, loc.DateFormat};
  locale_t handle = EnvironmentLocale().Handle;
  for (const std::string& format : formats) {
    if (format.empty()) continue;
    // Each attempt needs a fresh tm, since a failed strptime may have filled some fields. Day 1
    // keeps the date valid where a format sets no day.
    std::tm tm{};
    tm.tm_mday = 1;
    tm.tm_year = 0;
    const char* end = handle ? strptime_l(text.c_str(), format.c_str(), &tm, handle)
                             : strptime(text.c_str(), format.c_str(), &tm);
    if (!end) continue;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') continue;
    const long double time = (tm.tm_hour * 3600.0L + tm.tm_min * 60.0L + tm.tm_sec) / 86400.0L;
    if (part == 1) {
      serial = time;
      return true;
    }
    const int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
    // strptime checks a day only against 31, so 31 February has to be caught here.
    if (!IsValidDate(year, month, day)) continue;
    serial = EncodeDateSerial(year, month, day) + time;
    return true;
  }
  return false;
}
