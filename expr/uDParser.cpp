/*
 * Turns the text of a field into a number. NextToken cuts the buffer into tokens, the Parse
 * methods build a tree from them by recursive descent, and EvaluateTree walks that tree through
 * the functions of the namespace. The scan position and the current token are shared members, so a
 * Parse method expects its first token to be scanned already and leaves the first one it does not
 * use. Evaluate and ReadTimeSpan scan that first token themselves. FTooComplex stops the Parse
 * loops once a depth limit is hit.
 */
#include "expr/uDParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "expr/uNamespace.h"
#include "expr/uOutputFormat.h"

namespace {

// Limits that keep hostile input from exhausting the stack: nesting of
// brackets, calls and prefixes, and the depth of the tree (long chains
// such as 1+1+1+...).
constexpr int MaxNesting = 100;
// Operator chains are built in loops, so MaxNesting does not see them, but EvaluateTree and the
// node destructors recurse by depth. In 1+1+1+... the 1000th operator makes depth 1001 and trips
// the limit.
constexpr int MaxTreeDepth = 1000;
constexpr int MessageLimit = 100;
// The longest name the parser makes up itself, GreaterOrEqual, has 14 characters and fits.
constexpr std::size_t MaxNodeName = 15;

const char* const TooComplex = "Expression too complex";

// NextToken acts on the letter, blank, return, digit and number prefix classes; it picks operators
// and brackets by the character itself. Bytes from 0x80 up stay ctOther.
TCharTypes BuildDefaultTypes() {
  TCharTypes t;
  t.fill(ctOther);
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = ctLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = ctLetter;
  t['_'] = ctLetter;
  t['\t'] = ctBlank;
  t[' '] = ctBlank;
  t['\n'] = ctReturn;
  t['\r'] = ctReturn;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = ctDigit;
  t['#'] = ctNumberPrefix;
  t['$'] = ctNumberPrefix;
  t['+'] = ctPlus;
  t['-'] = ctMinus;
  t['^'] = ctCaret;
  t['*'] = ctMultiply;
  t['/'] = ctDivide;
  t['('] = ctLeftParen;
  t[')'] = ctRightParen;
  t['.'] = ctPeriod;
  t[','] = ctComma;
  t[';'] = ctSemicolon;
  t['%'] = ctPercent;
  return t;
}

// The cast to unsigned char matters: toupper is undefined for negative char values other than EOF.
std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// The code point of the UTF-8 sequence at p and its length; a byte that
// starts no valid sequence stands for itself (as Latin-1).
unsigned DecodeUtf8(const unsigned char* p, int available, int& length) {
  const unsigned c = p[0];
  length = 1;
  int extra = 0;
  unsigned code = c;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. For C2 AC the lead
  // byte gives 2, and 2 << 6 | 0x2C is 0xAC.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    code = c & 0x07;
  } else {
    return c;
  }
  // On every early return length is still 1, so the caller moves on by a single byte.
  if (available < extra + 1) return c;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return c;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms, values above 0x10FFFF and the surrogate range.
  if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return c;
  length = extra + 1;
  return code;
}

// Together with DecodeUtf8 this turns a stray byte into valid UTF-8 for the message: E9 comes out
// as C3 A9.
std::string EncodeUtf8(unsigned code) {
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (code >> 18));
    s += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

std::int32_t SaturatedInt32(long double v) {
  if (std::isnan(v)) return 0;
  const long double r = std::nearbyint(v);
  if (r > 2147483647.0L) return 2147483647;
  if (r < -2147483648.0L) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

// Plus and minus are absent on purpose: ParseExpression treats a leading sign as an operator whose
// left operand is null.
bool CanStartOperand(TInputType t) {
  return t == itIdentifier || t == itNumber || t == itLeftParen || t == itLeftBracket || t == itLeftBrace ||
         t == itNot;
}

// Bracket kinds are not paired by the parser, so (1+2] closes as well as (1+2).
bool IsClosing(TInputType t) { return t == itRightParen || t == itRightBracket || t == itRightBrace; }
bool IsOpening(TInputType t) { return t == itLeftParen || t == itLeftBracket || t == itLeftBrace; }

}  // namespace

// Built on the first call and shared afterwards; each parser copies it into CharTypes and can
// change its own copy.
const TCharTypes& DefaultCharTypes() {
  static const TCharTypes types = BuildDefaultTypes();
  return types;
}

