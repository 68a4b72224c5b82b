// kelmo: reads the metadata of QuickTime and MPEG-4 files through the kelmo filter.
#include "cli/command.h"
#include "frame/filter.h"

namespace {

// The native command links the filter's shared library.
bool LinkedFilter(kelmo::host::VwGetRtnsFn* getRtns, std::string* /*error*/) {
  *getRtns = &VwGetRtns;
  return true;
}

}  // namespace

int main(int argc, char** argv) { return kelmo::cli::RunCommand(argc, argv, &LinkedFilter, true); }
