// Reads a batch of inputs on worker processes, each with its own descriptor table, which write
// their renderings in argument order. Not on Windows, which reads on threads of one process.
#pragma once

#include <cstddef>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/writer.h"
#include "host/driver/driver.h"

namespace kelmo::cli {

// Reads the inputs on `workers` processes forked from this one. The inputs are cut into
// batches of consecutive files, each of about 16 KB of rendering in the chosen output; a worker
// that is free claims the next batch nobody holds, so a slow worker holds up no others, renders
// it in its own memory, and writes it to the output itself when the batch before it has been
// written: the batches take turns. A worker holds at most 64 KB of rendering before it waits
// for its turn. A worker that dies fails the files of its batch that it had not written, with
// the reason, and a new worker takes its place. The output's state passes on to *output.
BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& inputs, size_t workers, Writer* output);

}  // namespace kelmo::cli
