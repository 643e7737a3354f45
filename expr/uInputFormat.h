#pragma once
// Conversion of typed or stored text into bounded numbers, time spans,
// dates and times. The numeric texts may be any expression of the parser.
//
// Without a message collection (messages == nullptr) a problem throws
// EConvertError whose message is the rendered diagnostics; with one, the
// clamped value is returned and the diagnostics stay in the collection.
// A floating-point fault of a function passes through as EMathError.

#include <cstdint>
#include <functional>
#include <string>

#include "expr/Errors.h"
#include "expr/ParserMessages.h"

// localeFormat: true takes the decimal and thousand separators of the user's
// locale (OutputLocale()), false "." and ",".
long double FloatFromText(const std::string& text, bool localeFormat, TParserMessages* messages,
                          long double minimum, long double defaultValue, long double maximum);

// The user types the value in units of `denominator` stored units: with
// denominator 1000 a typed 1.5 is stored as 1500.
std::int32_t IntFromText(const std::string& text, bool localeFormat, std::int32_t minimum,
                         std::int32_t defaultValue, std::int32_t maximum, std::int32_t denominator = 1,
                         TParserMessages* messages = nullptr);
std::uint32_t UIntFromText(const std::string& text, bool localeFormat, std::uint32_t minimum,
                           std::uint32_t defaultValue, std::uint32_t maximum, std::uint32_t denominator = 1,
                           TParserMessages* messages = nullptr);
std::int64_t Int64FromText(const std::string& text, bool localeFormat, TParserMessages* messages,
                           std::int64_t minimum, std::int64_t defaultValue, std::int64_t maximum,
                           std::int64_t denominator = 1);
std::uint8_t ByteFromText(const std::string& text, bool localeFormat, std::uint8_t defaultValue,
                          TParserMessages* messages = nullptr);

// A time span "d:h:m:s" (fractions allowed) in milliseconds within
// minimum..maximum. Without a collection nothing is reported and nothing is
// thrown.
std::uint32_t DurationFromText(const std::string& text, std::uint32_t minimum, std::uint32_t defaultValue,
                               std::uint32_t maximum, bool localeFormat, TParserMessages* messages = nullptr);

// Date serials: days since 1899-12-30, the time of day as the fraction.
// format 1 parses with the user's locale (EConvertError on text it cannot
// read); any other value reads the fixed forms y-m-d, m/d/y, d.m.y, y:m:d,
// yymmdd and yyyymmdd. An invalid date is reported once through the date
// error reporter and gives 0.
long double DateFromText(const std::string& text, int format);
long double DateTimeFromText(const std::string& text, int format);
std::int32_t TimeOfDayMsFromText(const std::string& text, int format);
long double TimeFromText(const std::string& text, int format);

// Where "Invalid date %1." goes: the reporter gets the template and its
// parameter (the text). The message layer installs its error report here;
// the default writes the message to standard error.
using TDateErrorReporter = std::function<void(const std::string& templ, const std::string& parameter)>;
void SetDateErrorReporter(TDateErrorReporter reporter);
