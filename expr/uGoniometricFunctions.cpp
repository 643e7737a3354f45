/*
 * Adds PI and the trigonometric and hyperbolic functions to the function registry. The angle unit
 * comes from AngleFactor(): arguments pass through one helper that scales them to radians, while
 * ArcSin and ArcCos divide their result by the same factor. The factor is read when a function is
 * called, so a change of AngleUnit affects later evaluations without registering again.
 */
#include "expr/uGoniometricFunctions.h"

#include <cmath>

#include "expr/uNamespace.h"

namespace {

// The angle is First(a). With auDegree, 30 becomes 30 * pi / 180, about 0.5236, whose sine is 0.5.
long double Radians(const TVector& a) { return First(a) * AngleFactor(); }

}  // namespace

void RegisterGoniometricFunctions() {
  const std::string group = "Goniometic";
  const std::string link = "https://en.wikipedia.org/wiki/";
  Register(group, "PI", [](TVector& r) { r = Scalar(3.1415926535897932385L); }, link + "Pi");
  Register(group, "Sin", [](const TVector& a, TVector& r) { r = Scalar(std::sin(Radians(a))); },
           link + "Sine");
  Register(group, "Cos", [](const TVector& a, TVector& r) { r = Scalar(std::cos(Radians(a))); },
           link + "Trigonometric_functions#cos");
  Register(group, "Tan", [](const TVector& a, TVector& r) { r = Scalar(std::tan(Radians(a))); },
           link + "Trigonometric_functions#tan");
  // Here the result is the angle, so the factor divides: in degrees asin(1) is 1.5708 and becomes
  // 90. An argument outside -1..1 raises the invalid flag, which CallFunction turns into
  // EMathError.
  Register(group, "ArcSin", [](const TVector& a, TVector& r) { r = Scalar(std::asin(First(a)) / AngleFactor()); },
           link + "Inverse_trigonometric_functions");
  Register(group, "ArcCos", [](const TVector& a, TVector& r) { r = Scalar(std::acos(First(a)) / AngleFactor()); },
           link + "Inverse_trigonometric_functions");
  Register(group, "Sinh", [](const TVector& a, TVector& r) { r = Scalar(std::sinh(Radians(a))); },
           link + "Hyperbolic_functions");
  Register(group, "Cosh", [](const TVector& a, TVector& r) { r = Scalar(std::cosh(Radians(a))); },
           link + "Hyperbolic_functions");
  Register(group, "Tanh", [](const TVector& a, TVector& r) { r = Scalar(std::tanh(Radians(a))); },
           link + "Hyperbolic_functions");
  Register(group, "ArcSinh", [](const TVector& a, TVector& r) { r = Scalar(std::asinh(Radians(a))); },
           link + "Inverse_hyperbolic_functions");
  Register(group, "ArcCosh", [](const TVector& a, TVector& r) { r = Scalar(std::acosh(Radians(a))); },
           link + "Inverse_hyperbolic_functions");
  Register(group, "ArcTanh", [](const TVector& a, TVector& r) { r = Scalar(std::atanh(Radians(a))); },
           link + "Inverse_hyperbolic_functions");
}
