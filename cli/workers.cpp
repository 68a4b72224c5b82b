// -j on worker processes, in four steps: the list of inputs is cut into batches of consecutive
// files; the workers are forked, and each claims the next batch nobody holds whenever it is
// free; each renders its batch in its own memory; and writes it to the output itself when the
// batch before it is out, passing the turn on. This process only waits for its workers, and
// has the files of one that died failed in that one's turn.
#include "cli/workers.h"

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/document.h"

namespace kelmo::cli {
namespace {

// Batches: as many as keep every worker busy to the end, each of about kBatchBytes of
// rendering, so that a worker ahead of the output has a batch ready when its turn comes.
constexpr size_t kBatchesPerWorker = 4;
constexpr size_t kBatchBytes = 16 * 1024;
constexpr size_t kLargestBatch = 64;
// How a worker ends when it cannot go on (memory ran out outside any file); a write that
// fails ends it with the command's exit status for that, having said why.
constexpr int kWorkerFailed = 3;
constexpr int kWriteFailed = 1;

// About what a file's rendering takes in each output, over the benchmark's tagged files (text
// 0.9 KB, JSON 1.8 KB, the trace 4.6 KB).
size_t RenderingBytes(Rendering rendering) {
  switch (rendering) {
    case Rendering::kJson:
      return 2048;
    case Rendering::kTrace:
      return 4096;
    case Rendering::kText:
    case Rendering::kCsv:
      break;
  }
  return 1024;
}

struct Plan {
  size_t files;
  size_t batchSize;
  size_t batches;
  size_t workers;

  Plan(size_t fileCount, size_t workerCount, Rendering rendering) : files(fileCount) {
    const size_t largest =
        std::clamp<size_t>(kBatchBytes / RenderingBytes(rendering), 1, kLargestBatch);
    batchSize = std::clamp<size_t>(files / (workerCount * kBatchesPerWorker), 1, largest);
    batches = (files + batchSize - 1) / batchSize;
    workers = std::min(workerCount, batches);
  }
  size_t Begin(size_t batch) const { return batch * batchSize; }
  size_t End(size_t batch) const { return std::min(files, (batch + 1) * batchSize); }
};

// A batch's words: who claimed it (a worker's slot + 1), how its worker died (0 while it has
// not; kTaken once someone writes its failures), and how far its output has come.
struct BatchWords {
  std::atomic<uint32_t> owner{0};
  std::atomic<uint32_t> death{0};
  std::atomic<uint32_t> written{0};  // documents written whole
  std::atomic<uint32_t> cut{0};      // Cut: of the next one
  std::atomic<uint32_t> block{0};    // text: a block of it is out
};

constexpr uint32_t kBySignal = 1u << 24;
constexpr uint32_t kByStatus = 2u << 24;
constexpr uint32_t kLost = 3u << 24;
constexpr uint32_t kTaken = 1u << 31;

std::string Reason(uint32_t death) {
  const uint32_t value = death & 0xFFFFFF;
  switch (death & ~kTaken & ~0xFFFFFFu) {
    case kBySignal:
      return "the worker reading it died of signal " + std::to_string(value);
    case kByStatus:
      return "the worker reading it ended early (status " + std::to_string(value) + ")";
    default:
      return "the worker reading it was lost";
  }
}

// Memory this process shares with its workers: where the search for a free batch starts, whose
// turn it is to write, the files failed, what the output carries from batch to batch (used only
// by the turn's holder), then every batch's words.
struct Page {
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> turn{0};
  std::atomic<uint32_t> failed{0};
  std::atomic<uint32_t> sleepers{0};  // processes asleep on the turn word
  Carried carried;

  BatchWords& Batch(size_t batch) { return reinterpret_cast<BatchWords*>(this + 1)[batch]; }
};

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout,
           uint32_t bits) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, bits);
}

// Who waits for the turn of batch b waits on bit b % 32 of the turn word, so that passing the
// turn wakes the one worker whose batch is next, or, where that batch's worker has died, all.
uint32_t Bit(size_t batch) { return 1u << (batch % 32); }

class Workers;

// A batch's turn as its writer sees it.
class BatchTurn final : public Turn {
 public:
  BatchTurn(Workers* workers, size_t batch) : workers_(workers), batch_(batch) {}
  bool Take(bool wait, Carried* carried) override;
  void Wrote(uint32_t documents, Cut cut, bool block) override;

 private:
  Workers* workers_;
  size_t batch_;
};

class WriterGate final : public OutputGate {
 public:
  explicit WriterGate(Writer* writer) : writer_(writer) {}
  void Spill(TextBuffer* text) override {
    writer_->Part(text->View());
    text->Clear();
  }

 private:
  Writer* writer_;
};

class Workers {
 public:
  Workers(const Options& options, const host::FilterEntries& entries, const InputTables& inputs,
          const Plan& plan, Page* page)
      : options_(options), entries_(entries), inputs_(inputs), plan_(plan), page_(page) {}

