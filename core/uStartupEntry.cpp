/*
 * Writes, reads and removes the one desktop entry that StartupEntryPath names. RegisterStartup,
 * UnregisterStartup and IsRegisteredStartup pass an action to ManageStartup, which takes the text
 * to write from StartupEntryText and has SwitchedOff judge the text it reads. No state is kept in
 * memory: the file on disk is the only record, so a change made to it elsewhere shows in the next
 * query.
 */
#include "core/uStartupEntry.h"


#include <cctype>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uProjectInfo.h"

namespace {

// Inside a quoted argument of Exec, these four stand behind a backslash.
std::string QuotedArgument(const std::string& Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

// A literal percent sign is doubled, or it would start a field code.
std::string WithoutFieldCodes(const std::string& Text) {
  std::string Out;
  for (const char C : Text) {
    Out += C;
    if (C == '%') Out += '%';
  }
  return Out;
}

// The escapes of a string value, applied to the value as a whole.
std::string EscapedValue(const std::string& Text) {
  std::string Out;
  for (const char C : Text) {
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\t': Out += "\\t"; break;
      case '\r': Out += "\\r"; break;
      default: Out += C;
    }
  }
  return Out;
}

// The cast matters because isspace is undefined for a negative char, as UTF-8 bytes can be. An
// all-blank text gives an empty string, and a carriage return before the line feed goes too.
std::string Trimmed(const std::string& Text) {
  std::size_t First = 0, Last = Text.size();
  while (First < Last && std::isspace(static_cast<unsigned char>(Text[First]))) ++First;
  while (Last > First && std::isspace(static_cast<unsigned char>(Text[Last - 1]))) --Last;
  return Text.substr(First, Last - First);
}

// The desktop's session settings switch an entry off instead of deleting it.
bool SwitchedOff(const std::string& Text) {
  // Keys count only below the exact [Desktop Entry] header; any other group header ends that
  // range.
  bool InEntry = false;
  std::size_t Start = 0;
  // With no final line feed, End becomes the text's size and Start one more, which ends the loop
  // after the last line.
  while (Start <= Text.size()) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Trimmed(Text.substr(Start, End - Start));
    Start = End + 1;
    if (!Line.empty() && Line[0] == '[') {
      InEntry = Line == "[Desktop Entry]";
      continue;
    }
    const auto Eq = Line.find('=');
    if (!InEntry || Eq == std::string::npos) continue;
    // A commented line such as #Hidden=true yields the key #Hidden and so matches neither test.
    const std::string Key = Trimmed(Line.substr(0, Eq));
    const std::string Value = Trimmed(Line.substr(Eq + 1));
    if ((Key == "Hidden" && Value == "true") || (Key == "X-GNOME-Autostart-enabled" && Value == "false"))
      return true;
  }
  return false;
}

}  // namespace

std::string StartupEntryPath() {
  return AppDataFolder + "autostart/" + GetProjectInfo(piInternalName) + ".desktop";
}

std::string StartupEntryText(const std::string& Executable, const std::string& Parameters) {
  // Three layers follow in order: quoting, doubled percent signs, then the value's escapes. For
  // /opt/a$b quoting gives "/opt/a\$b" and the file holds "/opt/a\\$b". Parameters stay unquoted,
  // so several arguments remain separate.
  const std::string Exec = QuotedArgument(Executable) + " " + (Parameters.empty() ? "-Minimized" : Parameters);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + EscapedValue(GetProjectInfo(piProductName)) + "\n"
         "Comment=" + EscapedValue(GetProjectInfo(piFileDescription)) + "\n"
         "Exec=" + EscapedValue(WithoutFieldCodes(Exec)) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool ManageStartup(int Action, const std::string& Parameters) {
  const std::string Path = StartupEntryPath();
  switch (Action) {
    case stQuery: {
      if (!FileExists(Path)) return false;
      std::string Text;
      // A file that cannot be read counts as not registered.
      return ReadStringFromFile(Path, Text) && !SwitchedOff(Text);
    }
    case stRegister:
      // A desktop entry is UTF-8 without a byte order mark.
      return CreateFolders(ExtractFilePath(Path)) &&
             WriteStringToFile(Path, StartupEntryText(ExePath, Parameters), false, fcANSI);
    case stRemove:
      return FileExists(Path) && DeleteFileReport(Path);
    default:
      return false;
  }
}

bool RegisterStartup(const std::string& Parameters) { return ManageStartup(stRegister, Parameters); }
bool UnregisterStartup() { return ManageStartup(stRemove); }
bool IsRegisteredStartup() { return ManageStartup(stQuery); }
