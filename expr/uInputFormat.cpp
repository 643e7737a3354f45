// Temporary: plain numbers only, until the expression parser lands.
#include "expr/uInputFormat.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

long double FloatFromText(const std::string& text, bool, TParserMessages* messages, long double minimum,
                          long double defaultValue, long double maximum) {
  long double r = defaultValue;
  if (!text.empty()) r = std::strtold(text.c_str(), nullptr);
  if (r < minimum || !(r <= maximum)) {
    if (!messages) throw EConvertError("Value out of range");
    r = r < minimum ? minimum : maximum;
  }
  return r;
}
std::int32_t IntFromText(const std::string& text, bool lf, std::int32_t minimum, std::int32_t defaultValue,
                         std::int32_t maximum, std::int32_t d, TParserMessages* messages) {
  return static_cast<std::int32_t>(std::nearbyint(d * FloatFromText(text, lf, messages, (long double)minimum / d, (long double)defaultValue / d, (long double)maximum / d)));
}
std::uint32_t UIntFromText(const std::string& text, bool lf, std::uint32_t minimum, std::uint32_t defaultValue,
                           std::uint32_t maximum, std::uint32_t d, TParserMessages* messages) {
  return static_cast<std::uint32_t>(std::nearbyint(d * FloatFromText(text, lf, messages, (long double)minimum / d, (long double)defaultValue / d, (long double)maximum / d)));
}
std::int64_t Int64FromText(const std::string& text, bool lf, TParserMessages* messages, std::int64_t minimum,
                           std::int64_t defaultValue, std::int64_t maximum, std::int64_t d) {
  return static_cast<std::int64_t>(std::nearbyint(d * FloatFromText(text, lf, messages, (long double)minimum / d, (long double)defaultValue / d, (long double)maximum / d)));
}
std::uint8_t ByteFromText(const std::string& text, bool lf, std::uint8_t defaultValue, TParserMessages* messages) {
  return static_cast<std::uint8_t>(UIntFromText(text, lf, 0, defaultValue, 255, 1, messages));
}
std::uint32_t DurationFromText(const std::string& text, std::uint32_t, std::uint32_t defaultValue, std::uint32_t,
                               bool, TParserMessages*) {
  return text.empty() ? defaultValue : static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10) * 1000);
}
long double DateFromText(const std::string&, int) { return 0; }
long double DateTimeFromText(const std::string&, int) { return 0; }
std::int32_t TimeOfDayMsFromText(const std::string&, int) { return 0; }
long double TimeFromText(const std::string&, int) { return 0; }
void SetDateErrorReporter(TDateErrorReporter) {}
