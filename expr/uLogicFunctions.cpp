/*
 * Registers the constants false and true and the bitwise functions that take a list of arguments.
 * Each of the list functions passes its arguments and a two-operand vector operation to one shared
 * fold, which combines them from left to right.
 */
#include "expr/uLogicFunctions.h"

#include "expr/uNamespace.h"

namespace {

using TBinary = TVector (*)(const TVector&, const TVector&);

// The running result is the left operand: shl(1;2;3) shifts 1 by 2, then that result by 3. A
// single argument comes back unchanged, and an empty list (lastIndex -1) leaves r as it arrived.
void Fold(const std::vector<TVector>& args, int lastIndex, TVector& r, TBinary op) {
  if (lastIndex < 0) return;
  r = args[0];
  for (int i = 1; i <= lastIndex; ++i) r = op(r, args[static_cast<std::size_t>(i)]);
}

}  // namespace

void RegisterLogicFunctions() {
  const std::string logic = "Logic";
  const std::string link = "https://en.wikipedia.org/wiki/";
  Register(logic, "false", [](TVector& r) { r = Scalar(0); }, link + "False_(logic)");
  Register(logic, "true", [](TVector& r) { r = Scalar(1); }, link + "Truth");
  Register(logic, "shl",
           [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, ShiftLeftVector); },
           link + "Logical_shift");
  Register(logic, "shr",
           [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, ShiftRightVector); },
           link + "Logical_shift");
  Register(logic, "and", [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, AndVector); },
           link + "Bitwise_operation#AND");
  Register(logic, "or", [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, OrVector); },
           link + "Bitwise_operation#OR");
  Register(logic, "xor", [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, XorVector); },
           link + "Bitwise_operation#XOR");
  Register(logic, "xnor",
           [](const std::vector<TVector>& a, int last, TVector& r) { Fold(a, last, r, XnorVector); },
           link + "XNOR_gate");
  Register(logic, "nor",
           [](const std::vector<TVector>& a, int last, TVector& r) {
             // The lambda captures nothing, so it converts to TBinary. The negation belongs to
             // each step: x;y;z gives not(not(x or y) or z).
             Fold(a, last, r, [](const TVector& x, const TVector& s) { return NotVector(OrVector(x, s)); });
           },
           link + "Logical_NOR");
}