// A null buffer or a negative length becomes an empty text, so the scanning code needs no null
// checks.
TDParser::TDParser(const char* buffer, int length)
    : CharTypes(DefaultCharTypes()), FBuffer(buffer), FLength(std::max(0, length)) {
  if (!FBuffer) FLength = 0;
}

// Positions are int, so the length is capped at INT_MAX.
TDParser::TDParser(const std::string& text)
    : TDParser(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX))) {}

TDParser::TDParser(const char* text)
    : TDParser(text, text ? static_cast<int>(std::min<std::size_t>(std::strlen(text), INT_MAX)) : 0) {}

TDParser::~TDParser() {
  if (!Messages) return;
  try {
    // Silent only if the last scan began at the end of the text. In "2 3" the expression stops
    // before the 3, so the message is added. Messages is used here, so an attached collection must
    // outlive the parser or be detached first.
    if (InputType != itEndOfInput || FPosition < FLength) AddMessage("Line too long, unused chars");
  } catch (...) {
    // Nothing may leave a destructor; a lost diagnostic is the lesser harm.
  }
}

// An empty text never matches. This turns an unset separator or comment mark off and keeps the
// scan loops from advancing by zero characters forever.
bool TDParser::MatchAt(int position, const std::string& text) const {
  if (text.empty() || position < 0 || position + static_cast<int>(text.size()) > FLength) return false;
  return std::equal(text.begin(), text.end(), FBuffer + position);
}

// The three spellings are U+00A0 as a single byte, U+00A0 in UTF-8 and U+202F in UTF-8. DigitRun
// then accepts a plain space as the separator too.
bool TDParser::ThousandSeparatorIsNoBreakSpace() const {
  return ThousandSeparator == "\xA0" || ThousandSeparator == "\xC2\xA0" || ThousandSeparator == "\xE2\x80\xAF";
}

// Works on raw characters without CharTypes and leaves the current token as it is.
void TDParser::SkipBlanks() {
  while (FPosition < FLength) {
    const char c = FBuffer[FPosition];
    if (c != 0 && c != 9 && c != 10 && c != 11 && c != 13 && c != 32) break;
    ++FPosition;
  }
}

// Compares with the remaining length instead of adding first, so a huge count cannot overflow the
// position.
void TDParser::Skip(int count) {
  if (count <= 0) return;
  FPosition = count > FLength - FPosition ? FLength : FPosition + count;
}

// Reads characters directly and does not touch the current token. Two minus signs cancel out, and
// text without digits counts as 0 before clamping.
std::int32_t TDParser::ReadInteger(std::int32_t minimum, std::int32_t maximum) {
  while (FPosition < FLength && (FBuffer[FPosition] == ' ' || FBuffer[FPosition] == '\t')) ++FPosition;
  bool negative = false;
  while (FPosition < FLength && (FBuffer[FPosition] == '+' || FBuffer[FPosition] == '-')) {
    if (FBuffer[FPosition] == '-') negative = !negative;
    ++FPosition;
  }
  std::int64_t v = 0;
  while (FPosition < FLength && FBuffer[FPosition] >= '0' && FBuffer[FPosition] <= '9') {
    // Stops growing once past any 32-bit bound, which keeps v far from 64-bit overflow; the
    // remaining digits are still consumed.
    if (v < 100000000000LL) v = v * 10 + (FBuffer[FPosition] - '0');
    ++FPosition;
  }
  if (negative) v = -v;
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return static_cast<std::int32_t>(v);
}

