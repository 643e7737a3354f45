/*
 * Checks the functions that render integers, floats, byte sizes, durations, dates and times as
 * text, mostly through tables of input and expected string. Each style is exercised: plain output
 * has no digit groups, grouped output uses fixed English separators, and the locale style takes
 * its separators and patterns from the current TOutputLocale. That locale, the numeric base and
 * the unit translator are shared state, so tests change them through scope objects or reset them
 * by hand. The calendar functions and the defaults read from the environment are checked at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ExprTestEnv.h"
#include "expr/Errors.h"
#include "expr/uOutputFormat.h"

namespace {

// Value is an integer scaled by a power of ten given by Decimals. A positive count keeps all
// places, so 5 with 2 is "0.05"; a negative one drops trailing zeros, so 150 with -2 is "1.5".
struct TIntCase {
  std::int64_t Value;
  int Decimals;
  TNumberStyle Format;
  const char* Expected;
};

class IntTextTest : public ExprTest, public ::testing::WithParamInterface<TIntCase> {};

TEST_P(IntTextTest, FormatsDigitsGroupsAndFractions) {
  const TIntCase& c = GetParam();
  EXPECT_EQ(IntText(c.Value, c.Decimals, c.Format), c.Expected);
}

// Grouping also applies behind the decimal point: 1234567 with 6 places gives "1.234,567". Both
// ends of the 64-bit range yield an error text instead of digits, while the minimum plus one is
// still formatted.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntTextTest,
    ::testing::Values(TIntCase{1234567, 0, nsGrouped, "1,234,567"}, TIntCase{-5, 0, nsPlain, "-5"},
                      TIntCase{5, 2, nsGrouped, "0.05"}, TIntCase{150, -2, nsGrouped, "1.5"},
                      TIntCase{100, -2, nsGrouped, "1"}, TIntCase{1234567, 6, nsGrouped, "1.234,567"},
                      TIntCase{0, 0, nsPlain, "0"}, TIntCase{0, 0, nsGrouped, "0"}, TIntCase{0, 0, nsLocale, "0"},
                      TIntCase{0, 2, nsGrouped, "0.00"}, TIntCase{0, -2, nsGrouped, "0"},
                      TIntCase{-1234567, 2, nsPlain, "-12345.67"}, TIntCase{999, 0, nsGrouped, "999"},
                      TIntCase{1000, 0, nsGrouped, "1,000"}, TIntCase{-1000, 0, nsLocale, "-1,000"},
                      TIntCase{1, 3, nsPlain, "0.001"}, TIntCase{1234000, -3, nsGrouped, "1,234"},
                      TIntCase{std::numeric_limits<std::int64_t>::max(), 0, nsPlain, "Out of 64-bit range"},
                      TIntCase{std::numeric_limits<std::int64_t>::min(), 2, nsGrouped, "Out of 64-bit range"},
                      TIntCase{std::numeric_limits<std::int64_t>::min() + 1, 0, nsGrouped,
                               "-9,223,372,036,854,775,807"}));

TEST_F(ExprTest, IntTextLocaleNegativeModesAndSeparators) {
  TOutputLocale l = CommaLocale();
  // The modes place the sign as parentheses, leading or trailing minus, with or without a blank.
  // An unknown mode such as 9 gives the same text as mode 1.
  struct {
    int Mode;
    const char* Expected;
  } cases[] = {{0, "(1.234,5)"}, {1, "-1.234,5"}, {2, "- 1.234,5"}, {3, "1.234,5-"}, {4, "1.234,5 -"}, {9, "-1.234,5"}};
  for (const auto& c : cases) {
    l.NegativeMode = c.Mode;
    TLocaleScope scope(l);
    EXPECT_EQ(IntText(-12345, 1, nsLocale), c.Expected) << "mode " << c.Mode;
  }
  l.NegativeMode = 0;
  TLocaleScope scope(l);
  EXPECT_EQ(IntText(-5, 0, nsLocale), "(5)");
}

TEST_F(ExprTest, IntTextLocaleGroupingLeadingZeroAndMultibyteSeparator) {
  TOutputLocale l;
  l.ThousandSeparator = "\xE2\x80\xAF";  // narrow no-break space
  l.DecimalSeparator = ",";
  l.IntegerGrouping = 3;
  l.FractionGrouping = 2;
  // Drops the zero before the separator, so 0.5 becomes ",5", but a plain 0 must still print a
  // digit.
  l.LeadingZero = 0;
  TLocaleScope scope(l);
  // The literals are split because a hex escape would otherwise swallow the digits that follow it.
  EXPECT_EQ(IntText(1234567, 0, nsLocale), "1\xE2\x80\xAF" "234\xE2\x80\xAF" "567");
  EXPECT_EQ(IntText(12345, 4, nsLocale), "1,23\xE2\x80\xAF" "45");
  EXPECT_EQ(IntText(5, 1, nsLocale), ",5");
  EXPECT_EQ(IntText(0, 0, nsLocale), "0");
  // The grouped style never takes the locale's values.
  EXPECT_EQ(IntText(5, 1, nsGrouped), "0.5");
}

TEST_F(ExprTest, BaseAndThousandSwitchApplyForOneCallOnly) {
  {
    // The base holds for all calls in this block, not just the first, and it also governs the
    // masked form: 0x409 prints as 409, padded to "0409".
    TNumericBaseScope hex(16, false);
    EXPECT_EQ(IntText(255, 0, nsGrouped), "FF");
    EXPECT_EQ(IntText(0x123456, 0, nsPlain), "123456");
    EXPECT_EQ(IntTextMasked("0000", 0x409), "0409");
  }
  {
    TNumericBaseScope binary(2, true);
    EXPECT_EQ(IntText(5, 0, nsPlain), "101");
  }
  // Leaving the blocks has restored both globals, on which the other tests rely.
  EXPECT_EQ(NumericBase, 10);
  EXPECT_TRUE(UseThousandSeparator);
  EXPECT_EQ(IntText(255, 0, nsGrouped), "255");
}

TEST_F(ExprTest, IntTextMaskedPadsAndDropsDigits) {
  // In a mask "0" pads with zeros and "#" with blanks. Digits fill it from the right and those
  // that don't fit are dropped, so 123 in "00" gives "23". A "+" or "-" reserves a place for the
  // sign, with "-" leaving a blank for positive values. If no digit is shown, the separator turns
  // blank too, so 0 in "##.##" is five blanks.
  struct {
    const char* Mask;
    std::int64_t Value;
    const char* Expected;
  } cases[] = {{"0000", 24, "0024"}, {"00", 123, "23"},   {"00", 7, "07"},        {"###0", 5, "   5"},
               {"#,##0", 1234, "1,234"}, {"+000", -5, "-005"}, {"-00", 5, " 05"}, {"##.##", 0, "     "},
               {"0.00", 5, "0.05"}, {"", 5, ""}};
  for (const auto& c : cases) EXPECT_EQ(IntTextMasked(c.Mask, c.Value), c.Expected) << c.Mask << " " << c.Value;
  EXPECT_EQ(IntTextMasked("00", std::numeric_limits<std::int64_t>::max()), "Out of 64-bit range");
}

TEST_F(ExprTest, FloatTextUsesAsManyDecimalsAsNeeded) {
  // 0.1 as a double and 0.1L differ once widened to long double, yet both must print as "0.1". One
  // third stops after 17 decimals.
  struct {
    long double Value;
    TNumberStyle Format;
    const char* Expected;
  } cases[] = {{1000, nsGrouped, "1,000"}, {0.5L, nsPlain, "0.5"},        {-2.25L, nsPlain, "-2.25"},
               {0.1L, nsPlain, "0.1"},     {0.1, nsPlain, "0.1"},          {2.5L, nsPlain, "2.5"},
               {1234.5L, nsGrouped, "1,234.5"}, {0, nsPlain, "0"},        {1e18L, nsPlain, "1000000000000000000"},
               {1.0L / 3, nsPlain, "0.33333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.Value, c.Format), c.Expected) << static_cast<double>(c.Value);
  TLocaleScope scope(CommaLocale());
  EXPECT_EQ(FloatText(1234.5L, nsLocale), "1.234,5");
  EXPECT_EQ(FloatText(20, nsLocale), "20");
}

TEST_F(ExprTest, FloatTextOutsideTheIntegerRangeIsAnInvalidOperation) {
  // 9.3e18 lies just above the 64-bit limit of about 9.22e18. Infinity and NaN must raise the same
  // fault rather than print.
  for (long double v : {9.3e18L, -1e30L, std::numeric_limits<long double>::infinity(),
                        std::numeric_limits<long double>::quiet_NaN()}) {
    try {
      FloatText(v, nsPlain);
      ADD_FAILURE() << "no fault for " << static_cast<double>(v);
    } catch (const EMathError& e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
      EXPECT_EQ(e.Fault(), mfInvalidOperation);
    }
  }
}

TEST_F(ExprTest, SizeTextPicksThePowerOf1024) {
  // The unit is chosen before rounding, so 1048575 bytes stay "1024 KiB" and don't become "1 MiB",
  // while 10239 bytes, 9.999 KiB, round to "10 KiB". The smallest 64-bit value is included because
  // its magnitude does not fit the signed type.
  struct {
    std::int64_t Bytes;
    TNumberStyle Format;
    const char* Expected;
  } cases[] = {{0, nsPlain, "0 bytes"},
               {1, nsPlain, "1 byte"},
               {1023, nsPlain, "1023 bytes"},
               {1023, nsGrouped, "1,023 bytes"},
               {1024, nsPlain, "1 KiB"},
               {1536, nsPlain, "1.5 KiB"},
               {2048, nsPlain, "2 KiB"},
               {10239, nsPlain, "10 KiB"},
               {1048575, nsPlain, "1024 KiB"},
               {1048575, nsGrouped, "1,024 KiB"},
               {1048576, nsPlain, "1 MiB"},
               {-1536, nsPlain, "-1.5 KiB"},
               {3LL << 30, nsPlain, "3 GiB"},
               {5LL << 40, nsPlain, "5 TiB"},
               {7LL << 50, nsPlain, "7 PiB"},
               {1LL << 60, nsPlain, "1 EiB"},
               {std::numeric_limits<std::int64_t>::max(), nsPlain, "8 EiB"},
               {std::numeric_limits<std::int64_t>::min(), nsPlain, "-8 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.Bytes, c.Format), c.Expected) << c.Bytes;
}

// Mode picks the leading units: 0 shows just what is needed, 1 at least minutes, 2 at least hours,
// 3 two-digit hours, 4 adds days, weeks and years. Decimals is signed as for integers, and Pad
// fills up with blanks or kept zeros.
struct TDurationCase {
  int Mode;
  int Decimals;
  bool Pad;
  std::int64_t Ms;
  const char* Expected;
};

class DurationTextTest : public ExprTest, public ::testing::WithParamInterface<TDurationCase> {};

TEST_P(DurationTextTest, Plain) {
  const TDurationCase& c = GetParam();
  EXPECT_EQ(DurationText(c.Mode, c.Decimals, c.Pad, c.Ms, nsPlain), c.Expected);
}

// Fractions are cut, not rounded: 59999 ms is "59" and -1500 ms is "-1". Padded times are 8
// characters wide, as in "    0:05", and padding keeps a zero that Decimals -2 would drop, giving
// "1.50". In mode 4 a year is 365 days, so 400 days leave 35, which is 5 weeks. Without days,
// hours stop at 999:59:59 in either direction. A count of 5 decimals shows none.
INSTANTIATE_TEST_SUITE_P(
    Cases, DurationTextTest,
    ::testing::Values(TDurationCase{0, 0, false, 59999, "59"}, TDurationCase{0, 0, false, 60000, "1:00"},
                      TDurationCase{1, 0, true, 5000, "    0:05"}, TDurationCase{0, 3, false, 1234, "1.234"},
                      TDurationCase{0, 3, false, 61234, "1:01.234"},
                      TDurationCase{3, -3, false, 45015250, "12:30:15.25"},
                      TDurationCase{4, -3, false, 90061001, "1 day; 1:01:01.001"},
                      TDurationCase{4, 0, false, 8 * 86400000LL, "1 week; 1 day; 0:00:00"},
                      TDurationCase{4, 0, false, 400 * 86400000LL, "1 year; 5 weeks; 0:00:00"},
                      TDurationCase{4, 0, false, 2 * 86400000LL + 3600000, "2 days; 1:00:00"},
                      TDurationCase{2, 0, false, 65000, "0:01:05"}, TDurationCase{3, 0, false, 65000, "00:01:05"},
                      TDurationCase{1, 0, false, 3600000 * 100LL, "100:00:00"},
                      TDurationCase{2, 0, true, 3600000, " 1:00:00"}, TDurationCase{1, 0, true, 600000, "   10:00"},
                      TDurationCase{0, 0, false, -1500, "-1"}, TDurationCase{0, 1, false, -1500, "-1.5"},
                      TDurationCase{0, 1, false, 1000, "1.0"}, TDurationCase{0, -1, false, 1050, "1"},
                      TDurationCase{0, 2, false, 1050, "1.05"}, TDurationCase{0, -2, false, 1500, "1.5"},
                      TDurationCase{0, -2, true, 1500, "1.50"}, TDurationCase{0, 3, false, 1000, "1.000"},
                      TDurationCase{0, 5, false, 1234, "1"},
                      TDurationCase{3, 3, false, 4294967295000LL, "999:59:59.999"},
                      TDurationCase{3, 0, false, std::numeric_limits<std::int64_t>::min(), "-999:59:59"}));

TEST_F(ExprTest, DurationTextLocaleSeparatorsAndTranslatedUnits) {
  TOutputLocale l = CommaLocale();
  l.TimeSeparator = ".";
  l.ListSeparator = ";";
  TLocaleScope scope(l);
  EXPECT_EQ(DurationText(3, 3, false, 45015250, nsLocale), "12.30.15,250");
  // Translates one unit and returns the rest unchanged.
  SetUnitTranslator([](const std::string& s) { return s == "day" ? std::string("Tag") : s; });
  EXPECT_EQ(DurationText(4, 0, false, 86400000, nsLocale), "1 Tag; 0.00.00");
  // The translator is global and would otherwise leak into later tests.
  SetUnitTranslator(nullptr);
  EXPECT_EQ(DurationText(4, 0, false, 86400000, nsPlain), "1 day; 0:00:00");
}

TEST_F(ExprTest, DatesAndTimes) {
  const long double day = EncodeDateSerial(2024, 1, 5);
  EXPECT_EQ(day, 45296);
  // Serials count days from this date, and 0 doubles as "no date", which prints as empty text
  // below.
  EXPECT_EQ(EncodeDateSerial(1899, 12, 30), 0);
  const long double moment = day + 45015250 / 86400000.0L;
  EXPECT_EQ(DateText(0, nsPlain), "");
  EXPECT_EQ(DateTimeText(0, 3, nsPlain), "");
  EXPECT_EQ(DateText(0, nsLocale), "");
  EXPECT_EQ(DateText(day, nsPlain), "2024-01-05");
  EXPECT_EQ(DateText(EncodeDateSerial(2024, 2, 29), nsGrouped), "2024-02-29");
  EXPECT_EQ(DateTimeText(moment, -3, nsPlain), "2024-01-05 12:30:15.25");
  EXPECT_EQ(DateTimeText(moment, 3, nsPlain), "2024-01-05 12:30:15.250");
  EXPECT_EQ(TimeText(0.5L, 0, nsPlain), "12:00:00");
  // Before 1899-12-30 the fraction still counts forward from midnight.
  EXPECT_EQ(DateTimeText(-1.25L, 0, nsPlain), "1899-12-29 06:00:00");

  TOutputLocale l;
  l.DateFormat = "%d.%m.%Y";
  l.TimeFormat = "%H.%M";
  l.DateTimeFormat = "%d.%m.%Y %H.%M";
  TLocaleScope scope(l);
  EXPECT_EQ(DateText(day, nsLocale), "05.01.2024");
  EXPECT_EQ(TimeText(0.75L, 0, nsLocale), "18.00");
  EXPECT_EQ(DateTimeText(moment, 0, nsLocale), "05.01.2024 12.30");
  // A serial far outside the calendar gives a fixed word instead of an error.
  EXPECT_EQ(DateText(1e300L, nsLocale), "unknown");
}

TEST_F(ExprTest, CalendarRoundTrip) {
  // The step is prime, so the samples drift across months and leap years instead of hitting the
  // same days.
  for (int days = -700000; days < 3000000; days += 997) {
    int y = 0, m = 0, d = 0;
    DecodeDateSerial(days, y, m, d);
    EXPECT_EQ(EncodeDateSerial(y, m, d), days);
  }
  EXPECT_TRUE(IsValidDate(2024, 2, 29));
  EXPECT_FALSE(IsValidDate(2023, 2, 29));
  // Century years are leap years when divisible by 400, so 1900 fails and 2000 passes.
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(2024, 13, 1));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
}

TEST_F(ExprTest, GeneralFloatText) {
  EXPECT_EQ(GeneralFloatText(100000), "100000");
  EXPECT_EQ(GeneralFloatText(1e20L), "1E20");
  EXPECT_EQ(GeneralFloatText(1.5e-7L), "1.5E-7");
  // This form keeps 15 significant digits, fewer than FloatText, and writes exponents without a
  // plus sign or padding.
  EXPECT_EQ(GeneralFloatText(2.0L / 3), "0.666666666666667");
  EXPECT_EQ(GeneralFloatText(std::numeric_limits<long double>::infinity()), "INF");
  TLocaleScope scope(CommaLocale());
  EXPECT_EQ(GeneralFloatText(1.5L), "1,5");
}

TEST(OutputLocaleTest, EnvironmentLocaleGivesUsableValues) {
  // Whatever the machine's locale, the values are complete.
  const TOutputLocale l = ReadEnvironmentLocale();
  EXPECT_FALSE(l.DecimalSeparator.empty());
  EXPECT_FALSE(l.ThousandSeparator.empty());
  EXPECT_FALSE(l.TimeSeparator.empty());
  EXPECT_FALSE(l.ListSeparator.empty());
  EXPECT_GT(l.IntegerGrouping, 0);
}

}  // namespace
