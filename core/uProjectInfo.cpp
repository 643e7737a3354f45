/*
 * Serves the program's version and identity strings from constants built into it. The first
 * GetProjectInfo call fills one table, derives what the constants leave open, and later calls
 * return references into that same table.
 */
#include "core/uProjectInfo.h"

#include <memory>

#include "VersionTable.h"
#include "core/uFiles.h"

namespace {

// Indexed by TProjectInfoName, so the order must follow that enumeration.
constexpr std::array<const char*, ProjectInfoCount> Keys = {
    "FileVersion", "FileDescription", "LegalCopyright", "CompanyName", "InternalName",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Author",
    "EMail", "Release", "Web"};

// A leading dot starts no extension, so .profile stays whole; without a slash, npos + 1 wraps to 0
// and the entire path is the name.
std::string NameWithoutExtension(const std::string& Path) {
  const std::string Name = Path.substr(Path.find_last_of('/') + 1);
  const auto Dot = Name.find_last_of('.');
  return Dot == std::string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
}

}  // namespace

const char* ProjectInfoKey(TProjectInfoName Item) { return Item < ProjectInfoCount ? Keys[Item] : ""; }

TProjectInfo::TProjectInfo(const std::string& FileName) : FFileName(FileName) {
  namespace v = sonavi::version;
  FItems[piFileVersion] = v::FileVersion;
  FItems[piFileDescription] = v::FileDescription;
  FItems[piLegalCopyright] = v::LegalCopyright;
  FItems[piCompanyName] = v::CompanyName;
  FItems[piInternalName] = v::InternalName;
  FItems[piOriginalFilename] = v::OriginalFilename;
  FItems[piProductName] = v::ProductName;
  FItems[piProductVersion] = v::ProductVersion;
  FItems[piRelease] = v::Release;
  FItems[piWeb] = v::Web;
  ApplyDefaults();
}

void TProjectInfo::ApplyDefaults() {
  // A file version without a dot is appended to a dotted product version: 57 and 2.1 give 2.1.57.
  std::string& File = FItems[piFileVersion];
  const std::string& Product = FItems[piProductVersion];
  if (File.find('.') == std::string::npos && Product.find('.') != std::string::npos)
    File = Product + "." + File;
  // Company and internal name are parts of UserDataFolder, so changing either default moves the
  // user's data folder.
  if (FItems[piCompanyName].empty()) FItems[piCompanyName] = "Kelvane";
  if (FItems[piInternalName].empty()) FItems[piInternalName] = NameWithoutExtension(FFileName);
}

const std::string& GetProjectInfo(TProjectInfoName Item) {
  // Created once, at the first request, and never re-read; read-only after
  // that, so threads may share it.
  static const std::unique_ptr<TProjectInfo> Info = std::make_unique<TProjectInfo>(RunningExecutablePath());
  // Static because the caller receives a reference that must outlive the call.
  static const std::string Empty;
  return Item < ProjectInfoCount ? (*Info)[Item] : Empty;
}