// The old token is wiped first, so a caller that still needs Id or Value must copy it before
// calling.
void TDParser::NextToken() {
  InputType = itNone;
  Id.clear();
  Value = 0;
  IntValue = 0;
  // Text that ends in blanks gives itNone first and itEndOfInput only on the next call.
  if (FPosition >= FLength) {
    InputType = itEndOfInput;
    return;
  }
  while (FPosition < FLength) {
    const auto c = static_cast<unsigned char>(FBuffer[FPosition]);
    const TCharType type = CharTypes[c];
    if (type == ctBlank && FComment == csNone) {
      ++FPosition;
      continue;
    }
    // Handled before the comment marks so that lines are counted inside comments too. CR LF counts
    // as one line end.
    if (type == ctReturn) {
      if (c == '\r' && FPosition + 1 < FLength && FBuffer[FPosition + 1] == '\n') FPosition += 2;
      else ++FPosition;
      ++FLineNumber;
      FLineStart = FPosition;
      if (FComment == csLine) FComment = csNone;
      continue;
    }
    // Must come before the switch, or "(*" would be read as a bracket and "//" as two divisions.
    // Comments do not nest: each kind looks only for its own end mark, so "{ (* }" ends at the
    // brace.
    if (EnableComments) {
      if (FComment == csNone && MatchAt(FPosition, BraceCommentStart)) {
        FComment = csBrace;
        FPosition += static_cast<int>(BraceCommentStart.size());
        continue;
      }
      if (FComment == csNone && MatchAt(FPosition, ParenCommentStart)) {
        FComment = csParen;
        FPosition += static_cast<int>(ParenCommentStart.size());
        continue;
      }
      if (FComment == csBrace && MatchAt(FPosition, BraceCommentEnd)) {
        FComment = csNone;
        FPosition += static_cast<int>(BraceCommentEnd.size());
        continue;
      }
      if (FComment == csParen && MatchAt(FPosition, ParenCommentEnd)) {
        FComment = csNone;
        FPosition += static_cast<int>(ParenCommentEnd.size());
        continue;
      }
      if (FComment == csNone && MatchAt(FPosition, LineCommentStart)) {
        FComment = csLine;
        FPosition += static_cast<int>(LineCommentStart.size());
        continue;
      }
    }
    if (FComment != csNone) {
      ++FPosition;
      continue;
    }
    if (type == ctDigit || type == ctNumberPrefix) {
      ReadNumber();
      return;
    }
    if (type == ctLetter) {
      const int start = FPosition;
      ++FPosition;
      // A longer name is split, not rejected: with a limit of 3, sqrt gives sqr and then t.
      while (FPosition < FLength && FPosition - start < MaxIdentifierLength) {
        const TCharType t = CharTypes[static_cast<unsigned char>(FBuffer[FPosition])];
        if (t != ctLetter && t != ctDigit) break;
        ++FPosition;
      }
      InputType = itIdentifier;
      Id.assign(FBuffer + start, static_cast<std::size_t>(FPosition - start));
      return;
    }

    // The lookahead serves "**" and ":=". "<=" stays two tokens here and is joined in
    // ParseExpression.
    const char next = FPosition + 1 < FLength ? FBuffer[FPosition + 1] : '\0';
    int length = 1;
    TInputType kind = itNone;
    switch (c) {
      case '!': kind = itExclamation; break;
      case '"': kind = itQuote; break;
      case '%': kind = itPercent; break;
      case '(': kind = itLeftParen; break;
      case ')': kind = itRightParen; break;
      case '[': kind = itLeftBracket; break;
      case ']': kind = itRightBracket; break;
      case '{': kind = itLeftBrace; break;
      case '}': kind = itRightBrace; break;
      case '*':
        kind = next == '*' ? itPower : itMultiply;
        if (next == '*') length = 2;
        break;
      case '+': kind = itPlus; break;
      case '-': kind = itMinus; break;
      case '/': kind = itDivide; break;
      case '^': kind = itCaret; break;
      case ',': kind = itComma; break;
      case ';': kind = itSemicolon; break;
      case '.': kind = itPeriod; break;
      case ':':
        kind = next == '=' ? itAssign : itColon;
        if (next == '=') length = 2;
        break;
      case '<': kind = itLess; break;
      case '=': kind = itEqual; break;
      case '>': kind = itGreater; break;
      default: break;
    }
    unsigned code = c;
    // Decoding also sets length, so a multi-byte character without a token is reported once and
    // skipped whole.
    if (kind == itNone) {
      code = DecodeUtf8(reinterpret_cast<const unsigned char*>(FBuffer + FPosition), FLength - FPosition, length);
      // Matches the sign both as the UTF-8 pair C2 AC and as the lone byte AC.
      if (code == 0xAC) kind = itNot;
    }
    if (kind != itNone) {
      InputType = kind;
      Id.assign(FBuffer + FPosition, static_cast<std::size_t>(length));
      FPosition += length;
      return;
    }
    // Control characters would disturb the message; the code names them.
    const std::string shown = code < 32 || code == 127 ? std::string() : EncodeUtf8(code);
    std::string hex;
    {
      TNumericBaseScope hexadecimal(16, false);
      hex = IntText(static_cast<std::int64_t>(code), 0, nsPlain);
    }
    std::string text = "Illegal character in input file: '%1'";
    text.replace(text.find("%1"), 2, shown);
    // Id is still empty and the position still on the character, so the range is given explicitly.
    // The loop then goes on to the next character; an illegal one does not end the scan.
    const int column = FPosition - FLineStart;
    AddMessageAt(column, column + 1, text + " ($" + hex + ")");
    FPosition += length;
  }
}

