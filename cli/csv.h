// The rows of --csv: a header of "file" and the keys, then a row per file with the values of
// each key joined by "; ", quoted as RFC 4180 asks. With -k the columns are known at once and
// each row is written as its document ends; without, the columns are the keys the files have,
// so the documents wait in an unnamed temporary file until the last one has been read.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/text_buffer.h"

namespace kelmo::cli {

class CsvTable {
 public:
  // `keys`: the columns after "file", by key; empty for the keys the files have.
  explicit CsvTable(const std::vector<std::string>& keys);
  ~CsvTable();
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // Where a document's rendering is gathered, as DocumentReader writes it for --csv.
  TextBuffer* Document() { return &document_; }
  // The document gathered is whole: its row goes to *out, or waits for the columns.
  void EndDocument(TextBuffer* out);
  // Writes what has not been written yet to *out a piece at a time, the header first: false
  // once everything is written.
  bool WriteNext(TextBuffer* out);

 private:
  void SetColumns(std::vector<std::string> keys);
  void AppendHeader(TextBuffer* out) const;
  void AppendRow(std::string_view document, TextBuffer* out);

  std::vector<std::string> columns_;
  std::unordered_map<std::string, size_t> columnOf_;
  bool fixed_;  // the columns were given
  bool headerWritten_ = false;
  // Without -k: the keys the documents had, in the order they came.
  std::vector<std::string> seen_;
  std::unordered_set<std::string> seenKeys_;
  TextBuffer document_;
  std::vector<std::string> cells_;
  std::vector<bool> filled_;
  // A document's path, key and value as they are read back, their storage kept from document
  // to document.
  std::string path_;
  std::string key_;
  std::string value_;
  std::string pending_;  // a document read back from the spool
  FILE* spool_ = nullptr;
  std::string kept_;  // the documents, when no temporary file can be had
  size_t keptAt_ = 0;
};

}  // namespace kelmo::cli