  // Claims batches and writes them in their turns until none is left; a worker then ends at
  // once, as it is, its files closed by its end.
  void Serve(size_t slot, bool worker) {
    DocumentReader reader(options_, entries_);
    Writer writer(plan_.files, options_);
    WriterGate gate(&writer);
    TextBuffer text;
    TextBuffer diagnostics;
    std::string path;
    for (size_t batch = Claim(slot); batch < plan_.batches; batch = Claim(slot)) {
      BatchTurn turn(this, batch);
      writer.BeginBatch(&turn);
      uint32_t failed = 0;
      for (size_t index = plan_.Begin(batch); index < plan_.End(batch); ++index) {
        text.Clear();
        diagnostics.Clear();
        if (!reader.Read(inputs_.Path(index, &path), inputs_.Error(index), &text, &diagnostics,
                         &gate)) {
          ++failed;
        }
        writer.EndDocument(text.View(), diagnostics.View());
      }
      page_->carried = writer.EndBatch();
      page_->failed.fetch_add(failed);
      PassTurn(batch);
    }
    if (worker) {
      _exit(0);
    }
  }

  // Waits until the turn is `batch`'s, writing the failures of dead workers' batches before it
  // when it falls to this process; false when the turn has not come and `wait` is not asked.
  bool AwaitTurn(size_t batch, bool wait) {
    constexpr long kRecheckNanoseconds = 50'000'000;
    constexpr int kLooks = 4096;
    int looks = 0;
    for (;;) {
      const uint32_t turn = page_->turn.load(std::memory_order_acquire);
      if (turn == batch) {
        return true;
      }
      if (!wait) {
        return false;
      }
      if (WriteFailures(turn)) {
        continue;
      }
      // The turn comes in about the time the writers before take to write out, most often
      // sooner than a sleep and a wake-up: first look again for a while, making way for others.
      if (++looks < kLooks) {
        if (looks % 16 == 0) {
          sched_yield();
        }
        continue;
      }
      {
        // A lost wake-up costs at most the recheck; none is expected.
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += kRecheckNanoseconds;
        if (until.tv_nsec >= 1'000'000'000) {
          until.tv_nsec -= 1'000'000'000;
          ++until.tv_sec;
        }
        page_->sleepers.fetch_add(1);
        Futex(&page_->turn, FUTEX_WAIT_BITSET, turn, &until, Bit(batch));
        page_->sleepers.fetch_sub(1);
      }
    }
  }

  // Marks the batch that the worker of `slot` held unwritten as dead (nothing when it held
  // none) and wakes every waiter, one of whom then writes its failures.
  void Died(size_t slot, uint32_t death) {
    for (size_t batch = page_->turn.load(); batch < plan_.batches; ++batch) {
      BatchWords& words = page_->Batch(batch);
      if (words.owner.load() == slot + 1 && words.death.load() == 0) {
        words.death.store(death);
        break;
      }
    }
    Futex(&page_->turn, FUTEX_WAKE_BITSET, INT_MAX, nullptr, FUTEX_BITSET_MATCH_ANY);
  }

  bool Unclaimed() const { return page_->next.load() < plan_.batches; }

  Page* page() { return page_; }

 private:
  friend class BatchTurn;

  // The batch that the worker of `slot` now reads, or plan_.batches when none is left. A claim
  // is one compare-and-swap on the batch's owner, so a batch is never claimed twice nor lost by
  // a worker that dies while claiming it.
  size_t Claim(size_t slot) {
    for (size_t batch = page_->next.load(std::memory_order_relaxed); batch < plan_.batches;
         ++batch) {
      uint32_t nobody = 0;
      if (page_->Batch(batch).owner.compare_exchange_strong(nobody,
                                                            static_cast<uint32_t>(slot + 1))) {
        page_->next.store(static_cast<uint32_t>(batch + 1), std::memory_order_relaxed);
        return batch;
      }
    }
    return plan_.batches;
  }

  void PassTurn(size_t batch) {
    page_->turn.store(static_cast<uint32_t>(batch + 1), std::memory_order_release);
    const bool nextDied = batch + 1 < plan_.batches && page_->Batch(batch + 1).death.load() != 0;
    if (page_->sleepers.load() == 0) {
      return;
    }
    Futex(&page_->turn, FUTEX_WAKE_BITSET, INT_MAX, nullptr,
          nextDied ? FUTEX_BITSET_MATCH_ANY : Bit(batch + 1));
  }

