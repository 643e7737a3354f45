/*
 * Registers the variable x, the conditional, the comparisons, the arithmetic functions and a
 * physical constant. The callbacks are lambdas without captures, and the number of their
 * parameters picks the Register overload and so the arity. Some hand whole vectors to the vector
 * operations, while others read First() of their arguments and return a Scalar. Floating-point
 * faults are not tested here; CallFunction detects them after the callback returns.
 */
#include "expr/uMathFunctions.h"

#include <cmath>
#include <limits>

#include "expr/uNamespace.h"

namespace {

const char* const Wiki = "https://en.wikipedia.org/wiki/";

// Builds a std::string first, because adding two C strings would not compile.
std::string Link(const std::string& article) { return Wiki + article; }

// Whole numbers are multiplied out, so 5 gives 2 * 3 * 4 * 5 = 120. Fractions use the gamma
// function shifted by one: 2.5 gives tgamma(3.5), about 3.323.
long double Factorial(long double x) {
  // NaN also leaves here, since it compares unequal to itself, and so does not reach the cast to
  // int below.
  if (x != std::trunc(x)) return std::tgamma(x + 1);
  // Negative whole numbers give 1; 0 gives 1 as well, through the loop that does not run.
  if (x < 0) return 1;
  // 1754! is the largest factorial that fits an 80-bit long double. The test also bounds the cast
  // and the loop below, and returning the constant raises no overflow flag.
  if (x > 1754) return std::numeric_limits<long double>::infinity();
  long double r = 1;
  for (int i = 2; i <= static_cast<int>(x); ++i) r *= i;
  return r;
}

}  // namespace

