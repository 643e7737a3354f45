#pragma once
// Small types shared by every layer of the program.

#include <cstdint>

// Severity of a message: logging, the message dialog and the expression
// parser's diagnostics all use it. One byte, stored by ordinal in settings.
enum TMessageLevel : std::uint8_t {
  mlConfirmation,
  mlDebug,
  mlInformation,
  mlWarning,
  mlError,
  mlFatalError,
  mlNone
};

// Display name of a level: the prefix dropped and a blank before inner
// capitals ("Fatal Error").
inline const char* MessageLevelName(TMessageLevel level) {
  switch (level) {
    case mlConfirmation: return "Confirmation";
    case mlDebug: return "Debug";
    case mlInformation: return "Information";
    case mlWarning: return "Warning";
    case mlError: return "Error";
    case mlFatalError: return "Fatal Error";
    case mlNone: return "None";
  }
  return "None";
}
