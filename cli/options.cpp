/*
 * Turns the command line into an Options value or one line of error text, and holds the usage,
 * help and version texts. ParseArguments lets getopt_long split the arguments, hands numbers to
 * TakeNumber and the keys of -k to TakeKeys, and has Refusal word what getopt_long does not
 * accept. Combinations of options are judged after the loop, because options may come in any
 * order. The two Keeps methods later tell from the stored keys whether a property was asked for.
 * getopt_long works through global variables, so two parses must not run at once, and a failed
 * parse leaves *options partly filled.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/keys.h"
#include "frame/library_view.h"
#include "host/output/labels.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::cli {
namespace {

constexpr uint32_t kLargestBufferKb = 65536;
// The largest value a uint16_t holds, so ParseArguments can narrow a checked number to the fileId
// field without losing bits.
constexpr uint32_t kLargestFileId = 65535;

// A decimal number from `first` to `last`; false for anything else.
bool ParseNumber(const std::string& text, uint32_t first, uint32_t last, uint32_t* value) {
  // Ten digits are enough for any uint32_t, and the largest such text, 9999999999, fits the 64-bit
  // sum, so the loop cannot overflow. Longer text is refused even when it is only leading zeros.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  uint64_t number = 0;
  for (const char c : text) {
    // Signs, spaces and suffixes fail here too: "+5", " 5" and "5k" are not numbers.
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  // Compared while still 64 bits wide: 4294967297 would pass as 1 if it were narrowed first.
  if (number < first || number > last) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// An option's name as its error messages show it, and the range it accepts, both ends included.
struct NumberOption {
  const char* name;
  uint32_t first;
  uint32_t last;
};

constexpr NumberOption kJobsOption{"-j", 1, kMostJobs};
constexpr NumberOption kBufferOption{"--buffer-kb", 1, kLargestBufferKb};
constexpr NumberOption kFileIdOption{"--file-id", 0, kLargestFileId};

// Reads an option's number into *value, or words the reason in *error and leaves *value alone.
bool TakeNumber(const NumberOption& option, const char* text, uint32_t* value, std::string* error) {
  // An empty text comes from "--buffer-kb=" or a quoted empty argument, and is reported as a
  // missing number instead of a wrong one.
  if (*text == '\0') {
    *error = std::string(option.name) + " needs a number";
    return false;
  }
  if (!ParseNumber(text, option.first, option.last, value)) {
    *error = std::string(option.name) + " takes a number from " + std::to_string(option.first) +
             " to " + std::to_string(option.last) + ", not '" + text + "'";
    return false;
  }
  return true;
}

// A key that the file may name itself: a free-form item's "mean:name", a Keys name
// ("com.android.version"), or an item's type of four characters ("\u00A9wrk", "aART").
bool IsFileNamedKey(std::string_view key) {
  if (key.find_first_of(":.") != std::string_view::npos) {
    return true;
  }
  size_t characters = 0;
  for (const char c : key) {
    characters += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return characters == 4;
}

// Takes -k's comma-separated keys: the table's (ids) and the names a file gives (`named`).
bool TakeKeys(std::string_view text, std::vector<uint32_t>* keys, std::vector<std::string>* named,
              std::vector<std::string>* columns, std::string* error) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the count is huge and substr cuts it to the end of the text. For
    // "title,artist" the first key is the 5 bytes from 0, and the second runs from 6 to the end.
    const std::string_view key = text.substr(start, comma - start);
    uint32_t id = 0;
    // The table and its aliases come first, so a name they know never lands in `named`; Keeps
    // relies on that order.
    if (!PropertyIdForName(key, &id) && IsFileNamedKey(key)) {
      // A name of the file's own (a free-form item, a Keys name), in the library's view.
      named->emplace_back(key);
      // Each accepted key adds exactly one column, in the order typed, while ids and file-given
      // names go to separate lists. The columns alone keep the order across both kinds.
      columns->emplace_back(key);
    } else if (!PropertyIdForName(key, &id)) {
      *error = "unknown key '" + std::string(key) + "'";
      // An empty key, as in "title,", has no useful nearest name, so the hint is left out.
      if (!key.empty()) {
        *error += "; the nearest is '" + NearestKey(key) + "'";
      }
      *error += " (kelmo --help lists the keys)";
      return false;
    } else {
      keys->push_back(id);
      // The column takes the table's own key, so an alias or another letter case typed after -k
      // still gives the same heading.
      columns->emplace_back();
      host::AppendPropertyKey(id, &columns->back());
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    start = comma + 1;
  }
}

// The options' codes past the characters of the short ones.
enum LongOnly : int {
  // Starts above every value of a byte, so no code here can equal a short option's letter or the
  // code 1 of a plain argument.
  kJson = 0x100,
  kTrace,
  kCsv,
  kResume,
  kStats,
  kHost,
  kBufferKb,
  kFileId,
  kVersion,
};

// Every option by name, in the order the help gives them: the table getopt_long reads, and
// the names an unknown option is matched against.
constexpr option kLongOptions[] = {
    {"json", no_argument, nullptr, kJson},
    {"trace", no_argument, nullptr, kTrace},
    {"csv", no_argument, nullptr, kCsv},
    {"resume", no_argument, nullptr, kResume},
    {"buffer-kb", required_argument, nullptr, kBufferKb},
    {"file-id", required_argument, nullptr, kFileId},
    {"host", no_argument, nullptr, kHost},
    {"stats", no_argument, nullptr, kStats},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// '-' first: every other argument comes back in its place, as code 1; ':' next: a missing
// argument comes back as ':'.
constexpr const char* kShortOptions = "-:hsqk:j:";
// Only for suggestions in Refusal; keep it in step with kShortOptions.
constexpr std::string_view kShortNames[] = {"-h", "-s", "-q", "-k", "-j"};

// What is wrong with the argument that getopt_long refused: a value given to an option that
// takes none, or an unknown option and the known one nearest to it.
std::string Refusal(std::string_view argument) {
  const std::string_view name = argument.substr(0, argument.find('='));
  std::vector<std::string> names;
  for (const option& known : kLongOptions) {
    // The closing row of zeros that getopt_long needs has no name.
    if (known.name != nullptr) {
      names.push_back(std::string("--") + known.name);
      // "--json=1" is cut to "--json", which is known but shorter than the argument, so the value
      // is what is wrong.
      if (name == names.back() && name.size() != argument.size()) {
        return names.back() + " takes no value";
      }
    }
  }
  // The views point into the strings of `names`, so they are made only once that vector has
  // stopped growing.
  std::vector<std::string_view> views(names.begin(), names.end());
  views.insert(views.end(), std::begin(kShortNames), std::end(kShortNames));
  return "unknown option '" + std::string(argument) + "'; the nearest is '" +
         std::string(Nearest(name, views)) + "'";
}

}  // namespace

bool Options::Keeps(uint32_t id) const {
  // With no -k at all everything is kept. With only file-given names, `keys` is empty and the
  // search fails for every id.
  return (keys.empty() && namedKeys.empty()) ||
         std::find(keys.begin(), keys.end(), id) != keys.end();
}

// For a property that may have no id, given as 0, and is then known by its key text.
bool Options::Keeps(uint32_t id, const char* key) const {
  if (id != 0 || (keys.empty() && namedKeys.empty())) {
    return Keeps(id);
  }
  uint32_t libraryId = 0;
  // The text may still be a table key or an alias, in which case the request was stored as an id,
  // not as a name.
  if (PropertyIdForName(key, &libraryId)) {
    return Keeps(libraryId);
  }
  // File-given names are compared byte for byte, so letter case counts here, unlike for table
  // keys.
  return std::find(namedKeys.begin(), namedKeys.end(), key) != namedKeys.end();
}

ParseResult ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  bool jsonChosen = false;
  bool traceChosen = false;
  bool csvChosen = false;
  // Keeps getopt_long from printing its own messages; the caller gets the text in *error.
  opterr = 0;
  optind = 0;  // from the start, whatever an earlier parse left
  for (;;) {
    // Remembers which argument is about to be read, since optind may already have moved past it
    // when it is refused. An optind of 0 means the scan has yet to begin, at argv[1].
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) {
      break;
    }
    uint32_t number = 0;
    switch (code) {
      case 1:
        options->inputs.emplace_back(optarg);
        break;
      // Help and version end the parse at once: later arguments are not looked at, but an error
      // before them has already been returned.
      case 'h':
        return ParseResult::kHelp;
      case kVersion:
        return ParseResult::kVersion;
      case 's':
        options->valuesOnly = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'k':
        // Repeated -k options add to the same lists, whereas a repeated -j replaces the earlier
        // number.
        if (!TakeKeys(optarg, &options->keys, &options->namedKeys, &options->keyColumns, error)) {
          return ParseResult::kUsageError;
        }
        break;
      case 'j':
        if (!TakeNumber(kJobsOption, optarg, &number, error)) {
          return ParseResult::kUsageError;
        }
        options->jobs = number;
        break;
      case kJson:
        // `rendering` remembers just the last choice, so the flags are what reveals a clash after
        // the loop.
        jsonChosen = true;
        options->rendering = Rendering::kJson;
        break;
      case kTrace:
        traceChosen = true;
        options->rendering = Rendering::kTrace;
        break;
      case kCsv:
        csvChosen = true;
        options->rendering = Rendering::kCsv;
        break;
      case kResume:
        options->resume = true;
        break;
      case kHost:
        options->hostView = true;
        break;
      case kStats:
        options->stats = true;
        break;
      case kBufferKb:
        if (!TakeNumber(kBufferOption, optarg, &number, error)) {
          return ParseResult::kUsageError;
        }
        options->bufferKb = number;
        break;
      case kFileId:
        if (!TakeNumber(kFileIdOption, optarg, &number, error)) {
          return ParseResult::kUsageError;
        }
        options->fileId = static_cast<uint16_t>(number);
        break;
      case ':':
        *error = optopt == 'k'   ? "-k needs a KEY"
                 : optopt == 'j' ? "-j needs a number"
                                 : std::string(argv[optind - 1]) + " needs a number";
        return ParseResult::kUsageError;
      default:
        *error = Refusal(argv[std::min(at, argc - 1)]);
        return ParseResult::kUsageError;
    }
  }
  // After "--", the rest are inputs.
  for (int i = optind; i < argc; ++i) {
    options->inputs.emplace_back(argv[i]);
  }
  // The flags add up as 0 or 1 each, so "--json --json" counts once and passes.
  if (jsonChosen + traceChosen + csvChosen > 1) {
    *error = jsonChosen && traceChosen ? "--json and --trace cannot be combined"
             : jsonChosen              ? "--json and --csv cannot be combined"
                                       : "--trace and --csv cannot be combined";
    return ParseResult::kUsageError;
  }
  // At most one rendering flag is set by now, so the message names the right option.
  if (options->valuesOnly && options->rendering != Rendering::kText) {
    *error = std::string("-s cannot be combined with ") + (jsonChosen    ? "--json"
                                                           : traceChosen ? "--trace"
                                                                         : "--csv");
    return ParseResult::kUsageError;
  }
  // The host's view has only the table's host keys; another key is a mistake there.
  if (options->hostView && !options->namedKeys.empty()) {
    *error = "unknown key '" + options->namedKeys.front() + "' (kelmo --help lists the keys)";
    return ParseResult::kUsageError;
  }
  for (const uint32_t id : options->keys) {
    if (options->hostView && id >= kKeyDuration && id < kLibraryKeyEnd) {
      const host::PropertyLabel* row = host::FindPropertyLabel(id);
      *error = std::string("the key '") + row->key + "' is not in the host's view (--host)";
      return ParseResult::kUsageError;
    }
  }
  if (options->inputs.empty()) {
    *error = "no FILE or DIR given";
    return ParseResult::kUsageError;
  }
  return ParseResult::kRun;
}

const char* UsageText() {
  return "usage: kelmo [--json | --csv | --trace | -s] [-k KEY[,KEY...]] [-q] [-j N]\n"
         "             [--resume] [--buffer-kb N] [--file-id N] [--host] [--stats]\n"
         "             FILE|DIR|-...\n"
         "Try 'kelmo --help' for more.\n";
}

std::string HelpText() {
  std::string text =
      "usage: kelmo [options] FILE|DIR|-...\n"
      "\n"
      "Prints the descriptive metadata of QuickTime movies and MPEG-4 files, each\n"
      "file's properties in the order the file gives them.\n"
      "\n"
      "A FILE is read whatever its name and told apart by its first bytes; '-' reads\n"
      "standard input. A DIR is walked for the files named .mov .qt .mp4 .m4a .m4v\n"
      ".m4b .m4p .3gp .3g2 .mj2 .f4v (any case), sorted. Other files count as failed.\n"
      "\n"
      "Options:\n"
      "  --json         one JSON object per file, one a line\n"
      "  --csv          a header of 'file' and the keys, then a row per file\n"
      "  --trace        every call the filter makes to its host, one a line\n"
      "  -s             the values alone, one a line: kelmo -s -k title a.mov\n"
      "  -k KEY         only the properties with these keys (any case; exiftool's and\n"
      "                 ffprobe's names too), in every output; repeat it or use commas\n"
      "  -q             no progress line and no summary; errors are still shown\n"
      "  -j N           read N files at once (1 to 256); output in argument order\n"
      "  --resume       stop at each break between top-level atoms and read on: a file\n"
      "                 read without a failure prints the same; after one, the read\n"
      "                 goes on with the next top-level atom, as a host's would\n"
      "  --buffer-kb N  the filter's read buffer in kilobytes (1 to 65536, default 2)\n"
      "  --file-id N    take every file as 1705 QuickTime, 1724 MPEG-4 or 1725 MPEG-7\n"
      "  --host         only what a host that loads the filter receives (host keys)\n"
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
  // Starts as a full line, so the first key already breaks onto a new one below "Keys:".
  size_t column = kWidth;
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    // The key and the space before it.
    const size_t width = std::char_traits<char>::length(row.key) + 1;
    // At column 70 a key of 8 letters needs 9 and ends at 79, which fits; from column 71 it would
    // move to the next line.
    if (column + width > kWidth) {
      text += "\n ";
      // Counts the space after the line break; with the one before each key, lines are indented by
      // two.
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