// The prefix selects the base: #101 gives 5, 0o17 gives 15, $FF gives 255 and 0x1F gives 31.
void TDParser::ReadNumber() {
  const int start = FPosition;
  unsigned base = 10;
  const char c = FBuffer[FPosition];
  if (c == '#') {
    base = 2;
    ++FPosition;
  } else if (c == '$') {
    base = 16;
    ++FPosition;
  } else if (c == '0') {
    const char next = FPosition + 1 < FLength ? FBuffer[FPosition + 1] : '\0';
    if (next == 'o' || next == 'O') {
      base = 8;
      FPosition += 2;
    } else if (next == 'x' || next == 'X') {
      base = 16;
      FPosition += 2;
    } else {
      ++FPosition;
    }
  }
  long double m = DigitRun(base, false);
  // In base 16 an E is a digit that DigitRun has already taken: $1E2 is 482, while 1E2 is 100.
  if (base != 16 && FPosition < FLength && (FBuffer[FPosition] == 'e' || FBuffer[FPosition] == 'E')) {
    ++FPosition;
    long double e = DigitRun(10, true);
    // Written as a negation so that NaN is caught as well.
    if (!(std::fabs(e) <= 4932)) {
      e = e < 0 ? -4932 : 4932;
      AddMessage("%1", "Exponent out of range.");
    }
    if (m != 0) {
      const long double p = std::pow(10.0L, e);
      const long double magnitude = std::fabs(m);
      bool allowed = true;
      // Dividing the limit instead of multiplying keeps the test itself from overflowing. For
      // 5e4932 the bound is 2.2e4931, so the power is refused and the value stays 5; 0.5e4932
      // passes.
      if (p > 1) allowed = magnitude > 1 ? p < 1.1e4932L / magnitude : p * magnitude < 1.1e4932L;
      if (allowed) m *= p;
      else AddMessage("%1", "Value out of range.");
    }
  }
  // A character classed as a digit that no digit run reads still makes
  // progress, so a token loop always ends.
  if (FPosition == start) ++FPosition;
  InputType = itNumber;
  Id.assign(FBuffer + start, static_cast<std::size_t>(FPosition - start));
  Value = m;
  IntValue = SaturatedInt32(m);
}

// A colon closes a base-60 place: for 1:30, whole becomes 60, current restarts and reads 30, and
// the result is 90. The sign is read only for exponents.
long double TDParser::DigitRun(unsigned base, bool withSign) {
  bool negative = false;
  if (!withSign) {
    // A mantissa has no sign of its own: in 0+5 or $0-1 the sign is an
    // operator.
  } else if (FPosition < FLength && FBuffer[FPosition] == '+') {
    ++FPosition;
  } else if (FPosition < FLength && FBuffer[FPosition] == '-') {
    negative = true;
    ++FPosition;
  }
  long double whole = 0, current = 0, scale = 1;
  bool inFraction = false;
  const bool noBreakThousands = ThousandSeparatorIsNoBreakSpace();
  while (FPosition < FLength) {
    if (!inFraction && MatchAt(FPosition, DecimalSeparator)) {
      inFraction = true;
      FPosition += static_cast<int>(DecimalSeparator.size());
      continue;
    }
    const char c = FBuffer[FPosition];
    // With "." as thousand separator 1.234 is 1234; otherwise the period starts a fraction even if
    // the decimal separator is a comma.
    if (ThousandSeparator != "." && c == '.' && PeriodIsDecimalPoint) {
      inFraction = true;
      ++FPosition;
      continue;
    }
    const bool thousand = MatchAt(FPosition, ThousandSeparator);
    if (thousand || (noBreakThousands && c == ' ')) {
      const int after = FPosition + (thousand ? static_cast<int>(ThousandSeparator.size()) : 1);
      // A separator followed by a space ends the number and stays unread. With "," as separator,
      // 1,234 is one number while "1, 2" in a call remains two arguments.
      if (after < FLength && FBuffer[after] == ' ') break;
      FPosition = after;
      continue;
    }
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    unsigned d;
    if (u >= '0' && u <= '9') {
      d = static_cast<unsigned>(u - '0');
    } else if (u == ':') {
      whole = (whole + current) * 60;
      current = 0;
      ++FPosition;
      continue;
    } else if (base == 16 && u >= 'A' && u <= 'F') {
      d = static_cast<unsigned>(u - 'A' + 10);
    } else {
      break;
    }
    if (!inFraction) {
      current = current * base + d;
    } else {
      // Each fraction digit is divided by a growing power of the base: 1.25 goes 1, 1.2, 1.25, and
      // $0.8 is 8/16 = 0.5.
      scale *= base;
      current += d / scale;
    }
    ++FPosition;
  }
  long double r = whole + current;
  // The sign belongs to the number when it follows directly: 90% gives 0.9.
  if (FPosition < FLength && FBuffer[FPosition] == '%') {
    ++FPosition;
    r /= 100;
  }
  return negative ? -r : r;
}

