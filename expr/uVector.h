#pragma once
// The value type of every expression and function: a dynamic array of
// extended-precision numbers, and the operations the functions share.

#include <cstdint>
#include <vector>

using TVector = std::vector<long double>;

// Element 0, or 0 for an empty vector.
long double First(const TVector& v);
// The sum of all elements, 0 for an empty vector.
long double Sum(const TVector& v);
// The vector holding only x.
TVector Scalar(long double x);

TVector NegateVector(const TVector& a);
// Length max(len a, len b); a missing element counts 0.
TVector AddVector(const TVector& a, const TVector& b);
TVector SubtractVector(const TVector& a, const TVector& b);
// a[i] * sum(b).
TVector MultiplyVector(const TVector& a, const TVector& b);
// a[i] / sum(b); a zero sum gives +inf, -inf or 0 by the sign of a[i].
TVector DivideVector(const TVector& a, const TVector& b);
// a[i] - s * floor(a[i] / s) with s = sum(b): the sign follows s.
TVector ModuloVector(const TVector& a, const TVector& b);
TVector SquareVector(const TVector& a);
TVector SquareRootVector(const TVector& a);
// scalar(first(a) ^ first(b)).
TVector PowerVector(const TVector& a, const TVector& b);
// scalar(logarithm of first(b) to the base first(a)).
TVector LogarithmVector(const TVector& a, const TVector& b);
long double CompareVector(const TVector& a, const TVector& b);

// Integer operations on round(values[i]) and round(first(s)) as signed
// 64-bit integers; shifts are logical, by the count's low 8 bits, and a
// count of 64 or more gives 0.
TVector ShiftLeftVector(const TVector& values, const TVector& s);
TVector ShiftRightVector(const TVector& values, const TVector& s);
TVector AndVector(const TVector& values, const TVector& s);
TVector OrVector(const TVector& values, const TVector& s);
TVector XorVector(const TVector& values, const TVector& s);
TVector XnorVector(const TVector& values, const TVector& s);
// scalar(complement of round(first(a))).
TVector NotVector(const TVector& a);

// Nearest integer with ties to even, and truncation toward zero, as 64-bit
// integers; a value no 64-bit integer holds (or NaN) throws EMathError
// (invalid operation).
std::int64_t RoundToInt64(long double x);
std::int64_t TruncToInt64(long double x);
