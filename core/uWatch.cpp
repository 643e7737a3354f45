#include "core/uWatch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "expr/uOutputFormat.h"
#include "messages/uMsg.h"

namespace {

struct TWatchedFile {
  std::uint64_t Id;       // stays valid while the list changes under a question
  TFileTime LastWrite;    // 0: not known yet
  // The times the program's own replacements, pending when the record was
  // made, give the file as they land: none of them is an outside change.
  std::vector<TFileTime> OwnWrites;
  std::string FileName;
  TWatchCallback Callback;
};

// Not known yet (0) means the file did not exist when it was watched; when
// the program's own save was then pending, only that save's time is its own.
bool Unknown(const TWatchedFile& F) { return F.LastWrite == 0 && F.OwnWrites.empty(); }

bool Expected(const TWatchedFile& F, TFileTime Time) {
  return Unknown(F) || F.LastWrite == Time ||
         std::find(F.OwnWrites.begin(), F.OwnWrites.end(), Time) != F.OwnWrites.end();
}

// Set when the list has been destroyed at the end of the run, so a settings
// object freed later unwatches nothing instead of touching a dead list.
bool ListGone = false;

struct TWatchList {
  std::vector<TWatchedFile> Files;
  std::uint64_t NextId = 1;
  TWatchList() = default;
  TWatchList(const TWatchList&) = delete;
  TWatchList& operator=(const TWatchList&) = delete;
  ~TWatchList() { ListGone = true; }
};

TWatchList& List() {
  static TWatchList L;
  return L;
}

// 0 idle, 1 a pass runs, 2 one more pass is due after it.
std::uint32_t Counter = 0;

TWatchedFile* Find(std::uint64_t Id) {
  for (auto& F : List().Files)
    if (F.Id == Id) return &F;
  return nullptr;
}

TWatchedFile* FindByName(const std::string& FileName) {
  for (auto& F : List().Files)
    if (SamePath(F.FileName, FileName)) return &F;
  return nullptr;
}

std::string QuestionText(const std::string& FileName, TFileTime Time) {
  return FileName + "\nhas been modified " + DateTimeText(FileTimeToDateTime(Time), 0, nsLocale) +
         " outside of the application\nReload it?";
}

void Reload(const TWatchCallback& Callback, const std::string& FileName) {
  try {
    Callback(FileName);
  } catch (const std::exception& E) {
    ReportException(E);
  } catch (...) {
    ReportException("Unknown exception while reloading " + FileName);
  }
}

void Pass() {
  bool YesToAll = false;
  // Records are visited by id: a question runs a nested event loop, in which
  // records may be added or removed.
  std::vector<std::uint64_t> Ids;
  for (const auto& F : List().Files) Ids.push_back(F.Id);
  for (const std::uint64_t Id : Ids) {
    TWatchedFile* F = Find(Id);
    if (!F) continue;
    const std::string FileName = F->FileName;
    // The program's own save is still landing: the file is judged once it
    // has (or has failed, leaving the old file).
    if (BackgroundReplacementPending(FileName)) continue;
    if (!FileExists(FileName)) continue;
    TFileTime Creation = 0, LastAccess = 0, LastWrite = 0;
    if (!FileTimes(FileName, Creation, LastAccess, LastWrite)) continue;
    if (!(F = Find(Id))) continue;  // the failure report ran a loop too
    if (Expected(*F, LastWrite)) {
      F->LastWrite = LastWrite;
      F->OwnWrites.clear();
      continue;
    }
    bool DoReload = YesToAll;
    bool Stop = false;
    if (!YesToAll) {
      const TDlgBtn Answer = AskConfirmation(QuestionText(FileName, LastWrite),
                                             DlgSet(dbYes, dbYesToAll) | DlgSet(dbNo, dbNoToAll));
      DoReload = Answer == dbYes || Answer == dbYesToAll;
      YesToAll = Answer == dbYesToAll;
      Stop = Answer == dbNoToAll;
    }
    // The new time is stored once the user has answered, so that until then
    // a periodic save leaves the changed file alone. A declined change is
    // not asked about again until the file changes once more.
    TWatchedFile* Record = Find(Id);
    if (!Record) continue;
    Record->LastWrite = LastWrite;
    Record->OwnWrites.clear();
    if (Stop) return;
    if (DoReload) {
      const TWatchCallback Callback = Record->Callback;
      if (Callback) Reload(Callback, FileName);
    }
  }
}

}  // namespace

void WatchFile(const std::string& FileName, TWatchCallback Callback) {
  if (ListGone) return;
  auto& L = List();
  L.Files.push_back(
      {L.NextId++, FileLastWriteTime(FileName), PendingReplacementWriteTimes(FileName), FileName, std::move(Callback)});
}

void UnwatchFile(const std::string& FileName) {
  if (ListGone) return;
  auto& Files = List().Files;
  for (auto It = Files.begin(); It != Files.end(); ++It) {
    if (!SamePath(It->FileName, FileName)) continue;
    Files.erase(It);
    return;
  }
}

void FileWatchActivated() {
  if (ListGone) return;
  if (Counter < 2) ++Counter;
  if (Counter != 1) return;
  while (Counter > 0) {
    try {
      Pass();
    } catch (const std::exception& E) {
      // The counter must come down, or no pass would ever run again.
      ReportException(E);
    }
    --Counter;
  }
}

bool WatchedFileChangedOutside(const std::string& FileName) {
  if (ListGone) return false;
  const TWatchedFile* F = FindByName(FileName);
  if (!F || Unknown(*F)) return false;
  // Our own pending save is about to replace the file anyway.
  if (BackgroundReplacementPending(FileName)) return false;
  const TFileTime Now = FileLastWriteTime(FileName);
  return Now != 0 && !Expected(*F, Now);
}
