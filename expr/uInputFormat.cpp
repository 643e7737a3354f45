/*
 * Turns text into bounded numbers, durations and date serials. The integer conversions scale their
 * limits, let FloatFromText run the expression parser, then scale back and round into the target
 * type. Dates and times in the fixed forms are split by hand here, whereas format 1 goes to
 * ParseLocaleDateTime. The combined date and time form cuts the text at the first space and adds
 * the two partial serials. The installed date error reporter is the one piece of state shared
 * between calls.
 */
#include "expr/uInputFormat.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "expr/uDParser.h"
#include "expr/uOutputFormat.h"

namespace {

// Returns a reference so that SetDateErrorReporter can replace the stored function. Being a local
// static, it is ready even if a static initialiser elsewhere installs a reporter first. The
// default turns "Invalid date %1." and 2024-13-01 into "Invalid date '2024-13-01'."
TDateErrorReporter& DateErrorReporter() {
  static TDateErrorReporter reporter = [](const std::string& templ, const std::string& parameter) {
    std::string text = templ;
    const std::size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, "'" + parameter + "'");
    std::cerr << text << '\n';
  };
  return reporter;
}

// Has to run before the parser reads anything, since the separators decide how digits are grouped.
void SetSeparators(TDParser& parser, bool localeFormat) {
  if (localeFormat) {
    const TOutputLocale& loc = OutputLocale();
    parser.DecimalSeparator = loc.DecimalSeparator;
    parser.ThousandSeparator = loc.ThousandSeparator;
  } else {
    parser.DecimalSeparator = ".";
    parser.ThousandSeparator = ",";
  }
}

