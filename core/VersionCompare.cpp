/*
 * Splits version texts into four numbers and orders them field by field, so 1.10 ranks above 1.9.
 */
#include "core/VersionCompare.h"

#include <algorithm>
#include <exception>

#include "expr/uInputFormat.h"

TVersionNumber ReadVersionNumber(const std::string& Text) {
  TVersionNumber Version{};
  if (Text == "N/A") return Version;
  const char Separators[4] = {'.', '.', '.', '+'};
  std::size_t Start = 0;
  for (std::size_t Field = 0; Field < Version.size(); ++Field) {
    // substr throws when its start lies past the end: "1.2" leaves Start at 4 with a size of 3.
    if (Start > Text.size()) break;  // past the end: empty, so 0
    // With no separator left, find gives npos, which min turns into the end of the text.
    const std::size_t End = std::min(Text.find(Separators[Field], Start), Text.size());
    const std::string Part = Text.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty()) continue;
    try {
      Version[Field] = IntFromText(Part, false, 0, 0, 2147483647, 1, nullptr);
    } catch (const std::exception&) {
      break;
    }
  }
  return Version;
}

int CompareVersion(const std::string& A, const std::string& B) {
  const TVersionNumber VA = ReadVersionNumber(A);
  const TVersionNumber VB = ReadVersionNumber(B);
  // The first differing field decides.
  for (std::size_t I = 0; I < VA.size(); ++I) {
    if (VA[I] > VB[I]) return 1;
    if (VA[I] < VB[I]) return -1;
  }
  return 0;
}
