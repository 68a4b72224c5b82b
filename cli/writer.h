// Standard output through one buffer, diagnostics on standard error, and the progress count
// that a terminal on standard error shows while many files are read. One document is written
// at a time, in parts as it is read, then ended with its diagnostics.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "cli/csv.h"
#include "cli/options.h"
#include "cli/text_buffer.h"

namespace kelmo::cli {

// What one document's output says about the output so far, and passes on to the next
// document's writer, which may be in another process.
struct Carried {
  uint32_t wroteBlock = 0;    // text: a block has been written, so the next is set apart
  uint32_t done = 0;          // documents written
  uint32_t progressShown = 0; // the progress count stands on standard error's last line
  int64_t lastProgress = 0;   // when it was shown, in steady-clock nanoseconds
};

// How far a batch's output has come past the documents written whole: the next document has
// nothing out, or a part of it ending a line, or a part ending inside a line; or a write is
// under way, and where it stopped is not known.
enum class Cut : uint32_t { kNone = 0, kAtLineEnd = 1, kInLine = 2, kWriting = 3 };

// A writer that shares the output with other processes writes only in its turn: it asks for
// the turn before its first write of a batch of documents, and then holds it to the batch's end.
class Turn {
 public:
  virtual ~Turn() = default;
  // Waits for the turn (when `wait`; else only says whether it has come) and then gives what
  // the output carries; false when the turn has not come.
  virtual bool Take(bool wait, Carried* carried) = 0;
  // Says how much of the batch is out: the documents written whole, and of the next one; and
  // whether a block of text is out.
  virtual void Wrote(uint32_t documents, Cut cut, bool block) = 0;
};

class Writer {
 public:
  Writer(size_t total, const Options& options);

  // Takes a part of the current document's rendering.
  void Part(std::string_view text);
  void EndDocument(std::string_view text, std::string_view diagnostics);

  // On one thread a document is rendered straight into the buffer, after the blank line that
  // sets its block apart, which is taken back if the document gives nothing.
  TextBuffer* BeginDirect();
  // The document's rendering has grown to the spill size: what the buffer holds is written.
  void SpillDirect();
  void EndDirect(const TextBuffer& diagnostics);

  // A batch of documents written in `turn`: nothing is written before the turn comes. The batch
  // ends in its turn, all of it written; the output's state then passes on.
  void BeginBatch(Turn* turn);
  Carried EndBatch();

  // Goes on with a document of which a part is out, cut short: its failure follows on a line
  // of its own.
  void ContinueCut(bool inLine);
  // Takes on the output's state from writers before this one.
  void Resume(const Carried& carried);
  // The output is written out before the summary, so that both in one file keep their order.
  void Finish(const BatchResult& result);

 private:
  // Whether this writer may write now: always, unless its batch's turn has not come (then it
  // waits for it when `wait`).
  bool Holding(bool wait);
  void Flush();
  void ShowProgress();
  void ClearProgress();

  TextBuffer buffer_;
  // Diagnostics held with the output, each written after the output before it: where each
  // document's diagnostics end in diagnostics_ and its output in buffer_.
  TextBuffer diagnostics_;
  struct Held {
    size_t outputEnd;
    size_t diagnosticsEnd;
  };
  std::vector<Held> held_;
  size_t total_;
  bool separateBlocks_;
  bool quiet_;
  bool wroteBlock_ = false;
  bool inDocument_ = false;
  size_t done_ = 0;
  bool showProgress_;
  bool flushEachFile_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  // The document rendered straight into the buffer: whether a blank line was put before it,
  // where its rendering begins, and whether it has been written out in part.
  bool separated_ = false;
  size_t renderedFrom_ = 0;
  bool spilled_ = false;
  // A batch written in its turn: the turn while it is awaited; the documents ended in the batch;
  // whether it has a block of text yet, and whether the blank line at its start (put there before
  // the turn says whether a block came before) is to be dropped; whether the output so far ends
  // a line.
  Turn* turn_ = nullptr;
  Turn* heldTurn_ = nullptr;
  size_t skip_ = 0;  // bytes at the buffer's start not to be written
  uint32_t batchDocuments_ = 0;
  uint32_t writtenDocuments_ = 0;  // of the batch, as last said to its turn
  bool batchBlock_ = false;
  bool leadingBlank_ = false;
  bool lineEnded_ = true;
  std::optional<CsvTable> csv_;  // --csv
};

}  // namespace kelmo::cli
