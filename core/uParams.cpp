/*
 * Turns a command line into handler calls. The registry must be filled before ReadCommandLine
 * runs, which cuts the line into tokens, looks each one up and calls the matching handler straight
 * away, in the order of the line. Tokens that fit nothing are collected on the way and reported
 * together at the end. The registry and the indexes of its two special entries are shared without
 * a lock, so registering and reading belong to one thread.
 */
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
// Registry indexes of the entries named --file and --number, -1 while there is none. Entries are
// only appended, so an index holds until ClearParams.
int FileParam = -1;
int NumberParam = -1;

// Works byte by byte and keeps the length, so a length matched in the upper-case copy also cuts
// the original text correctly. The cast keeps bytes above 127 from reaching toupper as negative
// numbers, which is undefined.
std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

// Strips at most one quote from each end, independently of the other end. ParseToken relies on
// this: -Log="Debug" loses its last quote in the first call, and the second call removes the one
// in front of Debug.
std::string Unquoted(std::string S) {
  if (!S.empty() && S.front() == '"') S.erase(0, 1);
  if (!S.empty() && S.back() == '"') S.pop_back();
  return S;
}

// A handler's exception is reported and stops here, so the remaining tokens are still parsed.
// Entry refers into the registry, so a handler must not register or clear parameters while it
// runs.
void Call(const TParamEntry& Entry, const std::string& Value) {
  try {
    Entry.Handler(Value);
  } catch (const std::exception& E) {
    ReportException(E);
  } catch (...) {
    ReportException("Unknown exception in the handler of " + Entry.Name);
  }
}

// A token that could not be used, with what went wrong.
enum TBadParamKind { bpIllegal, bpFileNotFound, bpUnterminated };
struct TBadParam {
  TBadParamKind Kind;
  std::string Value;  // the token as reported (a missing file: its full path)
};

struct TToken {
  std::string Text;
  bool Unterminated = false;
};

std::vector<TToken> Tokenize(const std::string& Line) {
  std::vector<TToken> Tokens;
  std::string Token;
  bool Quoted = false, First = true;
  std::size_t TokenStart = 0, OpenQuote = 0;
  auto End = [&] {
    // The program's path is dropped whatever its length; later tokens under two characters go too,
    // including the empty ones between two blanks.
    if (First) First = false;
    else if (Token.size() >= 2) Tokens.push_back({Token, false});
    Token.clear();
  };
  for (std::size_t I = 0; I <= Line.size(); ++I) {
    if (I == Line.size()) {
      if (!Quoted) {
        End();
        break;
      }
      // The quote opened at OpenQuote is never closed: its token ends at the
      // next blank, and reading goes on after it.
      std::size_t Cut = Line.find(' ', OpenQuote);
      if (Cut == std::string::npos) Cut = Line.size();
      if (First) First = false;
      else Tokens.push_back({Line.substr(TokenStart, Cut - TokenStart), true});
      Token.clear();
      Quoted = false;
      if (Cut == Line.size()) break;
      // No quote follows OpenQuote, or it would have closed this one, so this branch is entered at
      // most once. The loop's increment then steps over the blank: app "a b.wav -x gives the
      // unterminated token "a, then b.wav and -x as usual.
      I = Cut;
      TokenStart = Cut + 1;
      continue;
    }
    const char C = Line[I];
    if (C == '"') {
      Quoted = !Quoted;
      if (Quoted) OpenQuote = I;
    }
    if (C == ' ' && !Quoted) {
      End();
      TokenStart = I + 1;
    } else {
      Token += C;
    }
  }
  return Tokens;
}

void ParseToken(const std::string& Token, std::vector<TBadParam>& Bad) {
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
  // The first registered name that the token begins with wins, so a longer name must be registered
  // before its own beginning: with Log ahead of LogFile, -LogFile would call Log with the value
  // File.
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
    // The handler gets the unquoted token, not the full path, which serves only the test and the
    // warning. A folder passes the test too.
    const std::string Full = FullPath(T);
    struct stat St {};
    if (::stat(Full.c_str(), &St) == 0) Call(R[FileParam], T);
    else Bad.push_back({bpFileNotFound, Full});
    return;
  }
  // Reached by a plain token only when no file handler is registered, as that branch returns in
  // both cases.
  if (NumberParam >= 0 && !Switch && std::isdigit(static_cast<unsigned char>(T[0]))) {
    Call(R[NumberParam], T);
    return;
  }
  Bad.push_back({bpIllegal, T});
}

