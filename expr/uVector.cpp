/*
 * Does arithmetic on vectors of long double, where a plain number is a vector of one element.
 * Addition and subtraction pair elements; multiplication, division and modulo apply the sum of the
 * right operand to each left element; power and logarithm use first elements only. The bit
 * operations pass through RoundToInt64, which throws EMathError for NaN or a value outside 64
 * bits.
 */
#include "expr/uVector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "expr/Errors.h"

namespace {

// The upper bound is exclusive, since 2^63 no longer fits.
bool FitsInt64(long double r) { return r >= -9223372036854775808.0L && r < 9223372036854775808.0L; }

// Only the low 8 bits count: 256 shifts by 0, and -1 becomes 255, which clears the value.
std::uint64_t ShiftCount(const TVector& s) {
  return static_cast<std::uint64_t>(RoundToInt64(First(s))) & 0xFF;
}

template <class Op>
TVector Bitwise(const TVector& values, const TVector& s, Op op) {
  // Rounded before the loop, so a bad second operand throws even when values is empty.
  const std::int64_t b = RoundToInt64(First(s));
  TVector r(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    r[i] = static_cast<long double>(op(RoundToInt64(values[i]), b));
  return r;
}

// Keeps the sign of the dividend; 0 and NaN both give 0.
long double DivideByZeroSum(long double a) {
  if (a > 0) return std::numeric_limits<long double>::infinity();
  if (a < 0) return -std::numeric_limits<long double>::infinity();
  return 0;
}

}  // namespace

std::int64_t RoundToInt64(long double x) {
  if (std::isnan(x)) throw EMathError(mfInvalidOperation);
  // In the default rounding mode ties go to the even neighbour, so 2.5 gives 2. The range is
  // tested after rounding because that is the value being cast.
  const long double r = std::nearbyint(x);
  if (!FitsInt64(r)) throw EMathError(mfInvalidOperation);
  return static_cast<std::int64_t>(r);
}

std::int64_t TruncToInt64(long double x) {
  if (std::isnan(x)) throw EMathError(mfInvalidOperation);
  const long double r = std::trunc(x);
  if (!FitsInt64(r)) throw EMathError(mfInvalidOperation);
  return static_cast<std::int64_t>(r);
}

long double First(const TVector& v) { return v.empty() ? 0.0L : v[0]; }

long double Sum(const TVector& v) {
  long double s = 0;
  for (long double x : v) s += x;
  return s;
}

TVector Scalar(long double x) { return TVector{x}; }

TVector NegateVector(const TVector& a) {
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = -a[i];
  return r;
}

TVector AddVector(const TVector& a, const TVector& b) {
  TVector r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = (i < a.size() ? a[i] : 0.0L) + (i < b.size() ? b[i] : 0.0L);
  return r;
}

// Negating b first lets AddVector pad a shorter a: {1} minus {0, 2} is {1, -2}.
TVector SubtractVector(const TVector& a, const TVector& b) { return AddVector(a, NegateVector(b)); }

// {1, 2} times {3, 4} gives {7, 14}; an empty b has sum 0 and yields zeros.
TVector MultiplyVector(const TVector& a, const TVector& b) {
  const long double s = Sum(b);
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] * s;
  return r;
}

TVector DivideVector(const TVector& a, const TVector& b) {
  const long double s = Sum(b);
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = s == 0 ? DivideByZeroSum(a[i]) : a[i] / s;
  return r;
}

// floor gives the result the sign of the divisor: -7 modulo 3 is -7 - 3 * -3 = 2.
TVector ModuloVector(const TVector& a, const TVector& b) {
  const long double s = Sum(b);
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    r[i] = s == 0 ? DivideByZeroSum(a[i]) : a[i] - s * std::floor(a[i] / s);
  return r;
}

TVector SquareVector(const TVector& a) {
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] * a[i];
  return r;
}

TVector SquareRootVector(const TVector& a) {
  TVector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = std::sqrt(a[i]);
  return r;
}

TVector PowerVector(const TVector& a, const TVector& b) { return Scalar(std::pow(First(a), First(b))); }

// a is the base and b the number: 2 and 8 give 3.
TVector LogarithmVector(const TVector& a, const TVector& b) {
  return Scalar(std::log(First(b)) / std::log(First(a)));
}

long double CompareVector(const TVector& a, const TVector& b) { return Sum(a) - Sum(b); }

TVector ShiftLeftVector(const TVector& values, const TVector& s) {
  const std::uint64_t n = ShiftCount(s);
  return Bitwise(values, s, [n](std::int64_t v, std::int64_t) {
    // Shifting by 64 or more is undefined in C++, so it gives 0 explicitly.
    return n >= 64 ? std::int64_t(0) : static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << n);
  });
}

TVector ShiftRightVector(const TVector& values, const TVector& s) {
  const std::uint64_t n = ShiftCount(s);
  return Bitwise(values, s, [n](std::int64_t v, std::int64_t) {
    // The unsigned cast fills with zeros from the left, so -1 shifted by 1 becomes 2^63 - 1.
    return n >= 64 ? std::int64_t(0) : static_cast<std::int64_t>(static_cast<std::uint64_t>(v) >> n);
  });
}

TVector AndVector(const TVector& values, const TVector& s) {
  return Bitwise(values, s, [](std::int64_t v, std::int64_t b) { return v & b; });
}

TVector OrVector(const TVector& values, const TVector& s) {
  return Bitwise(values, s, [](std::int64_t v, std::int64_t b) { return v | b; });
}

TVector XorVector(const TVector& values, const TVector& s) {
  return Bitwise(values, s, [](std::int64_t v, std::int64_t b) { return v ^ b; });
}

TVector XnorVector(const TVector& values, const TVector& s) {
  return Bitwise(values, s, [](std::int64_t v, std::int64_t b) { return ~(v ^ b); });
}

// Only the first element is used; 5 gives -6, and an empty vector counts as 0 and gives -1.
TVector NotVector(const TVector& a) { return Scalar(static_cast<long double>(~RoundToInt64(First(a)))); }
