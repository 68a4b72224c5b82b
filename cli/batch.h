// Reads a batch of inputs, on one thread or on several, and writes their renderings to
// standard output in argument order through one buffer.
#pragma once

#include <cstddef>

#include "cli/inputs.h"
#include "cli/options.h"
#include "host/driver/driver.h"

namespace kelmo::cli {

struct BatchResult {
  size_t files = 0;
  size_t failed = 0;
};

BatchResult RunBatch(const Options& options, const host::FilterEntries& entries,
                     InputList inputs);

}  // namespace kelmo::cli
