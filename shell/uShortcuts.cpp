#include "shell/uShortcuts.h"

#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uProjectInfo.h"
#include "DesktopIds.h"

namespace {

std::string Folder(int Kind) {
  switch (Kind) {
    case skStartMenu:
      return IncludeTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation).toStdString()) +
             GetProjectInfo(piProductName) + "/";
    case skDesktop:
      return IncludeTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
    default: return {};
  }
}

// Desktop file string escapes: the backslash and the line ends.
std::string EscapeValue(const std::string& Value) {
  std::string Out;
  for (char C : Value) {
    if (C == '\\') Out += "\\\\";
    else if (C == '\n') Out += "\\n";
    else if (C == '\r') Out += "\\r";
    else if (C == '\t') Out += "\\t";
    else Out += C;
  }
  return Out;
}

// Asks the file manager (GNOME's, through gio) to trust a launcher on the
// desktop. Without gio nothing happens; the executable bit is what the
// others look at.
void MarkTrusted(const std::string& Path) {
  const QString Gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (Gio.isEmpty()) return;
  QProcess P;
  P.start(Gio, {QStringLiteral("set"), QStringLiteral("-t"), QStringLiteral("string"), QString::fromStdString(Path),
                QStringLiteral("metadata::trusted"), QStringLiteral("true")});
  if (!P.waitForFinished(3000)) P.kill();
}

}  // namespace

std::string ShortcutPath(int Kind) {
  const std::string F = Folder(Kind);
  return F.empty() ? std::string() : F + GetProjectInfo(piProductName) + ".desktop";
}

std::string DesktopExecArgument(const std::string& Argument) {
  bool Plain = !Argument.empty();
  for (char C : Argument)
    if (std::string(" \t\n\"'\\><~|&;$*?#()`=%").find(C) != std::string::npos) Plain = false;
  std::string Out;
  if (Plain) {
    Out = Argument;
  } else {
    // Inside double quotes ", `, $ and \ take a backslash.
    Out = "\"";
    for (char C : Argument) {
      if (C == '"' || C == '`' || C == '$' || C == '\\') Out += '\\';
      Out += C;
    }
    Out += "\"";
  }
  // Field codes: a literal percent sign is written twice; then the string
  // escapes of the file apply on top.
  std::string Percent;
  for (char C : Out) {
    Percent += C;
    if (C == '%') Percent += '%';
  }
  return EscapeValue(Percent);
}

std::string LauncherIcon() {
  // <prefix>/share/<program>/ holds the data; the theme is <prefix>/share/icons/.
  std::string Share = ProgramDataFolder;
  if (!Share.empty()) Share.pop_back();
  Share = ExtractFilePath(Share);
  if (FileExists(Share + "icons/hicolor/scalable/apps/" + SONAVI_APP_ID + ".svg")) return SONAVI_APP_ID;
  return GraphicsFolder + GetProjectInfo(piInternalName) + ".png";
}

std::string LauncherText() {
  std::string T = "[Desktop Entry]\n";
  T += "Type=Application\n";
  T += "Version=1.0\n";
  T += "Name=" + EscapeValue(GetProjectInfo(piProductName)) + "\n";
  T += "Comment=" + EscapeValue(GetProjectInfo(piFileDescription)) + "\n";
  T += "Exec=" + DesktopExecArgument(ExePath) + "\n";
  T += "Path=" + EscapeValue(ExeFolder) + "\n";
  T += "Icon=" + EscapeValue(LauncherIcon()) + "\n";
  T += "Terminal=false\n";
  T += "Categories=AudioVideo;Audio;\n";
  return T;
}

bool ManageShortcut(int Kind, int Action) {
  const std::string Path = ShortcutPath(Kind);
  if (Path.empty()) return false;  // quick launch
  switch (Action) {
    case saQuery: return FileExists(Path);
    case saCreate: {
      const std::string F = ExtractFilePath(Path);
      // The folder first: when it cannot be made, nothing is written and the
      // folder's own report is the only message.
      if (!FolderExists(F) && !CreateFolders(F)) return false;
      if (!WriteStringToFile(Path, LauncherText(), false, fcANSI)) return false;
      ::chmod(Path.c_str(), Kind == skDesktop ? 0755 : 0644);
      if (Kind == skDesktop) MarkTrusted(Path);
      LogAdd("Created launcher " + Path, mlDebug);
      return true;
    }
    case saDelete: {
      if (FileExists(Path) && !DeleteFileReport(Path)) return false;
      // Only an empty folder goes.
      if (Kind == skStartMenu) ::rmdir(ExtractFilePath(Path).c_str());
      return true;
    }
    default: return false;
  }
}
