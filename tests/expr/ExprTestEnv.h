#pragma once
// Locale values for a test, set without touching the process environment
// and restored afterwards.

#include <gtest/gtest.h>

#include "expr/uOutputFormat.h"

class TLocaleScope {
 public:
  explicit TLocaleScope(const TOutputLocale& locale) : FSaved(OutputLocale()) { SetOutputLocale(locale); }
  ~TLocaleScope() { SetOutputLocale(FSaved); }
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;

 private:
  TOutputLocale FSaved;
};

// An English locale: "." decimals, "," thousands in groups of 3.
inline TOutputLocale EnglishLocale() { return TOutputLocale{}; }

// A German-style locale: "," decimals, "." thousands.
inline TOutputLocale CommaLocale() {
  TOutputLocale l;
  l.DecimalSeparator = ",";
  l.ThousandSeparator = ".";
  return l;
}

// Every test starts from the plain English values, whatever LANG says.
class ExprTest : public ::testing::Test {
 protected:
  TLocaleScope Locale{EnglishLocale()};
};
