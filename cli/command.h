// The kelmo command's run: arguments, the filter's entry points, the batch, the exit status.
#pragma once

#include <string>

#include "host/driver/driver.h"

namespace kelmo::cli {

// Finds the filter's VwGetRtns as this platform's host reaches it; false with a message.
using FilterLoader = bool (*)(host::VwGetRtnsFn* getRtns, std::string* error);

// Runs the command; gives its exit status (0 read, 1 a file failed, 2 a usage error). With
// `ownFilter` the loader gives the filter linked into the command, which is read in the
// library's view unless --host says otherwise; a filter loaded by name is read as a host reads
// it.
int RunCommand(int argc, char** argv, FilterLoader load, bool ownFilter = false);

}  // namespace kelmo::cli
