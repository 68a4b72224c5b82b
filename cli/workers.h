// Reads a batch of inputs on worker processes, each with its own descriptor table, and hands
// their renderings on in argument order. Not on Windows, which reads on threads of one process.
#pragma once

#include <cstddef>
#include <memory>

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

// `workers` worker processes made before the inputs are listed, so that making them takes
// nothing from the listing; they wait until ReadOnWorkers gives them the list. None when a
// process, a pipe or the memory they share cannot be had: the workers are then made once the
// list is known.
struct EarlyWorkers;
struct EarlyWorkersEnd {
  void operator()(EarlyWorkers* early) const;  // withdraws workers that were not used
};
using EarlyStart = std::unique_ptr<EarlyWorkers, EarlyWorkersEnd>;
EarlyStart StartEarlyWorkers(const Options& options, const host::FilterEntries& entries,
                             size_t workers);
// Lets them end unused.
void WithdrawEarlyWorkers(EarlyWorkers* early);

// Reads the inputs on `workers` processes: those of `early` when given, else forked from this
// one now. The inputs are cut into batches of consecutive files; a worker that is free claims
// the next batch nobody holds, so a slow worker holds up no others, and sends its renderings
// through a pipe of its own, which this process reads in argument order. A worker waits while
// its pipe is full, so what it has read ahead of the document being written is bounded by the
// pipe. A worker that dies fails the files of its batch that it had not sent, with the reason,
// and a new worker takes its place. Early workers read an image of the list in the memory
// they share with this process, which then gives up *inputs' own storage.
BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          InputList* inputs, size_t workers, DocumentOutput* output,
                          EarlyWorkers* early);

}  // namespace kelmo::cli
