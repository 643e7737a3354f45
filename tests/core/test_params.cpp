/*
 * Follows a command line from program arguments to handlers. CommandLineFromArgs joins the
 * arguments into one line, SplitCommandLine cuts a line into tokens, and ReadCommandLine hands
 * each usable token to a registered handler. Tokens that cannot be used are gathered into one
 * warning, which the tests read from Requests. Handlers must be registered before the line is
 * read, and their order decides who gets a token first.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "CoreTestEnv.h"

using ParamsTest = CoreTest;

// The program name is skipped without a report even if its quote stays open. A single character
// such as x is dropped, but a lone quote is reported as unterminated.
TEST(SplitCommandLine, SkipsProgramAndShortTokensAndKeepsQuotes) {
  struct Case {
    std::string Line;
    std::vector<std::string> Tokens;
    // Tokens with an unclosed quote are kept apart from Tokens. In -Log="Fatal Error the token
    // ends at the blank, so -Log="Fatal lands here and Error becomes an ordinary token.
    std::vector<std::string> Unterminated;
  };
  const Case Cases[] = {
      {"sonavi", {}, {}},
      {"\"/opt/my dir/sonavi\" -Help", {"-Help"}, {}},
      {"sonavi  -a  x -Log=Warning", {"-a", "-Log=Warning"}, {}},
      {"sonavi \"-Log=Fatal Error\" -Exit", {"\"-Log=Fatal Error\"", "-Exit"}, {}},
      {"sonavi -Log=\"Fatal Error\"", {"-Log=\"Fatal Error\""}, {}},
      // A quote that is never closed ends its token at the next blank; the
      // tokens after it are still read.
      {"sonavi -Log=\" -x -Exit", {"-x", "-Exit"}, {"-Log=\""}},
      {"sonavi -a -Log=\"Fatal Error -Exit", {"-a", "Error", "-Exit"}, {"-Log=\"Fatal"}},
      {"sonavi -a=\"b\" -c=\"d\"e\"f -Exit", {"-a=\"b\"", "-Exit"}, {"-c=\"d\"e\"f"}},
      {"sonavi -Exit \"", {"-Exit"}, {"\""}},
      {"\"/opt/sonavi -Exit", {"-Exit"}, {}},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Unterminated;
    EXPECT_EQ(SplitCommandLine(C.Line, &Unterminated), C.Tokens) << C.Line;
    EXPECT_EQ(Unterminated, C.Unterminated) << C.Line;
  }
  // Arguments with blanks are quoted, unless they bring quotes of their own.
  const char* Argv[] = {"/usr/bin/sonavi", "-Log=Fatal Error", "", "-x", "-Log=\"Fatal Error\"", "-Log=\""};
  // -Log=Fatal Error gains quotes around the whole argument, the empty argument becomes a pair of
  // quotes so that it keeps its place, and the argument with its own quotes stays as it is.
  const std::string Line = CommandLineFromArgs(6, Argv);
  EXPECT_EQ(Line, "/usr/bin/sonavi \"-Log=Fatal Error\" \"\" -x -Log=\"Fatal Error\" -Log=\"");
  std::vector<std::string> Unterminated;
  // The empty argument comes back as two quote characters, which is long enough to count as a
  // token.
  EXPECT_EQ(SplitCommandLine(Line, &Unterminated),
            (std::vector<std::string>{"\"-Log=Fatal Error\"", "\"\"", "-x", "-Log=\"Fatal Error\""}));
  EXPECT_EQ(Unterminated, std::vector<std::string>{"-Log=\""});
}

TEST_F(ParamsTest, TokensReachTheFirstHandlerWhoseNameTheyBeginWith) {
  std::vector<std::string> Got;
  RegisterParam("Log", "l", [&](const std::string& V) { Got.push_back("Log:" + V); });
  // The blank is taken out of the name on registration, so -Exitnow below can match it.
  RegisterParam("Ex it", "e", [&](const std::string& V) { Got.push_back("Exit:" + V); });
  RegisterParam("Help", "h", [&](const std::string& V) { Got.push_back("Help:" + V); });
  EXPECT_EQ(RegisteredParams()[1].Name, "Exit");
  // Names match regardless of case, with a leading - or / or with neither. The rest of the token,
  // without its = and quotes, is the value: -LogDebug gives Debug, -Log="None" gives None.
  ReadCommandLine("sonavi /help -Log=Warning Log=Error -LogDebug -Exitnow \"-Log=Fatal Error\" -Log=\"None\" x");
  EXPECT_EQ(Got, (std::vector<std::string>{"Help:", "Log:Warning", "Log:Error", "Log:Debug", "Exit:now",
                                           "Log:Fatal Error", "Log:None"}));
  EXPECT_TRUE(Requests.empty());  // the lone x is dropped
}

TEST_F(ParamsTest, TokensThatCannotBeUsedGiveOneWarningAndParsingGoesOn) {
  int Exits = 0, Logs = 0;
  RegisterParam("Exit", "e", [&](const std::string&) { ++Exits; });
  RegisterParam("Log", "l", [&](const std::string&) { ++Logs; });
  // The exception goes to the log at level F and not into the warning, and the tokens after -Boom
  // are still read.
  RegisterParam("Boom", "b", [](const std::string&) { throw std::runtime_error("handler failed"); });
  struct Case {
    std::string Line;
    std::string Text;  // the one warning; empty: none
    std::vector<std::string> Params;
  };
  // Seven illegal tokens give five names and "2 more". One leading dash is taken off, so --y is
  // listed as -y, whereas an unterminated token is listed as typed and its handler is not called.
  const Case Cases[] = {
      {"sonavi -Exit", "", {}},
      {"sonavi -x -Exit", "Illegal %1 command line parameter.", {"x"}},
      {"sonavi -Exit -Log=\"", "Unterminated quote in command line parameter %1.", {"-Log=\""}},
      {"sonavi -x -Boom -Exit --y", "Illegal command line parameters: %1, %2.", {"x", "-y"}},
      {"sonavi -Log=\"abc -x -Exit", "Illegal command line parameters: %1 (unterminated quote), %2.",
       {"-Log=\"abc", "x"}},
      {"sonavi -a1 -a2 -Exit -a3 -a4 -a5 -a6 -a7", "Illegal command line parameters: %1, %2, %3, %4, %5 and 2 more.",
       {"a1", "a2", "a3", "a4", "a5"}},
  };
  OpenLog();
  for (const auto& C : Cases) {
    Requests.clear();
    Exits = Logs = 0;
    ReadCommandLine(C.Line);
    EXPECT_EQ(Exits, 1) << C.Line;
    EXPECT_EQ(Logs, 0) << C.Line;
    if (C.Text.empty()) {
      EXPECT_TRUE(Requests.empty()) << C.Line;
      continue;
    }
    ASSERT_EQ(Requests.size(), 1u) << C.Line;
    EXPECT_EQ(Requests[0].Level, mlWarning);
    EXPECT_EQ(Requests[0].Text, C.Text);
    EXPECT_EQ(Requests[0].Params, C.Params);
  }
  CloseLog();
  const std::string Log = ReadAll(LogPath);
  EXPECT_NE(Log.find("\tW\tIllegal 'x' command line parameter.\r\n"), std::string::npos);
  EXPECT_NE(Log.find("\tW\tIllegal command line parameters: 'x', '-y'.\r\n"), std::string::npos);
  EXPECT_NE(Log.find("\tF\thandler failed\r\n"), std::string::npos);
}

TEST_F(ParamsTest, ATerminationSignalStopsTheCommandLine) {
  int Records = 0;
  // The flag is set from inside a handler, midway through the line: -Record must not run after it,
  // and the unknown -x must not raise a warning.
  RegisterParam("Help", "h", [](const std::string&) { SetTerminationRequested(); });
  RegisterParam("Record", "r", [&](const std::string&) { ++Records; });
  struct Restore {
    ~Restore() { ClearTerminationRequested(); }
  } Restore;
  ReadCommandLine("sonavi -Help -Record -x");
  EXPECT_EQ(Records, 0) << "nothing starts after the signal";
  EXPECT_TRUE(Requests.empty());
}

TEST_F(ParamsTest, FileAndNumberHandlersTakeWhatNoNameMatches) {
  std::vector<std::string> Files, Numbers;
  // These two names act as catch-alls: a token without a dash that matches no other name is
  // offered to them, and --file, registered first, comes before --number.
  RegisterParam("--file", "", [&](const std::string& V) { Files.push_back(V); });
  RegisterParam("--number", "", [&](const std::string& V) { Numbers.push_back(V); });
  WriteAll(ExeFolder + "song.wav", "");
  ReadCommandLine("sonavi song.wav " + ExeFolder + "song.wav 42 -42");
  EXPECT_EQ(Files, (std::vector<std::string>{"song.wav", ExeFolder + "song.wav"}));
  EXPECT_TRUE(Numbers.empty());  // "42" does not name a file, so the file handler claims it first
  // A switch never goes to --file.
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Text, "Illegal command line parameters: %1 (file not found), %2.");
  // The first 42 was looked up as a file and is shown with its full path; the second is -42
  // without its dash.
  EXPECT_EQ(Requests[0].Params, (std::vector<std::string>{ExeFolder + "42", "42"}));
  Requests.clear();
  ReadCommandLine("sonavi missing.wav");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Text, "Command line file %1 not found.");
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{ExeFolder + "missing.wav"});
  // With --file gone, --number receives 42. The token -7 begins with a dash and does not reach it.
  ClearParams();
  RegisterParam("--number", "", [&](const std::string& V) { Numbers.push_back(V); });
  ReadCommandLine("sonavi 42 -7");
  EXPECT_EQ(Numbers, std::vector<std::string>{"42"});
}

TEST_F(ParamsTest, HelpShowsTheTable) {
  // The handler runs while the line is being read, so the table shows what was registered before
  // that, in the same order. In the terminal form the longest name has nine characters, and two
  // blanks more put each description at the twelfth column.
  RegisterParam("Help", "Displays this help dialog", [](const std::string&) { ShowParams(); });
  RegisterParam("Minimized", "Minimizes application", [](const std::string&) {});
  RegisterParam("Log", "Logging level", [](const std::string&) {});
  ReadCommandLine("sonavi -Help");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlInformation);
  // One tab after every name and the header: the dialog puts them in one column.
  EXPECT_EQ(Requests[0].Text, "Parameter\tDescription\n" + std::string(78, '-') +
                                  "\nHelp\tDisplays this help dialog\nMinimized\tMinimizes application"
                                  "\nLog\tLogging level");
  // A terminal gets blanks: every description starts under "Description".
  EXPECT_EQ(ParamsConsoleText(), "Parameter  Description\n" + std::string(78, '-') +
                                     "\nHelp       Displays this help dialog\n"
                                     "Minimized  Minimizes application\n"
                                     "Log        Logging level\n");
}
