#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#include "host/output/labels.h"

namespace kelmo::cli {
namespace {

constexpr uint32_t kMostJobs = 256;
constexpr uint32_t kLargestBufferKb = 65536;
constexpr uint32_t kLargestFileId = 65535;

// A decimal number from `first` to `last`; false for anything else.
bool ParseNumber(const std::string& text, uint32_t first, uint32_t last, uint32_t* value) {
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
  if (number < first || number > last) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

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
  if (text.empty()) {
    if (*index + 1 >= argc) {
      *error = std::string(option.name) + " needs a number";
      return false;
    }
    text = argv[++*index];
  }
  if (!ParseNumber(text, option.first, option.last, value)) {
    *error = std::string(option.name) + " takes a number from " + std::to_string(option.first) +
             " to " + std::to_string(option.last) + ", not '" + text + "'";
    return false;
  }
  return true;
}

}  // namespace

ParseResult ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  bool jsonChosen = false;
  bool traceChosen = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options->inputs.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, equals) : arg;
    const std::string attached =
        arg.rfind("--", 0) == 0 && equals != std::string::npos ? arg.substr(equals + 1) : "";
    const bool hasAttached = arg.rfind("--", 0) == 0 && equals != std::string::npos;
    uint32_t number = 0;
    if (name == "--") {
      optionsEnded = true;
    } else if (name == "-h" || name == "--help") {
      return ParseResult::kHelp;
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
      *error = "unknown option '" + arg + "'";
      return ParseResult::kUsageError;
    }
  }
  if (jsonChosen && traceChosen) {
    *error = "--json and --trace cannot be combined";
    return ParseResult::kUsageError;
  }
  if (options->inputs.empty()) {
    *error = "no FILE or DIR given";
    return ParseResult::kUsageError;
  }
  return ParseResult::kRun;
}

const char* UsageText() {
  return "usage: kelmo [--json | --trace] [-j N] [--resume] [--buffer-kb N] [--file-id N] "
         "[--stats] FILE|DIR...\n"
         "Try 'kelmo --help' for more.\n";
}

std::string HelpText() {
  std::string text =
      "usage: kelmo [options] FILE|DIR...\n"
      "\n"
      "Reads the descriptive metadata of QuickTime movies and ISO/MPEG-4 media files (creation\n"
      "date, profile numbers, user-data text items, copyright notice, item-list text values)\n"
      "through the kelmo filter, as a document-conversion host would, and prints it.\n"
      "\n"
      "A FILE is read whatever its name. A DIR is walked recursively; it gives the files whose\n"
      "names end in .mov .qt .mp4 .m4a .m4v .m4b .m4p .3gp .3g2 .mj2 or .f4v (any letter case),\n"
      "in sorted order of their paths. Each file is identified by its first 12 bytes: a first\n"
      "atom \"ftyp\" with the major brand \"qt  \" is a QuickTime movie (file id 1705), any other\n"
      "\"ftyp\" an MPEG-4 file (1724); without \"ftyp\", a first atom \"moov\", \"mdat\", "
      "\"wide\",\n"
      "\"free\", \"skip\" or \"pnot\" is a QuickTime movie (1705). Other files are skipped with\n"
      "the message 'not a QuickTime or MPEG-4 file' and count as failed.\n"
      "\n"
      "Options:\n"
      "  --json          JSON Lines: one object per file (below)\n"
      "  --trace         every output routine call the filter makes, one line each (below)\n"
      "  -j N            read N files at once, on N threads (1 to 256); the output stays in\n"
      "                  argument order\n"
      "  --resume        answer \"stop\" at every break between top-level atoms and carry the\n"
      "                  24-byte state across the stop (VwGetData, VwSetData); the output is\n"
      "                  the same as without it\n"
      "  --buffer-kb N   the filter's read buffer in kilobytes (1 to 65536; global option 112;\n"
      "                  the filter's default is 2)\n"
      "  --file-id N     take every file as file id N (0 to 65535) instead of identifying it:\n"
      "                  1705 QuickTime, 1724 MPEG-4, 1725 MPEG-7; the filter refuses others\n"
      "                  with status 9\n"
      "  --stats         after each file, a line on standard error: 'PATH: N host calls, M bytes\n"
      "                  read', what the filter asked of the file (identification not counted)\n"
      "  -h, --help      this text\n"
      "\n"
      "Default output, for people: per file a heading line 'PATH: FORMAT NAME', then one line\n"
      "'  LABEL  VALUE' per property in the order the filter emits them, with a blank line\n"
      "between files. Dates read 'YYYY-MM-DD hh:mm:ss UTC'; control characters and backslashes\n"
      "in texts and paths are shown escaped (\\n, \\t, \\r, \\\\, \\xHH, \\u2028).\n"
      "\n"
      "--json writes one object per line: {\"file\": the path as given, \"fileId\": number,\n"
      "\"format\": the format name the filter wrote (or null), \"status\": 0 or the last status\n"
      "the filter reported through SOAbortFilter (signed; a failed VwStreamOpen's status the\n"
      "same way), \"properties\": [{\"id\": number, \"key\": string, \"type\": \"text\" | \"date\" "
      "|\n"
      "\"integer\", \"value\": string or number}, ...]}. A date's value reads\n"
      "\"YYYY-MM-DDThh:mm:ssZ\" (rounded to the nearest second, years past 9999 in full), with\n"
      "\"days\": the filter's days since 1904-01-01, printed so that it reads back exactly.\n"
      "A file that cannot be read or is not identified gives {\"file\": ..., \"error\": reason}.\n"
      "\n"
      "--trace writes, per file, the line 'file PATH', then one line per output routine call:\n"
      "the routine's name, then each argument before the two user words in lower-case hex\n"
      "without 0x, separated by one space. A null reference prints as '-', a tag information\n"
      "reference as its first 32-bit field, a value record as its three 32-bit words (a date's\n"
      "double as two words, low first). Lines end with a line feed on every platform; control\n"
      "characters and backslashes in the path are escaped as in the default output.\n"
      "Example: 'SOOpenTag a0010004 bb bb'.\n"
      "\n"
      "Diagnostics go to standard error. When more than one file is read, a summary line\n"
      "'N files read, M failed' follows at the end, and with many files and a terminal on\n"
      "standard error a progress count is shown while reading.\n"
      "\n"
      "Exit status: 0 when every file was read without a reported failure, 1 when a file could\n"
      "not be read, was not identified or reported a failure, 2 for a usage error.\n"
      "\n"
      "Properties by id (--json writes it in decimal), key (--json), label (default output)\n"
      "and where files carry them:\n";
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    char id[16];
    std::snprintf(id, sizeof id, "  0x%x", static_cast<unsigned>(row.id));
    std::string line = id;
    line.resize(8, ' ');
    line += row.key;
    line.resize(std::max<size_t>(line.size() + 1, 30), ' ');
    line += row.label;
    line.resize(std::max<size_t>(line.size() + 1, 54), ' ');
    line += row.source;
    text += line + "\n";
  }
  text += "  other property_<hex>        0x<hex>\n";
  return text;
}

}  // namespace kelmo::cli
