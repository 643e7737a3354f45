// The report/ask API: every error, warning, information and question of the
// program goes through these plain functions. A message is written to the log
// with its parameters filled in, then handed, unfilled and with its parameters
// apart, to the installed presenter (the Qt message dialog), which translates,
// shows and records it and returns the answer.
//
// Without a presenter (tests, no display), and after a termination signal, a
// message is written to standard error and a question gets no answer
// (dbCancel); AskRetry and AskFileErrorRetry then answer Ignore, so no retry
// loop can spin unseen and nothing waits for a user while the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/uTypes.h"

// The eleven answer buttons, in the order in which a question shows them.
enum TDlgBtn : unsigned char {
  dbOK,
  dbYes,
  dbYesToAll,
  dbRetry,
  dbIgnore,
  dbAbort,
  dbDelete,
  dbDeleteAll,
  dbNo,
  dbNoToAll,
  dbCancel
};
inline constexpr int DlgBtnCount = dbCancel + 1;

// A set of buttons: bit i stands for the button at position i.
using TDlgButtons = std::uint16_t;
constexpr TDlgButtons DlgSet(TDlgBtn B) { return static_cast<TDlgButtons>(1u << B); }
constexpr TDlgButtons DlgSet(TDlgBtn A, TDlgBtn B) { return DlgSet(A) | DlgSet(B); }

// "OK", "&Yes", "Yes to &All", "&Retry", "&Ignore", "&Abort", "&Delete",
// "Delete All", "&No", "N&o to All", "Cancel".
extern const std::array<const char*, DlgBtnCount> DlgBtnCaptions;

// The captions of the buttons of a set, in list order.
std::vector<std::string> DlgButtonCaptions(TDlgButtons Buttons);

inline constexpr unsigned MessageTimeOut = 15;  // seconds

// Everything the dialog needs to show one message or question.
struct TMessageRequest {
  std::string Text;                  // English, untranslated, placeholders unfilled
  std::vector<std::string> Params;   // fill %1, %2, ...; shown in apostrophes
  TMessageLevel Level = mlInformation;
  std::vector<std::string> Buttons;  // captions in display order; the answer is an index into it
  bool Retry = false;                // set only by AskFileErrorRetry (takes part in answer-for-all matching)
  unsigned TimeOut = MessageTimeOut; // seconds without mouse activity until the dialog closes itself
};

// The presenter's answer.
struct TMessageAnswer {
  int Button = -1;        // index into TMessageRequest::Buttons; -1: no answer
  bool TimedOut = false;  // no answer because the shown dialog closed itself after its time-out
  bool Stored = false;    // the answer an earlier identical question got "for all"; nothing was shown
};

// Consecutive stored Retry answers to one file question (same text and
// parameters) after which AskRetry and AskFileErrorRetry answer Ignore: an
// operation that keeps failing must not retry forever with nobody watching.
inline constexpr int MaxStoredRetries = 10;

// The presenter shows a request modally on the UI thread and returns the
// answer. It returns Button -1 with TimedOut false when it did not show the
// request at all (dialogs switched off for the run, or a dialog is already
// open and the request went into its history).
using TMessagePresenter = std::function<TMessageAnswer(const TMessageRequest&)>;

// Installs the presenter (an empty function removes it). The UI installs the
// message dialog at start-up and removes it before the dialog goes away.
void SetMessagePresenter(TMessagePresenter Presenter);
bool HasMessagePresenter();

// A termination signal arrived: from now on no message is shown and every
// question gets no answer at once. Safe to call from a signal handler.
void SetTerminationRequested();
bool TerminationRequested();
// Tests only: back to a normal run.
void ClearTerminationRequested();

// Fills %1, %2, ... with the parameters in apostrophes; a placeholder without
// a parameter stays as it is.
std::string ExpandPlaceholders(const std::string& Text, const std::vector<std::string>& Params);

// The dialog entry points, routed to the presenter. ShowMessageDialog returns
// the index of the chosen caption or -1; ShowMessageDialogSet the chosen
// button or dbCancel.
TMessageAnswer ShowMessageDialogAnswer(const TMessageRequest& Request);
int ShowMessageDialog(const std::string& Text, const std::vector<std::string>& Params, bool Retry,
                      TMessageLevel Level, const std::vector<std::string>& Captions,
                      unsigned TimeOut = MessageTimeOut);
TDlgBtn ShowMessageDialogSet(const std::string& Text, const std::vector<std::string>& Params,
                             TMessageLevel Level, TDlgButtons Buttons);

// Logs the filled text at the level, then shows it with the single button OK.
void ReportMessage(TMessageLevel Level, const std::string& Text, const std::vector<std::string>& Params = {});
void ReportInformation(const std::string& Text);
void ReportWarning(const std::string& Text, const std::vector<std::string>& Params = {});
void ReportError(const std::string& Text, const std::vector<std::string>& Params = {});

// "Error Code " + code + " - " + the system's text for the (errno) code.
std::string SystemErrorText(std::uint32_t Code);
// Nothing for 0; otherwise ReportError of SystemErrorText.
void ReportErrorCode(std::uint32_t Code);

// Log only, at mlFatalError, no dialog: the exception's message, followed by
// " in class '<ClassName>'" when a class name is given.
void ReportException(const std::exception& E, const std::string& ClassName = {});
void ReportException(const std::string& Message, const std::string& ClassName = {});

// Logs the text at mlError and asks Retry/Ignore: true unless the answer is
// Ignore. A dialog that timed out counts as Retry; no presenter, or a
// question that was not shown, counts as Ignore; a stored Retry counts as
// Ignore once it came MaxStoredRetries times in a row.
bool AskRetry(const std::string& Text);

// Asks at mlConfirmation with the given buttons; not logged. No answer: dbCancel.
TDlgBtn AskConfirmation(const std::string& Text, TDlgButtons Buttons);
TDlgBtn AskConfirmation(const std::string& Text, const std::vector<std::string>& Params, TDlgButtons Buttons);

// Logs "<text>: <file>" at mlError and shows "<text>\n%1" with the file as its
// parameter and the single button "OK".
void ReportFileErrorText(const std::string& FileName, const std::string& Text);
void ReportFileError(const std::string& FileName, std::uint32_t Code);
// As ReportFileError, with the buttons "&Retry" and "&Ignore"; true only when
// Retry was chosen (no answer counts as Ignore; a stored Retry as AskRetry).
bool AskFileErrorRetry(const std::string& FileName, std::uint32_t Code);
