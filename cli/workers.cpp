// -j on worker processes, in four steps: the list of inputs is cut into batches of consecutive
// files; the workers are forked, and each claims the next batch nobody holds whenever it is
// free; each writes its renderings into a ring of its own in memory it shares with this
// process; this process relays them to the output in argument order, batch by batch, from the
// ring of the worker that holds each.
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/document.h"

namespace kelmo::cli {
namespace {

// Batches: as many as keep every worker busy to the end, each of about kBatchBytes of
// rendering, small beside a worker's ring of kRingBytes: a worker that is ahead renders on
// into its ring, over several batches, until the ring is full. The rings hold at most
// kRingBytes a worker.
constexpr size_t kBatchesPerWorker = 4;
constexpr size_t kBatchBytes = 4 * 1024;
constexpr size_t kLargestBatch = 64;
constexpr size_t kRingBytes = 24 * 1024;
constexpr int kWorkerFailed = 1;
// A worker whose ring is full looks for room this many times, giving the processor up at each
// look (to this process, when they share one), before it sleeps: this process usually takes a
// ring's frames within microseconds, and waking a sleeper costs about as much. This process
// itself sleeps at once when the worker in turn has published nothing: looking would take a
// processor that a worker could use.
constexpr int kLooks = 2048;
// Sleeps end after these times even without a wake, so that a worker that died is noticed.
constexpr long kReaderSleepNanoseconds = 1'000'000;
constexpr long kWriterSleepNanoseconds = 50'000'000;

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

enum class FrameKind : uint32_t { kPart = 1, kEnd = 2 };

// What a worker writes ahead of each piece of a document: a part of its rendering, or its last
// part with its diagnostics and whether it failed.
struct FrameHeader {
  FrameKind kind;
  uint32_t failed;
  uint64_t textBytes;
  uint64_t diagnosticBytes;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free &&
              sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// The words lie in memory shared between processes, so the futexes are not private ones.
void Sleep(std::atomic<uint32_t>* word, uint32_t seen, long nanoseconds) {
  const timespec timeout{0, nanoseconds};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

void Wake(std::atomic<uint32_t>* word) {
  word->fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A worker's frames on their way to this process: a byte ring the worker writes and this
// process reads, as a pipe would carry them, with no system call unless one side has to wait
// for the other. Each side sleeps on a word the other bumps, and only when it has said so.
struct Channel {
  // Written by the worker.
  alignas(64) std::atomic<uint64_t> head;  // bytes published
  std::atomic<uint32_t> published;         // bumped to wake this process
  std::atomic<uint32_t> finished;          // nothing more will be published
  // Written by this process.
  alignas(64) std::atomic<uint64_t> tail;  // bytes taken
  std::atomic<uint32_t> taken;             // bumped to wake the worker
  alignas(64) std::atomic<uint32_t> readerSleeps;
  std::atomic<uint32_t> writerSleeps;
  std::atomic<uint64_t> writerWants;  // the tail at which a sleeping worker has room again
  alignas(64) char ring[kRingBytes];

  void Reset() {
    head.store(0);
    published.store(0);
    finished.store(0);
    tail.store(0);
    taken.store(0);
    readerSleeps.store(0);
    writerSleeps.store(0);
    writerWants.store(0);
  }
};

// The worker's side of its channel.
class ChannelWriter {
 public:
  explicit ChannelWriter(Channel* channel) : channel_(channel) {}

  void Part(TextBuffer* text) {
    Frame(FrameKind::kPart, false, text->View(), {});
    text->Clear();
  }

  void End(const TextBuffer& text, const TextBuffer& diagnostics, bool failed) {
    Frame(FrameKind::kEnd, failed, text.View(), diagnostics.View());
  }

  // Nothing more comes: this process may stop waiting.
  void Finish() {
    channel_->finished.store(1, std::memory_order_seq_cst);
    WakeReader();
  }

 private:
  void Frame(FrameKind kind, bool failed, std::string_view text, std::string_view diagnostics) {
    const FrameHeader header{kind, failed ? 1u : 0u, text.size(), diagnostics.size()};
    Write(reinterpret_cast<const char*>(&header), sizeof header);
    Write(text.data(), text.size());
    Write(diagnostics.data(), diagnostics.size());
    Publish();
  }

  void Write(const char* data, size_t size) {
    while (size > 0) {
      size_t room = kRingBytes - static_cast<size_t>(written_ - tailSeen_);
      if (room == 0) {
        tailSeen_ = channel_->tail.load(std::memory_order_acquire);
        room = kRingBytes - static_cast<size_t>(written_ - tailSeen_);
      }
      if (room == 0) {
        Publish();
        WaitForRoom();
        continue;
      }
      const size_t at = static_cast<size_t>(written_ % kRingBytes);
      const size_t piece = std::min({size, room, kRingBytes - at});
      std::memcpy(channel_->ring + at, data, piece);
      written_ += piece;
      data += piece;
      size -= piece;
    }
  }

  void Publish() {
    channel_->head.store(written_, std::memory_order_seq_cst);
    WakeReader();
  }

  void WakeReader() {
    if (channel_->readerSleeps.load(std::memory_order_seq_cst) != 0) {
      channel_->readerSleeps.store(0, std::memory_order_relaxed);
      Wake(&channel_->published);
    }
  }

  // Waits until half the ring is free again; asleep, it is woken once a half ring rather than
  // once a frame.
  void WaitForRoom() {
    const uint64_t wanted = written_ - kRingBytes / 2;
    for (int look = 0; look < kLooks; ++look) {
      sched_yield();
      tailSeen_ = channel_->tail.load(std::memory_order_acquire);
      if (tailSeen_ >= wanted) {
        return;
      }
    }
    for (;;) {
      const uint32_t seen = channel_->taken.load(std::memory_order_seq_cst);
      channel_->writerWants.store(wanted, std::memory_order_seq_cst);
      channel_->writerSleeps.store(1, std::memory_order_seq_cst);
      tailSeen_ = channel_->tail.load(std::memory_order_seq_cst);
      if (tailSeen_ >= wanted) {
        channel_->writerSleeps.store(0, std::memory_order_relaxed);
        return;
      }
      Sleep(&channel_->taken, seen, kWriterSleepNanoseconds);
    }
  }

  Channel* channel_;
  uint64_t written_ = 0;
  uint64_t tailSeen_ = 0;
};

class ChannelGate final : public OutputGate {
 public:
  explicit ChannelGate(ChannelWriter* writer) : writer_(writer) {}
  void Spill(TextBuffer* text) override { writer_->Part(text); }

 private:
  ChannelWriter* writer_;
};

// Hands a document read in this process straight to the output.
class OutputGateTo final : public OutputGate {
 public:
  explicit OutputGateTo(DocumentOutput* output) : output_(output) {}
  void Spill(TextBuffer* text) override {
    output_->Part(text->View());
    text->Clear();
  }

 private:
  DocumentOutput* output_;
};

// The channels of every worker slot, in one mapping shared with the workers.
class Channels {
 public:
  bool Map(size_t count) {
    bytes_ = sizeof(Channel) * count;
    void* area = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      bytes_ = 0;
      return false;
    }
    channels_ = static_cast<Channel*>(area);
    return true;
  }
  ~Channels() {
    if (bytes_ != 0) {
      munmap(channels_, bytes_);
    }
  }
  Channel* At(size_t slot) const { return channels_ + slot; }

 private:
  Channel* channels_ = nullptr;
  size_t bytes_ = 0;
};

// Which worker reads which batch, in memory this process shares with its workers: a worker
// claims the lowest batch nobody holds when it is free, so a slow or busy worker holds up no
// others. A claim is one compare-and-swap on the batch's owner, so a batch is never claimed
// twice nor lost by a worker that dies while claiming it.
class Claims {
 public:
  static constexpr uint32_t kNobody = 0;

  bool Map(size_t batches) {
    // The first word is where the search for a free batch starts; the owners follow.
    bytes_ = sizeof(std::atomic<uint32_t>) * (batches + 1);
    void* area = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      bytes_ = 0;
      return false;
    }
    words_ = static_cast<std::atomic<uint32_t>*>(area);
    batches_ = batches;
    return true;
  }
  ~Claims() {
    if (bytes_ != 0) {
      munmap(words_, bytes_);
    }
  }

  // The batch that worker `slot` now reads, or `batches` when none is left.
  size_t Claim(size_t slot) {
    for (size_t batch = words_[0].load(std::memory_order_relaxed); batch < batches_; ++batch) {
      uint32_t nobody = kNobody;
      if (Owner(batch).compare_exchange_strong(nobody, Mark(slot), std::memory_order_acq_rel)) {
        words_[0].store(static_cast<uint32_t>(batch + 1), std::memory_order_relaxed);
        return batch;
      }
    }
    return batches_;
  }

  // The slot of the worker reading `batch`, or nothing while nobody holds it.
  std::optional<size_t> Holder(size_t batch) const {
    const uint32_t mark = Owner(batch).load(std::memory_order_acquire);
    if (mark == kNobody) {
      return std::nullopt;
    }
    return mark - 1;
  }

 private:
  static uint32_t Mark(size_t slot) { return static_cast<uint32_t>(slot + 1); }
  std::atomic<uint32_t>& Owner(size_t batch) const { return words_[batch + 1]; }

  std::atomic<uint32_t>* words_ = nullptr;
  size_t bytes_ = 0;
  size_t batches_ = 0;
};

// A worker's side of the work: claims batches and writes their renderings until none is
// left; never returns.
[[noreturn]] void Serve(const Options& options, const host::FilterEntries& entries,
                        const InputTables& inputs, const Plan& plan, Claims* claims, size_t slot,
                        Channel* channel) {
  ChannelWriter writer(channel);
  ChannelGate gate(&writer);
  DocumentReader reader(options, entries);
  TextBuffer text;
  TextBuffer diagnostics;
  std::string path;
  for (size_t batch = claims->Claim(slot); batch < plan.batches; batch = claims->Claim(slot)) {
    for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
      text.Clear();
      diagnostics.Clear();
      const bool read =
          reader.Read(inputs.Path(index, &path), inputs.Error(index), &text, &diagnostics, &gate);
      writer.End(text, diagnostics, !read);
    }
  }
  writer.Finish();
  _exit(0);
}

struct Worker {
  pid_t pid = -1;  // -1: none running
  Channel* channel = nullptr;
  uint64_t tail = 0;  // what this process has taken from the channel
  std::string failure;  // why it ended, once it has
};

// Forks the worker for slot `slot`; false when the system gives no process.
bool StartWorker(const Options& options, const host::FilterEntries& entries,
                 const InputTables& inputs, const Plan& plan, Claims* claims, size_t slot,
                 const Channels& channels, std::vector<Worker>* workers) {
  Worker& worker = (*workers)[slot];
  worker.channel = channels.At(slot);
  worker.channel->Reset();
  worker.tail = 0;
  worker.failure.clear();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    // A worker outlives no command: nobody would take what it writes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(kWorkerFailed);
    }
    Serve(options, entries, inputs, plan, claims, slot, worker.channel);
  }
  worker.pid = pid;
  return true;
}

