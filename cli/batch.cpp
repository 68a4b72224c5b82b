#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/csv.h"
#include "cli/document.h"
#include "cli/output.h"
#include "cli/workers.h"

#if defined(_WIN32)
#include <io.h>
#define KELMO_ISATTY _isatty
#else
#include <unistd.h>
#define KELMO_ISATTY isatty
#endif

namespace kelmo::cli {
namespace {

// The output is written out once it holds this much. Its buffer is taken at this size and a
// quarter once, rather than grown to it by doubling, which would leave the smaller buffers'
// pages in memory too.
constexpr size_t kFlushBytes = 32 * 1024;
constexpr size_t kManyFiles = 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// How far the reading threads may run ahead of the file being written, per thread. A document
// ahead of the one being written holds at most kSpillBytes of its rendering; then its reader
// waits for its turn.
constexpr size_t kLookaheadPerThread = 64;
constexpr size_t kBatchesPerThread = 4;
constexpr size_t kLargestThreadBatch = 16;

bool IsTerminal(FILE* stream) { return KELMO_ISATTY(fileno(stream)) != 0; }

// Standard output through one buffer, diagnostics on standard error, and the progress count
// that a terminal on standard error shows while many files are read. One document is written
// at a time, in parts as it is read, then ended with its diagnostics.
class Writer final : public DocumentOutput {
 public:
  Writer(size_t total, const Options& options)
      : total_(total),
        separateBlocks_(options.rendering == Rendering::kText && !options.valuesOnly),
        quiet_(options.quiet),
        showProgress_(!options.quiet && total >= kManyFiles && IsTerminal(stderr)),
        flushEachFile_(IsTerminal(stdout)) {
    buffer_.Reserve(kFlushBytes + kFlushBytes / 4);
    if (options.rendering == Rendering::kCsv) {
      csv_.emplace(options.keyColumns);
    }
  }

  // Takes a part of the current document's rendering.
  void Part(std::string_view text) override {
    if (text.empty()) {
      return;
    }
    if (csv_.has_value()) {
      // A CSV row is gathered whole before it goes to its columns.
      csv_->Document()->Append(text);
      return;
    }
    if (!inDocument_) {
      // Text mode sets each file's block apart with a blank line.
      if (separateBlocks_ && wroteBlock_) {
        buffer_.Push('\n');
      }
      wroteBlock_ = true;
      inDocument_ = true;
    }
    buffer_.Append(text);
    if (buffer_.Size() >= kFlushBytes) {
      Flush();
    }
  }

  void EndDocument(std::string_view text, std::string_view diagnostics) override {
    Part(text);
    if (csv_.has_value()) {
      csv_->EndDocument(&buffer_);
    }
    inDocument_ = false;
    if (!diagnostics.empty()) {
      Flush();
      ClearProgress();
      std::fwrite(diagnostics.data(), 1, diagnostics.size(), stderr);
    }
    ++done_;
    if (flushEachFile_ || buffer_.Size() >= kFlushBytes) {
      Flush();
    }
    ShowProgress();
  }

  // On one thread a document is rendered straight into the buffer, after the blank line that
  // sets its block apart, which is taken back if the document gives nothing.
  TextBuffer* BeginDirect() {
    if (csv_.has_value()) {
      return csv_->Document();
    }
    separated_ = separateBlocks_ && wroteBlock_;
    if (separated_) {
      buffer_.Push('\n');
    }
    renderedFrom_ = buffer_.Size();
    spilled_ = false;
    return &buffer_;
  }

  // The document's rendering has grown to the spill size: what the buffer holds is written.
  void SpillDirect() {
    spilled_ = true;
    Flush();
  }

  void EndDirect(const TextBuffer& diagnostics) {
    if (csv_.has_value()) {
      EndDocument({}, diagnostics.View());
      return;
    }
    if (spilled_ || buffer_.Size() != renderedFrom_) {
      wroteBlock_ = true;
    } else if (separated_) {
      buffer_.PopBack();
    }
    EndDocument({}, diagnostics.View());
  }

  // The output is written out before the summary, so that both in one file keep their order.
  void Finish(const BatchResult& result) {
    while (csv_.has_value() && csv_->WriteNext(&buffer_)) {
      if (buffer_.Size() >= kFlushBytes) {
        Flush();
      }
    }
    Flush();
    ClearProgress();
    if (result.files > 1 && !quiet_) {
      std::fprintf(stderr, "%zu files read, %zu failed\n", result.files, result.failed);
    }
  }

 private:
  void Flush() {
    if (buffer_.Empty()) {
      return;
    }
    ClearProgress();
    WriteOut(buffer_.View());
    buffer_.Clear();
    if (buffer_.Capacity() > 2 * kFlushBytes) {
      buffer_.Release();
    }
  }

  void ShowProgress() {
    if (!showProgress_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (progressShown_ && now - lastProgress_ < kProgressInterval && done_ != total_) {
      return;
    }
    lastProgress_ = now;
    progressShown_ = true;
    std::fprintf(stderr, "\r%zu/%zu files", done_, total_);
    std::fflush(stderr);
  }

  void ClearProgress() {
    if (progressShown_) {
      std::fputs("\r\033[K", stderr);
      progressShown_ = false;
    }
  }

  TextBuffer buffer_;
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
  std::optional<CsvTable> csv_;  // --csv
};

// On one thread every document is the one being written: it is rendered into the writer's
// buffer, which is written out when it grows to the spill size.
class DirectGate final : public OutputGate {
 public:
  explicit DirectGate(Writer* writer) : writer_(writer) {}
  void Spill(TextBuffer* /*text*/) override { writer_->SpillDirect(); }

