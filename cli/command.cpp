#include "cli/command.h"

#include <cstdio>
#include <new>

#include "api/document.h"
#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/output.h"
#include "host/options/pomrix.h"

namespace kelmo::cli {
namespace {

constexpr int kExitRead = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Run(int argc, char** argv, FilterLoader load, bool ownFilter) {
  GuardStandardOutput();
  Options options;
  std::string error;
  switch (ParseArguments(argc, argv, &options, &error)) {
    case ParseResult::kHelp:
      WriteOut(HelpText());
      return kExitRead;
    case ParseResult::kVersion:
      WriteOut(VersionText());
      return kExitRead;
    case ParseResult::kUsageError:
      std::fprintf(stderr, "kelmo: %s\n%s", error.c_str(), UsageText());
      return kExitUsage;
    case ParseResult::kRun:
      break;
  }

  // As exiftool does: -s names each file before its values when there are several, or a
  // directory that may hold several.
  options.fileHeadings =
      options.valuesOnly && (options.inputs.size() > 1 || NamesDirectory(options.inputs[0]));

  host::VwGetRtnsFn getRtns = nullptr;
  if (!load(&getRtns, &error)) {
    std::fprintf(stderr, "kelmo: %s\n", error.c_str());
    return kExitFailed;
  }
  host::FilterEntries entries{};
  if (!host::LoadEntries(getRtns, &entries)) {
    std::fputs("kelmo: the filter's entry table lacks an entry point\n", stderr);
    return kExitFailed;
  }
  entries.ownFilter = ownFilter;
#if !defined(_WIN32)
  // What only the filter linked into the command has: its instance made anew for each file.
  if (ownFilter) {
    entries.renew = api::LinkedFilterEntries().renew;
  }
#endif
  if (options.bufferKb.has_value()) {
    UTSetGlobalOption(kOptionBufferKilobytes, *options.bufferKb);
  }
  const BatchResult result = RunBatch(options, entries, ExpandInputs(options.inputs));
  return result.failed == 0 ? kExitRead : kExitFailed;
}

}  // namespace

int RunCommand(int argc, char** argv, FilterLoader load, bool ownFilter) {
  try {
    return Run(argc, argv, load, ownFilter);
  } catch (const std::bad_alloc&) {
    // A file that runs out of memory fails alone; this shortage is the command's own, outside
    // any file (the arguments, the list of inputs).
    std::fputs("kelmo: out of memory\n", stderr);
    return kExitFailed;
  }
}

}  // namespace kelmo::cli