// round(d * r) with ties to even, held within the integer type.
template <class T>
T RoundInto(long double d, long double r) {
  long double v = std::nearbyint(d * r);
  const auto low = static_cast<long double>(std::numeric_limits<T>::min());
  const auto high = static_cast<long double>(std::numeric_limits<T>::max());
  // Comparisons with NaN are false, so the negated form catches it and yields the type's minimum,
  // which is 0 for an unsigned type.
  if (!(v >= low)) v = low;  // NaN included
  if (v > high) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// One field of a date: blanks, a run of signs, decimal digits.
int ReadField(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  // Each minus flips the sign, so "--5" reads as 5.
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') negative = !negative;
    ++i;
  }
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Once v has reached 1000000000 further digits are consumed but not added, which keeps a long
    // digit run from overflowing long long.
    if (v < 1000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  // Whatever follows the digits is ignored, so "12abc" gives 12, and a field without digits gives
  // 0.
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

void SetDateErrorReporter(TDateErrorReporter reporter) {
  // An empty function is ignored, so the stored reporter can be called without a check.
  if (reporter) DateErrorReporter() = std::move(reporter);
}

long double FloatFromText(const std::string& text, bool localeFormat, TParserMessages* messages,
                          long double minimum, long double defaultValue, long double maximum) {
  // With a caller's collection the diagnostics stay there and the parser's result is returned even
  // after an error.
  if (messages) {
    TDParser parser(text);
    parser.Messages = messages;
    SetSeparators(parser, localeFormat);
    return parser.Evaluate(minimum, defaultValue, maximum);
  }
  // Declared before the parser so that it outlives it, also when Evaluate throws. The inner block
  // ends the parser's life before the collected messages are examined.
  TParserMessages own;
  long double result;
  {
    TDParser parser(text);
    parser.Messages = &own;
    SetSeparators(parser, localeFormat);
    result = parser.Evaluate(minimum, defaultValue, maximum);
    // Text left unread is no error in this mode.
    parser.Messages = nullptr;
  }
  if (own.Count() > 0) throw EConvertError(own.Text());
  return result;
}

std::int32_t IntFromText(const std::string& text, bool localeFormat, std::int32_t minimum,
                         std::int32_t defaultValue, std::int32_t maximum, std::int32_t denominator,
                         TParserMessages* messages) {
  // A denominator of 0 counts as 1, which avoids dividing the limits by zero.
  const long double d = denominator == 0 ? 1.0L : static_cast<long double>(denominator);
  // The limits are in stored units but the text is in typed units. With denominator 1000 and
  // limits 0..10000 the parser works within 0..10, and a typed 1.5 comes back from RoundInto as
  // 1500.
  const long double r = FloatFromText(text, localeFormat, messages, minimum / d, defaultValue / d, maximum / d);
  return RoundInto<std::int32_t>(d, r);
}

std::uint32_t UIntFromText(const std::string& text, bool localeFormat, std::uint32_t minimum,
                           std::uint32_t defaultValue, std::uint32_t maximum, std::uint32_t denominator,
                           TParserMessages* messages) {
  const long double d = denominator == 0 ? 1.0L : static_cast<long double>(denominator);
  const long double r = FloatFromText(text, localeFormat, messages, minimum / d, defaultValue / d, maximum / d);
  return RoundInto<std::uint32_t>(d, r);
}

std::int64_t Int64FromText(const std::string& text, bool localeFormat, TParserMessages* messages,
                           std::int64_t minimum, std::int64_t defaultValue, std::int64_t maximum,
                           std::int64_t denominator) {
  const long double d = denominator == 0 ? 1.0L : static_cast<long double>(denominator);
  // The same scaling as in IntFromText; the limits become long double before the division, so no
  // integer division drops a fraction.
  const long double r = FloatFromText(text, localeFormat, messages, static_cast<long double>(minimum) / d,
                                      static_cast<long double>(defaultValue) / d,
                                      static_cast<long double>(maximum) / d);
  return RoundInto<std::int64_t>(d, r);
}

std::uint8_t ByteFromText(const std::string& text, bool localeFormat, std::uint8_t defaultValue,
                          TParserMessages* messages) {
  // The limits 0 and 255 keep the value within a byte, so the narrowing cast loses nothing.
  return static_cast<std::uint8_t>(UIntFromText(text, localeFormat, 0, defaultValue, 255, 1, messages));
}

std::uint32_t DurationFromText(const std::string& text, std::uint32_t minimum, std::uint32_t defaultValue,
                               std::uint32_t maximum, bool localeFormat, TParserMessages* messages) {
  // No collection of its own is made here: a null messages goes to the parser as it is, and there
  // is no EConvertError as in FloatFromText.
  TDParser parser(text);
  parser.Messages = messages;
  SetSeparators(parser, localeFormat);
  return parser.ReadTimeSpan(minimum, defaultValue, maximum);
}

long double DateFromText(const std::string& text, int format) {
  if (text.empty()) return 0;
  if (format == 1) {
    long double serial = 0;
    // The second argument selects what is parsed: 0 here for a date, 1 in TimeFromText for a time,
    // 2 in DateTimeFromText for both.
    if (!ParseLocaleDateTime(text, 0, serial)) throw EConvertError("'" + text + "' is not a valid date");
    return serial;
  }
  // Tried in this order, and the first separator found anywhere in the text decides the layout.
  // "3/14/2024" splits into 3, 14, 2024; the year is field 2, the month field 0 and the day field
  // 1.
  static const struct {
    char Separator;
    int Year, Month, Day;  // field positions
  } layouts[] = {{'/', 2, 0, 1}, {'-', 0, 1, 2}, {':', 0, 1, 2}, {'.', 2, 1, 0}};
  // Fields absent from the text stay 0 and reach the validity check that way.
  int fields[3] = {0, 0, 0};
  int year = 0, month = 0, day = 0;
  bool split = false;
  for (const auto& layout : layouts) {
    if (text.find(layout.Separator) == std::string::npos) continue;
    std::size_t start = 0;
    for (int f = 0; f < 3; ++f) {
      // After the last piece start lies one past the end, where substr would throw. "2024-05"
      // leaves the loop here with the day still 0.
      if (start > text.size()) break;
      std::size_t end = text.find(layout.Separator, start);
      if (end == std::string::npos) end = text.size();
      fields[f] = ReadField(text.substr(start, end - start));
      start = end + 1;
    }
    year = fields[layout.Year];
    month = fields[layout.Month];
    day = fields[layout.Day];
    split = true;
    break;
  }
  if (!split) {
    if (text.size() == 6) {
      const int yy = ReadField(text.substr(0, 2));
      // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930. This applies to the
      // six-digit form alone; "1/2/24" keeps the year 24.
      year = yy < 30 ? 2000 + yy : 1900 + yy;
      month = ReadField(text.substr(2, 2));
      day = ReadField(text.substr(4, 2));
    } else if (text.size() == 8) {
      year = ReadField(text.substr(0, 4));
      month = ReadField(text.substr(4, 2));
      day = ReadField(text.substr(6, 2));
    } else {
      // Unseparated text of another length gives 0 without a call of the reporter.
      return 0;
    }
  }
  // Months 51 to 62 are accepted as 1 to 12, so 2004-55-09 is read as 9 May 2004.
  if (month > 50) month -= 50;
  if (!IsValidDate(year, month, day)) {
    DateErrorReporter()("Invalid date %1.", text);
    return 0;
  }
  return EncodeDateSerial(year, month, day);
}

long double DateTimeFromText(const std::string& text, int format) {
  if (format == 1) {
    if (text.empty()) return 0;
    long double serial = 0;
    if (!ParseLocaleDateTime(text, 2, serial)) throw EConvertError("'" + text + "' is not a valid date and time");
    return serial;
  }
  const std::size_t space = text.find(' ');
  // Without a space, find gives npos and substr takes the whole text; the time part then stays
  // empty and adds 0.
  const std::string datePart = text.substr(0, space);
  std::string timePart;
  if (space != std::string::npos) {
    timePart = text.substr(space + 1);
    // The time ends at a carriage return, so later lines of the text are not read as digits.
    const std::size_t cr = timePart.find('\r');
    if (cr != std::string::npos) timePart.erase(cr);
  }
  return DateFromText(datePart, format) + TimeFromText(timePart, format);
}

long double TimeFromText(const std::string& text, int format) {
  if (format == 1) {
    if (text.empty()) return 0;
    long double serial = 0;
    if (!ParseLocaleDateTime(text, 1, serial)) throw EConvertError("'" + text + "' is not a valid time");
    return serial;
  }
  // The two time functions call each other, but in opposite cases: this one delegates for the
  // fixed forms, TimeOfDayMsFromText for format 1. Changing just one of the two format tests could
  // make them recurse without end.
  return TimeOfDayMsFromText(text, format) / 86400000.0L;
}

std::int32_t TimeOfDayMsFromText(const std::string& text, int format) {
  if (format == 1) return static_cast<std::int32_t>(std::nearbyint(TimeFromText(text, 1) * 86400000.0L));
  const auto n = static_cast<std::int64_t>(text.size());
  if (n == 0) return 0;
  std::int64_t separator = -1;
  // Searches for the last decimal mark, starting one before the final character, so a trailing
  // mark does not count as the start of a fraction.
  for (std::int64_t i = n - 2; i >= 0; --i)
    if (text[static_cast<std::size_t>(i)] == ',' || text[static_cast<std::size_t>(i)] == '.') {
      separator = i;
      break;
    }
  std::int64_t sum = 0;
  if (separator >= 0) {
    // The weight runs 100, 10, 1 and then 0, so ".25" adds 250 ms and digits after the third add
    // nothing.
    int weight = 100;
    for (std::int64_t i = separator + 1; i < n; ++i) {
      const char c = text[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') continue;
      sum += (c - '0') * weight;
      weight /= 10;
    }
  }
  // Reads right to left, with each of the first three colons resetting the weight to minutes,
  // hours or days. "1:02:03.5" adds 500, 3000, 120000 and 3600000, giving 3723500 ms. Other
  // characters are skipped.
  std::int64_t weight = 1000;
  int colons = 0;
  for (std::int64_t i = (separator >= 0 ? separator : n) - 1; i >= 0; --i) {
    const char c = text[static_cast<std::size_t>(i)];
    if (c >= '0' && c <= '9') {
      sum += (c - '0') * weight;
      // Stopping here, together with the limit on weight below, keeps the 64-bit sum from
      // overflowing however many digits follow.
      if (sum > 100000000) break;
      if (weight < 100000000) weight *= 10;
    } else if (c == ':') {
      ++colons;
      if (colons == 1) weight = 60000;
      else if (colons == 2) weight = 3600000;
      else if (colons == 3) weight = 86400000;
    }
  }
  // The stopping digit can carry the sum beyond 32 bits.
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}