// Waits for a worker and says how it ended; with WNOHANG, only if it has.
void EndWorker(Worker* worker, int waitOptions = 0) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(worker->pid, &status, waitOptions);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) {
    return;  // still running
  }
  worker->pid = -1;
  if (waited < 0) {
    worker->failure = "the worker reading it was lost";
  } else if (WIFSIGNALED(status)) {
    worker->failure =
        "the worker reading it died of signal " + std::to_string(WTERMSIG(status));
  } else {
    worker->failure =
        "the worker reading it ended early (status " + std::to_string(WEXITSTATUS(status)) + ")";
  }
}

// How many bytes the worker has published that this process has not taken.
uint64_t Published(const Worker& worker) {
  return worker.channel->head.load(std::memory_order_acquire) - worker.tail;
}

// Waits until the worker has published at least `need` bytes (at most a ring) that this
// process has not taken; false when it will publish no more and has not.
bool Await(Worker* worker, uint64_t need) {
  Channel* channel = worker->channel;
  for (;;) {
    if (Published(*worker) >= need) {
      return true;
    }
    const uint32_t seen = channel->published.load(std::memory_order_seq_cst);
    channel->readerSleeps.store(1, std::memory_order_seq_cst);
    const bool finished = channel->finished.load(std::memory_order_seq_cst) != 0;
    if (Published(*worker) >= need) {
      channel->readerSleeps.store(0, std::memory_order_relaxed);
      return true;
    }
    if (finished || worker->pid < 0) {
      channel->readerSleeps.store(0, std::memory_order_relaxed);
      return false;
    }
    Sleep(&channel->published, seen, kReaderSleepNanoseconds);
    channel->readerSleeps.store(0, std::memory_order_relaxed);
    if (Published(*worker) < need) {
      // A worker that has died publishes nothing more: one last look after it is waited for.
      EndWorker(worker, WNOHANG);
    }
  }
}

