// Backslash escapes shared by the settings file and the log.
#pragma once

#include <string>

// 7 \a, 8 \b, 9 \t, 10 \n, 11 \v, 12 \f, 13 \r, 27 \e, "\" doubled; bytes
// 32..127 stay; any other byte stays when KeepHigh, else becomes \ooo.
std::string EscapeText(const std::string& Text, bool KeepHigh);
// The inverse, and more: \\ \" \' \?, \a \b \f \n \r \t \v \e \E, octal
// \o..\ooo, \xh..\xhh, \uhhhh and \Uhhhh (low byte kept); any other escaped
// character stands for itself; a final lone backslash is dropped.
std::string UnescapeText(const std::string& Text);
