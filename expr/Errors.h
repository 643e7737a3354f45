#pragma once
// The two exception types that may leave the expression library.

#include <cstdint>
#include <stdexcept>
#include <string>

// A number conversion without a message collection failed; the message is
// the rendered diagnostics, one per line.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

enum TMathFault : std::uint8_t { mfInvalidOperation, mfDivisionByZero, mfOverflow };

// A floating-point fault inside a function or a format: an invalid
// operation, a division by zero or an overflow.
class EMathError : public std::runtime_error {
 public:
  explicit EMathError(TMathFault fault);
  TMathFault Fault() const noexcept { return FFault; }

 private:
  TMathFault FFault;
};

// Texts of the faults: "Invalid floating point operation",
// "Floating point division by zero", "Floating point overflow".
const char* MathFaultText(TMathFault fault);