void RegisterMathFunctions() {
  // Reads VariableX at each call, so a caller can change it between evaluations of the same
  // expression.
  Register("Variable", "x", [](TVector& r) { r = VariableX; }, "Variable X.");
  // Both branches arrive as finished vectors, so Then and Else have been computed before the
  // choice is made. The condition looks at First(a) alone, but the chosen branch is returned
  // whole.
  Register("Conditional Tests", "IfElse",
           [](const TVector& a, const TVector& b, const TVector& c, TVector& r) { r = First(a) != 0 ? b : c; },
           "(Condition;Then;Else) " + Link("Conditional_(computer_programming)"));

  const std::string arithmetic = "Arithmetic";
  // The comparison is exact, without a tolerance, and like the four below it looks at the first
  // values alone.
  Register(arithmetic, "Equal",
           [](const TVector& a, const TVector& b, TVector& r) { r = Scalar(First(a) == First(b) ? 1 : 0); },
           Link("Equality_(mathematics)"));
  Register(arithmetic, "Greater",
           [](const TVector& a, const TVector& b, TVector& r) { r = Scalar(First(a) > First(b) ? 1 : 0); },
           Link("Inequality_(mathematics)"));
  Register(arithmetic, "Less",
           [](const TVector& a, const TVector& b, TVector& r) { r = Scalar(First(a) < First(b) ? 1 : 0); },
           Link("Inequality_(mathematics)"));
  Register(arithmetic, "GreaterOrEqual",
           [](const TVector& a, const TVector& b, TVector& r) { r = Scalar(First(a) >= First(b) ? 1 : 0); },
           Link("Inequality_(mathematics)"));
  Register(arithmetic, "LessOrEqual",
           [](const TVector& a, const TVector& b, TVector& r) { r = Scalar(First(a) <= First(b) ? 1 : 0); },
           Link("Inequality_(mathematics)"));
  // The registry folds case, so this function also answers to "e"; a new function must not count
  // on case to tell it apart.
  Register(arithmetic, "E", [](TVector& r) { r = Scalar(2.7182818284590452354L); },
           Link("E_(mathematical_constant)"));
  Register(arithmetic, "neg", [](const TVector& a, TVector& r) { r = NegateVector(a); }, Link("Additive_inverse"));
  Register(arithmetic, "inv", [](const TVector& a, TVector& r) { r = DivideVector(Scalar(1), a); },
           Link("Multiplicative_inverse"));
  Register(arithmetic, "plus", [](const TVector& a, const TVector& b, TVector& r) { r = AddVector(a, b); },
           Link("Addition"));
  Register(arithmetic, "minus",
           [](const TVector& a, const TVector& b, TVector& r) { r = SubtractVector(a, b); }, Link("Subtraction"));
  Register(arithmetic, "mul", [](const TVector& a, const TVector& b, TVector& r) { r = MultiplyVector(a, b); },
           Link("Multiplication"));
  Register(arithmetic, "div", [](const TVector& a, const TVector& b, TVector& r) { r = DivideVector(a, b); },
           "(Dividend;Divisor) " + Link("Division_(mathematics)"));
  Register(arithmetic, "mod", [](const TVector& a, const TVector& b, TVector& r) { r = ModuloVector(a, b); },
           "(Dividend;Divisor) " + Link("Modulo_operation"));
  Register(arithmetic, "power", [](const TVector& a, const TVector& b, TVector& r) { r = PowerVector(a, b); },
           "(Base;Exponent) " + Link("Exponentiation"));
  Register(arithmetic, "log",
           [](const TVector& a, const TVector& b, TVector& r) { r = LogarithmVector(a, b); },
           "(Base;Exponent) " + Link("Logarithm"));
  // ln(0) raises the division-by-zero flag and ln(-1) the invalid flag, so CallFunction reports
  // both as EMathError.
  Register(arithmetic, "ln", [](const TVector& a, TVector& r) { r = Scalar(std::log(First(a))); },
           Link("Natural_logarithm"));
  Register(arithmetic, "sqr", [](const TVector& a, TVector& r) { r = SquareVector(a); }, Link("Square_(algebra)"));
  Register(arithmetic, "sqrt", [](const TVector& a, TVector& r) { r = SquareRootVector(a); },
           Link("Square_root"));
  // trunc and round pass through 64-bit integer helpers, while floor and ceil stay in long double.
  Register(arithmetic, "trunc",
           [](const TVector& a, TVector& r) { r = Scalar(static_cast<long double>(TruncToInt64(First(a)))); },
           Link("Truncation"));
  Register(arithmetic, "floor", [](const TVector& a, TVector& r) { r = Scalar(std::floor(First(a))); },
           Link("Floor_and_ceiling_functions"));
  Register(arithmetic, "round",
           [](const TVector& a, TVector& r) { r = Scalar(static_cast<long double>(RoundToInt64(First(a)))); },
           Link("Rounding"));
  Register(arithmetic, "ceil", [](const TVector& a, TVector& r) { r = Scalar(std::ceil(First(a))); },
           Link("Floor_and_ceiling_functions"));
  // The sign is kept, because trunc cuts toward zero: -2.75 gives -2.75 - (-2) = -0.75.
  Register(arithmetic, "frac",
           [](const TVector& a, TVector& r) { r = Scalar(First(a) - std::trunc(First(a))); },
           Link("Fractional_part"));
  Register(arithmetic, "abs", [](const TVector& a, TVector& r) { r = Scalar(std::fabs(First(a))); },
           Link("Absolute_value"));
  Register(arithmetic, "not", [](const TVector& a, TVector& r) { r = NotVector(a); }, Link("Bitwise_operation#NOT"));
  Register(arithmetic, "inc", [](const TVector& a, TVector& r) { r = AddVector(a, Scalar(1)); }, Link("Increment"));
  // Adds -1 instead of subtracting, so inc and dec share AddVector.
  Register(arithmetic, "dec", [](const TVector& a, TVector& r) { r = AddVector(a, Scalar(-1)); }, Link("Decrement"));
  Register(arithmetic, "exp", [](const TVector& a, TVector& r) { r = Scalar(std::exp(First(a))); },
           Link("Exponential_function"));
  Register(arithmetic, "fact", [](const TVector& a, TVector& r) { r = Scalar(Factorial(First(a))); },
           Link("Factorial"));
  // Offset by one from fact: gamma(5) is 24, the same as fact(4).
  Register(arithmetic, "gamma", [](const TVector& a, TVector& r) { r = Scalar(std::tgamma(First(a))); },
           Link("Gamma_function"));

  Register("Physics", "C", [](TVector& r) { r = Scalar(299792458); }, Link("Speed_of_light"));
}
