#include "core/uParams.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/uFiles.h"
#include "core/uLog.h"
#include "messages/uMsg.h"

bool HideOnStart = false;

namespace {

std::vector<TParamEntry>& Registry() {
  static std::vector<TParamEntry> R;
  return R;
}
int FileParam = -1;
int NumberParam = -1;

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

std::string Unquoted(std::string S) {
  if (!S.empty() && S.front() == '"') S.erase(0, 1);
  if (!S.empty() && S.back() == '"') S.pop_back();
  return S;
}

void Call(const TParamEntry& Entry, const std::string& Value) {
  try {
    Entry.Handler(Value);
  } catch (const std::exception& E) {
    ReportException(E);
  } catch (...) {
    ReportException("Unknown exception in the handler of " + Entry.Name);
  }
}

}  // namespace

void RegisterParam(const std::string& Name, const std::string& Description, TParamHandler Handler) {
  std::string Clean;
  for (char C : Name)
    if (C != ' ') Clean += C;
  auto& R = Registry();
  if (Clean == "--file") FileParam = static_cast<int>(R.size());
  if (Clean == "--number") NumberParam = static_cast<int>(R.size());
  R.push_back({Clean, Description, std::move(Handler)});
}

const std::vector<TParamEntry>& RegisteredParams() { return Registry(); }

void ClearParams() {
  Registry().clear();
  FileParam = NumberParam = -1;
}

std::string CommandLineFromArgs(int Argc, const char* const* Argv) {
  std::string Line;
  for (int I = 0; I < Argc; ++I) {
    const std::string Arg = Argv[I] ? Argv[I] : "";
    if (I > 0) Line += ' ';
    if (Arg.empty() || Arg.find(' ') != std::string::npos) Line += "\"" + Arg + "\"";
    else Line += Arg;
  }
  return Line;
}

std::vector<std::string> SplitCommandLine(const std::string& Line) {
  std::vector<std::string> Tokens;
  std::string Token;
  bool Quoted = false, First = true;
  auto End = [&] {
    if (First) First = false;
    else if (Token.size() >= 2) Tokens.push_back(Token);
    Token.clear();
  };
  for (char C : Line) {
    if (C == '"') Quoted = !Quoted;
    if (C == ' ' && !Quoted) End();
    else Token += C;
  }
  End();
  return Tokens;
}

void ParseParam(const std::string& Token) {
  std::string T = Unquoted(Token);
  if (T.empty()) return;
  bool Switch = false;
  // "/" also starts absolute paths here: a token naming an existing file or
  // folder is no switch when a file handler waits for it.
  const bool ExistingPath = FileParam >= 0 && T[0] == '/' && [&T] {
    struct stat St {};
    return ::stat(T.c_str(), &St) == 0;
  }();
  if (T[0] == '-' || (T[0] == '/' && !ExistingPath)) {
    T.erase(0, 1);
    if (T.empty()) return;
    Switch = true;
  }
  const std::string UpperToken = Upper(T);
  const auto& R = Registry();
  for (int I = 0; I < static_cast<int>(R.size()); ++I) {
    if (I == FileParam || I == NumberParam) continue;
    const std::string& Name = R[I].Name;
    if (Name.empty() || UpperToken.compare(0, Name.size(), Upper(Name)) != 0) continue;
    std::string Value = T.substr(Name.size());
    if (!Value.empty() && Value[0] == '=') Value.erase(0, 1);
    Call(R[I], Unquoted(Value));
    return;
  }
  if (FileParam >= 0 && !Switch) {
    const std::string Full = FullPath(T);
    struct stat St {};
    if (::stat(Full.c_str(), &St) == 0) Call(R[FileParam], T);
    else ReportWarning("Command line file %1 not found.", {Full});
    return;
  }
  if (NumberParam >= 0 && !Switch && std::isdigit(static_cast<unsigned char>(T[0]))) {
    Call(R[NumberParam], T);
    return;
  }
  ReportWarning("Illegal %1 command line parameter.", {T});
}

void ReadCommandLine(const std::string& Line) {
  LogAdd("Reading command line: " + Line, mlInformation);
  for (const auto& Token : SplitCommandLine(Line)) ParseParam(Token);
}

std::string ParamsText() {
  std::string Text = "Parameter\tDescription\n" + std::string(78, '-') + "\n";
  for (const auto& P : Registry()) Text += P.Name + "\t\t" + P.Description + "\n";
  return Text + ".";
}

void ShowParams() { ReportInformation(ParamsText()); }
