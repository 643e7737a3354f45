#pragma once
// Diagnostics of a parse, each with its line and column range.

#include <string>
#include <vector>

#include "core/uTypes.h"

struct TParserMessage {
  int FileIndex = 0;
  int Line = 0;         // 0-based
  int StartColumn = 0;  // 0-based
  int EndColumn = 0;    // 0-based
  std::string Text;
  TMessageLevel Level = mlError;
};

class TParserMessages {
 public:
  void Add(int fileIndex, int line, int startColumn, int endColumn, const std::string& text,
           TMessageLevel level);
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear() { FItems.clear(); }
  const TParserMessage& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  const std::vector<TParserMessage>& Items() const { return FItems; }

  // "[Error] (1, 7..7): text"; the numbers in the locale style.
  static std::string MessageToText(const TParserMessage& message);
  // Every message rendered, joined by CR LF, none after the last.
  std::string Text() const;
  // Replaces the list's content with one rendered line per message.
  void ToStrings(std::vector<std::string>& list) const;

 private:
  std::vector<TParserMessage> FItems;
};