  // When the batch whose turn it is lost its worker and nobody has taken it yet: what its
  // worker had not written of it fails with the reason, after what it had, and the turn passes.
  bool WriteFailures(size_t batch) {
    if (batch >= plan_.batches) {
      return false;
    }
    BatchWords& words = page_->Batch(batch);
    uint32_t death = words.death.load();
    if (death == 0 || (death & kTaken) != 0 ||
        !words.death.compare_exchange_strong(death, death | kTaken)) {
      return false;
    }
    Writer writer(plan_.files, options_);
    Carried carried = page_->carried;
    carried.done += words.written.load();
    carried.wroteBlock |= words.block.load();
    writer.Resume(carried);
    const auto cut = static_cast<Cut>(words.cut.load());
    if (cut != Cut::kNone) {
      writer.ContinueCut(cut != Cut::kAtLineEnd);
    }
    const std::string reason = Reason(death);
    if (!failureReader_.has_value()) {
      failureReader_.emplace(options_, entries_);
    }
    WriterGate gate(&writer);
    TextBuffer text;
    TextBuffer diagnostics;
    std::string path;
    const size_t first = plan_.Begin(batch) + words.written.load();
    for (size_t index = first; index < plan_.End(batch); ++index) {
      text.Clear();
      diagnostics.Clear();
      failureReader_->Read(inputs_.Path(index, &path), reason, &text, &diagnostics, &gate);
      writer.EndDocument(text.View(), diagnostics.View());
    }
    page_->carried = writer.EndBatch();
    page_->failed.fetch_add(static_cast<uint32_t>(plan_.End(batch) - first));
    PassTurn(batch);
    return true;
  }

  const Options& options_;
  const host::FilterEntries& entries_;
  const InputTables& inputs_;
  const Plan& plan_;
  Page* page_;
  std::optional<DocumentReader> failureReader_;
};

bool BatchTurn::Take(bool wait, Carried* carried) {
  if (!workers_->AwaitTurn(batch_, wait)) {
    return false;
  }
  *carried = workers_->page()->carried;
  return true;
}

void BatchTurn::Wrote(uint32_t documents, Cut cut, bool block) {
  BatchWords& words = workers_->page()->Batch(batch_);
  words.written.store(documents);
  words.cut.store(static_cast<uint32_t>(cut));
  words.block.store(block ? 1 : 0);
}

uint32_t DeathOf(int status) {
  if (WIFSIGNALED(status)) {
    return kBySignal | static_cast<uint32_t>(WTERMSIG(status));
  }
  return kByStatus | static_cast<uint32_t>(WEXITSTATUS(status));
}

// Forks the worker for `slot`; its pid, or -1 when the system gives no process.
pid_t StartWorker(Workers* workers, size_t slot) {
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A worker whose command has gone (killed) stops rather than write on alone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(kWorkerFailed);
    }
    try {
      workers->Serve(slot, true);
    } catch (const std::bad_alloc&) {
    }
    _exit(kWorkerFailed);
  }
  return pid;
}

// The output failed in a worker, which said why (or died of the closed pipe's signal): the
// others are ended and this process ends as the first did.
[[noreturn]] void EndForOutput(const std::vector<pid_t>& pids, int status) {
  for (const pid_t pid : pids) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  std::_Exit(kWriteFailed);
}

}  // namespace

BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& list, size_t workerCount, Writer* output) {
  const InputTables inputs = list.Tables();
  BatchResult result;
  result.files = inputs.size();
  const Plan plan(inputs.size(), workerCount, options.rendering);

  const size_t bytes = sizeof(Page) + sizeof(BatchWords) * plan.batches;
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    area = nullptr;
  }
  // Without shared memory this process reads every batch itself, in private memory.
  std::vector<char> privateArea;
  if (area == nullptr) {
    privateArea.resize(bytes);
    area = privateArea.data();
  }
  Page* page = new (area) Page;
  for (size_t batch = 0; batch < plan.batches; ++batch) {
    new (&page->Batch(batch)) BatchWords;
  }
  page->carried = Carried{};
  Workers workers(options, entries, inputs, plan, page);

  std::vector<pid_t> pids(privateArea.empty() ? plan.workers : 0, -1);
  size_t running = 0;
  for (size_t slot = 0; slot < pids.size(); ++slot) {
    pids[slot] = StartWorker(&workers, slot);
    running += pids[slot] > 0 ? 1 : 0;
  }
  while (running > 0) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) {
      continue;
    }
    if (pid < 0) {
      // Workers no longer to be waited for: what they had not written fails as lost.
      for (size_t slot = 0; slot < pids.size(); ++slot) {
        if (pids[slot] > 0) {
          workers.Died(slot, kLost);
          pids[slot] = -1;
        }
      }
      break;
    }
    const auto slot = static_cast<size_t>(std::find(pids.begin(), pids.end(), pid) - pids.begin());
    if (slot == pids.size()) {
      continue;
    }
    pids[slot] = -1;
    --running;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      continue;
    }
    if ((WIFEXITED(status) && WEXITSTATUS(status) == kWriteFailed) ||
        (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)) {
      EndForOutput(pids, status);
    }
    workers.Died(slot, DeathOf(status));
    // A new worker takes its place, so that the files after its batch are read in a worker too.
    if (workers.Unclaimed()) {
      pids[slot] = StartWorker(&workers, slot);
      running += pids[slot] > 0 ? 1 : 0;
    }
  }
  // What no worker could be had for is read here, and dead workers' batches not yet written
  // fail here, in their turns.
  workers.Serve(pids.size(), false);
  workers.AwaitTurn(plan.batches, true);
  result.failed = page->failed.load();
  output->Resume(page->carried);
  if (privateArea.empty()) {
    munmap(area, bytes);
  }
  return result;
}

}  // namespace kelmo::cli
