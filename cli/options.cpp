/*
 * Turns argv into an Options and supplies the usage, help and version texts. ParseArguments makes
 * one pass from left to right; the helpers that take an option's value share its loop index and
 * move it on when the value is the next argument. A helper that fails fills *error and returns
 * false, which ParseArguments passes on as kUsageError. Rules that span several options are
 * checked after the pass, so they hold in whatever order the options came.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#include "host/output/labels.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::cli {
namespace {

constexpr uint32_t kLargestBufferKb = 65536;
// The largest uint16_t, so the cast to Options::fileId in ParseArguments loses nothing.
constexpr uint32_t kLargestFileId = 65535;

// A decimal number from `first` to `last`; false for anything else.
bool ParseNumber(const std::string& text, uint32_t first, uint32_t last, uint32_t* value) {
  // Ten digits hold any uint32_t, and the cap keeps the 64-bit sum below from wrapping. Leading
  // zeros count towards it: "0000000005" is 5, one more zero is refused.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  // Compared before narrowing: 4294967297 cut to 32 bits would be 1 and pass as a valid -j.
  if (number < first || number > last) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// Both bounds are inclusive; they and the name also go into the error messages.
struct NumberOption {
  const char* name;
  uint32_t first;
  uint32_t last;
};

constexpr NumberOption kJobsOption{"-j", 1, kMostJobs};
constexpr NumberOption kBufferOption{"--buffer-kb", 1, kLargestBufferKb};
constexpr NumberOption kFileIdOption{"--file-id", 0, kLargestFileId};

// Takes an option's number from "--name=N", "-jN" or the next argument.
bool TakeNumber(const NumberOption& option, const std::string& attached, int argc, char** argv,
                int* index, uint32_t* value, std::string* error) {
  std::string text = attached;
  // Empty means that nothing was attached, so a caller must itself refuse "--name=" before
  // calling.
  if (text.empty()) {
    if (*index + 1 >= argc) {
      *error = std::string(option.name) + " needs a number";
      return false;
    }
    // Moves the caller's loop index onto the value, so that the loop doesn't read it again as an
    // argument. The value is taken even when it looks like an option: "-j -q" fails with '-q' as a
    // bad number.
    text = argv[++*index];
  }
  if (!ParseNumber(text, option.first, option.last, value)) {
    *error = std::string(option.name) + " takes a number from " + std::to_string(option.first) +
             " to " + std::to_string(option.last) + ", not '" + text + "'";
    return false;
  }
  return true;
}

// The property id of a key as the outputs write it: a key of the table, or "property_<hex>".
bool PropertyIdForKey(const std::string& key, uint32_t* id) {
  // The table is searched first; the hexadecimal form is tried only for a key that it lacks.
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    if (key == row.key) {
      *id = row.id;
      return true;
    }
  }
  const std::string prefix = "property_";
  // One to eight digits must follow the prefix: eight fill 32 bits, so the shifts below push
  // nothing out.
  if (key.size() <= prefix.size() || key.size() > prefix.size() + 8 ||
      key.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  uint32_t value = 0;
  for (size_t i = prefix.size(); i < key.size(); ++i) {
    const char c = key[i];
    // Only lower-case hex digits count, so "property_1F" is refused. "1f" gives 1, then 1 << 4 |
    // 15 = 31.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  // The key of an id in the table is its name, never its number.
  if (host::FindPropertyLabel(value) != nullptr) {
    return false;
  }
  *id = value;
  return true;
}

// Takes -k's comma-separated keys from "-kKEYS" or the next argument.
bool TakeKeys(const std::string& attached, int argc, char** argv, int* index,
              std::vector<uint32_t>* keys, std::string* error) {
  std::string text = attached;
  if (text.empty()) {
    if (*index + 1 >= argc) {
      *error = "-k needs a KEY";
      return false;
    }
    text = argv[++*index];
  }
  size_t start = 0;
  for (;;) {
    // With "a,b" the first key is "a" and start becomes 2; then comma is npos, and the overlong
    // count makes substr run to the end, giving "b". An empty key, as after a trailing comma, is
    // looked up like any other.
    const size_t comma = text.find(',', start);
    const std::string key = text.substr(start, comma - start);
    uint32_t id = 0;
    if (!PropertyIdForKey(key, &id)) {
      *error = "unknown key '" + key + "' (kelmo --help lists the keys)";
      return false;
    }
    // Appends, so a repeated -k adds to the earlier ones. A duplicate id does no harm, as Keeps
    // only searches for a match.
    keys->push_back(id);
    if (comma == std::string::npos) {
      return true;
    }
    start = comma + 1;
  }
}

}  // namespace

bool Options::Keeps(uint32_t id) const {
  return keys.empty() || std::find(keys.begin(), keys.end(), id) != keys.end();
}

// Adds to *options without resetting it, and returns at the first fault with what was set so far
// left in place. Help and version also return at once: "--help --bogus" gives the help, "--bogus
// --help" a usage error.
ParseResult ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  // Kept apart from options->rendering, which holds only the last choice and couldn't show that
  // both were given.
  bool jsonChosen = false;
  bool traceChosen = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    // A copy, because grouped flags are cut out of it below. The unknown-option message uses
    // argv[i] instead, so "-sx" is reported whole though arg is "-x" by then.
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options->inputs.push_back(arg);
      continue;
    }
    // Short flags grouped behind one '-' before at most one other short option, as getopt
    // takes them: "-sq", "-sk title", "-qj4".
    while (arg.size() > 2 && arg[1] != '-' && arg[2] != '-' &&
           (arg[1] == 's' || arg[1] == 'q' || arg[1] == 'h')) {
      if (arg[1] == 'h') {
        return ParseResult::kHelp;
      }
      (arg[1] == 's' ? options->valuesOnly : options->quiet) = true;
      // Drops the flag just handled: "-sqj4" becomes "-qj4", then "-j4", which the chain below
      // takes. The last letter is always left to that chain. -k and -j are not peeled, since what
      // follows them is their value: "-ksq" asks for the key "sq".
      arg.erase(1, 1);
    }
    const size_t equals = arg.find('=');
    // Only long options split at '=': "--file-id=1724" gives the name "--file-id" and "1724",
    // while "-j=4" stays whole and fails on the number "=4".
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, equals) : arg;
    const std::string attached =
        arg.rfind("--", 0) == 0 && equals != std::string::npos ? arg.substr(equals + 1) : "";
    // Tells "--buffer-kb=" from "--buffer-kb", as attached is empty for both. It also makes
    // "--json=1" fall through to the unknown option.
    const bool hasAttached = arg.rfind("--", 0) == 0 && equals != std::string::npos;
    uint32_t number = 0;
    if (name == "--") {
      optionsEnded = true;
    } else if (name == "-h" || name == "--help") {
      return ParseResult::kHelp;
    } else if (name == "--version" && !hasAttached) {
      return ParseResult::kVersion;
    } else if (name == "-s") {
      options->valuesOnly = true;
    } else if (name == "-q") {
      options->quiet = true;
    } else if (arg.rfind("-k", 0) == 0 && arg.rfind("--", 0) != 0) {
      if (!TakeKeys(arg.substr(2), argc, argv, &i, &options->keys, error)) {
        return ParseResult::kUsageError;
      }
    } else if (name == "--json" && !hasAttached) {
      jsonChosen = true;
      options->rendering = Rendering::kJson;
    } else if (name == "--trace" && !hasAttached) {
      traceChosen = true;
      options->rendering = Rendering::kTrace;
    } else if (name == "--resume" && !hasAttached) {
      options->resume = true;
    } else if (name == "--stats" && !hasAttached) {
      options->stats = true;
    } else if (name == "--buffer-kb") {
      // Without this check TakeNumber would take the next argument, so "--buffer-kb= 8" would pass
      // as 8.
      if (hasAttached && attached.empty()) {
        *error = "--buffer-kb needs a number";
        return ParseResult::kUsageError;
      }
      if (!TakeNumber(kBufferOption, attached, argc, argv, &i, &number, error)) {
        return ParseResult::kUsageError;
      }
      options->bufferKb = number;
    } else if (name == "--file-id") {
      if (hasAttached && attached.empty()) {
        *error = "--file-id needs a number";
        return ParseResult::kUsageError;
      }
      if (!TakeNumber(kFileIdOption, attached, argc, argv, &i, &number, error)) {
        return ParseResult::kUsageError;
      }
      options->fileId = static_cast<uint16_t>(number);
    } else if (arg.rfind("-j", 0) == 0 && arg.rfind("--", 0) != 0) {
      if (!TakeNumber(kJobsOption, arg.substr(2), argc, argv, &i, &number, error)) {
        return ParseResult::kUsageError;
      }
      options->jobs = number;
    } else {
      *error = "unknown option '" + std::string(argv[i]) + "'";
      return ParseResult::kUsageError;
    }
  }
  if (jsonChosen && traceChosen) {
    *error = "--json and --trace cannot be combined";
    return ParseResult::kUsageError;
  }
  // Both renderings together were refused above, so jsonChosen alone tells which name to report.
  if (options->valuesOnly && options->rendering != Rendering::kText) {
    *error = std::string("-s cannot be combined with ") + (jsonChosen ? "--json" : "--trace");
    return ParseResult::kUsageError;
  }
  if (options->inputs.empty()) {
    *error = "no FILE or DIR given";
    return ParseResult::kUsageError;
  }
  return ParseResult::kRun;
}

const char* UsageText() {
  return "usage: kelmo [--json | --trace | -s] [-k KEY[,KEY...]] [-q] [-j N] [--resume]\n"
         "             [--buffer-kb N] [--file-id N] [--stats] FILE|DIR|-...\n"
         "Try 'kelmo --help' for more.\n";
}

// The keys come from the label table, so a new row appears here by itself. The ranges in the text
// are written out and must be changed along with kMostJobs and kLargestBufferKb.
std::string HelpText() {
  std::string text =
      "usage: kelmo [options] FILE|DIR|-...\n"
      "\n"
      "Prints the descriptive metadata of QuickTime movies and MPEG-4 files: the\n"
      "creation date, the profile's numbers, the user-data text items, the copyright\n"
      "notice and the item-list texts, each file's properties in the order the file\n"
      "gives them.\n"
      "\n"
      "A FILE is read whatever its name and told apart by its first bytes; '-' reads\n"
      "standard input. A DIR is walked for the files named .mov .qt .mp4 .m4a .m4v\n"
      ".m4b .m4p .3gp .3g2 .mj2 .f4v (any case), in sorted order. Other files count\n"
      "as failed.\n"
      "\n"
      "Options:\n"
      "  --json         one JSON object per file, one a line\n"
      "  --trace        every call the filter makes to its host, one a line\n"
      "  -s             the values alone, one a line: kelmo -s -k title a.mov\n"
      "  -k KEY         only the properties with these keys (repeat it, or join keys\n"
      "                 with commas), in every output\n"
      "  -q             no progress line and no summary; errors are still shown\n"
      "  -j N           read N files at once (1 to 256); output in argument order\n"
      "  --resume       stop at every break between top-level atoms and go on from the\n"
      "                 state carried across: a file read without a failure prints\n"
      "                 the same as without it; after a failure the read goes on with\n"
      "                 the next top-level atom, as a host's would\n"
      "  --buffer-kb N  the filter's read buffer in kilobytes (1 to 65536, default 2)\n"
      "  --file-id N    read every file as this type instead of telling it by its\n"
      "                 bytes: 1705 QuickTime, 1724 MPEG-4, 1725 MPEG-7\n"
      "  --stats        after each file, the filter's calls and bytes read, on stderr\n"
      "  -h, --help     this text\n"
      "  --version      the version\n"
      "\n"
      "The default output gives each file a line 'PATH: FORMAT', then a line\n"
      "'LABEL  VALUE' per property; dates read 'YYYY-MM-DD hh:mm:ss UTC' (JSON:\n"
      "'YYYY-MM-DDThh:mm:ssZ'). Control and invisible characters are shown escaped\n"
      "(\\n, \\x1b, \\u202e). Exit status: 0 every file read, 1 a file failed, 2 a\n"
      "usage error.\n"
      "\n"
      "Keys:";
  // The keys wrapped to the width of the text above.
  constexpr size_t kWidth = 79;
  // Starts full, so the first key breaks the line after "Keys:".
  size_t column = kWidth;
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    // Counts the space written before the key.
    const size_t width = std::char_traits<char>::length(row.key) + 1;
    // A new line starts with one space, hence column 1, and the key's own space makes the indent
    // two. A key is never split, even if longer than the line.
    if (column + width > kWidth) {
      text += "\n ";
      column = 1;
    }
    text += ' ';
    text += row.key;
    column += width;
  }
  text +=
      "\n"
      "\n"
      "The manual page kelmo(1) tells the outputs in full: the JSON schema, the trace.\n";
  return text;
}

// The library's version, which the build takes from the project's.
std::string VersionText() { return std::string("kelmo ") + kelmo_version() + "\n"; }

}  // namespace kelmo::cli
