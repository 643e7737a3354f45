// Feeds arbitrary text to the number, time-span and date-time conversions,
// with and without a message collection. Only the conversion error and the
// floating-point error may leave them; anything else (a crash, a hang, a
// leak, another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"

namespace {

// The low two bits of the selector pick one of four locales. Each call starts from a fresh
// TOutputLocale, so fields a case leaves alone keep their defaults and nothing carries over from
// the previous input.
void SetLocale(std::uint8_t selector) {
  TOutputLocale l;
  switch (selector % 4) {
    case 1:
      l.DecimalSeparator = ",";
      l.ThousandSeparator = ".";
      break;
    case 2:
      l.DecimalSeparator = ",";
      l.ThousandSeparator = "\xC2\xA0";
      l.DateFormat = "%d.%m.%Y";
      l.DateTimeFormat = "%d.%m.%Y %H:%M:%S";
      break;
    case 3:
      l.DecimalSeparator = "\xD9\xAB";  // Arabic decimal separator, two bytes
      l.ThousandSeparator = "\xE2\x80\xAF";
      l.NegativeMode = 0;
      break;
    default: break;
  }
  SetOutputLocale(l);
}

template <class F>
void Guarded(F f) {
  // Each conversion gets its own guard, so a refusal in one still lets the next run on the same
  // text.
  try {
    f();
  } catch (const EConvertError&) {
  } catch (const EMathError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    SetDateErrorReporter([](const std::string&, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  // One byte drives every option. For 0x86 (134): 134 % 4 picks case 2, bit 2 turns localeFormat
  // on, and the DurationText call below gets 134 % 5 = 4, 16 % 7 - 3 = -1 and true from bit 7.
  const std::uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SetLocale(selector);
  const bool localeFormat = (selector & 4) != 0;

  TParserMessages messages;
  Guarded([&] {
    const long double v = FloatFromText(text, localeFormat, &messages, -1e30L, 7, 1e30L);
    // A trap is no C++ exception, so Guarded cannot swallow a result outside the limits passed in.
    if (v < -1e30L || v > 1e30L) __builtin_trap();
    FloatText(v, nsLocale);
  });
  Guarded([&] { FloatFromText(text, localeFormat, nullptr, 0, 1, 100); });
  Guarded([&] { IntFromText(text, localeFormat, -5000, 0, 5000, 1000, &messages); });
  Guarded([&] { UIntFromText(text, localeFormat, 1, 44100, 96000); });
  Guarded([&] {
    const std::uint32_t ms = DurationFromText(text, 10, 500, 86400000, localeFormat, &messages);
    if (ms < 10 || ms > 86400000) __builtin_trap();
    DurationText(selector % 5, (selector >> 3) % 7 - 3, (selector & 0x80) != 0, ms, nsLocale);
  });
  Guarded([&] { DurationFromText(text, 0, 0, 4294967295u, localeFormat, nullptr); });
  Guarded([&] {
    const long double d = DateTimeFromText(text, 0);
    DateTimeText(d, -3, nsPlain);
    DateTimeText(d, 0, nsLocale);
  });
  Guarded([&] { DateTimeFromText(text, 1); });
  Guarded([&] { TimeOfDayMsFromText(text, 0); });
  // The result is dropped; the call runs the formatting on whatever the conversions above
  // collected.
  messages.Text();
  return 0;
}
