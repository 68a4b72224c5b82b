// Reads a batch of inputs on worker processes, each with its own descriptor table, and hands
// their renderings on in argument order. Not on Windows, which reads on threads of one process.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/text_buffer.h"
#include "host/driver/driver.h"

namespace kelmo::cli {

// Where the documents go, one at a time and in order: a document's rendering in parts, then
// its end with its last part and its diagnostics.
class DocumentOutput {
 public:
  virtual ~DocumentOutput() = default;
  virtual void Part(std::string_view text) = 0;
  virtual void EndDocument(std::string_view text, std::string_view diagnostics) = 0;
};

// Reads the inputs on `workers` processes forked from this one. The inputs are cut into
// batches of consecutive files, each of about 4 KB of rendering in the chosen output; a worker
// that is free claims the next batch nobody holds, so a slow worker holds up no others, and
// writes its renderings into a ring of its own (24 KB) in memory shared with this process,
// which takes them in argument order. A worker waits while its ring is full, so what the
// workers have read ahead of the document being written is bounded by their rings. A worker
// that dies fails the files of its batch that it had not handed on, with the reason, and a new
// worker takes its place.
BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& inputs, size_t workers, DocumentOutput* output);

}  // namespace kelmo::cli