void TDParser::AddMessageAt(int startColumn, int endColumn, const std::string& text) {
  if (!Messages) return;
  Messages->Add(0, FLineNumber, startColumn, endColumn, text, mlError);
  // The count covers the whole attached collection, including messages added by others. The flag
  // is set so that this parser adds the closing message only once.
  if (!FMessageLimitReached && Messages->Count() >= MessageLimit) {
    FMessageLimitReached = true;
    const int end = FPosition - FLineStart;
    const int start = end - static_cast<int>(Id.size());
    Messages->Add(0, FLineNumber, start, end, "Compilation terminated; too many errors", mlFatalError);
  }
}

void TDParser::AddMessage(const std::string& templ, const std::string& param1, const std::string& param2) {
  if (!Messages) return;
  std::string text;
  text.reserve(templ.size() + param1.size() + param2.size());
  // One pass over the template, so a "%1" inside a parameter is not expanded again. Ready-made
  // texts are therefore passed as the parameter of a bare "%1".
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '%' && i + 1 < templ.size() && (templ[i + 1] == '1' || templ[i + 1] == '2')) {
      text += templ[i + 1] == '1' ? param1 : param2;
      ++i;
    } else {
      text += templ[i];
    }
  }
  // The range is worked out backwards from the position, so it fits only while Id is the last text
  // consumed; report before calling NextToken.
  const int end = FPosition - FLineStart;
  const int start = end - static_cast<int>(Id.size());
  AddMessageAt(std::max(0, start), std::max(0, end), text);
}

// Children carry their depth, so no recursion is needed here. The depths must be read before args
// is moved away. Beyond the limit the node is still returned, and the flag ends the parse.
TDParser::TNodePtr TDParser::MakeNode(const std::string& name, std::vector<TNodePtr> args) {
  auto node = std::make_unique<TExpressionNode>();
  node->Name = name.substr(0, MaxNodeName);
  int depth = 0;
  for (const TNodePtr& a : args)
    if (a) depth = std::max(depth, a->Depth);
  node->Depth = depth + 1;
  node->Args = std::move(args);
  if (node->Depth > MaxTreeDepth && !FTooComplex) {
    FTooComplex = true;
    AddMessage("%1", TooComplex);
  }
  return node;
}

// Signs and comparisons share one level and group from the left: 1<2+3 is Plus(Less(1,2),3). A
// leading sign leaves the first argument null, so -2^2 is Minus(null, Power(2,2)).
TDParser::TNodePtr TDParser::ParseExpression() {
  TNodePtr left;
  while (!FTooComplex) {
    if (CanStartOperand(InputType)) {
      // Two operands without an operator end the expression; the caller decides what the second
      // one means.
      if (left) break;
      left = ParseProduct();
      continue;
    }
    std::string name;
    switch (InputType) {
      case itPlus: name = "Plus"; break;
      case itMinus: name = "Minus"; break;
      case itLess: name = "Less"; break;
      case itGreater: name = "Greater"; break;
      case itEqual: name = "Equal"; break;
      default: break;
    }
    if (name.empty()) break;
    const TInputType op = InputType;
    NextToken();
    // The tokens are joined here, so "< =" with a blank between works like "<=".
    if ((op == itLess || op == itGreater) && InputType == itEqual) {
      name += "OrEqual";
      NextToken();
    }
    TNodePtr right = ParseProduct();
    std::vector<TNodePtr> args;
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    left = MakeNode(name, std::move(args));
  }
  return left;
}

