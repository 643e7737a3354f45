/*
 * Converts text to backslash escapes and back, byte by byte, with no state kept between calls. The
 * reader takes more spellings than the writer produces. Its numeric escapes share one digit loop,
 * whatever their base.
 */
#include "core/TextEscape.h"

namespace {

// Gives -1 for a non-digit and also for a digit too large for Base, so '8' ends an octal number.
int DigitValue(char C, int Base) {
  int V = -1;
  if (C >= '0' && C <= '9') V = C - '0';
  else if (C >= 'a' && C <= 'f') V = C - 'a' + 10;
  else if (C >= 'A' && C <= 'F') V = C - 'A' + 10;
  return V >= 0 && V < Base ? V : -1;
}

}  // namespace

std::string EscapeText(const std::string& Text, bool KeepHigh) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char Ch : Text) {
    // Unsigned, so that bytes from 128 up cannot turn negative in the comparisons and shifts
    // below.
    const auto C = static_cast<unsigned char>(Ch);
    switch (C) {
      case 7: Out += "\\a"; break;
      case 8: Out += "\\b"; break;
      case 9: Out += "\\t"; break;
      case 10: Out += "\\n"; break;
      case 11: Out += "\\v"; break;
      case 12: Out += "\\f"; break;
      case 13: Out += "\\r"; break;
      case 27: Out += "\\e"; break;
      case '\\': Out += "\\\\"; break;
      default:
        if ((C >= 32 && C <= 127) || KeepHigh) {
          Out += Ch;
        } else {
          // Always three digits, so a digit that follows in the text is not read back as part of
          // the escape: byte 1 and then '7' give \0017.
          Out += '\\';
          Out += static_cast<char>('0' + ((C >> 6) & 7));
          Out += static_cast<char>('0' + ((C >> 3) & 7));
          Out += static_cast<char>('0' + (C & 7));
        }
    }
  }
  return Out;
}

std::string UnescapeText(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  const std::size_t N = Text.size();
  for (std::size_t I = 0; I < N;) {
    const char C = Text[I++];
    if (C != '\\') {
      Out += C;
      continue;
    }
    if (I >= N) break;  // a backslash at the very end is dropped
    const char E = Text[I++];
    auto Number = [&](int Base, int MaxDigits, unsigned Start) {
      unsigned V = Start;
      for (int D = 0; D < MaxDigits && I < N; ++D) {
        const int Digit = DigitValue(Text[I], Base);
        if (Digit < 0) break;
        V = V * static_cast<unsigned>(Base) + static_cast<unsigned>(Digit);
        ++I;
      }
      Out += static_cast<char>(V & 0xFF);
    };
    switch (E) {
      case 'a': Out += '\a'; break;
      case 'b': Out += '\b'; break;
      case 'f': Out += '\f'; break;
      case 'n': Out += '\n'; break;
      case 'r': Out += '\r'; break;
      case 't': Out += '\t'; break;
      case 'v': Out += '\v'; break;
      case 'e':
      case 'E': Out += '\x1B'; break;
      case 'x': Number(16, 2, 0); break;
      case 'u':
      case 'U': Number(16, 4, 0); break;
      default:
        // The first digit is already consumed, so it goes in as Start: \101 runs through 1, 8 and
        // 65, an 'A'.
        if (E >= '0' && E <= '7') Number(8, 2, static_cast<unsigned>(E - '0'));
        else Out += E;  // \\ \" \' \? and any other character stand for themselves
    }
  }
  return Out;
}
