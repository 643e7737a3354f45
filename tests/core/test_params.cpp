#include <gtest/gtest.h>

#include <stdexcept>

#include "CoreTestEnv.h"

using ParamsTest = CoreTest;

TEST(SplitCommandLine, SkipsProgramAndShortTokensAndKeepsQuotes) {
  struct Case {
    std::string Line;
    std::vector<std::string> Tokens;
  };
  const Case Cases[] = {
      {"sonavi", {}},
      {"\"/opt/my dir/sonavi\" -Help", {"-Help"}},
      {"sonavi  -a  x -Log=Warning", {"-a", "-Log=Warning"}},
      {"sonavi \"-Log=Fatal Error\" -Exit", {"\"-Log=Fatal Error\"", "-Exit"}},
      {"sonavi -Log=\"Fatal Error\"", {"-Log=\"Fatal Error\""}},
  };
  for (const auto& C : Cases) EXPECT_EQ(SplitCommandLine(C.Line), C.Tokens) << C.Line;
  const char* Argv[] = {"/usr/bin/sonavi", "-Log=Fatal Error", "", "-x"};
  EXPECT_EQ(CommandLineFromArgs(4, Argv), "/usr/bin/sonavi \"-Log=Fatal Error\" \"\" -x");
}

TEST_F(ParamsTest, TokensReachTheFirstHandlerWhoseNameTheyBeginWith) {
  std::vector<std::string> Got;
  RegisterParam("Log", "l", [&](const std::string& V) { Got.push_back("Log:" + V); });
  RegisterParam("Ex it", "e", [&](const std::string& V) { Got.push_back("Exit:" + V); });
  RegisterParam("Help", "h", [&](const std::string& V) { Got.push_back("Help:" + V); });
  EXPECT_EQ(RegisteredParams()[1].Name, "Exit");
  ReadCommandLine("sonavi /help -Log=Warning Log=Error -LogDebug -Exitnow \"-Log=Fatal Error\" -Log=\"None\" x");
  EXPECT_EQ(Got, (std::vector<std::string>{"Help:", "Log:Warning", "Log:Error", "Log:Debug", "Exit:now",
                                           "Log:Fatal Error", "Log:None"}));
  EXPECT_TRUE(Requests.empty());  // the lone x is dropped
}

TEST_F(ParamsTest, UnknownTokensWarnAndParsingGoesOn) {
  int Exits = 0;
  RegisterParam("Exit", "e", [&](const std::string&) { ++Exits; });
  RegisterParam("Boom", "b", [](const std::string&) { throw std::runtime_error("handler failed"); });
  OpenLog();
  ReadCommandLine("sonavi -x -Boom -Exit --y");
  EXPECT_EQ(Exits, 1);
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Text, "Illegal %1 command line parameter.");
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{"x"});
  EXPECT_EQ(Requests[1].Params, std::vector<std::string>{"-y"});
  CloseLog();
  const std::string Log = ReadAll(LogPath);
  EXPECT_NE(Log.find("\tW\tIllegal 'x' command line parameter.\r\n"), std::string::npos);
  EXPECT_NE(Log.find("\tF\thandler failed\r\n"), std::string::npos);
}

TEST_F(ParamsTest, FileAndNumberHandlersTakeWhatNoNameMatches) {
  std::vector<std::string> Files, Numbers;
  RegisterParam("--file", "", [&](const std::string& V) { Files.push_back(V); });
  RegisterParam("--number", "", [&](const std::string& V) { Numbers.push_back(V); });
  WriteAll(ExeFolder + "song.wav", "");
  ReadCommandLine("sonavi song.wav " + ExeFolder + "song.wav 42 -42 missing.wav");
  EXPECT_EQ(Files, (std::vector<std::string>{"song.wav", ExeFolder + "song.wav"}));
  EXPECT_TRUE(Numbers.empty());  // "42" does not name a file, so the file handler claims it first
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_EQ(Requests[0].Text, "Command line file %1 not found.");
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{ExeFolder + "42"});
  EXPECT_EQ(Requests[1].Text, "Illegal %1 command line parameter.");  // a switch never goes to --file
  EXPECT_EQ(Requests[1].Params, std::vector<std::string>{"42"});
  ClearParams();
  RegisterParam("--number", "", [&](const std::string& V) { Numbers.push_back(V); });
  ReadCommandLine("sonavi 42 -7");
  EXPECT_EQ(Numbers, std::vector<std::string>{"42"});
}

TEST_F(ParamsTest, HelpShowsTheTable) {
  RegisterParam("Help", "Displays this help dialog", [](const std::string&) { ShowParams(); });
  RegisterParam("Exit", "Exits program", [](const std::string&) {});
  ReadCommandLine("sonavi -Help");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlInformation);
  EXPECT_EQ(Requests[0].Text, "Parameter\tDescription\n" + std::string(78, '-') +
                                  "\nHelp\t\tDisplays this help dialog\nExit\t\tExits program\n.");
}
