// Version numbers of four fields (major, minor, release, build), read from
// the text of a published version file and compared.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using TVersionNumber = std::array<std::int32_t, 4>;

// "N/A" is 0.0.0.0. Otherwise the fields are cut at ".", ".", "." and "+"
// (anything after the "+" is ignored), each an expression in the plain
// number format of 0..2147483647; an empty field is 0, and a field that does
// not convert (no valid expression, a negative value) stops the reading,
// leaving it and the later fields 0. Never throws.
TVersionNumber ReadVersionNumber(const std::string& Text);

// 1 when version text A is higher than B, -1 when lower, 0 when equal.
int CompareVersion(const std::string& A, const std::string& B);
