/*
 * Sends reports and questions through a recording presenter and checks the request it gets, the
 * result the caller gets, and the text that reaches the log or stderr. A test queues its replies
 * in Answers before asking and finds what was shown in Requests; once the replies run out, a
 * question counts as unanswered. Log checks take the file name first, then close the log, then
 * read it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "core/uFile.h"

#include "CoreTestEnv.h"

using MsgTest = CoreTest;

// Numbers count from 1, a parameter may be used more than once, and a placeholder without a
// parameter stays as it is: with two parameters, %2 becomes 'b' while %3 is left alone.
TEST(ExpandPlaceholders, FillsEachPlaceholderInApostrophes) {
  struct Case {
    std::string Text;
    std::vector<std::string> Params;
    std::string Expected;
  };
  const Case Cases[] = {
      {"Command line file %1 not found.", {"/x/a b"}, "Command line file '/x/a b' not found."},
      {"%1 and %1, %2", {"a", "b"}, "'a' and 'a', 'b'"},
      {"%2 missing %3", {"a", "b"}, "'b' missing %3"},
      {"no placeholders", {"a"}, "no placeholders"},
      {"100% sure %1", {}, "100% sure %1"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExpandPlaceholders(C.Text, C.Params), C.Expected) << C.Text;
}

TEST(SystemErrorText, NamesCodeAndSystemText) {
  const std::string T = SystemErrorText(ENOENT);
  EXPECT_EQ(T.rfind("Error Code 2 - ", 0), 0u) << T;
  EXPECT_GT(T.size(), std::string("Error Code 2 - ").size());
  EXPECT_NE(T.back(), '\n');
}

TEST(DlgButtons, SetGivesCaptionsInListOrder) {
  // No is named first, yet Yes leads: building the set in another order does not change the
  // captions' order.
  EXPECT_EQ(DlgButtonCaptions(DlgSet(dbNo, dbYes)), (std::vector<std::string>{"&Yes", "&No"}));
  EXPECT_EQ(DlgButtonCaptions(DlgSet(dbCancel) | DlgSet(dbOK) | DlgSet(dbNoToAll)),
            (std::vector<std::string>{"OK", "N&o to All", "Cancel"}));
}

TEST_F(MsgTest, ReportHandsUnfilledTextAndParametersToPresenterAndLogsFilledText) {
  OpenLog();
  ReportWarning("Illegal %1 command line parameter.", {"x"});
  ASSERT_EQ(Requests.size(), 1u);
  // The presenter gets the template and its parameters apart, while the log line checked below
  // already holds 'x' filled in.
  EXPECT_EQ(Requests[0].Text, "Illegal %1 command line parameter.");
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{"x"});
  EXPECT_EQ(Requests[0].Level, mlWarning);
  EXPECT_EQ(Requests[0].Buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(Requests[0].Retry);
  EXPECT_EQ(Requests[0].TimeOut, 15u);
  const std::string LogName = AppLog->FileName();
  CloseLog();
  EXPECT_NE(ReadAll(LogName).find("\tW\tIllegal 'x' command line parameter.\r\n"), std::string::npos);
}

TEST_F(MsgTest, ConfirmationIsNotLoggedAndMapsAnswerToButton) {
  OpenLog();
  AppLog->SetLoggingLevel(mlConfirmation);
  // The answer is a position counted from 0 among the offered buttons: 1 in Yes, No, Cancel gives
  // dbNo.
  Answers.push_back({1, false});
  EXPECT_EQ(AskConfirmation("Reload %1?", {"a.ini"}, DlgSet(dbYes) | DlgSet(dbNo) | DlgSet(dbCancel)), dbNo);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Level, mlConfirmation);
  EXPECT_EQ(Requests[0].Buttons, (std::vector<std::string>{"&Yes", "&No", "Cancel"}));
  // The one queued answer is used up; dbCancel comes back although Cancel was not among the
  // buttons.
  EXPECT_EQ(AskConfirmation("again", DlgSet(dbYes, dbNo)), dbCancel);  // no answer
  const std::string LogName = AppLog->FileName();
  CloseLog();
  EXPECT_EQ(ReadAll(LogName).find("Reload"), std::string::npos);
}

TEST_F(MsgTest, RetryQuestionsAnswerAsTheirPresenterSays) {
  struct Case {
    // First the button position, -1 when none was chosen; then whether the dialog closed itself;
    // then, where given, whether the answer had been stored for all.
    TMessageAnswer Answer;
    bool Retry;          // AskRetry's result
    bool FileRetry;      // AskFileErrorRetry's result
  };
  const Case Cases[] = {
      {{0, false}, true, true},    // Retry
      {{1, false}, false, false},  // Ignore
      {{-1, true}, true, false},   // the dialog closed itself: AskRetry retries, the file question ignores
      {{-1, false}, false, false}, // not shown (dialogs off, or one already open): never spin unseen
      {{0, false, true}, true, true},  // Retry answered earlier "for all"
  };
  for (const auto& C : Cases) {
    Answers = {C.Answer, C.Answer};
    EXPECT_EQ(AskRetry("Disk full"), C.Retry);
    EXPECT_EQ(AskFileErrorRetry("/x/f", ENOSPC), C.FileRetry);
  }
  const TMessageRequest& File = Requests.back();
  EXPECT_TRUE(File.Retry);
  EXPECT_EQ(File.Buttons, (std::vector<std::string>{"&Retry", "&Ignore"}));
  EXPECT_EQ(File.Text, SystemErrorText(ENOSPC) + "\n%1");
  EXPECT_EQ(File.Params, std::vector<std::string>{"/x/f"});
  EXPECT_EQ(File.Level, mlError);
}

TEST_F(MsgTest, WithoutPresenterMessagesGoToStderrAndQuestionsGetNoAnswer) {
  // With an empty presenter the text goes to stderr behind the level's name, and both retry
  // questions return false, so a caller's loop ends.
  SetMessagePresenter({});
  ::testing::internal::CaptureStderr();
  ReportError("Cannot open %1", {"f"});
  EXPECT_EQ(AskConfirmation("Sure?", DlgSet(dbYes, dbNo)), dbCancel);
  EXPECT_FALSE(AskRetry("retry?"));
  EXPECT_FALSE(AskFileErrorRetry("f", EIO));
  const std::string Err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(Err.find("Error: Cannot open 'f'"), std::string::npos) << Err;
  EXPECT_NE(Err.find("Confirmation: Sure?"), std::string::npos) << Err;
}

TEST_F(MsgTest, ErrorCodeZeroAndExceptionsShowNoDialog) {
  OpenLog();
  // Code 0 stands for success and makes no request, unlike EACCES below. Exceptions make none
  // either: they go to the log at level F, with the class name added when one is given.
  ReportErrorCode(0);
  ReportException(std::runtime_error("Boom"), "TfMain");
  ReportException(std::runtime_error("Plain"));
  EXPECT_TRUE(Requests.empty());
  ReportErrorCode(EACCES);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Text, SystemErrorText(EACCES));
  const std::string LogName = AppLog->FileName();
  CloseLog();
  const std::string Log = ReadAll(LogName);
  EXPECT_NE(Log.find("\tF\tBoom in class 'TfMain'\r\n"), std::string::npos);
  EXPECT_NE(Log.find("\tF\tPlain\r\n"), std::string::npos);
}

TEST_F(MsgTest, FileErrorLogsUnquotedNameAndShowsItAsParameter) {
  OpenLog();
  ReportFileError("/a/b.ini", ENOENT);
  ASSERT_EQ(Requests.size(), 1u);
  // The dialog text keeps %1 for the name, while the log line below has the name plain after a
  // colon.
  EXPECT_EQ(Requests[0].Text, SystemErrorText(ENOENT) + "\n%1");
  EXPECT_FALSE(Requests[0].Retry);
  const std::string LogName = AppLog->FileName();
  CloseLog();
  EXPECT_NE(ReadAll(LogName).find("\tE\t" + SystemErrorText(ENOENT) + ": /a/b.ini\r\n"), std::string::npos);
}

TEST_F(MsgTest, RetryAnsweredForAllStopsAfterBoundedTries) {
  // Every question gets the stored Retry, as after "Use Answer for All".
  int Asked = 0;
  SetMessagePresenter([&](const TMessageRequest&) {
    // Ignore at last, so a loop that would spin forever fails the test instead.
    return TMessageAnswer{++Asked > 1000 ? 1 : 0, false, true};
  });
  // A real file operation that keeps failing: opening a folder to append.
  const std::string Folder = Root + "folder";
  std::filesystem::create_directories(Folder);
  // The second run shows that the count of stored retries starts afresh with a new operation.
  for (int Run = 0; Run < 2; ++Run) {
    Asked = 0;
    TFile F;
    EXPECT_FALSE(F.Open(Folder, fmAppend));
    // MaxStoredRetries questions each lead to another try, and the one after them is still asked
    // but ends the operation. With a limit of 3 that would be 4 questions.
    EXPECT_EQ(Asked, MaxStoredRetries + 1) << "each failing operation ends by itself, run " << Run;
  }
  Asked = 0;
  int Tries = 0;
  while (AskRetry("Disk full") && Tries < 1000) ++Tries;
  EXPECT_EQ(Tries, MaxStoredRetries);

  // A Retry the user gives for this very question is never cut short.
  SetMessagePresenter([](const TMessageRequest&) { return TMessageAnswer{0, false, false}; });
  // The third flag is false here, so going to three times the limit must make no difference.
  for (int I = 0; I < 3 * MaxStoredRetries; ++I) ASSERT_TRUE(AskFileErrorRetry(Folder, EISDIR));
}

TEST_F(MsgTest, AfterATerminationSignalNothingIsShownAndQuestionsGetNoAnswer) {
  // The termination flag outlives the test body, so a destructor clears it on the way out; left
  // set, it would silence the dialogs later tests wait for.
  struct Restore {
    ~Restore() { ClearTerminationRequested(); }
  } Restore;
  SetTerminationRequested();
  // Retry and Yes answers are waiting, so a question that reached the presenter would return
  // something other than the results expected below.
  Answers = {{0, false}, {0, false}, {0, false}};
  ::testing::internal::CaptureStderr();
  ReportError("Cannot save %1", {"Sonavi.ini"});
  EXPECT_FALSE(AskFileErrorRetry("Sonavi.ini", EACCES));
  EXPECT_FALSE(AskRetry("Disk full"));
  EXPECT_EQ(AskConfirmation("Sure?", DlgSet(dbYes, dbNo)), dbCancel);
  const std::string Err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Requests.empty());
  EXPECT_NE(Err.find("Error: Cannot save 'Sonavi.ini'"), std::string::npos) << Err;
}
