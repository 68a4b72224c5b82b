#include "cli/csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/output/labels.h"

namespace kelmo::cli {
namespace {

constexpr uint32_t kFewIds = 0x100;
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

// Where a property's column comes without -k: in the order of the label table, then the ids
// it lacks, in order of their numbers.
size_t TableRank(uint32_t id) {
  const auto labels = host::PropertyLabels();
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].id == id) {
      return i;
    }
  }
  return labels.size();
}

// Calls `take(id, value)` for each property of a document as DocumentReader renders it for
// --csv: its path in quotes on the first line, which goes to *path, then a line per property,
// its id in hex, a comma and its value in quotes.
template <typename Take>
void ForEachProperty(std::string_view document, std::string* path, Take take) {
  size_t at = document.empty() ? 0 : 1;  // past the path's opening quote
  TakeQuoted(document, &at, path);
  std::string value;
  while (at < document.size()) {
    const size_t comma = document.find(',', at);
    if (comma == std::string_view::npos) {
      return;
    }
    uint32_t id = 0;
    std::from_chars(document.data() + at, document.data() + comma, id, 16);
    at = std::min(comma + 2, document.size());  // past the comma and the opening quote
    value.clear();
    TakeQuoted(document, &at, &value);
    take(id, value);
  }
}

}  // namespace

CsvTable::CsvTable(const std::vector<uint32_t>& keys) : fixed_(!keys.empty()) {
  for (const uint32_t id : keys) {
    if (std::find(columns_.begin(), columns_.end(), id) == columns_.end()) {
      columns_.push_back(id);
    }
  }
  if (!fixed_) {
    seen_.assign(kFewIds, false);
    spool_ = std::tmpfile();
  }
}

CsvTable::~CsvTable() {
  if (spool_ != nullptr) {
    std::fclose(spool_);
  }
}

void CsvTable::AppendHeader(TextBuffer* out) const {
  out->Append("file");
  std::string key;
  for (const uint32_t id : columns_) {
    key.clear();
    host::AppendPropertyKey(id, &key);
    out->Push(',');
    AppendField(key, out);
  }
  out->Push('\n');
}

size_t CsvTable::Column(uint32_t id) const {
  return static_cast<size_t>(std::find(columns_.begin(), columns_.end(), id) - columns_.begin());
}

void CsvTable::AppendRow(std::string_view document, TextBuffer* out) {
  cells_.resize(columns_.size() + 1);
  for (std::string& cell : cells_) {
    cell.clear();
  }
  filled_.assign(columns_.size(), false);
  ForEachProperty(document, &cells_[0], [this](uint32_t id, const std::string& value) {
    const size_t column = Column(id);
    if (column == columns_.size()) {
      return;
    }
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
  std::string path;
  ForEachProperty(document, &path, [this](uint32_t id, const std::string&) {
    if (id < kFewIds) {
      seen_[id] = true;
    } else if (std::find(seenOthers_.begin(), seenOthers_.end(), id) == seenOthers_.end()) {
      seenOthers_.push_back(id);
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
    for (uint32_t id = 0; id < kFewIds; ++id) {
      if (seen_[id]) {
        columns_.push_back(id);
      }
    }
    columns_.insert(columns_.end(), seenOthers_.begin(), seenOthers_.end());
    std::stable_sort(columns_.begin(), columns_.end(), [](uint32_t a, uint32_t b) {
      const size_t rankA = TableRank(a);
      const size_t rankB = TableRank(b);
      return rankA != rankB ? rankA < rankB : a < b;
    });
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
