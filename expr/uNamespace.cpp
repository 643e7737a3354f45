/*
 * Keeps the registry of named functions and calls them for expressions. The Register overloads
 * wrap callbacks of fixed arity into one general form and pass them to a single insertion routine;
 * lookups go through a case-folded name index. Insertion, lookup and listing first make sure that
 * the built-in units are registered. CallFunction finds a match by argument count, runs it and
 * turns floating-point flags into exceptions. The angle unit and the value of x are globals that
 * callbacks read when they run.
 */
#include "expr/uNamespace.h"

#include <cctype>
#include <cfenv>
#include <stdexcept>
#include <unordered_map>

#include "expr/Errors.h"
#include "expr/uEloFunctions.h"
#include "expr/uGoniometricFunctions.h"
#include "expr/uLogicFunctions.h"
#include "expr/uMathFunctions.h"
#include "expr/uPhysicsFunctions.h"
#include "expr/uStatisticsFunctions.h"

TAngleUnit AngleUnit = auRadian;
TVector VariableX;

namespace {

// ByName holds positions in Functions, in registration order. Positions stay valid when the vector
// grows and moves its elements, which pointers would not.
struct TRegistry {
  std::vector<TFunction> Functions;
  std::unordered_map<std::string, std::vector<std::size_t>> ByName;
};

// A local static is constructed on first use, so registrations made during static initialisation
// find it ready.
TRegistry& Store() {
  static TRegistry registry;
  return registry;
}

void EnsureBuiltins() {
  static bool done = false;
  if (done) return;
  // Set before the units run, because each of their Register calls comes back here through Add;
  // set afterwards, the calls would recurse without end.
  done = true;
  RegisterMathFunctions();
  RegisterLogicFunctions();
  RegisterGoniometricFunctions();
  RegisterStatisticsFunctions();
  RegisterPhysicsFunctions();
  RegisterEloFunctions();
}

std::string Folded(const std::string& name) {
  std::string s = name;
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Add(const std::string& group, const std::string& name, TFunctionCallback callback,
         const std::string& description, int arity) {
  // Puts the built-ins ahead of a function registered from outside, so they come first in the
  // index and FindFunction prefers them for the same name and arity.
  EnsureBuiltins();
  TRegistry& r = Store();
  // The size before push_back is the position the new entry will get, so this line has to come
  // first.
  r.ByName[Folded(name)].push_back(r.Functions.size());
  r.Functions.push_back(TFunction{name, group, arity, std::move(callback), description});
}

// at() throws std::out_of_range on a short list, which matters if a callback is invoked directly
// and not through CallFunction, where the count is checked.
const TVector& Arg(const std::vector<TVector>& args, std::size_t i) { return args.at(i); }

}  // namespace

void Register(const std::string& group, const std::string& name, TFunction0 callback,
              const std::string& description) {
  Add(group, name, [callback](const std::vector<TVector>&, TVector& r) { callback(r); }, description, 0);
}

void Register(const std::string& group, const std::string& name, TFunction1 callback,
              const std::string& description) {
  Add(group, name, [callback](const std::vector<TVector>& a, TVector& r) { callback(Arg(a, 0), r); },
      description, 1);
}

void Register(const std::string& group, const std::string& name, TFunction2 callback,
              const std::string& description) {
  Add(group, name,
      [callback](const std::vector<TVector>& a, TVector& r) { callback(Arg(a, 0), Arg(a, 1), r); },
      description, 2);
}

void Register(const std::string& group, const std::string& name, TFunction3 callback,
              const std::string& description) {
  Add(group, name,
      [callback](const std::vector<TVector>& a, TVector& r) { callback(Arg(a, 0), Arg(a, 1), Arg(a, 2), r); },
      description, 3);
}

void Register(const std::string& group, const std::string& name, TFunctionN callback,
              const std::string& description) {
  // An empty list gives the last index -1, so callbacks must expect it.
  Add(group, name,
      [callback](const std::vector<TVector>& a, TVector& r) { callback(a, static_cast<int>(a.size()) - 1, r); },
      description, -1);
}

void RegisterFunction(const std::string& group, const std::string& name, TFunctionCallback callback,
                      const std::string& description, int arity) {
  Add(group, name, std::move(callback), description, arity);
}

// If the first registration of a name takes any number of arguments, it wins for every count.
// Otherwise the first one with the exact arity is chosen: with arities 1 and 2 registered, a count
// of 2 finds the second and 3 gives null. The pointer refers into the vector, so a later
// registration can invalidate it.
const TFunction* FindFunction(const std::string& name, int count) {
  EnsureBuiltins();
  const TRegistry& r = Store();
  auto it = r.ByName.find(Folded(name));
  if (it == r.ByName.end() || it->second.empty()) return nullptr;
  const TFunction& first = r.Functions[it->second.front()];
  if (count == -1 || first.Arity == -1) return &first;
  for (std::size_t index : it->second)
    if (r.Functions[index].Arity == count) return &r.Functions[index];
  return nullptr;
}

bool FunctionExists(const std::string& name) { return FindFunction(name, -1) != nullptr; }

bool FunctionExistsWithCount(const std::string& name, int count) { return FindFunction(name, count) != nullptr; }

TVector CallFunction(const std::string& name, const std::vector<TVector>& args) {
  const TFunction* f = FindFunction(name, static_cast<int>(args.size()));
  TVector result;
  if (!f || !f->Callback) return result;
  // Reached, for example, by a function registered with arity 4 and called with four arguments. It
  // throws before the flags are touched, so there is nothing to restore.
  if (f->Arity < -1 || f->Arity > 3) throw std::invalid_argument("Invalid number of function arguments.");
  // The callback runs with the fault flags cleared; the faults the
  // arithmetic raised become EMathError, the caller's flags are restored.
  std::fexcept_t saved;
  std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  if (f->Arity >= 0 && args.size() != static_cast<std::size_t>(f->Arity)) {
    // A call with the wrong count was found through an "any" lookup: it
    // cannot be served.
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return result;
  }
  f->Callback(args, result);
  // Underflow and inexact results are not tested, so they pass as ordinary values.
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  // Restored before the throws below, so the caller gets its own flags back on the error paths
  // too.
  std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
  // If several flags are raised, the invalid operation is reported first, then division by zero,
  // then overflow.
  if (raised & FE_INVALID) throw EMathError(mfInvalidOperation);
  if (raised & FE_DIVBYZERO) throw EMathError(mfDivisionByZero);
  if (raised & FE_OVERFLOW) throw EMathError(mfOverflow);
  return result;
}

const std::vector<TFunction>& RegisteredFunctions() {
  EnsureBuiltins();
  return Store().Functions;
}

long double AngleFactor() {
  switch (AngleUnit) {
    case auGradian: return 3.1415926535897932385L / 200;
    case auTurn: return 2 * 3.1415926535897932385L;
    case auDegree: return 3.1415926535897932385L / 180;
    case auRadian: break;
  }
  // Radians, and a value outside the enumeration, need no scaling.
  return 1;
}
