// Reading published version texts and comparing them.
#include <gtest/gtest.h>

#include "core/VersionCompare.h"

namespace {

TEST(VersionCompare, ReadsFieldsAndStopsAtTheFirstThatDoesNotConvert) {
  struct Case {
    const char* Text;
    TVersionNumber Version;
  };
  const Case Cases[] = {
      {"2.3.4.5", {2, 3, 4, 5}},
      {"2.3.4.5+", {2, 3, 4, 5}},
      {"2.3.4.5+beta", {2, 3, 4, 5}},
      {"2.4", {2, 4, 0, 0}},
      {"N/A", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"3.-1.5.0", {3, 0, 0, 0}},        // a negative field stops the reading
      {"2.foo.4.5", {2, 0, 0, 0}},       // so does one that is no expression
      {"2..5.1", {2, 0, 5, 1}},          // an empty field is 0 and reading goes on
      {"1+1.2*3.0.7", {2, 6, 0, 7}},     // every field is an expression
      {"2.3.4.5\r\n", {2, 3, 4, 5}},     // a version file's line end
      {"2147483647.0.0.0", {2147483647, 0, 0, 0}},
      {"2147483648.1.1.1", {0, 0, 0, 0}},  // beyond the range
      {"1.2.3.7+9", {1, 2, 3, 7}},       // the build field ends at "+"
      {"n/a", {0, 0, 0, 0}},
  };
  for (const Case& C : Cases) EXPECT_EQ(ReadVersionNumber(C.Text), C.Version) << C.Text;
}

TEST(VersionCompare, ComparesFieldByFieldMajorFirst) {
  struct Case {
    const char* A;
    const char* B;
    int Result;
  };
  const Case Cases[] = {
      {"2.3.5.0", "2.3.4.5", 1},    {"2.3.4.5", "2.3.4.5", 0},  {"2.3.4.5+", "2.3.4.5", 0},
      {"2.3.4.5+beta", "2.3.4.5", 0}, {"2.4", "2.3.4.5", 1},    {"N/A", "2.3.4.5", -1},
      {"", "2.3.4.5", -1},          {"3.-1.5.0", "2.3.4.5", 1}, {"2.3.4.4", "2.3.4.5", -1},
      {"10.0.0.0", "9.9.9.9", 1},   {"1.10", "1.9", 1},         {"0.0.0.0", "N/A", 0},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CompareVersion(C.A, C.B), C.Result) << C.A << " vs " << C.B;
    EXPECT_EQ(CompareVersion(C.B, C.A), -C.Result) << C.B << " vs " << C.A;
  }
}

}  // namespace
