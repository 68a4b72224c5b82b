// kelmo: reads the metadata of QuickTime and MPEG-4 files through the kelmo filter.
#include <cstdio>
#include <string>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "frame/filter.h"
#include "host/driver/driver.h"
#include "host/options/pomrix.h"

namespace {

constexpr int kExitRead = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmo::cli;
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

  kelmo::host::FilterEntries entries{};
  if (!kelmo::host::LoadEntries(&VwGetRtns, &entries)) {
    std::fputs("kelmo: the filter's entry table lacks an entry point\n", stderr);
    return kExitFailed;
  }
  if (options.bufferKb.has_value()) {
    UTSetGlobalOption(kOptionBufferKilobytes, *options.bufferKb);
  }
  const BatchResult result = RunBatch(options, entries, ExpandInputs(options.inputs));
  return result.failed == 0 ? kExitRead : kExitFailed;
}
