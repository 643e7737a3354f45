/*
 * Passes messages and questions to one installed presenter function and returns its answers.
 * Reports and retry questions are logged first, then packed into a TMessageRequest with
 * placeholders unfilled and sent down to ShowMessageDialogAnswer, which decides between the
 * presenter and standard error. The answer comes back as an index into the request's captions,
 * which callers turn into a button or a bool. The presenter and the termination flag are shared by
 * the whole process, while the count of stored retries is kept per thread.
 */
#include "messages/uMsg.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/uLog.h"

const std::array<const char*, DlgBtnCount> DlgBtnCaptions = {
    "OK", "&Yes", "Yes to &All", "&Retry", "&Ignore", "&Abort",
    "&Delete", "Delete All", "&No", "N&o to All", "Cancel"};

namespace {

TMessagePresenter& Presenter() {
  static TMessagePresenter P;
  return P;
}

// strerror_r comes in two flavours; both overloads make either work.
[[maybe_unused]] const char* ErrorBuffer(int Result, const char* Buffer) { return Result == 0 ? Buffer : ""; }
// The GNU form returns the text itself, which need not lie in the buffer passed in, so the buffer
// is ignored.
[[maybe_unused]] const char* ErrorBuffer(const char* Result, const char*) { return Result ? Result : ""; }

// The length 6 is given because the set starts with a null character; without it the set would end
// there and be empty. A text of nothing but these characters gives an empty string.
std::string Trimmed(std::string S) {
  const std::string Set("\0\t\n\v\r ", 6);
  const auto First = S.find_first_not_of(Set);
  if (First == std::string::npos) return {};
  const auto Last = S.find_last_not_of(Set);
  return S.substr(First, Last - First + 1);
}

// Retry must stay first: IsRetry takes answer index 0 for Retry.
const std::vector<std::string> RetryIgnore = {DlgBtnCaptions[dbRetry], DlgBtnCaptions[dbIgnore]};

// Written from a signal handler, so it must be lock-free.
std::atomic<bool> Terminating{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Whether a retry question's answer means Retry. A Retry that no one gave
// for this very question (a stored answer "for all") is counted while the
// same question comes again and again, and ends the loop once it came
// MaxStoredRetries times in a row. Retry loops run on the thread that asks,
// so each thread counts its own.
bool IsRetry(const TMessageRequest& Request, const TMessageAnswer& Answer, bool TimedOutRetries) {
  thread_local std::string Question;
  thread_local int Count = 0;
  // No answer counts as Retry only after a time-out and only for AskRetry, which passes true;
  // AskFileErrorRetry passes false.
  const bool Retry = Answer.Button == 0 || (Answer.Button < 0 && Answer.TimedOut && TimedOutRetries);
  if (!Retry || !Answer.Stored) {
    Question.clear();
    Count = 0;
    return Retry;
  }
  // The null character before each parameter keeps the lists "a", "bc" and "ab", "c" from giving
  // the same key.
  std::string Key = Request.Text;
  for (const auto& P : Request.Params) Key += '\0' + P;
  if (Key != Question) {
    Question = std::move(Key);
    Count = 0;
  }
  // With a limit of 10, the first ten stored answers return true; the eleventh is logged and
  // returns false. The count is then cleared, so the same question asked later starts again from
  // one.
  if (++Count <= MaxStoredRetries) return true;
  LogAdd("Stopped retrying after " + std::to_string(MaxStoredRetries) + " retries answered for all: " +
             ExpandPlaceholders(Request.Text, Request.Params),
         mlWarning);
  Question.clear();
  Count = 0;
  return false;
}

}  // namespace

std::vector<std::string> DlgButtonCaptions(TDlgButtons Buttons) {
  std::vector<std::string> Captions;
  for (int B = 0; B < DlgBtnCount; ++B)
    if (Buttons & (1u << B)) Captions.emplace_back(DlgBtnCaptions[B]);
  return Captions;
}

void SetMessagePresenter(TMessagePresenter P) { Presenter() = std::move(P); }
bool HasMessagePresenter() { return static_cast<bool>(Presenter()); }

// Relaxed order is enough, as no other data is published through this flag.
void SetTerminationRequested() { Terminating.store(true, std::memory_order_relaxed); }
bool TerminationRequested() { return Terminating.load(std::memory_order_relaxed); }
void ClearTerminationRequested() { Terminating.store(false, std::memory_order_relaxed); }

std::string ExpandPlaceholders(const std::string& Text, const std::vector<std::string>& Params) {
  // Every %i in turn, i = 1, 2, ...; a parameter that itself holds "%2" is
  // filled again by the later passes, as the message texts have always done.
  std::string Result = Text;
  for (std::size_t I = 0; I < Params.size(); ++I) {
    const std::string Placeholder = "%" + std::to_string(I + 1);
    const std::string Value = "'" + Params[I] + "'";
    std::string Out;
    std::size_t Pos = 0;
    // Values go to Out while the search goes on in Result behind the placeholder, so a value
    // holding its own placeholder cannot loop: "Open %1" with the parameter "%1" gives "Open
    // '%1'".
    for (;;) {
      const auto Hit = Result.find(Placeholder, Pos);
      if (Hit == std::string::npos) break;
      Out.append(Result, Pos, Hit - Pos);
      Out += Value;
      Pos = Hit + Placeholder.size();
    }
    Out.append(Result, Pos, std::string::npos);
    Result = std::move(Out);
  }
  return Result;
}

TMessageAnswer ShowMessageDialogAnswer(const TMessageRequest& Request) {
  // A program that is ending waits for no answer.
  if (auto& P = Presenter(); P && !TerminationRequested()) return P(Request);
  // Nobody sees a dialog: tell standard error so the message is not lost.
  std::fprintf(stderr, "%s: %s\n", MessageLevelName(Request.Level),
               ExpandPlaceholders(Request.Text, Request.Params).c_str());
  // Button is -1 and TimedOut false here, which IsRetry takes as Ignore.
  return {};
}

int ShowMessageDialog(const std::string& Text, const std::vector<std::string>& Params, bool Retry,
                      TMessageLevel Level, const std::vector<std::string>& Captions, unsigned TimeOut) {
  const int Answer = ShowMessageDialogAnswer({Text, Params, Level, Captions, Retry, TimeOut}).Button;
  // Any index outside the captions becomes -1, so ShowMessageDialogSet can index its list after
  // testing only the sign.
  return Answer >= 0 && Answer < static_cast<int>(Captions.size()) ? Answer : -1;
}

TDlgBtn ShowMessageDialogSet(const std::string& Text, const std::vector<std::string>& Params,
                             TMessageLevel Level, TDlgButtons Buttons) {
  // Built in the same bit order as DlgButtonCaptions, so both lists share their indexes. For Yes,
  // No and Cancel (bits 1, 8 and 10) the answer 1 is dbNo.
  std::vector<TDlgBtn> Order;
  for (int B = 0; B < DlgBtnCount; ++B)
    if (Buttons & (1u << B)) Order.push_back(static_cast<TDlgBtn>(B));
  const int Answer = ShowMessageDialog(Text, Params, false, Level, DlgButtonCaptions(Buttons));
  return Answer < 0 ? dbCancel : Order[Answer];
}

void ReportMessage(TMessageLevel Level, const std::string& Text, const std::vector<std::string>& Params) {
  LogAdd(ExpandPlaceholders(Text, Params), Level);
  ShowMessageDialog(Text, Params, false, Level, {DlgBtnCaptions[dbOK]});
}

void ReportInformation(const std::string& Text) { ReportMessage(mlInformation, Text); }
void ReportWarning(const std::string& Text, const std::vector<std::string>& Params) {
  ReportMessage(mlWarning, Text, Params);
}
void ReportError(const std::string& Text, const std::vector<std::string>& Params) {
  ReportMessage(mlError, Text, Params);
}

std::string SystemErrorText(std::uint32_t Code) {
  char Buffer[512] = {};
  const std::string Text = Trimmed(ErrorBuffer(strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer), Buffer));
  // ShownText in the dialog recognises system errors by the prefix "Error Code" and leaves them
  // untranslated, so the prefix must stay the same in both places.
  return "Error Code " + std::to_string(Code) + " - " + Text.substr(0, 260);
}

