#include "cli/command.h"

#include <cstdio>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "host/options/pomrix.h"

namespace kelmo::cli {
namespace {

constexpr int kExitRead = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int RunCommand(int argc, char** argv, FilterLoader load) {
  Options options;
  std::string error;
  switch (ParseArguments(argc, argv, &options, &error)) {
    case ParseResult::kHelp: {
      const std::string help = HelpText();
      std::fwrite(help.data(), 1, help.size(), stdout);
      return kExitRead;
    }
    case ParseResult::kUsageError:
      std::fprintf(stderr, "kelmo: %s\n%s", error.c_str(), UsageText());
      return kExitUsage;
    case ParseResult::kRun:
      break;
  }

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
  if (options.bufferKb.has_value()) {
    UTSetGlobalOption(kOptionBufferKilobytes, *options.bufferKb);
  }
  const BatchResult result = RunBatch(options, entries, ExpandInputs(options.inputs));
  return result.failed == 0 ? kExitRead : kExitFailed;
}

}  // namespace kelmo::cli
