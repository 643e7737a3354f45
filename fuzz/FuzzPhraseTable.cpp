// The phrase-table reader and the phrase matching on arbitrary bytes: the
// file loads without a crash, every line splits into exactly the asked
// number of fields made of its own bytes, and translating texts with the
// loaded table (the file's own lines among them) ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages/uMsg.h"
#include "shell/uCSVFile.h"
#include "shell/uDictionary.h"

namespace {
std::string Folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char Shm[] = "/dev/shm/sonavi-fuzz-csv-XXXXXX";
  char Tmp[] = "/tmp/sonavi-fuzz-csv-XXXXXX";
  char* Template = ::mkdtemp(Shm) ? Shm : Tmp;
  if (Template == Tmp && !::mkdtemp(Tmp)) return 1;
  Folder = std::string(Template) + "/";
  std::atexit([] {
    ::unlink((Folder + "table.csv").c_str());
    ::rmdir(Folder.c_str());
  });
  SetMessagePresenter([](const TMessageRequest&) { return TMessageAnswer{}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  for (int Columns = 0; Columns <= 3; ++Columns) {
    const auto Fields = TCSVFile::SplitLine(Bytes, Columns);
    if (Fields.size() != static_cast<std::size_t>(Columns)) __builtin_trap();
    std::size_t Total = 0;
    for (const auto& F : Fields) Total += F.size();
    if (Total > Bytes.size()) __builtin_trap();
  }

  const std::string File = Folder + "table.csv";
  if (FILE* F = std::fopen(File.c_str(), "wb")) {
    if (Size) std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  } else {
    return 0;
  }
  std::vector<TDictionary::TEntry> Entries;
  if (!TDictionary::LoadTable(File, Entries)) return 0;
  const auto Order = TDictionary::SortedOrder(Entries);
  if (Order.size() != Entries.size()) __builtin_trap();
  for (std::size_t I = 1; I < Order.size(); ++I)
    if (Entries[Order[I - 1]].Translation.size() < Entries[Order[I]].Translation.size()) __builtin_trap();

  // Without entries only the accelerator marks go.
  if (TDictionary::TranslateWith(Bytes, {}, {}) != RemoveAccelerators(Bytes)) __builtin_trap();
  std::vector<std::string> Texts = {Bytes, "Start", "&Input Volume: 100%", "(Default) Stop/Start"};
  for (const auto& E : Entries) {
    if (Texts.size() >= 16) break;
    Texts.push_back(E.Source + " " + E.Translation + " " + E.Source);
  }
  for (const auto& T : Texts) (void)TDictionary::TranslateWith(T, Entries, Order);
  return 0;
}
