/*
 * Exercises TDParser on three levels: whole expressions through Evaluate, time spans through
 * ReadTimeSpan, and single tokens through NextToken and its helpers. A test sets separators and a
 * message collection on the parser, runs it, and compares both the value and the diagnostics,
 * since bad input still yields a bounded value. One diagnostic, for unread text, is added when the
 * parser is destroyed. The collection must therefore outlive the parser, and tests that count
 * every message let the parser go out of scope first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprTestEnv.h"
#include "expr/uDParser.h"

namespace {

struct TOutcome {
  long double Value = 0;
  std::vector<std::string> Lines;  // rendered diagnostics, release check included
};

// Evaluates like a numeric field: by default the decimal separator is ",",
// the thousand separator "." and the bounds 0, 7, 1000.
TOutcome Field(const std::string& text, long double minimum = 0, long double defaultValue = 7,
             long double maximum = 1000, const std::string& decimal = ",", const std::string& thousand = ".") {
  TParserMessages messages;
  TOutcome out;
  {
    // The block ends the parser's life before the messages are copied, or the report on unread
    // text would be missing from Lines.
    TDParser parser(text);
    parser.Messages = &messages;
    parser.DecimalSeparator = decimal;
    parser.ThousandSeparator = thousand;
    out.Value = parser.Evaluate(minimum, defaultValue, maximum);
  }
  messages.ToStrings(out.Lines);
  return out;
}

// Text is run through Field with its default bounds, so 7 as the expected value often means that
// nothing usable was read.
struct TParseCase {
  const char* Text;
  long double Expected;
  std::vector<std::string> Lines;
};

class EvaluateTest : public ExprTest, public ::testing::WithParamInterface<TParseCase> {};

TEST_P(EvaluateTest, ValueAndDiagnostics) {
  const TParseCase& c = GetParam();
  const TOutcome out = Field(c.Text);
  EXPECT_EQ(out.Value, c.Expected) << c.Text;
  EXPECT_EQ(out.Lines, c.Lines) << c.Text;
}

// Shared by the many cases where evaluation stops before the end of the text.
const std::string Unused = "Line too long, unused chars";

// Comparison and addition share one level and run left to right: "1=1+1" is (1=1)+1 = 2. Powers
// don't chain, so "2^3^2" stops at 8. After "#" digits weigh by powers of two, even a 9: "#19" is
// 2 + 9 = 11. At the start of the text max names the upper bound, so the function is tested behind
// "0+". The period is the thousand separator, making "1.5" 15. Brackets need not match in kind,
// and empty arguments are skipped. A missing operand of mod gives INF, which is clamped to 1000.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, EvaluateTest,
    ::testing::Values(
        TParseCase{"", 7, {}}, TParseCase{"   ", 7, {"[Error] (1, 4..4): " + Unused}},
        TParseCase{"min", 0, {}}, TParseCase{"MAX", 1000, {}}, TParseCase{"Max(3;4)", 1000, {"[Error] (1, 4..5): " + Unused}},
        TParseCase{"2*3+1", 7, {}}, TParseCase{"1+2=3", 1, {}}, TParseCase{"1=1+1", 2, {}},
        TParseCase{"2^3^2", 8, {"[Error] (1, 4..5): " + Unused}}, TParseCase{"2**3", 8, {}}, TParseCase{"3!", 6, {}},
        TParseCase{"3!!", 6, {"[Error] (1, 3..4): " + Unused}}, TParseCase{"$FF", 255, {}},
        TParseCase{"0x1f", 31, {}}, TParseCase{"0o17", 15, {}}, TParseCase{"#101", 5, {}}, TParseCase{"#19", 11, {}},
        TParseCase{"1e3", 1000, {}}, TParseCase{"50%", 0.5L, {}}, TParseCase{"1,5", 1.5L, {}},
        TParseCase{"1:30", 90, {}}, TParseCase{"1.5", 15, {}}, TParseCase{"1.000", 1000, {}},
        TParseCase{".5", 7, {"[Error] (1, 1..2): " + Unused}},
        TParseCase{"abc", 7, {"[Error] (1, 1..4): Undeclared identifier 'abc'"}},
        TParseCase{"sin 1", 7, {"[Error] (1, 5..6): Illegal number of parameters (0)", "[Error] (1, 5..6): " + Unused}},
        TParseCase{"(1+2", 3, {"[Error] (1, 5..5): ')' expected but '' found"}},
        TParseCase{"[1+2}", 3, {}},
        TParseCase{"5?", 5, {"[Error] (1, 2..3): Illegal character in input file: '?' ($3F)", "[Error] (1, 3..3): " + Unused}},
        TParseCase{"1e5000", 1000, {"[Error] (1, 7..7): Exponent out of range.", "[Error] (1, 7..7): Value 1E4932 out of range 0..1000"}},
        TParseCase{"9e4932", 9, {"[Error] (1, 7..7): Value out of range."}},
        TParseCase{"2000", 1000, {"[Error] (1, 5..5): Value 2000 out of range 0..1000"}},
        TParseCase{"2 3", 2, {"[Error] (1, 3..4): " + Unused}}, TParseCase{"1)", 1, {"[Error] (1, 2..3): " + Unused}},
        TParseCase{"max(1 2)", 1000, {"[Error] (1, 4..5): " + Unused}}, TParseCase{"0+max(1 2)", 2, {}},
        TParseCase{"sqrt(", 7, {"[Error] (1, 6..6): ')', ',' or expression' expected but '' found"}},
        TParseCase{"0+sqrt(;;4;)", 2, {}}, TParseCase{"sqrt(*)", 7, {"[Error] (1, 6..7): Expression expected but '*' found"}},
        TParseCase{"()", 7, {"[Error] (1, 2..3): Expression expected but '' found"}},
        TParseCase{"3 mod", 1000,
                   {"[Error] (1, 6..6): Expression expected but '' found", "[Error] (1, 6..6): Value INF out of range 0..1000"}},
        TParseCase{"\xC2\xAC" "0+1", 0, {}}, TParseCase{"1\n+\r\n2", 3, {}},
        TParseCase{"1 \xE2\x82\xAC", 1, {"[Error] (1, 3..4): Illegal character in input file: '\xE2\x82\xAC' ($20AC)", "[Error] (1, 6..6): " + Unused}},
        TParseCase{"2\n\n  x1", 2, {"[Error] (3, 3..5): " + Unused}}));

TEST_F(ExprTest, SignedCasesWithANegativeMinimum) {
  // A minimum below zero is needed here, as the default of 0 would clamp the negative results.
  EXPECT_EQ(Field("-5", -10).Value, -5);
  // The prefix is the UTF-8 not sign, a bitwise complement, so 0 becomes -1.
  EXPECT_EQ(Field("\xC2\xAC" "0", -10).Value, -1);
  const TOutcome out = Field("2*-3", -10);
  // The operand missing after "*" counts as 0 and the minus goes on as subtraction: 2 * 0 - 3 =
  // -3.
  EXPECT_EQ(out.Value, -3);
  EXPECT_EQ(out.Lines, std::vector<std::string>{"[Error] (1, 3..4): Expression expected but '-' found"});
  EXPECT_EQ(Field("1<2", -10).Value, 1);
  EXPECT_EQ(Field("3>=3", -10).Value, 1);
  EXPECT_EQ(Field("3<=2", -10).Value, 0);
  // The power binds tighter than the sign, giving -(2^2).
  EXPECT_EQ(Field("-2^2", -10).Value, -4);
}

TEST_F(ExprTest, SeparatorRules) {
  // The no-break space as thousand separator: "." stays the decimal point
  // and a blank groups digits.
  EXPECT_EQ(Field("1.5", 0, 7, 1000, ",", "\xC2\xA0").Value, 1.5L);
  EXPECT_EQ(Field("1 000", 0, 7, 1000, ",", "\xC2\xA0").Value, 1000);
  // The literal is split so that the zeros are not read as part of the hex escape.
  EXPECT_EQ(Field("1\xC2\xA0" "000", 0, 7, 1000, ",", "\xC2\xA0").Value, 1000);
  // English separators.
  EXPECT_EQ(Field("1,000", 0, 7, 5000, ".", ",").Value, 1000);
  // With the comma as thousand separator "1,2" is the single number 12. A semicolon, or a blank
  // after the comma, makes two arguments.
  EXPECT_EQ(Field("0+max(1,2)", 0, 7, 1000, ".", ",").Value, 12);
  EXPECT_EQ(Field("0+max(1;2)", 0, 7, 1000, ".", ",").Value, 2);
  EXPECT_EQ(Field("0+max(1, 2)", 0, 7, 1000, ".", ",").Value, 2);
  // A second decimal point is skipped and its digits continue the fraction.
  EXPECT_EQ(Field("1.2.3", 0, 7, 1000, ".", ",").Value, 1.23L);
  // Without separators a period is still the decimal point.
  EXPECT_EQ(Field("2.5", 0, 7, 1000, "", "").Value, 2.5L);
  TParserMessages messages;
  TDParser parser("1.5");
  // With no separators set and this switched off, the number ends at the period and yields 1.
  parser.PeriodIsDecimalPoint = false;
  parser.Messages = &messages;
  EXPECT_EQ(parser.Evaluate(0, 7, 1000), 1);
}

TEST_F(ExprTest, RangeMessagesUseTheLocaleDecimalSeparator) {
  TLocaleScope scope(CommaLocale());
  // Field's own separator lets the parser accept the comma in the input, while the comma in the
  // message comes from the scoped locale.
  const TOutcome out = Field("2,5", 0, 1, 2);
  EXPECT_EQ(out.Value, 2);
  EXPECT_EQ(out.Lines, std::vector<std::string>{"[Error] (1, 4..4): Value 2,5 out of range 0..2"});
}

TEST_F(ExprTest, LineAndColumnNumbersAreGroupedInTheLocaleStyle) {
  // The 1500 blanks push the bad character to column 1501, which needs a group separator in the
  // rendered position.
  std::string text(1500, ' ');
  text += "?";
  TParserMessages messages;
  {
    TDParser parser(text);
    parser.Messages = &messages;
    parser.Evaluate(0, 7, 1000);
  }
  ASSERT_GE(messages.Count(), 1);
  EXPECT_EQ(TParserMessages::MessageToText(messages[0]), "[Error] (1, 1,501..1,502): Illegal character in input file: '?' ($3F)");
}

TEST_F(ExprTest, HundredDiagnosticsAddOneFatalError) {
  TParserMessages messages;
  {
    const std::string text(150, '?');
    TDParser parser(text);
    parser.Messages = &messages;
    parser.Evaluate(0, 7, 1000);
  }
  int fatal = 0;
  int fatalIndex = -1;
  for (int i = 0; i < messages.Count(); ++i) {
    if (messages[i].Level == mlFatalError) {
      ++fatal;
      fatalIndex = i;
    }
  }
  EXPECT_EQ(fatal, 1);
  // The first hundred diagnostics take indexes 0 to 99, so the extra one lands at 100 and the
  // remaining fifty follow it.
  EXPECT_EQ(fatalIndex, 100);
  EXPECT_EQ(messages[fatalIndex].Text, "Compilation terminated; too many errors");
  // Searching backwards from position 0 can match just there, so this tests the prefix.
  EXPECT_EQ(TParserMessages::MessageToText(messages[fatalIndex]).rfind("[Fatal Error] (1, ", 0), 0u);
  // Parsing went on: every character got its diagnostic, plus the release check.
  EXPECT_EQ(messages.Count(), 150 + 1 + 1);
}

TEST_F(ExprTest, TimeSpans) {
  // Results are in milliseconds. With blanks around the colons the fourth group from the right is
  // days, without them it is 60 hours: 93784 s against 223384 s. A fifth group in front, the 9, is
  // dropped. An empty last group counts as 0, so "2:" is 120 s, and empty text gives 0 rather than
  // the default 5.
  struct {
    const char* Text;
    std::uint32_t Expected;
    int Diagnostics;
  } cases[] = {{"1:02:03", 3723000, 0},   {"90", 90000, 0},       {"1 : 2 : 3 : 4", 93784000, 0},
               {"1:2:3:4", 223384000, 0}, {"1 : 30", 90000, 0},    {"1:30 x", 90000, 1},
               {"", 0, 0},                {"1,5", 1500, 0},        {"x", 0, 2},
               {"9 : 1 : 2 : 3 : 4", 93784000, 0}, {"2:", 120000, 0}};
  for (const auto& c : cases) {
    TParserMessages messages;
    // Declared outside the block because the count below is complete only once the parser is gone.
    std::uint32_t value;
    {
      TDParser parser(c.Text);
      parser.Messages = &messages;
      parser.DecimalSeparator = ",";
      parser.ThousandSeparator = ".";
      value = parser.ReadTimeSpan(0, 5, 4000000000u);
    }
    EXPECT_EQ(value, c.Expected) << c.Text;
    EXPECT_EQ(messages.Count(), c.Diagnostics) << c.Text << "\n" << messages.Text();
  }
  TParserMessages messages;
  TDParser parser("10");
  parser.Messages = &messages;
  // 10 s are 10000 ms, and the bounds and the message are in milliseconds as well.
  EXPECT_EQ(parser.ReadTimeSpan(0, 0, 5000), 5000u);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages[0].Text, "Value 10000 out of range 0..5000");
}

TEST_F(ExprTest, TokenizerWithComments) {
  const std::string text = "P3 # a comment\n{ block } 12 (* other *) x_1 // rest\n:= ** $1F";
  TDParser parser(text);
  parser.EnableComments = true;
  // Replaces "//" as the start of a line comment, while the block forms stay active.
  parser.LineCommentStart = "#";
  std::vector<std::pair<TInputType, std::string>> tokens;
  for (parser.NextToken(); parser.InputType != itEndOfInput && parser.InputType != itNone; parser.NextToken())
    tokens.emplace_back(parser.InputType, parser.Id);
  // "//" is no comment start now, so it is two divide operators.
  const std::vector<std::pair<TInputType, std::string>> expected = {
      {itIdentifier, "P3"}, {itNumber, "12"}, {itIdentifier, "x_1"}, {itDivide, "/"},    {itDivide, "/"},
      {itIdentifier, "rest"}, {itAssign, ":="}, {itPower, "**"},      {itNumber, "$1F"}};
  EXPECT_EQ(tokens, expected);
  // Line numbers count from 0 here, so 2 is the third line, whereas rendered messages count from
  // 1.
  EXPECT_EQ(parser.LineNumber(), 2);
}

TEST_F(ExprTest, ChangedCharacterClassesStillEndTheScan) {
  TDParser parser("?b a");
  // The classes no longer fit the characters: "?" starts a number without being a digit. Each call
  // must still advance, or the loop below would not end.
  parser.CharTypes['?'] = ctDigit;
  parser.CharTypes['b'] = ctBlank;
  std::vector<std::string> ids;
  for (parser.NextToken(); parser.InputType != itEndOfInput && parser.InputType != itNone; parser.NextToken())
    ids.push_back(parser.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"?", "a"}));
}

TEST_F(ExprTest, TokenValuesAndHelpers) {
  TDParser parser("3000000000 2.5 3.5 $-5 ab1cd  -+-17x");
  parser.NextToken();
  // IntValue is capped at the largest 32-bit integer, and below it rounds halves to even, 2.5 to 2
  // and 3.5 to 4.
  EXPECT_EQ(parser.IntValue, 2147483647);
  parser.NextToken();
  EXPECT_EQ(parser.IntValue, 2);
  parser.NextToken();
  EXPECT_EQ(parser.IntValue, 4);
  parser.NextToken();
  // A "$" without hex digits is still consumed as a token with value 0, so the minus comes next as
  // its own token.
  EXPECT_EQ(parser.Id, "$");
  EXPECT_EQ(parser.Value, 0);
  parser.NextToken();
  EXPECT_EQ(parser.InputType, itMinus);
  parser.NextToken();
  // With the limit at 2, "ab1cd" no longer reads as one identifier but falls into "ab", "1" and
  // "cd".
  parser.MaxIdentifierLength = 2;
  parser.NextToken();
  EXPECT_EQ(parser.Id, "ab");
  parser.NextToken();
  EXPECT_EQ(parser.Id, "1");
  parser.NextToken();
  EXPECT_EQ(parser.Id, "cd");
  // Signs may be repeated, and the two minuses cancel out. Reading stops at the "x", the last
  // character.
  EXPECT_EQ(parser.ReadInteger(-100, 100), 17);
  EXPECT_EQ(parser.Position(), parser.Length() - 1);
  // Skipping past the end stops at the length.
  parser.Skip(100);
  EXPECT_EQ(parser.Position(), parser.Length());
  parser.NextToken();
  EXPECT_EQ(parser.InputType, itEndOfInput);

  // Three minuses leave the number negative, and it is clamped to the lower bound.
  TDParser clamp(" --+-99999999999999999");
  EXPECT_EQ(clamp.ReadInteger(-1000, 1000), -1000);
  // The explicit length matches the five blank characters, so the position must end on the "x".
  const std::string blankText = std::string("\t\n\v\r ", 5) + "x";
  TDParser blanks(blankText);
  blanks.SkipBlanks();
  EXPECT_EQ(blanks.Position(), 5);
}

TEST_F(ExprTest, HostileInputIsBoundedNotFatal) {
  // Deep nesting, long chains and prefixes stop with a diagnostic instead of
  // exhausting the stack.
  const std::vector<std::string> inputs = {std::string(100000, '('),
                                           std::string(50000, '(') + "1" + std::string(50000, ')'),
                                           [] {
                                             std::string s = "1";
                                             for (int i = 0; i < 50000; ++i) s += "+1";
                                             return s;
                                           }(),
                                           [] {
                                             std::string s;
                                             for (int i = 0; i < 50000; ++i) s += "\xC2\xAC";
                                             return s + "1";
                                           }(),
                                           [] {
                                             std::string s = "0";
                                             for (int i = 0; i < 50000; ++i) s += "+sqrt(";
                                             return s;
                                           }(),
                                           std::string(5000, '9'), "1" + std::string(5000, ':'), "$" + std::string(5000, 'F'),
                                           "0." + std::string(6000, '1'), "1e" + std::string(6000, '9'),
                                           "1e-" + std::string(6000, '9'), std::string(20000, '!')};
  for (const std::string& text : inputs) {
    TParserMessages messages;
    long double r;
    {
      TDParser parser(text);
      parser.Messages = &messages;
      r = parser.Evaluate(-1e6L, 7, 1e6L);
    }
    // The value must stay within the bounds however parsing ended. NaN would fail both
    // comparisons.
    EXPECT_GE(r, -1e6L);
    EXPECT_LE(r, 1e6L);
  }
  // The sum is flat and its 5001 would fit the maximum of 100000, so the diagnostic comes from the
  // length of the chain and not from nesting or range.
  const TOutcome chain = Field([] {
    std::string s = "1";
    for (int i = 0; i < 5000; ++i) s += "+1";
    return s;
  }(), 0, 7, 100000);
  // Stops the test here if there are no lines, since front() needs at least one.
  ASSERT_FALSE(chain.Lines.empty());
  // Cuts off the position: the offset of 3 skips the closing parenthesis, the colon and the blank.
  EXPECT_EQ(chain.Lines.front().substr(chain.Lines.front().find(')') + 3), "Expression too complex");
}

}  // namespace