// Gives the worker back the room of what this process has taken, waking it if it waits for
// that much.
void Release(Worker* worker) {
  Channel* channel = worker->channel;
  channel->tail.store(worker->tail, std::memory_order_seq_cst);
  if (channel->writerSleeps.load(std::memory_order_seq_cst) != 0 &&
      worker->tail >= channel->writerWants.load(std::memory_order_seq_cst)) {
    channel->writerSleeps.store(0, std::memory_order_relaxed);
    Wake(&channel->taken);
  }
}

// Copies `size` published bytes from the worker's ring out, and takes them.
void TakeBytes(Worker* worker, char* to, size_t size) {
  while (size > 0) {
    const size_t at = static_cast<size_t>(worker->tail % kRingBytes);
    const size_t piece = std::min(size, kRingBytes - at);
    std::memcpy(to, worker->channel->ring + at, piece);
    worker->tail += piece;
    to += piece;
    size -= piece;
  }
}

// A frame's text and diagnostics, taken whole: views into the worker's ring when they lie in
// one piece there, else gathered in the two spare buffers. Valid until the next Release.
struct Frame {
  FrameHeader header{};
  std::string_view text;
  std::string_view diagnostics;
};

bool TakeFrame(Worker* worker, TextBuffer* spareText, TextBuffer* spareDiagnostics,
               Frame* frame) {
  if (!Await(worker, sizeof frame->header)) {
    return false;
  }
  TakeBytes(worker, reinterpret_cast<char*>(&frame->header), sizeof frame->header);
  Release(worker);
  const uint64_t textBytes = frame->header.textBytes;
  const uint64_t diagnosticBytes = frame->header.diagnosticBytes;
  const uint64_t body = textBytes + diagnosticBytes;
  const size_t at = static_cast<size_t>(worker->tail % kRingBytes);
  if (body <= kRingBytes - at) {
    if (!Await(worker, body)) {
      return false;
    }
    const char* from = worker->channel->ring + at;
    frame->text = std::string_view(from, static_cast<size_t>(textBytes));
    frame->diagnostics = std::string_view(from + textBytes, static_cast<size_t>(diagnosticBytes));
    worker->tail += body;
    return true;
  }
  auto gather = [worker](uint64_t size, TextBuffer* into) {
    into->Clear();
    while (size > 0) {
      if (!Await(worker, 1)) {
        return false;
      }
      const size_t piece = static_cast<size_t>(std::min(size, Published(*worker)));
      into->Reserve(piece);
      TakeBytes(worker, into->End(), piece);
      into->Commit(piece);
      Release(worker);
      size -= piece;
    }
    return true;
  };
  if (!gather(textBytes, spareText) || !gather(diagnosticBytes, spareDiagnostics)) {
    return false;
  }
  frame->text = spareText->View();
  frame->diagnostics = spareDiagnostics->View();
  return true;
}