void ReportErrorCode(std::uint32_t Code) {
  if (Code != 0) ReportError(SystemErrorText(Code));
}

void ReportException(const std::string& Message, const std::string& ClassName) {
  LogAdd(ClassName.empty() ? Message : ExpandPlaceholders(Message + " in class %1", {ClassName}), mlFatalError);
}

void ReportException(const std::exception& E, const std::string& ClassName) { ReportException(E.what(), ClassName); }

bool AskRetry(const std::string& Text) {
  LogAdd(Text, mlError);
  const TMessageRequest Request{Text, {}, mlError, RetryIgnore, false, MessageTimeOut};
  return IsRetry(Request, ShowMessageDialogAnswer(Request), true);
}

TDlgBtn AskConfirmation(const std::string& Text, const std::vector<std::string>& Params, TDlgButtons Buttons) {
  return ShowMessageDialogSet(Text, Params, mlConfirmation, Buttons);
}

TDlgBtn AskConfirmation(const std::string& Text, TDlgButtons Buttons) { return AskConfirmation(Text, {}, Buttons); }

void ReportFileErrorText(const std::string& FileName, const std::string& Text) {
  LogAdd(Text + ": " + FileName, mlError);
  ShowMessageDialog(Text + "\n%1", {FileName}, false, mlError, {DlgBtnCaptions[dbOK]});
}

void ReportFileError(const std::string& FileName, std::uint32_t Code) {
  ReportFileErrorText(FileName, SystemErrorText(Code));
}

bool AskFileErrorRetry(const std::string& FileName, std::uint32_t Code) {
  const std::string Text = SystemErrorText(Code);
  LogAdd(Text + ": " + FileName, mlError);
  // The file name is a parameter and not part of the text, because PresentMessage matches stored
  // answers by text, level and the Retry flag alone. An answer "for all" thus covers the same
  // error on other files, but not a question from AskRetry, whose flag is false.
  const TMessageRequest Request{Text + "\n%1", {FileName}, mlError, RetryIgnore, true, MessageTimeOut};
  return IsRetry(Request, ShowMessageDialogAnswer(Request), false);
}
