/*
 * Collects the parser's diagnostics in the order they are added and renders them as one text or as
 * a list. Positions are stored counting from zero and shown counting from one.
 */
#include "expr/ParserMessages.h"

#include "expr/uOutputFormat.h"

void TParserMessages::Add(int fileIndex, int line, int startColumn, int endColumn, const std::string& text,
                          TMessageLevel level) {
  FItems.push_back(TParserMessage{fileIndex, line, startColumn, endColumn, text, level});
}

std::string TParserMessages::MessageToText(const TParserMessage& message) {
  return "[" + std::string(MessageLevelName(message.Level)) + "] (" +
         IntText(std::int64_t(message.Line) + 1, nsLocale) + ", " +
         IntText(std::int64_t(message.StartColumn) + 1, nsLocale) + ".." +
         IntText(std::int64_t(message.EndColumn) + 1, nsLocale) + "): " + message.Text;
}

std::string TParserMessages::Text() const {
  std::string s;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += MessageToText(FItems[i]);
  }
  return s;
}

void TParserMessages::ToStrings(std::vector<std::string>& list) const {
  list.clear();
  list.reserve(FItems.size());
  for (const TParserMessage& m : FItems) list.push_back(MessageToText(m));
}
