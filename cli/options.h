// The command line of kelmo: what it reads, how it renders, and how it drives the filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmo::cli {

constexpr uint32_t kMostJobs = 256;  // the largest -j

enum class Rendering { kText, kJson, kTrace, kCsv };

struct Options {
  Rendering rendering = Rendering::kText;
  bool valuesOnly = false;           // -s: the values alone, one a line
  bool fileHeadings = false;         // -s over several files: "======== PATH" before each
  bool quiet = false;                // -q: no progress line, no summary
  std::vector<uint32_t> keys;        // -k: the property ids kept; empty keeps every one
  std::vector<std::string> namedKeys;  // -k: names of the file's own the library's view keeps
  std::vector<std::string> keyColumns;  // -k: every key in the order given, by its key (--csv)
  bool hostView = false;             // --host: the host's view, exactly what a host receives
  std::optional<uint16_t> fileId;    // --file-id: taken for every file, unidentified
  std::optional<uint32_t> bufferKb;  // --buffer-kb: global option 112
  bool resume = false;               // --resume: stop at every break, carry the state
  bool stats = false;                // --stats: the filter's host calls and bytes read
  unsigned jobs = 1;                 // -j, at most kMostJobs
  std::vector<std::string> inputs;   // files, directories and "-", in argument order

  // Whether -k keeps the property: by its id, or for one of the library's view (id 0) by key.
  bool Keeps(uint32_t id) const;
  bool Keeps(uint32_t id, const char* key) const;
};

enum class ParseResult { kRun, kHelp, kVersion, kUsageError };

// Reads argv; on a usage error *error says what was wrong.
ParseResult ParseArguments(int argc, char** argv, Options* options, std::string* error);

// The short text shown with a usage error, the whole help, and the version line.
const char* UsageText();
std::string HelpText();
std::string VersionText();

}  // namespace kelmo::cli
