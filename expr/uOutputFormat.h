#pragma once
// Numbers, sizes, durations, dates and times as text, in a plain
// machine-readable form, a grouped form or the user's locale conventions.

#include <cstdint>
#include <functional>
#include <string>

enum TNumberStyle : std::uint8_t { nsPlain, nsGrouped, nsLocale };

// The locale conventions used by nsLocale. Read from the C library locale of
// the environment (LANG/LC_*) on first use; members the locale does not give
// keep these defaults.
struct TOutputLocale {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
  int IntegerGrouping = 3;   // first grouping size: integer digits
  int FractionGrouping = 0;  // second grouping size: fraction digits (0: none)
  std::string NegativeSign = "-";
  // 0 "(1)", 1 "-1", 2 "- 1", 3 "1-", 4 "1 -"; other values as 1.
  int NegativeMode = 1;
  // 1: "0.5"; any other value: ".5" in nsLocale.
  int LeadingZero = 1;
  std::string ListSeparator = ";";
  std::string TimeSeparator = ":";
  // strftime formats of the locale's date, time and date-and-time texts.
  std::string DateFormat = "%Y-%m-%d";
  std::string TimeFormat = "%H:%M:%S";
  std::string DateTimeFormat = "%Y-%m-%d %H:%M:%S";
};

// The current locale values (read from the environment on first use).
const TOutputLocale& OutputLocale();
// Replaces the locale values, e.g. in a test; nothing in the process
// environment changes.
void SetOutputLocale(const TOutputLocale& locale);
// Reads the values again from the environment's C library locale.
void ReloadOutputLocale();
// The values the environment's locale gives, with defaults for the rest.
TOutputLocale ReadEnvironmentLocale();

// Numeric base of integer digits (2..36, digits above 9 are "A".."Z") and the
// switch for thousand separators. A caller that needs another base changes
// them for one call, preferably through TNumericBaseScope.
extern int NumericBase;
extern bool UseThousandSeparator;

class TNumericBaseScope {
 public:
  TNumericBaseScope(int base, bool useThousandSeparator)
      : FBase(NumericBase), FUse(UseThousandSeparator) {
    NumericBase = base;
    UseThousandSeparator = useThousandSeparator;
  }
  ~TNumericBaseScope() {
    NumericBase = FBase;
    UseThousandSeparator = FUse;
  }
  TNumericBaseScope(const TNumericBaseScope&) = delete;
  TNumericBaseScope& operator=(const TNumericBaseScope&) = delete;

 private:
  int FBase;
  bool FUse;
};

// The value counts units of 10^-|decimals|: decimals > 0 shows exactly that
// many fraction digits, decimals < 0 at most |decimals| without trailing
// zeros. The two 64-bit extremes give "Out of 64-bit range".
std::string IntText(std::int64_t value, int decimals, TNumberStyle format);
std::string IntText(std::int64_t value, TNumberStyle format);
// The value through a picture mask of "0", "#", ",", ".", " ", "+", "-":
// IntTextMasked("00", 7) gives "07".
std::string IntTextMasked(const std::string& mask, std::int64_t value);
// The value with as many decimals as it needs. Throws EMathError for a
// magnitude of 2^63 or more and for NaN.
std::string FloatText(long double value, TNumberStyle format);
// A byte count with a unit of a power of 1024 ("1.5 KiB").
std::string SizeText(std::int64_t bytes, TNumberStyle format);
// A duration in milliseconds. mode 0: seconds (raised to 1 from a minute
// on); 1: [h:]m:ss; 2: h:mm:ss; 3: hh:mm:ss; 4: years, weeks, days and
// h:mm:ss. decimals -3..3 (negative: trailing zeros dropped).
std::string DurationText(int mode, int decimals, bool pad, std::int64_t ms, TNumberStyle format);

// Dates are serial numbers: days since 1899-12-30, the time of day as the
// fraction. 0 gives the empty text.
std::string DateText(long double date, TNumberStyle format);
std::string TimeText(long double time, int decimals, TNumberStyle format);
std::string DateTimeText(long double dateTime, int decimals, TNumberStyle format);

// The general floating-point form (15 significant digits) with the locale's
// decimal separator, as the parser's range messages show values.
std::string GeneralFloatText(long double value);

// Translation of the duration unit names ("day", "weeks", ...); without a
// translator the English names stand.
void SetUnitTranslator(std::function<std::string(const std::string&)> translator);

// Calendar helpers shared with the input conversions.
long double EncodeDateSerial(int year, int month, int day);  // no validity check
bool IsValidDate(int year, int month, int day);
void DecodeDateSerial(std::int64_t days, int& year, int& month, int& day);
// Reads the whole text in the locale's date (part 0), time (1) or date and
// time (2) format into a date serial; false when the text does not fit.
bool ParseLocaleDateTime(const std::string& text, int part, long double& serial);
