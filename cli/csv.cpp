#include "cli/csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/output/labels.h"

namespace kelmo::cli {
namespace {

constexpr std::string_view kJoin = "; ";

// A field with quotes where RFC 4180 asks for them: around a comma, a quote or a line break,
// its quotes doubled.
void AppendField(std::string_view text, TextBuffer* out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->Append(text);
    return;
  }
  out->Push('"');
  for (size_t at = 0;;) {
    const size_t quote = text.find('"', at);
    out->Append(text.substr(at, quote - at));
    if (quote == std::string_view::npos) {
      break;
    }
    out->Append("\"\"");
    at = quote + 1;
  }
  out->Push('"');
}

// Takes the quoted text at *at (past its opening quote), undoubling its quotes, up to the quote
// that closes it and the line feed after it.
void TakeQuoted(std::string_view document, size_t* at, std::string* to) {
  size_t i = *at;
  while (i < document.size()) {
    const size_t quote = document.find('"', i);
    if (quote == std::string_view::npos) {
      to->append(document.substr(i));
      i = document.size();
      break;
    }
    to->append(document.substr(i, quote - i));
    if (quote + 1 < document.size() && document[quote + 1] == '"') {
      to->push_back('"');
      i = quote + 2;
      continue;
    }
    i = quote + 2;  // the closing quote and its line feed
    break;
  }
  *at = std::min(i, document.size());
}

// Where a key's column comes without -k: in the order of the label table, then the keys it
// lacks (the file's own names) in the order they came.
size_t TableRank(const std::string& key) {
  const auto labels = host::PropertyLabels();
  for (size_t i = 0; i < labels.size(); ++i) {
    if (key == labels[i].key) {
      return i;
    }
  }
  return labels.size();
}

// Calls `take(key, value)` for each property of a document as DocumentReader renders it for
// --csv: its path in quotes on the first line, which goes to *path, then a line per property,
// its key and its value, each in quotes, with a comma between.
template <typename Take>
void ForEachProperty(std::string_view document, std::string* path, std::string* keyStorage,
                     std::string* valueStorage, Take take) {
  size_t at = document.empty() ? 0 : 1;  // past the path's opening quote
  TakeQuoted(document, &at, path);
  std::string& key = *keyStorage;
  std::string& value = *valueStorage;
  while (at < document.size()) {
    key.clear();
    value.clear();
    ++at;                                    // the key's opening quote
    TakeQuoted(document, &at, &key);         // and the comma after its closing quote
    at = std::min(at + 1, document.size());  // the value's opening quote
    TakeQuoted(document, &at, &value);
    take(key, value);
  }
}

}  // namespace

CsvTable::CsvTable(const std::vector<std::string>& keys) : fixed_(!keys.empty()) {
  if (fixed_) {
    SetColumns(keys);
  } else {
    spool_ = std::tmpfile();
  }
}

CsvTable::~CsvTable() {
  if (spool_ != nullptr) {
    std::fclose(spool_);
  }
}

// The columns, each key once.
void CsvTable::SetColumns(std::vector<std::string> keys) {
  for (std::string& key : keys) {
    if (columnOf_.emplace(key, columns_.size()).second) {
      columns_.push_back(std::move(key));
    }
  }
}

void CsvTable::AppendHeader(TextBuffer* out) const {
  out->Append("file");
  for (const std::string& key : columns_) {
    out->Push(',');
    AppendField(key, out);
  }
  out->Push('\n');
}

void CsvTable::AppendRow(std::string_view document, TextBuffer* out) {
  cells_.resize(columns_.size() + 1);
  for (std::string& cell : cells_) {
    cell.clear();
  }
  filled_.assign(columns_.size(), false);
  ForEachProperty(document, &cells_[0], &key_, &value_,
                  [this](const std::string& key, const std::string& value) {
                    const auto found = columnOf_.find(key);
                    if (found == columnOf_.end()) {
                      return;
                    }
                    const size_t column = found->second;
                    std::string& cell = cells_[column + 1];
                    if (filled_[column]) {
                      cell.append(kJoin);
                    }
                    filled_[column] = true;
                    cell.append(value);
                  });
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (i != 0) {
      out->Push(',');
    }
    AppendField(cells_[i], out);
  }
  out->Push('\n');
}

void CsvTable::EndDocument(TextBuffer* out) {
  const std::string_view document = document_.View();
  if (fixed_) {
    if (!headerWritten_) {
      AppendHeader(out);
      headerWritten_ = true;
    }
    AppendRow(document, out);
    document_.Clear();
    return;
  }
  path_.clear();
  ForEachProperty(document, &path_, &key_, &value_,
                  [this](const std::string& key, const std::string&) {
                    if (seenKeys_.insert(key).second) {
                      seen_.push_back(key);
                    }
                  });
  // Each document as its length, a line feed and its bytes.
  const std::string length = std::to_string(document.size()) + "\n";
  if (spool_ == nullptr) {
    kept_.append(length);
    kept_.append(document);
  } else if (std::fwrite(length.data(), 1, length.size(), spool_) != length.size() ||
             std::fwrite(document.data(), 1, document.size(), spool_) != document.size()) {
    // As for a write to standard output that fails: the rows would not all arrive.
    std::fprintf(stderr, "kelmo: write error: the temporary file of --csv: %s\n",
                 std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);
  }
  document_.Clear();
}

bool CsvTable::WriteNext(TextBuffer* out) {
  if (fixed_) {
    if (!headerWritten_) {
      AppendHeader(out);
      headerWritten_ = true;
    }
    return false;
  }
  if (!headerWritten_) {
    std::vector<std::pair<size_t, std::string>> ranked;
    for (std::string& key : seen_) {
      ranked.emplace_back(TableRank(key), std::move(key));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (auto& [rank, key] : ranked) {
      keys.push_back(std::move(key));
    }
    SetColumns(std::move(keys));
    AppendHeader(out);
    headerWritten_ = true;
    if (spool_ != nullptr) {
      std::rewind(spool_);
    }
    return true;
  }
  size_t length = 0;
  if (spool_ != nullptr) {
    if (std::fscanf(spool_, "%zu", &length) != 1 || std::fgetc(spool_) != '\n') {
      return false;
    }
    pending_.resize(length);
    if (std::fread(pending_.data(), 1, length, spool_) != length) {
      return false;
    }
    AppendRow(pending_, out);
    return true;
  }
  if (keptAt_ >= kept_.size()) {
    return false;
  }
  const size_t line = kept_.find('\n', keptAt_);
  std::from_chars(kept_.data() + keptAt_, kept_.data() + line, length);
  AppendRow(std::string_view(kept_).substr(line + 1, length), out);
  keptAt_ = line + 1 + length;
  return true;
}

}  // namespace kelmo::cli
