/*
 * Registers the Gravity function, which called without arguments yields 9.80665.
 */
#include "expr/uPhysicsFunctions.h"

#include "expr/uNamespace.h"

void RegisterPhysicsFunctions() {
  Register(
      "Physics", "Gravity",
      [](const std::vector<TVector>& args, int lastIndex, TVector& r) {
        // A negative lastIndex means there are no arguments, so this must return before args[0] is
        // read.
        if (lastIndex < 0) {
          r = Scalar(9.80665L);
          return;
        }
        // Gravity at a distance from the Earth's centre, in metres.
        const long double x = First(args[0]);
        if (x > 0) r = Scalar(9.80665L / (x / 6378000));
      },
      "([Distance from the Earth's centre in m]) https://en.wikipedia.org/wiki/Gravity_of_Earth");
}
