// The reader of the phrase tables: text lines of fields separated by tab,
// "," or ";" with double quotes for fields that hold separators.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TFile;

class TCSVFile {
 public:
  // ColumnCount fields per data line (more are ignored, missing ones stay
  // empty). With CommentsAsData, lines beginning with "#" are data too.
  explicit TCSVFile(int ColumnCount, bool CommentsAsData = false);
  ~TCSVFile();
  TCSVFile(const TCSVFile&) = delete;
  TCSVFile& operator=(const TCSVFile&) = delete;

  // Opens the file for sequential reading through the buffered file.
  bool Open(const std::string& FileName);
  void Close();
  bool Opened() const;
  // The fields of the next data line (empty lines and comments skipped);
  // false at the end of the file.
  bool ReadLine(std::vector<std::string>& Columns);
  // Data lines read so far.
  int LineCount() const { return FLineCount; }
  int ColumnCount() const { return FColumnCount; }

  // One line split into ColumnCount fields by the rules above: a quote at a
  // field's start or in its middle is dropped and starts quoted text, where
  // separators are ordinary characters and a doubled quote stands for one;
  // the next single quote ends it and is dropped.
  static std::vector<std::string> SplitLine(const std::string& Line, int ColumnCount);

 private:
  std::unique_ptr<TFile> FFile;
  int FColumnCount;
  bool FCommentsAsData;
  int FLineCount = 0;
  bool FCharsetChecked = false;
};
