#pragma once
// Tokenizer and expression parser. Every numeric field's text goes through
// it: arithmetic (2*3+1), locale decimals (1,5), $FF, 90%, 1:30, calls such
// as sqrt(2) and the words Min and Max. Names and operators are calls of the
// function namespace. Problems never throw: they become diagnostics in the
// attached TParserMessages, and the result is always clamped.

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/ParserMessages.h"
#include "expr/uVector.h"

// Token kinds; the order is kept from the original enumeration.
enum TInputType : std::uint8_t {
  itNone,        // only blanks, line ends or comments were left
  itEndOfInput,  // the scan began at the end of the text
  itEndOfLine,
  itBlank,
  itDollar,
  itPercent,
  itIdentifier,
  itNumber,
  itReal,
  itChar,
  itString,
  itPlus,
  itMinus,
  itMultiply,
  itDivide,
  itCaret,
  itPower,  // "**"
  itLeftParen,
  itRightParen,
  itLeftBracket,
  itRightBracket,
  itLeftBrace,
  itRightBrace,
  itLess,
  itGreater,
  itEqual,
  itComma,
  itSemicolon,
  itPeriod,
  itColon,
  itExclamation,
  itQuote,
  itNot,    // "¬"
  itAssign  // ":="
};

// Character classes: letters and "_" are class 0.
enum TCharType : std::uint8_t {
  ctLetter,
  ctBlank,
  ctReturn,
  ctDigit,
  ctNumberPrefix,
  ctPlus,
  ctMinus,
  ctCaret,
  ctMultiply,
  ctDivide,
  ctLeftParen,
  ctRightParen,
  ctPeriod,
  ctComma,
  ctSemicolon,
  ctPercent,
  ctOther
};

using TCharTypes = std::array<TCharType, 256>;
// The default class of every byte; also used for whole-word tests.
const TCharTypes& DefaultCharTypes();

// One node of an expression tree: a "Number" leaf or a call of the
// namespace function of that name; an argument may be null (an operand that
// failed to parse, or the missing left operand of a unary sign).
struct TExpressionNode {
  std::string Name;  // at most 15 characters
  long double Value = 0;
  std::vector<std::unique_ptr<TExpressionNode>> Args;
  int Depth = 1;
};

class TDParser {
 public:
  // The text is read in place: it must outlive the parser.
  TDParser(const char* buffer, int length);
  explicit TDParser(const std::string& text);
  explicit TDParser(const char* text);  // zero-terminated
  // A temporary would be gone before the parser reads it.
  explicit TDParser(std::string&& text) = delete;
  // Release: with a collection attached, text the scan did not reach adds
  // "Line too long, unused chars". The collection is not owned.
  ~TDParser();
  TDParser(const TDParser&) = delete;
  TDParser& operator=(const TDParser&) = delete;

  // Scans the next token into InputType, Id, Value and IntValue.
  void NextToken();
  // Advances over characters 0, 9, 10, 11, 13 and 32.
  void SkipBlanks();
  void Skip(int count);
  // Tabs and spaces, signs ("-" flips), decimal digits; clamped.
  std::int32_t ReadInteger(std::int32_t minimum, std::int32_t maximum);
  // The whole text as one expression, within minimum..maximum; an empty
  // expression gives defaultValue, "Min" and "Max" the bounds.
  long double Evaluate(long double minimum, long double defaultValue, long double maximum);
  // Numbers separated by ":" as days, hours, minutes and seconds from the
  // right, in milliseconds within minimum..maximum (defaultValue unused).
  std::uint32_t ReadTimeSpan(std::uint32_t minimum, std::uint32_t defaultValue, std::uint32_t maximum);
  // A diagnostic at the current token: "%1" and "%2" are replaced by the
  // parameters.
  void AddMessage(const std::string& templ, const std::string& param1 = {}, const std::string& param2 = {});

  int Position() const { return FPosition; }
  int Length() const { return FLength; }
  int LineNumber() const { return FLineNumber; }
  int LineStart() const { return FLineStart; }
  // The tree of the last Evaluate, or null.
  const TExpressionNode* Tree() const { return FTree.get(); }

  // Where diagnostics go; null drops them.
  TParserMessages* Messages = nullptr;
  TCharTypes CharTypes;

  // The current token.
  TInputType InputType = itNone;
  std::string Id;  // its characters
  long double Value = 0;
  std::int32_t IntValue = 0;  // Value rounded, saturated to 32 bits

  bool EnableComments = false;
  // "." starts a fraction even when the decimal separator is another one,
  // unless the thousand separator is ".".
  bool PeriodIsDecimalPoint = true;
  std::string LineCommentStart = "//";
  std::string BraceCommentStart = "{";
  std::string BraceCommentEnd = "}";
  std::string ParenCommentStart = "(*";
  std::string ParenCommentEnd = "*)";
  int MaxIdentifierLength = INT_MAX;
  std::string DecimalSeparator;
  std::string ThousandSeparator;

 private:
  enum TCommentState : std::uint8_t { csNone, csLine, csBrace, csParen };
  using TNodePtr = std::unique_ptr<TExpressionNode>;

  bool MatchAt(int position, const std::string& text) const;
  bool ThousandSeparatorIsNoBreakSpace() const;
  void ReadNumber();
  long double DigitRun(unsigned base, bool withSign);
  void AddMessageAt(int startColumn, int endColumn, const std::string& text);

  TNodePtr ParseExpression();
  TNodePtr ParseProduct();
  TNodePtr ParsePower();
  TNodePtr ParseFactor();
  TNodePtr ParseCall();
  TNodePtr MakeNode(const std::string& name, std::vector<TNodePtr> args);
  TVector EvaluateTree(const TExpressionNode* node);
  void AddRangeMessage(const std::string& value, const std::string& minimum, const std::string& maximum);

  const char* FBuffer;
  int FPosition = 0;
  int FLength = 0;
  int FLineStart = 0;
  int FLineNumber = 0;
  bool FMessageLimitReached = false;
  TCommentState FComment = csNone;
  int FNesting = 0;
  bool FTooComplex = false;
  TNodePtr FTree;
};
