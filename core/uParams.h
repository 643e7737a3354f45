// The command-line parameters: a registry of names, descriptions and
// handlers; the command line is split into tokens and each token goes to the
// handler whose name it begins with.
#pragma once

#include <functional>
#include <string>
#include <vector>

using TParamHandler = std::function<void(const std::string& Value)>;

struct TParamEntry {
  std::string Name;  // blanks removed
  std::string Description;
  TParamHandler Handler;
};

// Tells the "Minimized" handler to start hidden in the tray instead of
// minimising the main window; set by the main window's unit.
extern bool HideOnStart;

// Appends to the registry; "--file" and "--number" are the special names of
// tokens that name an existing file or begin with a digit.
void RegisterParam(const std::string& Name, const std::string& Description, TParamHandler Handler);
const std::vector<TParamEntry>& RegisteredParams();
// Empties the registry (tests, and before a restart of the start-up).
void ClearParams();

// Joins argv into one command line: arguments with blanks (or empty ones)
// and no double quote of their own in double quotes. argv[0] is the
// program's path.
std::string CommandLineFromArgs(int Argc, const char* const* Argv);
// The tokens after the first (the program's path), quotes kept, each at
// least two characters long. A double quote that is never closed makes its
// token end at the next blank as if it were an ordinary character; such
// tokens go to Unterminated (when given) instead of the result, so the
// tokens after them are still read.
std::vector<std::string> SplitCommandLine(const std::string& Line,
                                          std::vector<std::string>* Unterminated = nullptr);
// Logs "Reading command line: <line>", parses every token and reports the
// tokens that could not be used in one warning. Stops at a termination
// signal: what the remaining tokens would start is not started.
void ReadCommandLine(const std::string& Line);
// Parses one token; a token that cannot be used is reported.
void ParseParam(const std::string& Token);

// How many of the unusable tokens of one command line the warning names.
inline constexpr std::size_t ListedBadParams = 5;

// The parameter help: "Parameter<TAB>Description", 78 hyphens, then one line
// "<name><TAB><description>" per parameter. One tab each, so the message
// dialog's single tab column lines them all up.
std::string ParamsText();
// The same table for a terminal: the names padded with blanks.
std::string ParamsConsoleText();
// Shows ParamsText as information (which also logs it).
void ShowParams();
