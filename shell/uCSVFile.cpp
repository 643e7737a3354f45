/*
 * Delivers the data lines of a delimited text file one by one, each as a vector with a fixed
 * number of fields. Open drops any earlier file and resets the per-file state, and ReadLine then
 * skips lines without data and passes the rest to SplitLine. SplitLine uses no member, so a single
 * line can also be split without a file.
 */
#include "shell/uCSVFile.h"

#include "core/uFile.h"
#include "messages/uMsg.h"

TCSVFile::TCSVFile(int ColumnCount, bool CommentsAsData)
    : FFile(std::make_unique<TFile>()), FColumnCount(ColumnCount < 0 ? 0 : ColumnCount),
      FCommentsAsData(CommentsAsData) {}

TCSVFile::~TCSVFile() { Close(); }

bool TCSVFile::Open(const std::string& FileName) {
  Close();
  FLineCount = 0;
  FCharsetChecked = false;
  return FFile->Open(FileName, fmReadOnly, ofSequentialScan);
}

void TCSVFile::Close() {
  if (FFile && FFile->Opened()) FFile->Close(false);
}

bool TCSVFile::Opened() const { return FFile->Opened(); }

bool TCSVFile::ReadLine(std::vector<std::string>& Columns) {
  if (!FFile->Opened()) return false;
  if (!FCharsetChecked) {
    FCharsetChecked = true;
    const TFileCharset C = FFile->Charset();
    if (C != fcANSI && C != fcUTF8 && C != fcUTF16LE) {
      // Lines of other charsets cannot even be told apart: nothing is read.
      ReportWarning("Unsupported charset in file %1", {FFile->FileName()});
      return false;
    }
  }
  std::string Line;
  while (FFile->ReadLine(Line)) {
    if (FFile->Charset() == fcUTF16LE) Line = Utf16ToUtf8(Line, false);
    if (Line.empty()) continue;
    if (Line[0] == '#' && !FCommentsAsData) continue;
    Columns = SplitLine(Line, FColumnCount);
    ++FLineCount;
    return true;
  }
  return false;
}

std::vector<std::string> TCSVFile::SplitLine(const std::string& Line, int ColumnCount) {
  std::vector<std::string> Columns(static_cast<std::size_t>(ColumnCount < 0 ? 0 : ColumnCount));
  std::size_t Column = 0;
  bool Quoted = false;
  // The loop ends once the last wanted field is complete, which also keeps Columns[Column] in
  // range: with ColumnCount 2, "a,b,c" gives "a" and "b".
  for (std::size_t I = 0; I < Line.size() && Column < Columns.size(); ++I) {
    const char C = Line[I];
    if (Quoted) {
      if (C != '"') {
        Columns[Column] += C;
      } else if (I + 1 < Line.size() && Line[I + 1] == '"') {
        Columns[Column] += '"';
        // Skips the second quote of the pair, which would otherwise end the quoted text.
        ++I;
      } else {
        Quoted = false;
      }
    } else if (C == '"') {
      Quoted = true;
    } else if (C == '\t' || C == ',' || C == ';') {
      ++Column;
    } else {
      Columns[Column] += C;
    }
  }
  return Columns;
}
