// Mixed-radix forward FFT in single precision for any length whose prime
// factors other than 2, 3 and 5 do not exceed cMaxPrimeFactor.
#pragma once

#include <array>
#include <stdexcept>

// One complex value: two 32-bit floats, real part first.
struct TComplex {
  float Re;
  float Im;
};
static_assert(sizeof(TComplex) == 8, "TComplex is two packed floats");

// Largest radix the generic odd-length kernel accepts.
constexpr int cMaxPrimeFactor = 1021;
// Every 32-bit length has at most this many factors (3^20 has 20).
constexpr int cMaxFactorCount = 20;

// Raised for a length with a prime factor above cMaxPrimeFactor.
class EFFTError : public std::range_error {
 public:
  using std::range_error::range_error;
};

// Message of EFFTError.
extern const char* const SFFTPrimeFactorTooLarge;

// The radices of the stages in processing order.
struct TFFTFactors {
  int Count = 0;
  std::array<int, cMaxFactorCount> Factor{};
};

// Factorisation of N into stage radices in the order the stages run
// (1 for N = 1, none for N = 0). Raises EFFTError when the first radix exceeds
// cMaxPrimeFactor; N < 0 raises std::invalid_argument.
TFFTFactors FFTFactors(int N);

// Output[k] = sum over m of Input[m] * exp(-2 pi i k m / N), k = 0 .. N-1,
// unscaled. Input and Output may be the same array. N = 0 does nothing.
// Distinct arrays allocate nothing. Raises EFFTError (Output untouched) when N
// has a prime factor above cMaxPrimeFactor; N < 0 raises std::invalid_argument.
void FFT(const TComplex* Input, TComplex* Output, int N);
