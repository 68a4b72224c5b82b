#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/document.h"
#include "cli/workers.h"
#include "cli/writer.h"

namespace kelmo::cli {
namespace {

// How far the reading threads may run ahead of the file being written, per thread. A document
// ahead of the one being written holds at most kSpillBytes of its rendering; then its reader
// waits for its turn.
constexpr size_t kLookaheadPerThread = 64;
constexpr size_t kBatchesPerThread = 4;
constexpr size_t kLargestThreadBatch = 16;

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
  size_t threads = std::min<size_t>(options.jobs, inputs.size());
#if !defined(_WIN32)
  // The rows of --csv go to one table, which only one process can keep.
  if (options.rendering == Rendering::kCsv) {
    threads = 1;
  }
#endif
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
