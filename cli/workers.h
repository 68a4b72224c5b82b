// Reads a batch of inputs on worker processes, each with its own descriptor table, and hands
// their renderings on in argument order. Not on Windows, which reads on threads of one process.
#pragma once

#include <cstddef>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/text_buffer.h"
#include "host/driver/driver.h"

namespace kelmo::cli {

// Where the documents go, one at a time and in order: a document's rendering in parts, then
// its end with its diagnostics. Each call empties *text.
class DocumentOutput {
 public:
  virtual ~DocumentOutput() = default;
  virtual void Part(TextBuffer* text) = 0;
  virtual void EndDocument(TextBuffer* text, const TextBuffer& diagnostics) = 0;
};

// Reads the inputs on `workers` processes forked from this one. The inputs are cut into
// batches of consecutive files; a worker that is free claims the next batch nobody holds, so a
// slow worker holds up no others, and sends its renderings through a pipe of its own, which
// this process reads in argument order. A worker waits while its pipe is full, so what it has
// read ahead of the document being written is bounded by the pipe. A worker that dies fails
// the files of its batch that it had not sent, with the reason, and a new worker takes its
// place.
BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& inputs, size_t workers, DocumentOutput* output);

}  // namespace kelmo::cli
