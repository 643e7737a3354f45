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
// in double quotes. argv[0] is the program's path.
std::string CommandLineFromArgs(int Argc, const char* const* Argv);
// The tokens after the first (the program's path), quotes kept, each at
// least two characters long.
std::vector<std::string> SplitCommandLine(const std::string& Line);
// Logs "Reading command line: <line>" and parses every token.
void ReadCommandLine(const std::string& Line);
void ParseParam(const std::string& Token);
// "Parameter<TAB>Description", 78 hyphens, one line per parameter, ".".
std::string ParamsText();
// Shows ParamsText as information (which also logs it).
void ShowParams();
