#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/document.h"

#if defined(_WIN32)
#include <io.h>
#define KELMO_ISATTY _isatty
#else
#include <unistd.h>
#define KELMO_ISATTY isatty
#endif

namespace kelmo::cli {
namespace {

constexpr size_t kFlushBytes = 64 * 1024;
constexpr size_t kManyFiles = 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// How far the reading threads may run ahead of the file being written, per thread.
constexpr size_t kLookaheadPerThread = 64;

bool IsTerminal(FILE* stream) { return KELMO_ISATTY(fileno(stream)) != 0; }

// Standard output through one buffer, diagnostics on standard error, and the progress count
// that a terminal on standard error shows while many files are read.
class Writer {
 public:
  Writer(size_t total, bool separateBlocks)
      : total_(total),
        separateBlocks_(separateBlocks),
        showProgress_(total >= kManyFiles && IsTerminal(stderr)),
        flushEachFile_(IsTerminal(stdout)) {}

  void Document(const std::string& out, const std::string& diagnostics) {
    if (!out.empty()) {
      if (separateBlocks_ && wroteBlock_) {
        buffer_.push_back('\n');
      }
      wroteBlock_ = true;
      buffer_.append(out);
    }
    if (!diagnostics.empty()) {
      Flush();
      ClearProgress();
      std::fwrite(diagnostics.data(), 1, diagnostics.size(), stderr);
    }
    ++done_;
    if (flushEachFile_ || buffer_.size() >= kFlushBytes) {
      Flush();
    }
    ShowProgress();
  }

  void Finish(const BatchResult& result) {
    Flush();
    ClearProgress();
    if (result.files > 1) {
      std::fprintf(stderr, "%zu files read, %zu failed\n", result.files, result.failed);
    }
  }

 private:
  void Flush() {
    if (buffer_.empty()) {
      return;
    }
    ClearProgress();
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
    buffer_.clear();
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

  std::string buffer_;
  size_t total_;
  bool separateBlocks_;  // text mode sets each file's block apart with a blank line
  bool wroteBlock_ = false;
  size_t done_ = 0;
  bool showProgress_;
  bool flushEachFile_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
};

struct Slot {
  std::string out;
  std::string diagnostics;
  bool failed = false;
  bool done = false;
};

}  // namespace

BatchResult RunBatch(const Options& options, const host::FilterEntries& entries,
                     const InputList& inputs) {
  BatchResult result;
  result.files = inputs.size();
  Writer writer(inputs.size(), options.rendering == Rendering::kText);

  const size_t threads = std::min<size_t>(options.jobs, inputs.size());
  if (threads <= 1) {
    DocumentReader reader(options, entries);
    std::string out;
    std::string diagnostics;
    for (size_t index = 0; index < inputs.size(); ++index) {
      out.clear();
      diagnostics.clear();
      if (!reader.Read(inputs.Path(index), inputs.Error(index), &out, &diagnostics)) {
        ++result.failed;
      }
      writer.Document(out, diagnostics);
    }
    writer.Finish(result);
    return result;
  }

  // Each thread takes the next input and renders it into the input's slot in a ring as wide as
  // the lookahead; this thread writes the slots in order. A thread waits while it is too far
  // ahead of the writing, so the slot it takes has been written and emptied. Whoever holds a
  // slot (the reader until it is done, then the writer) uses it without the lock.
  const size_t lookahead = std::min(kLookaheadPerThread * threads, inputs.size());
  std::vector<Slot> slots(lookahead);
  std::mutex mutex;
  std::condition_variable changed;
  size_t written = 0;
  std::atomic<size_t> next{0};
  auto work = [&] {
    DocumentReader reader(options, entries);
    for (;;) {
      const size_t index = next.fetch_add(1);
      if (index >= inputs.size()) {
        return;
      }
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return index < written + lookahead; });
      }
      Slot& slot = slots[index % lookahead];
      slot.failed =
          !reader.Read(inputs.Path(index), inputs.Error(index), &slot.out, &slot.diagnostics);
      {
        std::lock_guard lock(mutex);
        slot.done = true;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    workers.emplace_back(work);
  }
  for (size_t index = 0; index < inputs.size(); ++index) {
    Slot& slot = slots[index % lookahead];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.done; });
    }
    if (slot.failed) {
      ++result.failed;
    }
    writer.Document(slot.out, slot.diagnostics);
    // Emptied but keeping their storage, the slot's texts serve the input a ring later; one
    // unusually long rendering does not keep its storage.
    if (slot.out.capacity() > kFlushBytes) {
      std::string().swap(slot.out);
    }
    slot.out.clear();
    slot.diagnostics.clear();
    {
      std::lock_guard lock(mutex);
      slot.done = false;
      written = index + 1;
    }
    changed.notify_all();
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  writer.Finish(result);
  return result;
}

}  // namespace kelmo::cli