// The worker that holds `batch`, once one has claimed it; nothing when no worker is left to.
// While the batch waits, every batch before it has been taken from the rings and no later one
// is claimed, so a worker that has ended meanwhile held nothing unsent, unless it claimed this
// batch as it died: it is replaced.
template <typename Replace>
std::optional<size_t> WaitForHolder(const Claims& claims, size_t batch,
                                    std::vector<Worker>* workers, Replace replace) {
  constexpr int kYields = 64;
  constexpr long kPauseNanoseconds = 50'000;
  for (int round = 0;; ++round) {
    if (const std::optional<size_t> holder = claims.Holder(batch)) {
      return holder;
    }
    if (round < kYields) {
      sched_yield();
      continue;
    }
    bool running = false;
    for (size_t slot = 0; slot < workers->size(); ++slot) {
      Worker& worker = (*workers)[slot];
      if (worker.pid >= 0) {
        EndWorker(&worker, WNOHANG);
        // One that died just after claiming this batch fails its files; it is replaced after.
        if (worker.pid < 0 && claims.Holder(batch) == slot) {
          return slot;
        }
        if (worker.pid < 0) {
          replace(slot);
        }
      }
      running = running || worker.pid >= 0;
    }
    if (!running) {
      return claims.Holder(batch);
    }
    const timespec pause{0, kPauseNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& list, size_t workerCount, DocumentOutput* output) {
  const InputTables inputs = list.Tables();
  BatchResult result;
  result.files = inputs.size();
  const Plan plan(inputs.size(), workerCount, options.rendering);

  // This process's own reader: for batches when no worker can be had, and for the failures of
  // the files a dead worker held. Made when first needed, so that the workers do not start
  // with its memory.
  std::optional<DocumentReader> reader;
  OutputGateTo gate(output);
  TextBuffer text;
  TextBuffer diagnostics;
  std::string path;
  auto readHere = [&](size_t index, std::string_view error) {
    text.Clear();
    diagnostics.Clear();
    if (!reader.has_value()) {
      reader.emplace(options, entries);
    }
    if (!reader->Read(inputs.Path(index, &path), error.empty() ? inputs.Error(index) : error,
                      &text, &diagnostics, &gate)) {
      ++result.failed;
    }
    output->EndDocument(text.View(), diagnostics.View());
  };

  Claims claims;
  Channels channels;
  if (!claims.Map(plan.batches) || !channels.Map(plan.workers)) {
    for (size_t index = 0; index < plan.files; ++index) {
      readHere(index, {});
    }
    return result;
  }
  std::vector<Worker> workers(plan.workers);
  auto start = [&](size_t slot) {
    StartWorker(options, entries, inputs, plan, &claims, slot, channels, &workers);
  };
  for (size_t slot = 0; slot < plan.workers; ++slot) {
    start(slot);
  }

  for (size_t batch = 0; batch < plan.batches; ++batch) {
    const std::optional<size_t> holder = WaitForHolder(claims, batch, &workers, start);
    if (!holder.has_value()) {
      for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
        readHere(index, {});
      }
      continue;
    }
    Worker& worker = workers[*holder];
    for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
      if (worker.pid < 0) {
        readHere(index, worker.failure);
        continue;
      }
      // The document's frames: parts, then its end. A frame is handed on once it has come
      // whole, so that one cut short by the worker's death is not.
      bool ended = false;
      bool sentText = false;
      char lastSent = '\n';
      Frame frame;
      while (!ended && TakeFrame(&worker, &text, &diagnostics, &frame)) {
        if (!frame.text.empty()) {
          sentText = true;
          lastSent = frame.text.back();
        }
        if (frame.header.kind == FrameKind::kEnd) {
          output->EndDocument(frame.text, frame.diagnostics);
          result.failed += frame.header.failed != 0 ? 1 : 0;
          ended = true;
        } else {
          output->Part(frame.text);
        }
        Release(&worker);
      }
      if (!ended) {
        // The worker died inside this document: what it sent of it stays, on a line of its
        // own, and the file fails with the reason.
        if (worker.pid >= 0) {
          EndWorker(&worker);
        }
        if (sentText && lastSent != '\n') {
          output->Part("\n");
        }
        readHere(index, worker.failure);
      }
    }
    // A dead worker is replaced, so that the files after its batch are read in a worker too.
    if (worker.pid < 0) {
      start(*holder);
    }
  }
  for (Worker& worker : workers) {
    if (worker.pid >= 0) {
      EndWorker(&worker);
    }
  }
  return result;
}

}  // namespace kelmo::cli