// A function that accepts two arguments can also stand between its operands, with the same rank as
// * and /, grouping from the left.
TDParser::TNodePtr TDParser::ParseProduct() {
  TNodePtr left = ParsePower();
  while (!FTooComplex) {
    std::string name;
    if (InputType == itMultiply) name = "Mul";
    else if (InputType == itDivide) name = "Div";
    else if (InputType == itIdentifier && FunctionExistsWithCount(Id, 2)) name = Id;
    else break;
    NextToken();
    TNodePtr right = ParsePower();
    std::vector<TNodePtr> args;
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    left = MakeNode(name, std::move(args));
  }
  return left;
}

// Takes a single exponent, which must be a factor: a chain or a negative exponent needs brackets,
// as in 2^(3^2) or 2^(-1).
TDParser::TNodePtr TDParser::ParsePower() {
  TNodePtr base = ParseFactor();
  if (!FTooComplex && (InputType == itCaret || InputType == itPower)) {
    NextToken();
    TNodePtr exponent = ParseFactor();
    std::vector<TNodePtr> args;
    args.push_back(std::move(base));
    args.push_back(std::move(exponent));
    base = MakeNode("Power", std::move(args));
  }
  return base;
}

// Brackets, calls and the not prefix all recurse through here, so this one counter limits the
// recursion of the whole parser.
TDParser::TNodePtr TDParser::ParseFactor() {
  if (FTooComplex) return nullptr;
  if (FNesting >= MaxNesting) {
    FTooComplex = true;
    AddMessage("%1", TooComplex);
    return nullptr;
  }
  // The destructor restores the level on every return path and on exceptions.
  struct TNestingGuard {
    int& Level;
    explicit TNestingGuard(int& level) : Level(level) { ++Level; }
    ~TNestingGuard() { --Level; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;
  } guard(FNesting);

  TNodePtr result;
  if (InputType == itNumber) {
    result = MakeNode("Number", {});
    // Must be copied before NextToken, which resets Value to 0.
    result->Value = Value;
    NextToken();
  } else if (InputType == itIdentifier) {
    if (FunctionExists(Id)) {
      result = ParseCall();
    } else {
      // The name is consumed although it yields no node, so parsing can go on behind it.
      AddMessage("Undeclared identifier '%1'", Id);
      NextToken();
    }
  } else if (IsOpening(InputType)) {
    NextToken();
    result = ParseExpression();
    if (FTooComplex) return result;
    if (!result) AddMessage("Expression expected but '%1' found", "");
    if (IsClosing(InputType)) NextToken();
    else AddMessage("'%1' expected but '%2' found", ")", Id);
  } else if (InputType == itNot) {
    NextToken();
    std::vector<TNodePtr> args;
    // The inner factor takes a following "!" first, so the prefix applies to the factorial.
    args.push_back(ParseFactor());
    result = MakeNode("not", std::move(args));
  } else {
    // The token is left in place. In 2+*3 the message is added and ParseProduct then continues at
    // the *, with a null left operand.
    AddMessage("Expression expected but '%1' found", Id);
    return nullptr;
  }
  // Binds tighter than the power: 2^3! raises 2 to fact(3).
  if (!FTooComplex && InputType == itExclamation) {
    NextToken();
    std::vector<TNodePtr> args;
    args.push_back(std::move(result));
    result = MakeNode("fact", std::move(args));
  }
  return result;
}

// A name without a bracket becomes a call with no arguments. Separators are skipped, not counted,
// so f(1;;2) has two arguments.
TDParser::TNodePtr TDParser::ParseCall() {
  const std::string name = Id;
  std::vector<TNodePtr> args;
  NextToken();
  if (IsOpening(InputType)) {
    NextToken();
    while (!FTooComplex) {
      // itNone stands for trailing blanks; one more scan turns it into itEndOfInput, which ends
      // the loop below.
      if (InputType == itNone || InputType == itComma || InputType == itSemicolon) {
        NextToken();
      } else if (IsClosing(InputType)) {
        NextToken();
        break;
      } else if (InputType == itEndOfInput) {
        AddMessage("'%1' expected but '%2' found", ")', ',' or expression", Id);
        return MakeNode(name, std::move(args));
      } else {
        TNodePtr arg = ParseExpression();
        // A token that cannot start an expression, such as ":", must be consumed here, or the loop
        // would never end. The null argument still counts.
        if (!arg && !FTooComplex) {
          AddMessage("Expression expected but '%1' found", Id);
          NextToken();
        }
        args.push_back(std::move(arg));
      }
    }
  }
  const int count = static_cast<int>(args.size());
  if (!FTooComplex && !FunctionExistsWithCount(name, count))
    AddMessage("Illegal number of parameters (%1)", IntText(count, 0, nsLocale));
  return MakeNode(name, std::move(args));
}

// A null node gives an empty vector, so Minus receives an empty first argument for -5. The
// recursion is bounded by the depth limit in MakeNode.
TVector TDParser::EvaluateTree(const TExpressionNode* node) {
  if (!node) return {};
  if (node->Name == "Number") return Scalar(node->Value);
  std::vector<TVector> args;
  args.reserve(node->Args.size());
  for (const TNodePtr& a : node->Args) args.push_back(EvaluateTree(a.get()));
  return CallFunction(node->Name, args);
}

void TDParser::AddRangeMessage(const std::string& value, const std::string& minimum, const std::string& maximum) {
  AddMessage("%1", "Value " + value + " out of range " + minimum + ".." + maximum);
}

// Starts at the current position, not at the beginning of the text. Without a tree or with an
// empty result the default is used, and it is clamped like any other value.
long double TDParser::Evaluate(long double minimum, long double defaultValue, long double maximum) {
  NextToken();
  FTree.reset();
  FNesting = 0;
  FTooComplex = false;
  const std::string word = Upper(Id);
  if (InputType == itIdentifier && (word == "MIN" || word == "MAX")) {
    // Scans past the word so that a lone Min or Max reaches the end of the text and the destructor
    // stays silent.
    NextToken();
    return word == "MIN" ? minimum : maximum;
  }
  FTree = ParseExpression();
  long double result = defaultValue;
  if (FTree) {
    const TVector v = EvaluateTree(FTree.get());
    if (!v.empty()) result = v[0];
  }
  if (minimum > result) {
    AddRangeMessage(GeneralFloatText(result), GeneralFloatText(minimum), GeneralFloatText(maximum));
    result = minimum;
  } else if (!(result <= maximum)) {
    // The negated test also sends NaN to the maximum, because no comparison with NaN is true.
    AddRangeMessage(GeneralFloatText(result), GeneralFloatText(minimum), GeneralFloatText(maximum));
    result = maximum;
  }
  return result;
}

std::uint32_t TDParser::ReadTimeSpan(std::uint32_t minimum, std::uint32_t, std::uint32_t maximum) {
  constexpr std::size_t MaxNumbers = 33;
  std::vector<long double> numbers;
  NextToken();
  while (InputType != itEndOfInput) {
    if (InputType != itNumber) {
      AddMessage("Expression expected but '%1' found", "");
      break;
    }
    if (numbers.size() < MaxNumbers) numbers.push_back(Value);
    else numbers.back() = Value;
    NextToken();
    if (InputType != itColon) break;
    NextToken();
  }
  static const long double weights[] = {1000.0L, 60000.0L, 3600000.0L, 86400000.0L};
  long double sum = 0;
  std::size_t w = 0;
  // Walks from the last number, the seconds: "1 : 30" gives 30000 + 60000 = 90000. Without blanks
  // 1:30 arrives as the single number 90 and gives 90000 too.
  for (auto it = numbers.rbegin(); it != numbers.rend() && w < 4; ++it, ++w) sum += *it * weights[w];
  // The signed limit caps the sum at 2147483647 ms, about 24.8 days, before the range test.
  const auto value = static_cast<std::uint32_t>(SaturatedInt32(sum));
  if (value < minimum) {
    AddRangeMessage(std::to_string(value), std::to_string(minimum), std::to_string(maximum));
    return minimum;
  }
  if (value > maximum) {
    AddRangeMessage(std::to_string(value), std::to_string(minimum), std::to_string(maximum));
    return maximum;
  }
  return value;
}
