// Version information of the running program: the items of the version table
// that the build generates, handed out by item.
#pragma once

#include <array>
#include <string>

enum TProjectInfoName : unsigned char {
  piFileVersion,
  piFileDescription,
  piLegalCopyright,
  piCompanyName,
  piInternalName,
  piLegalTrademarks,
  piOriginalFilename,
  piProductName,
  piProductVersion,
  piAuthor,
  piEMail,
  piRelease,
  piWeb
};

inline constexpr int ProjectInfoCount = piWeb + 1;

// The key of an item: its identifier without the "pi" prefix ("FileVersion").
const char* ProjectInfoKey(TProjectInfoName Item);

class TProjectInfo {
 public:
  // Fills the items from the generated version table; FileName is the
  // executable the table describes (used for the InternalName default).
  explicit TProjectInfo(const std::string& FileName);

  const std::string& FileName() const { return FFileName; }
  const std::string& operator[](TProjectInfoName Item) const { return FItems[Item]; }
  void Set(TProjectInfoName Item, const std::string& Value) { FItems[Item] = Value; }

  // The defaults that keep folders and names usable when the table lacks
  // them: CompanyName "Kelvane", InternalName the executable's name without
  // its extension; and a FileVersion without "." completed from the
  // ProductVersion.
  void ApplyDefaults();

 private:
  std::string FFileName;
  std::array<std::string, ProjectInfoCount> FItems;
};

// The item of the running program's version information, created on first use.
const std::string& GetProjectInfo(TProjectInfoName Item);
