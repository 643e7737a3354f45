// The settings-file reader on arbitrary bytes: whatever it reads, a save and
// a reload give the same sections and keys in the same order.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "messages/uMsg.h"

namespace {
std::string Folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when possible: every save flushes to disk.
  char Shm[] = "/dev/shm/sonavi-fuzz-ini-XXXXXX";
  char Tmp[] = "/tmp/sonavi-fuzz-ini-XXXXXX";
  char* Template = ::mkdtemp(Shm) ? Shm : Tmp;
  if (Template == Tmp && !::mkdtemp(Tmp)) return 1;
  Folder = std::string(Template) + "/";
  std::atexit([] {
    for (const char* Name : {"in.ini", "out.ini"}) ::unlink((Folder + Name).c_str());
    ::rmdir(Folder.c_str());
  });
  SetMessagePresenter([](const TMessageRequest&) { return TMessageAnswer{}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string In = Folder + "in.ini", Out = Folder + "out.ini";
  if (FILE* F = std::fopen(In.c_str(), "wb")) {
    if (Size) std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  } else {
    return 0;
  }
  ::unlink(Out.c_str());
  TDIniFile First(In);
  if (!First.LoadIniFile()) return 0;
  if (!First.SaveIniFile(Out)) __builtin_trap();
  TDIniFile Second(Out);
  const auto& A = First.Sections();
  const auto& B = Second.Sections();
  if (A.size() != B.size()) __builtin_trap();
  for (std::size_t S = 0; S < A.size(); ++S) {
    if (A[S].Name != B[S].Name || A[S].Keys.size() != B[S].Keys.size()) __builtin_trap();
    for (std::size_t K = 0; K < A[S].Keys.size(); ++K)
      if (A[S].Keys[K].Name != B[S].Keys[K].Name || A[S].Keys[K].Value != B[S].Keys[K].Value) __builtin_trap();
  }
  // The saved file has the exact shape: mark, CR LF, then "[" when there is a section.
  std::string Text;
  if (!ReadStringFromFile(Out, Text) || Text.compare(0, 2, "\r\n") != 0) __builtin_trap();
  if (!A.empty() && (Text.size() < 3 || Text[2] != '[')) __builtin_trap();
  return 0;
}
