/*
 * Evaluates expression texts and checks the outcome, which is a number, an empty result or a
 * floating point fault. Most cases pass through Compute, which builds a fresh parser and tells an
 * empty result from a value; the rest call the vector operations and the function registry
 * directly. VariableX and AngleUnit are shared state that the expressions read, so a test that
 * changes them must set them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ExprTestEnv.h"
#include "expr/Errors.h"
#include "expr/uDParser.h"
#include "expr/uNamespace.h"

namespace {

const long double Inf = std::numeric_limits<long double>::infinity();

// The value of an expression before any clamping: the first element of the
// evaluated tree, or nothing when the result vector is empty.
struct TValue {
  bool Empty = true;
  long double Value = 0;
};

// Evaluate returns its default argument when the result vector is empty, so getting the marker
// back is read as Empty. Value then holds the marker and means nothing. Faults are not caught here
// and reach the caller.
TValue Compute(const std::string& text) {
  TParserMessages messages;  // outlives the parser, whose release reports into it
  TDParser parser(text);
  parser.DecimalSeparator = ".";
  parser.ThousandSeparator = ",";
  // The bounds cannot clamp; an odd default marks an empty result.
  const long double marker = -123456.789L;
  parser.Messages = &messages;
  const long double r = parser.Evaluate(-Inf, marker, Inf);
  TValue v;
  v.Empty = r == marker;
  v.Value = r;
  return v;
}

struct TFunctionCase {
  const char* Text;
  long double Expected;
};

class FunctionValueTest : public ExprTest, public ::testing::WithParamInterface<TFunctionCase> {};

TEST_P(FunctionValueTest, GivesTheValue) {
  const TFunctionCase& c = GetParam();
  const TValue v = Compute(c.Text);
  ASSERT_FALSE(v.Empty) << c.Text;
  // Subtracting two infinities gives NaN, so a tolerance says nothing about them and they are
  // compared exactly.
  if (std::isinf(c.Expected)) EXPECT_EQ(v.Value, c.Expected) << c.Text;
  else EXPECT_NEAR(static_cast<double>(v.Value), static_cast<double>(c.Expected), 1e-12) << c.Text;
}

// The function mod takes the sign of the divisor: mod(-7; 3) is -7 + 9 = 2. In -7 mod 3 the minus
// is applied last, giving -(7 mod 3) = -1. Halves round to the even neighbour, so 2.5 gives 2 and
// 3.5 gives 4. Dividing by zero gives a signed infinity here and 0/0 gives 0, without a fault. An
// empty x counts as 0 in inc(x).
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, FunctionValueTest,
    ::testing::Values(TFunctionCase{"7 mod 3", 1}, TFunctionCase{"mod(7; 3)", 1}, TFunctionCase{"mod(-7; 3)", 2},
                      TFunctionCase{"mod(7; -3)", -2}, TFunctionCase{"-7 mod 3", -1}, TFunctionCase{"1/0", Inf},
                      TFunctionCase{"-1/0", -Inf}, TFunctionCase{"0/0", 0}, TFunctionCase{"inv(0)", Inf},
                      TFunctionCase{"mod(5; 0)", Inf}, TFunctionCase{"log(2; 8)", 3},
                      TFunctionCase{"2 power 10", 1024}, TFunctionCase{"2^10", 1024}, TFunctionCase{"fact(5)", 120},
                      TFunctionCase{"5!", 120}, TFunctionCase{"fact(0.5)", 0.886226925452758013649L},
                      TFunctionCase{"fact(1755)", Inf}, TFunctionCase{"fact(-3)", 1}, TFunctionCase{"fact(0)", 1},
                      TFunctionCase{"round(2.5)", 2}, TFunctionCase{"round(3.5)", 4},
                      TFunctionCase{"trunc(-2.7)", -2}, TFunctionCase{"floor(-2.5)", -3},
                      TFunctionCase{"ceil(-2.5)", -2}, TFunctionCase{"frac(-2.75)", -0.75},
                      TFunctionCase{"abs(-3)", 3}, TFunctionCase{"sqr(3)", 9}, TFunctionCase{"sqrt(16)", 4},
                      TFunctionCase{"ln(E)", 1}, TFunctionCase{"exp(0)", 1}, TFunctionCase{"gamma(5)", 24},
                      TFunctionCase{"neg(4)", -4}, TFunctionCase{"inc(4)", 5}, TFunctionCase{"dec(4)", 3},
                      TFunctionCase{"inc(x)", 1}, TFunctionCase{"0+Equal(2; 2)", 1},
                      TFunctionCase{"0+Less(2; 1)", 0}, TFunctionCase{"2<=2", 1}, TFunctionCase{"3>=4", 0},
                      TFunctionCase{"IfElse(0; 1; 2)", 2}, TFunctionCase{"IfElse(1; 1; 2)", 1},
                      TFunctionCase{"C", 299792458}, TFunctionCase{"PI", 3.14159265358979323846L},
                      TFunctionCase{"Sin(PI/2)", 1}, TFunctionCase{"ArcCos(1)", 0}, TFunctionCase{"Tanh(0)", 0},
                      TFunctionCase{"Gravity()", 9.80665L}, TFunctionCase{"Gravity(6378000)", 9.80665L}));

// Values are 64-bit signed integers. Shift counts wrap at 256, not at 64: 260 acts as 4 and gives
// 16, while 64 moves the bit out and gives 0. shr fills with zeros, so -1 shifted by 60 leaves
// four bits, 15. nor(1; 2) inverts 3 to -4, but a single argument comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Logic, FunctionValueTest,
    ::testing::Values(TFunctionCase{"and(12; 10)", 8}, TFunctionCase{"or(12; 10)", 14},
                      TFunctionCase{"xor(12; 10)", 6}, TFunctionCase{"xnor(12; 10)", -7},
                      TFunctionCase{"shl(1; 4)", 16}, TFunctionCase{"shl(1; 260)", 16},
                      TFunctionCase{"shr(1; 64)", 0}, TFunctionCase{"shr(-1; 60)", 15},
                      TFunctionCase{"shl(1; 63)", -9223372036854775808.0L}, TFunctionCase{"not(0)", -1},
                      TFunctionCase{"nor(1; 2)", -4}, TFunctionCase{"nor(5)", 5}, TFunctionCase{"true", 1},
                      TFunctionCase{"false", 0}, TFunctionCase{"or(1; 2; 4)", 7}));

// For 1 to 4 the mean is 2.5 and the squared deviations add up to 5, so Variance0 is 5/4 = 1.25,
// ex is its root, and dx is the mean absolute deviation, 4/4 = 1. Elo differences stop at 765
// either way, hence 2100 + 765 = 2865 for EloPerfo. EloC gives 20 * (1 - 0.5) = 10.
INSTANTIATE_TEST_SUITE_P(
    StatisticsAndChess, FunctionValueTest,
    ::testing::Values(TFunctionCase{"Count()", 0}, TFunctionCase{"Count(1; 2; 3)", 3},
                      TFunctionCase{"Avg(1; 2; 3)", 2}, TFunctionCase{"Sum(1; 2; 3)", 6},
                      TFunctionCase{"0+Min(3; 1; 2)", 1}, TFunctionCase{"0+Max(1; 3; 3)", 3},
                      TFunctionCase{"Variance0(1; 2; 3; 4)", 1.25L},
                      TFunctionCase{"ex(1; 2; 3; 4)", 1.11803398874989484820L}, TFunctionCase{"dx(1; 2; 3; 4)", 1},
                      TFunctionCase{"AvgG(2; 8)", 4}, TFunctionCase{"AvgH(1; 3)", 1.5L},
                      TFunctionCase{"Elo(0.5)", 0}, TFunctionCase{"Elo(0.99)", 677}, TFunctionCase{"Elo(0.2)", -240},
                      TFunctionCase{"Elo(1)", 765}, TFunctionCase{"Elo(0)", -765},
                      TFunctionCase{"Elo(2000; 2200; 0.5)", 2100}, TFunctionCase{"ArcElo(0)", 0.5L},
                      TFunctionCase{"ArcElo(-765)", 0}, TFunctionCase{"ArcElo(1000)", 1},
                      TFunctionCase{"EloPerfo(2000; 2100; 1)", 2865}, TFunctionCase{"EloC(20; 2000; 2000; 1)", 10},
                      TFunctionCase{"EloDif(20; 2000; 2000; 0.5)", 0}));

// An empty result is not the same as 0: it passes through Sum(Min()), and a single value has no
// Variance0 or ex. The case x relies on VariableX being empty.
TEST_F(ExprTest, EmptyResults) {
  for (const char* text : {"Sum()", "Avg()", "Sum(Min())", "Variance0(5)", "ex(5)", "Gravity(0)", "shl()", "x", "Elo()",
                           "EloPerfo(2000; 0; 1)", "EloC(1; 2)", "sin 1"}) {
    EXPECT_TRUE(Compute(text).Empty) << text;
  }
}

TEST_F(ExprTest, VectorOperations) {
  // Elements are paired by position, and a missing one counts as 0, in either operand.
  EXPECT_EQ(AddVector({1, 2, 3}, {10}), (TVector{11, 2, 3}));
  EXPECT_EQ(SubtractVector({1}, {1, 2}), (TVector{0, -2}));
  // The right operand is summed first: 3 + 4 = 7 multiplies each element on the left. An empty
  // divisor below therefore sums to 0 and gives infinities, with 0 for 0/0.
  EXPECT_EQ(MultiplyVector({1, 2}, {3, 4}), (TVector{7, 14}));
  EXPECT_EQ(DivideVector({1, -1, 0}, {}), (TVector{Inf, -Inf, 0}));
  EXPECT_EQ(ModuloVector({-7, 7}, {3}), (TVector{2, 1}));
  EXPECT_EQ(CallFunction("inc", {{1, 5}}), (TVector{2, 5}));
  EXPECT_EQ(CallFunction("dec", {{1, 5}}), (TVector{0, 5}));
  EXPECT_EQ(CallFunction("IfElse", {{1}, {1, 2}, {3}}), (TVector{1, 2}));
  EXPECT_EQ(CompareVector({1, 2}, {4}), -1);
  EXPECT_EQ(First({}), 0);
  EXPECT_EQ(Sum({}), 0);
}

TEST_F(ExprTest, RegistryLookup) {
  // Lookup ignores case but returns the name as registered. The second argument is the argument
  // count, and -1 accepts whatever count the function has.
  ASSERT_NE(FindFunction("SQRT", 1), nullptr);
  EXPECT_EQ(FindFunction("SQRT", 1)->Name, "sqrt");
  EXPECT_EQ(FindFunction("sqrt", 2), nullptr);
  EXPECT_NE(FindFunction("sqrt", -1), nullptr);
  EXPECT_TRUE(FunctionExistsWithCount("max", 7));
  EXPECT_TRUE(FunctionExistsWithCount("mod", 2));
  EXPECT_FALSE(FunctionExistsWithCount("PI", 2));
  EXPECT_FALSE(FunctionExists("nothing"));
  // An unknown name and a wrong argument count both give an empty vector, not an exception.
  EXPECT_EQ(CallFunction("nothing", {}), TVector{});
  EXPECT_EQ(CallFunction("sqrt", {{1}, {2}}), TVector{});
  const TFunction* div = FindFunction("div", 2);
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(div->Group, "Arithmetic");
  EXPECT_EQ(div->Description.rfind("(Dividend;Divisor)", 0), 0u);
  EXPECT_EQ(FindFunction("x", 0)->Description, "Variable X.");
  EXPECT_EQ(FindFunction("Elo", -1)->Description.rfind("Probably Elo difference for result <0..1>.", 0), 0u);
}

TEST_F(ExprTest, RegistrationsWithTheSameNameAreFoundByCount) {
  Register("Test", "twice", [](const TVector&, TVector& r) { r = Scalar(1); }, "");
  // The names differ in case but count as the same; the number of arguments the callback takes
  // tells the two apart.
  Register("Test", "TWICE", [](const TVector&, const TVector&, TVector& r) { r = Scalar(2); }, "");
  EXPECT_EQ(CallFunction("twice", {{0}}), Scalar(1));
  EXPECT_EQ(CallFunction("twice", {{0}, {0}}), Scalar(2));
  EXPECT_EQ(Compute("3 twice 4").Value, 2);  // an infix operator taking two arguments

  RegisterFunction("Test", "broken", [](const std::vector<TVector>&, TVector&) {}, "", 4);
  // A failed lookup gives an empty vector, but this call has to throw; reaching ADD_FAILURE means
  // that it returned.
  try {
    CallFunction("broken", {{1}, {2}, {3}, {4}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid number of function arguments.");
  }
}

TEST_F(ExprTest, VariableAndAngleUnit) {
  VariableX = {5, 6};
  EXPECT_EQ(Compute("x").Value, 5);
  // In an expression x stands for its first element alone, otherwise the sum would be 11.
  EXPECT_EQ(Compute("Sum(x)").Value, 5);
  // Emptied again because the tests for inc(x) and for empty results expect x to have no value.
  VariableX.clear();
  // The unit applies to the arguments of Sin and to the results of ArcSin. It goes back to radians
  // at the end, since the case Sin(PI/2) needs them.
  AngleUnit = auDegree;
  EXPECT_NEAR(static_cast<double>(Compute("Sin(90)").Value), 1.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(Compute("ArcSin(1)").Value), 90.0, 1e-12);
  AngleUnit = auRadian;
}

TEST_F(ExprTest, RandomStaysInItsRange) {
  for (int i = 0; i < 200; ++i) {
    const long double r = Compute("Random()").Value;
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 1);
    const long double n = Compute("Random(6)").Value;
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 5);
    EXPECT_EQ(n, std::floor(n));
  }
  EXPECT_EQ(Compute("Random(0)").Value, 0);
}

struct TFaultCase {
  const char* Text;
  TMathFault Fault;
};

class FloatingPointFaultTest : public ExprTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(FloatingPointFaultTest, RaisesTheFault) {
  const TFaultCase& c = GetParam();
  // Just EMathError is caught, so an exception of another type also fails the test.
  try {
    Compute(c.Text);
    ADD_FAILURE() << "no fault for " << c.Text;
  } catch (const EMathError& e) {
    EXPECT_EQ(e.Fault(), c.Fault) << c.Text;
    EXPECT_STREQ(e.what(), MathFaultText(c.Fault));
  }
}

// A pole such as ln(0) counts as division by zero, an argument outside the domain such as ln(-1)
// as an invalid operation. log(1; 8) divides by ln(1) = 0, and in AvgH(1; -1) the reciprocals
// cancel out. 1e19 exceeds the signed 64-bit limit of about 9.22e18, so whole-number functions
// refuse it. 1/0 alone is a value, but the difference of two infinities is a fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatingPointFaultTest,
    ::testing::Values(TFaultCase{"sqrt(-1)", mfInvalidOperation}, TFaultCase{"ln(0)", mfDivisionByZero},
                      TFaultCase{"ln(-1)", mfInvalidOperation}, TFaultCase{"log(1; 8)", mfDivisionByZero},
                      TFaultCase{"power(0; -1)", mfDivisionByZero}, TFaultCase{"power(-8; 1/3)", mfInvalidOperation},
                      TFaultCase{"exp(100000)", mfOverflow}, TFaultCase{"1e4000*1e4000", mfOverflow},
                      TFaultCase{"round(1e30)", mfInvalidOperation}, TFaultCase{"trunc(-1e19)", mfInvalidOperation},
                      TFaultCase{"not(1e19)", mfInvalidOperation}, TFaultCase{"and(1e19; 1)", mfInvalidOperation},
                      TFaultCase{"ArcSin(2)", mfInvalidOperation}, TFaultCase{"1/0-1/0", mfInvalidOperation},
                      TFaultCase{"Random(1e30)", mfInvalidOperation}, TFaultCase{"AvgH(1; -1)", mfDivisionByZero}));

TEST(MathFaultTexts, AreTheListedOnes) {
  EXPECT_STREQ(MathFaultText(mfInvalidOperation), "Invalid floating point operation");
  EXPECT_STREQ(MathFaultText(mfDivisionByZero), "Floating point division by zero");
  EXPECT_STREQ(MathFaultText(mfOverflow), "Floating point overflow");
  EXPECT_STREQ(EMathError(mfOverflow).what(), "Floating point overflow");
}

}  // namespace
