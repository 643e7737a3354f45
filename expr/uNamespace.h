#pragma once
// The one registry of named functions that expressions call. Every operator
// of the parser is a call of a function by a fixed name ("Plus", "Mul", ...).
// The built-in function units register on the registry's first use.

#include <functional>
#include <string>
#include <vector>

#include "expr/uVector.h"

// Callbacks by arity; the result arrives empty.
using TFunction0 = void (*)(TVector& result);
using TFunction1 = void (*)(const TVector& a, TVector& result);
using TFunction2 = void (*)(const TVector& a, const TVector& b, TVector& result);
using TFunction3 = void (*)(const TVector& a, const TVector& b, const TVector& c, TVector& result);
// Any number of arguments: the list and the index of the last (count - 1).
using TFunctionN = void (*)(const std::vector<TVector>& args, int lastIndex, TVector& result);
// The general form behind all of them.
using TFunctionCallback = std::function<void(const std::vector<TVector>& args, TVector& result)>;

struct TFunction {
  std::string Name;   // matched without regard to case
  std::string Group;
  int Arity = 0;      // 0..3, or -1 for any number
  TFunctionCallback Callback;
  std::string Description;
};

void Register(const std::string& group, const std::string& name, TFunction0 callback,
              const std::string& description);
void Register(const std::string& group, const std::string& name, TFunction1 callback,
              const std::string& description);
void Register(const std::string& group, const std::string& name, TFunction2 callback,
              const std::string& description);
void Register(const std::string& group, const std::string& name, TFunction3 callback,
              const std::string& description);
void Register(const std::string& group, const std::string& name, TFunctionN callback,
              const std::string& description);
// A registration with an explicit arity; calling one whose arity is outside
// -1..3 throws std::invalid_argument("Invalid number of function arguments.").
void RegisterFunction(const std::string& group, const std::string& name, TFunctionCallback callback,
                      const std::string& description, int arity);

// The registration for a call of name with count arguments (-1: any), or null.
const TFunction* FindFunction(const std::string& name, int count);
bool FunctionExists(const std::string& name);
bool FunctionExistsWithCount(const std::string& name, int count);
// Calls the function; no match gives the empty vector. A floating-point fault
// (invalid operation, division by zero, overflow) throws EMathError.
TVector CallFunction(const std::string& name, const std::vector<TVector>& args);
// All registrations in registration order.
const std::vector<TFunction>& RegisteredFunctions();

// Angle unit of the trigonometric functions (radians unless changed).
enum TAngleUnit : unsigned char { auRadian, auGradian, auTurn, auDegree };
extern TAngleUnit AngleUnit;
// Factor converting the angle unit to radians.
long double AngleFactor();
// The vector the function "x" returns; empty unless a caller sets it.
extern TVector VariableX;
