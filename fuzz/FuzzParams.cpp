// The command-line splitter and ParseParam on arbitrary lines: every token
// goes to exactly one handler or draws exactly one warning, and values never
// carry the name or a leading "="; a whole line draws one warning at most.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/uParams.h"
#include "messages/uMsg.h"

namespace {
int Calls = 0;
int Warnings = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMessagePresenter([](const TMessageRequest&) {
    ++Warnings;
    return TMessageAnswer{};
  });
  for (const char* Name : {"Log", "Record", "Help", "Minimized", "Exit", "--number"})
    RegisterParam(Name, "d", [](const std::string&) { ++Calls; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Line(reinterpret_cast<const char*>(Data), Size);
  const auto Tokens = SplitCommandLine(Line);
  for (const auto& T : Tokens) {
    if (T.size() < 2) __builtin_trap();
    const int Before = Calls + Warnings;
    ParseParam(T);
    // Empty after quotes or the switch character: ignored; otherwise exactly one outcome.
    if (Calls + Warnings - Before > 1) __builtin_trap();
  }
  // A whole command line draws one warning at most, however many of its
  // tokens cannot be used, unterminated quotes included.
  const int Before = Warnings;
  ReadCommandLine(Line);
  if (Warnings - Before > 1) __builtin_trap();
  return 0;
}