// One warning for all tokens of one command line that could not be used: a
// single one with its own text, several as a list of the first few.
void ReportBadParams(const std::vector<TBadParam>& Bad) {
  if (Bad.empty()) return;
  if (Bad.size() == 1) {
    const TBadParam& B = Bad.front();
    switch (B.Kind) {
      case bpIllegal: ReportWarning("Illegal %1 command line parameter.", {B.Value}); break;
      case bpFileNotFound: ReportWarning("Command line file %1 not found.", {B.Value}); break;
      case bpUnterminated: ReportWarning("Unterminated quote in command line parameter %1.", {B.Value}); break;
    }
    return;
  }
  std::string Text = "Illegal command line parameters: ";
  std::vector<std::string> Params;
  // Seven bad tokens give the placeholders %1 to %5 and the ending "and 2 more"; Params holds the
  // values in placeholder order.
  const std::size_t Listed = std::min(Bad.size(), ListedBadParams);
  for (std::size_t I = 0; I < Listed; ++I) {
    if (I > 0) Text += ", ";
    Text += "%" + std::to_string(I + 1);
    if (Bad[I].Kind == bpFileNotFound) Text += " (file not found)";
    if (Bad[I].Kind == bpUnterminated) Text += " (unterminated quote)";
    Params.push_back(Bad[I].Value);
  }
  if (Bad.size() > Listed) Text += " and " + std::to_string(Bad.size() - Listed) + " more";
  ReportWarning(Text + ".", Params);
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
  // Stale indexes would make ParseToken read entries that no longer exist.
  FileParam = NumberParam = -1;
}

std::string CommandLineFromArgs(int Argc, const char* const* Argv) {
  std::string Line;
  for (int I = 0; I < Argc; ++I) {
    const std::string Arg = Argv[I] ? Argv[I] : "";
    if (I > 0) Line += ' ';
    // An argument that brings its own quotes keeps them: quoting it again
    // would turn its quoted part inside out.
    const bool Wrap = Arg.empty() || (Arg.find(' ') != std::string::npos && Arg.find('"') == std::string::npos);
    Line += Wrap ? "\"" + Arg + "\"" : Arg;
  }
  return Line;
}

std::vector<std::string> SplitCommandLine(const std::string& Line, std::vector<std::string>* Unterminated) {
  std::vector<std::string> Tokens;
  for (auto& T : Tokenize(Line)) {
    if (!T.Unterminated) Tokens.push_back(std::move(T.Text));
    else if (Unterminated) Unterminated->push_back(std::move(T.Text));
  }
  return Tokens;
}

void ParseParam(const std::string& Token) {
  std::vector<TBadParam> Bad;
  ParseToken(Token, Bad);
  ReportBadParams(Bad);
}

void ReadCommandLine(const std::string& Line) {
  // Logged before the handlers run, since a Log parameter on this very line may raise the level
  // and suppress the entry.
  LogAdd("Reading command line: " + Line, mlInformation);
  std::vector<TBadParam> Bad;
  for (const auto& T : Tokenize(Line)) {
    // A program that is ending starts nothing more.
    if (TerminationRequested()) break;
    if (T.Unterminated) Bad.push_back({bpUnterminated, T.Text});
    else ParseToken(T.Text, Bad);
  }
  ReportBadParams(Bad);
}

std::string ParamsText() {
  std::string Text = "Parameter\tDescription\n" + std::string(78, '-');
  for (const auto& P : Registry()) Text += "\n" + P.Name + "\t" + P.Description;
  return Text;
}

std::string ParamsConsoleText() {
  const std::string Head = "Parameter";
  std::size_t Width = Head.size();
  for (const auto& P : Registry()) Width = std::max(Width, P.Name.size());
  // Width is at least the length of each name, so the unsigned subtraction cannot wrap and two or
  // more blanks remain: with a width of 9, Log is followed by 8.
  auto Row = [Width](const std::string& Name, const std::string& Description) {
    return Name + std::string(Width + 2 - Name.size(), ' ') + Description + "\n";
  };
  std::string Text = Row(Head, "Description") + std::string(78, '-') + "\n";
  for (const auto& P : Registry()) Text += Row(P.Name, P.Description);
  return Text;
}

void ShowParams() { ReportInformation(ParamsText()); }
