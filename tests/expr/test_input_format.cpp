/*
 * Checks the functions that turn user text into integers, floats, durations, dates and times. The
 * numeric calls take a minimum, a default and a maximum: empty text yields the default, and a
 * value out of range is clamped with a message if a collection is passed, or raised as
 * EConvertError if none is. Durations clamp in both cases. The date calls take a mode instead, 0
 * for fixed forms and 1 for the locale's patterns, and the mode decides whether bad input goes to
 * a callback or becomes an exception. The final test feeds text from the output functions back
 * into these readers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprTestEnv.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"

namespace {

TEST_F(ExprTest, UIntWithoutCollectionRaisesTheRenderedDiagnostics) {
  EXPECT_EQ(UIntFromText("44100", true, 1, 44100, 96000), 44100u);
  EXPECT_EQ(UIntFromText("", true, 1, 44100, 96000), 44100u);
  EXPECT_EQ(UIntFromText("8*4", true, 1, 44100, 96000), 32u);
  try {
    UIntFromText("100000", true, 1, 44100, 96000);
    ADD_FAILURE() << "no conversion error";
  } catch (const EConvertError& e) {
    // The digits fill columns 1 to 6, so the range error points at the empty span 7..7 behind
    // them.
    EXPECT_STREQ(e.what(), "[Error] (1, 7..7): Value 100000 out of range 1..96000");
  }
  // Several diagnostics become several lines.
  try {
    FloatFromText("abc+?", false, nullptr, 0, 1, 2);
    ADD_FAILURE() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "[Error] (1, 1..4): Undeclared identifier 'abc'\r\n"
              "[Error] (1, 5..6): Illegal character in input file: '?' ($3F)\r\n"
              "[Error] (1, 6..6): Expression expected but '' found");
  }
}

TEST_F(ExprTest, IntWithDenominatorInACommaLocale) {
  TLocaleScope scope(CommaLocale());
  TParserMessages messages;
  // The result is the value times the denominator, 1.5 * 1000 = 1500. The bounds are passed
  // already scaled, so the message below shows the maximum as 5000 / 1000 = 5.
  EXPECT_EQ(IntFromText("1,5", true, 0, 0, 5000, 1000, &messages), 1500);
  EXPECT_EQ(messages.Count(), 0);
  EXPECT_EQ(IntFromText("6", true, 0, 0, 5000, 1000, &messages), 5000);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages[0].Text, "Value 6 out of range 0..5");
  // Without the locale flag the period is the decimal separator.
  EXPECT_EQ(IntFromText("1.25", false, 0, 0, 5000, 1000, &messages), 1250);
  // The comma merely groups digits here, so the text reads as 25.
  EXPECT_EQ(IntFromText("2,5", false, 0, 0, 5000, 1, &messages), 25);
}

TEST_F(ExprTest, ByteClampsWithARangeMessage) {
  TParserMessages messages;
  EXPECT_EQ(ByteFromText("300", false, 7, &messages), 255);
  EXPECT_EQ(ByteFromText("-1", false, 7, &messages), 0);
  // Empty text takes the default 7 silently, which is why two messages and not three are expected.
  EXPECT_EQ(ByteFromText("", false, 7, &messages), 7);
  ASSERT_EQ(messages.Count(), 2);
  EXPECT_EQ(messages[0].Text, "Value 300 out of range 0..255");
  EXPECT_EQ(messages[1].Text, "Value -1 out of range 0..255");
}

TEST_F(ExprTest, UnreadTextIsReportedOnlyWithACollection) {
  TParserMessages messages;
  // Evaluation stops after 5 and the leftover 6 sits at column 3. Unlike a range error, leftover
  // text raises nothing when no collection is given.
  EXPECT_EQ(FloatFromText("5 6", false, &messages, 0, 1, 10), 5);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Text(), "[Error] (1, 3..4): Line too long, unused chars");
  EXPECT_EQ(FloatFromText("5 6", false, nullptr, 0, 1, 10), 5);
}

TEST_F(ExprTest, Int64AndRounding) {
  TParserMessages messages;
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  EXPECT_EQ(Int64FromText("2.5", false, &messages, -10, 0, 10, 1), 2);
  EXPECT_EQ(Int64FromText("3.5", false, &messages, -10, 0, 10, 1), 4);
  // The words Max and Min stand for the bounds of the call.
  EXPECT_EQ(Int64FromText("Max", false, &messages, 0, 0, 9000000000000LL, 1), 9000000000000LL);
  EXPECT_EQ(Int64FromText("1.5", false, &messages, 0, 0, 10000, 1000), 1500);
  EXPECT_EQ(IntFromText("Min", false, -5, 0, 5), -5);
  // A zero denominator counts as 1 instead of dividing by zero.
  EXPECT_EQ(IntFromText("3", false, 0, 0, 5, 0), 3);
  EXPECT_EQ(messages.Count(), 0);
}

// Math faults are not turned into diagnostics: EMathError reaches the caller with or without a
// collection.
TEST_F(ExprTest, FloatingPointFaultsPassThrough) {
  TParserMessages messages;
  EXPECT_THROW(FloatFromText("sqrt(-1)", false, &messages, 0, 1, 2), EMathError);
  EXPECT_THROW(FloatFromText("ln(0)", false, nullptr, 0, 1, 2), EMathError);
  EXPECT_THROW(IntFromText("exp(1e6)", false, 0, 1, 2), EMathError);
}

TEST_F(ExprTest, Durations) {
  // Blanks around the colons change the meaning of four groups. "1 : 2 : 3 : 4" is 1 day, 2 h, 3
  // min, 4 s = 93784 s, while "1:2:3:4" goes up by 60 at every step, 216000 + 7200 + 180 + 4 =
  // 223384 s. A huge value stops at 2147483647 ms without a diagnostic, although the maximum
  // passed is higher.
  struct {
    const char* Text;
    std::uint32_t Expected;
    int Diagnostics;
  } cases[] = {{"1:30", 90000, 0}, {"1 : 2 : 3 : 4", 93784000, 0}, {"1:2:3:4", 223384000, 0},
               {"1:30 x", 90000, 1}, {"1.5", 1500, 0}, {"", 0, 0}, {"-5", 0, 2}, {"999999999", 2147483647u, 0}};
  for (const auto& c : cases) {
    TParserMessages messages;
    EXPECT_EQ(DurationFromText(c.Text, 0, 1000, 4294967295u, false, &messages), c.Expected) << c.Text;
    EXPECT_EQ(messages.Count(), c.Diagnostics) << c.Text << "\n" << messages.Text();
  }
  // Clamped, and without a collection nothing is thrown.
  EXPECT_EQ(DurationFromText("10", 0, 0, 5000, false), 5000u);
  // Unreadable text counts as 0, which is then lifted to the minimum 100.
  EXPECT_EQ(DurationFromText("abc", 100, 0, 5000, false), 100u);
  TLocaleScope scope(CommaLocale());
  EXPECT_EQ(DurationFromText("1,5", 0, 0, 5000, true), 1500u);
}

class DateTest : public ExprTest {
 protected:
  void SetUp() override {
    SetDateErrorReporter([this](const std::string& templ, const std::string& parameter) {
      Reports.push_back(templ + "|" + parameter);
    });
  }
  // The reporter set above captures this, so it must be replaced before the fixture is destroyed.
  void TearDown() override {
    SetDateErrorReporter([](const std::string&, const std::string&) {});
  }
  std::vector<std::string> Reports;
};

TEST_F(DateTest, FixedDateForms) {
  // The separator decides the order: year first with "-" or ":", month first with "/", day first
  // with ".". Six digits carry a two-digit year, 24 giving 2024 and 99 giving 1999. A fourth group
  // or a trailing letter is ignored, and text without a full date gives 0 with no report.
  struct {
    const char* Text;
    long double Expected;
  } cases[] = {{"2024-02-29", EncodeDateSerial(2024, 2, 29)}, {"12/31/2024", EncodeDateSerial(2024, 12, 31)},
               {"31.12.2024", EncodeDateSerial(2024, 12, 31)}, {"2024:1:5", EncodeDateSerial(2024, 1, 5)},
               {"240105", EncodeDateSerial(2024, 1, 5)},       {"995105", EncodeDateSerial(1999, 1, 5)},
               {"20240105", EncodeDateSerial(2024, 1, 5)},     {" 2024- +1-  05x", EncodeDateSerial(2024, 1, 5)},
               {"2024-01-05-99", EncodeDateSerial(2024, 1, 5)}, {"2024", 0},
               {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(DateFromText(c.Text, 0), c.Expected) << c.Text;
  EXPECT_TRUE(Reports.empty());
}

TEST_F(DateTest, InvalidDatesAreReportedOnce) {
  EXPECT_EQ(DateFromText("2024-02-30", 0), 0);
  EXPECT_EQ(DateFromText("2024-", 0), 0);
  EXPECT_EQ(DateFromText("--2024-1-1", 0), 0);
  EXPECT_EQ(Reports, (std::vector<std::string>{"Invalid date %1.|2024-02-30", "Invalid date %1.|2024-",
                                               "Invalid date %1.|--2024-1-1"}));
}

TEST_F(DateTest, DateTimesAndTimesOfDay) {
  // 12:30:15.250 is 45015250 ms, divided by the 86400000 ms of a day to get the fraction of the
  // serial.
  EXPECT_EQ(DateTimeFromText("2024-01-05 12:30:15.250", 0), EncodeDateSerial(2024, 1, 5) + 45015250 / 86400000.0L);
  EXPECT_EQ(DateTimeFromText("2024-01-05 12:00:00\r\nrest", 0), EncodeDateSerial(2024, 1, 5) + 0.5L);
  // Without hours the first group is minutes.
  EXPECT_EQ(DateTimeFromText("2024-01-05 12:00", 0), EncodeDateSerial(2024, 1, 5) + 720000 / 86400000.0L);
  EXPECT_EQ(DateTimeFromText("2024-01-05", 0), EncodeDateSerial(2024, 1, 5));
  // Hours are not wrapped at 24, and with five groups the last four count: 2 days, 3 h, 4 min, 5 s
  // = 183845 s. Decimals past the third are cut, and 90 days exceed 32 bits and stop at
  // 2147483647.
  struct {
    const char* Text;
    std::int32_t Expected;
  } cases[] = {{"12:30:15.250", 45015250}, {"1:00:00:00", 86400000}, {"12.5", 12500},  {"30:00:00", 108000000},
               {"", 0},                    {"1:2:3:4:5", 183845000}, {"5.", 5000},
               {"0,1234", 123},            {"99999999999", 999999000}, {"90:0:0:0", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(TimeOfDayMsFromText(c.Text, 0), c.Expected) << c.Text;
  EXPECT_EQ(TimeFromText("12:00:00", 0), 0.5L);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(DateTest, LocaleFormsFollowTheLocale) {
  TOutputLocale l;
  l.DateFormat = "%d.%m.%Y";
  l.TimeFormat = "%H:%M:%S";
  l.DateTimeFormat = "%d.%m.%Y %H:%M:%S";
  TLocaleScope scope(l);
  EXPECT_EQ(DateFromText("05.01.2024", 1), EncodeDateSerial(2024, 1, 5));
  EXPECT_EQ(DateTimeFromText("05.01.2024 12:00:00", 1), EncodeDateSerial(2024, 1, 5) + 0.5L);
  EXPECT_EQ(TimeFromText("18:00:00", 1), 0.75L);
  EXPECT_EQ(TimeOfDayMsFromText("00:00:01", 1), 1000);
  try {
    // In mode 1 bad text raises EConvertError instead of going to the reporter.
    DateTimeFromText("tomorrow", 1);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'tomorrow' is not a valid date and time");
  }
  EXPECT_THROW(DateFromText("31.02.2024", 1), EConvertError);
  EXPECT_THROW(TimeFromText("noon", 1), EConvertError);
}

TEST_F(ExprTest, OutputAndInputRoundTrip) {
  // What the settings file writes it reads back.
  for (long double serial : {EncodeDateSerial(2024, 1, 5) + 45015250 / 86400000.0L, EncodeDateSerial(1999, 12, 31),
                             EncodeDateSerial(2000, 2, 29) + 0.999L}) {
    const std::string text = DateTimeText(serial, -3, nsPlain);
    // The text keeps milliseconds, and 1e-8 of a day is about 0.86 ms.
    EXPECT_NEAR(static_cast<double>(DateTimeFromText(text, 0)), static_cast<double>(serial), 1e-8) << text;
  }
  for (long double v : {0.1L, 1234.5L, -2.25L, 1e15L}) {
    EXPECT_EQ(FloatFromText(FloatText(v, nsPlain), false, nullptr, -1e18L, 0, 1e18L), v);
  }
}

}  // namespace