 private:
  Writer* writer_;
};

struct Slot {
  TextBuffer out;
  TextBuffer diagnostics;
  bool failed = false;
  bool done = false;
};

// The documents read on several threads are written in argument order: a reader's slot
// holds its rendering until the writing reaches it. The slots sit in a ring as wide as the
// lookahead; a reader waits while it is too far ahead, so the slot it takes has been written
// and emptied. Whoever holds a slot (its reader until it is done, then the writer) uses it
// without the lock.
class Ring {
 public:
  Ring(size_t width, Writer* writer) : slots_(width), writer_(writer) {}

  Slot& Take(size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return index < written_ + slots_.size(); });
    return slots_[index % slots_.size()];
  }

  void Done(Slot* slot) {
    {
      std::lock_guard lock(mutex_);
      slot->done = true;
    }
    changed_.notify_all();
  }

  // A reader whose rendering has filled its share waits for its document's turn, and from
  // then on writes its parts itself: the writer waits for that document to be done.
  void Spill(size_t index, TextBuffer* text) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return written_ == index; });
    }
    writer_->Part(text->View());
    text->Clear();
  }

  // Writes every document in order.
  BatchResult WriteAll(size_t count) {
    BatchResult result;
    result.files = count;
    for (size_t index = 0; index < count; ++index) {
      Slot& slot = slots_[index % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.done; });
      }
      if (slot.failed) {
        ++result.failed;
      }
      writer_->EndDocument(slot.out.View(), slot.diagnostics.View());
      slot.out.Clear();
      // Emptied but keeping their storage, the slot's texts serve the input a ring later; one
      // unusually long rendering does not keep its storage.
      if (slot.out.Capacity() > 2 * kSpillBytes) {
        slot.out.Release();
      }
      slot.diagnostics.Clear();
      {
        std::lock_guard lock(mutex_);
        slot.done = false;
        written_ = index + 1;
      }
      changed_.notify_all();
    }
    return result;
  }

 private:
  std::vector<Slot> slots_;
  Writer* writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t written_ = 0;
};

class RingGate final : public OutputGate {
 public:
  explicit RingGate(Ring* ring) : ring_(ring) {}
  void Spill(TextBuffer* text) override { ring_->Spill(index, text); }
  size_t index = 0;

 private:
  Ring* ring_;
};

}  // namespace

BatchResult RunBatch(const Options& options, const host::FilterEntries& entries,
                     InputList inputs) {
  Writer writer(inputs.size(), options);
  const size_t threads = std::min<size_t>(options.jobs, inputs.size());
  if (threads <= 1) {
    BatchResult result;
    result.files = inputs.size();
    DocumentReader reader(options, entries);
    DirectGate gate(&writer);
    TextBuffer diagnostics;
    std::string path;
    const InputTables tables = inputs.Tables();
    for (size_t index = 0; index < tables.size(); ++index) {
      diagnostics.Clear();
      TextBuffer* out = writer.BeginDirect();
      if (!reader.Read(tables.Path(index, &path), tables.Error(index), out, &diagnostics,
                       &gate)) {
        ++result.failed;
      }
      writer.EndDirect(diagnostics);
    }
    writer.Finish(result);
    return result;
  }

#if !defined(_WIN32)
  // Worker processes, each with its own descriptor table: threads of one process open and
  // close their files under the lock of the table they share.
  const BatchResult result = ReadOnWorkers(options, entries, inputs, threads, &writer);
  writer.Finish(result);
  return result;
#else
  Ring ring(std::min(kLookaheadPerThread * threads, inputs.size()), &writer);
  // Each thread takes a batch of consecutive inputs at a time, never one; the batch is smaller
  // than the ring, so the input being written is always one that its thread can take.
  const size_t batch =
      std::clamp<size_t>(inputs.size() / (threads * kBatchesPerThread), 1, kLargestThreadBatch);
  std::atomic<size_t> next{0};
  const InputTables tables = inputs.Tables();
  auto work = [&] {
    DocumentReader reader(options, entries);
    RingGate gate(&ring);
    std::string path;
    for (;;) {
      const size_t first = next.fetch_add(batch);
      if (first >= inputs.size()) {
        return;
      }
      for (size_t index = first; index < std::min(first + batch, inputs.size()); ++index) {
        Slot& slot = ring.Take(index);
        gate.index = index;
        slot.failed = !reader.Read(tables.Path(index, &path), tables.Error(index), &slot.out,
                                   &slot.diagnostics, &gate);
        ring.Done(&slot);
      }
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    workers.emplace_back(work);
  }
  const BatchResult result = ring.WriteAll(inputs.size());
  for (std::thread& worker : workers) {
    worker.join();
  }
  writer.Finish(result);
  return result;
#endif
}

}  // namespace kelmo::cli
