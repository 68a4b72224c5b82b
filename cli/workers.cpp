#include "cli/workers.h"

#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cli/document.h"

namespace kelmo::cli {
namespace {

// Batches: as many as keep every worker busy to the end, of at most kLargestBatch files, whose
// renderings (about half a kilobyte a file) fit a pipe's default 64 KB.
constexpr size_t kBatchesPerWorker = 4;
constexpr size_t kLargestBatch = 64;
// A worker sends what it has rendered once it holds this much, and at the end of every batch.
constexpr size_t kSendBytes = 4 * 1024;
// This process reads a worker's pipe in pieces of this size.
constexpr size_t kReceiveBytes = 8 * 1024;
constexpr int kWorkerFailed = 1;

enum class FrameKind : uint32_t { kPart = 1, kEnd = 2 };

// What a worker sends ahead of each piece of a document: a part of its rendering, or its last
// part with its diagnostics and whether it failed.
struct FrameHeader {
  FrameKind kind;
  uint32_t failed;
  uint64_t textBytes;
  uint64_t diagnosticBytes;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The worker's side of its pipe: frames gathered and sent in large writes.
class FrameSender {
 public:
  explicit FrameSender(int fd) : fd_(fd) {}

  void Part(TextBuffer* text) {
    Append(FrameKind::kPart, false, text->View(), {});
    text->Clear();
    if (buffer_.size() >= kSendBytes) {
      Send();
    }
  }

  void End(const TextBuffer& text, const TextBuffer& diagnostics, bool failed) {
    Append(FrameKind::kEnd, failed, text.View(), diagnostics.View());
    if (buffer_.size() >= kSendBytes) {
      Send();
    }
  }

  // A pipe that no longer takes the frames has lost its reader: the worker has no one left
  // to read for.
  void Send() {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
      _exit(kWorkerFailed);
    }
    buffer_.clear();
    // Parts of a long document come at the spill size: the storage serves them one after the
    // other. Only an unusually large frame's storage is given back.
    if (buffer_.capacity() > 4 * kSpillBytes) {
      std::string().swap(buffer_);
    }
  }

 private:
  void Append(FrameKind kind, bool failed, std::string_view text, std::string_view diagnostics) {
    const FrameHeader header{kind, failed ? 1u : 0u, text.size(), diagnostics.size()};
    buffer_.append(reinterpret_cast<const char*>(&header), sizeof header);
    buffer_.append(text);
    buffer_.append(diagnostics);
  }

  int fd_;
  std::string buffer_;
};

class SenderGate final : public OutputGate {
 public:
  explicit SenderGate(FrameSender* sender) : sender_(sender) {}
  void Spill(TextBuffer* text) override { sender_->Part(text); }

 private:
  FrameSender* sender_;
};

// Hands a document read in this process straight to the output.
class OutputGateTo final : public OutputGate {
 public:
  explicit OutputGateTo(DocumentOutput* output) : output_(output) {}
  void Spill(TextBuffer* text) override { output_->Part(text); }

 private:
  DocumentOutput* output_;
};

struct Plan {
  size_t files;
  size_t batchSize;
  size_t batches;
  size_t workers;

  size_t Begin(size_t batch) const { return batch * batchSize; }
  size_t End(size_t batch) const { return std::min(files, (batch + 1) * batchSize); }
};

// Which worker reads which batch, in memory this process shares with its workers: a worker
// claims the lowest batch nobody holds when it is free, so a slow or busy worker holds up no
// others. A claim is one compare-and-swap on the batch's owner, so a batch is never claimed
// twice nor lost by a worker that dies while claiming it.
class Claims {
 public:
  static constexpr uint32_t kNobody = 0;

  static size_t Bytes(size_t batches) { return sizeof(std::atomic<uint32_t>) * (batches + 1); }

  bool Map(size_t batches) {
    bytes_ = Bytes(batches);
    void* area = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      bytes_ = 0;
      return false;
    }
    Attach(area, batches);
    return true;
  }
  // The words at `area`, Bytes(batches) of shared zeros, which this object does not own.
  void Attach(void* area, size_t batches) {
    // The first word is where the search for a free batch starts; the owners follow.
    words_ = static_cast<std::atomic<uint32_t>*>(area);
    batches_ = batches;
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

struct Worker {
  pid_t pid = -1;     // -1: none running
  int results = -1;   // the read end of its pipe
  std::unique_ptr<char[]> buffer;
  size_t start = 0;   // of the bytes received and not yet taken
  size_t filled = 0;
  std::string failure;  // why it ended, once it has
};

// A worker's side of the work: what it reads with and sends through, made before it knows
// which files it reads.
class WorkerSide {
 public:
  WorkerSide(const Options& options, const host::FilterEntries& entries, int fd)
      : sender_(fd), gate_(&sender_), reader_(options, entries) {}

  // Claims batches and sends their renderings until none is left; never returns.
  [[noreturn]] void Serve(const InputTables& inputs, const Plan& plan, Claims* claims,
                          size_t slot, bool sendEachDocument) {
    for (size_t batch = claims->Claim(slot); batch < plan.batches; batch = claims->Claim(slot)) {
      for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
        text_.Clear();
        diagnostics_.Clear();
        const bool read = reader_.Read(inputs.Path(index, &path_), inputs.Error(index), &text_,
                                       &diagnostics_, &gate_);
        sender_.End(text_, diagnostics_, !read);
        if (sendEachDocument) {
          sender_.Send();
        }
      }
      sender_.Send();
    }
    _exit(0);
  }

 private:
  FrameSender sender_;
  SenderGate gate_;
  DocumentReader reader_;
  TextBuffer text_;
  TextBuffer diagnostics_;
  std::string path_;
};

// This process reads the worker `pid` from the read end `results` of its pipe.
void Adopt(Worker* worker, pid_t pid, int results) {
  worker->pid = pid;
  worker->results = results;
  if (worker->buffer == nullptr) {
    worker->buffer = std::make_unique<char[]>(kReceiveBytes);
  }
  worker->start = 0;
  worker->filled = 0;
  worker->failure.clear();
}

// Starts the worker for slot `slot`; false when the system gives no process or pipe.
bool StartWorker(const Options& options, const host::FilterEntries& entries,
                 const InputTables& inputs, const Plan& plan, Claims* claims, size_t slot,
                 bool sendEachDocument, std::vector<Worker>* workers) {
  int ends[2];
  if (pipe(ends) != 0) {
    return false;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) {
    ::close(ends[0]);
    for (const Worker& other : *workers) {
      if (other.results >= 0) {
        ::close(other.results);
      }
    }
    WorkerSide(options, entries, ends[1]).Serve(inputs, plan, claims, slot, sendEachDocument);
  }
  ::close(ends[1]);
  Adopt(&(*workers)[slot], pid, ends[0]);
  return true;
}

// Waits for a worker whose pipe has ended and says how it ended; with WNOHANG, only if it has.
void EndWorker(Worker* worker, int waitOptions = 0) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(worker->pid, &status, waitOptions);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) {
    return;  // still running
  }
  ::close(worker->results);
  worker->results = -1;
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

// Makes at least one more byte of the worker's pipe available; false at its end.
bool Receive(Worker* worker) {
  if (worker->start == worker->filled) {
    worker->start = 0;
    worker->filled = 0;
  } else if (worker->filled == kReceiveBytes) {
    std::memmove(worker->buffer.get(), worker->buffer.get() + worker->start,
                 worker->filled - worker->start);
    worker->filled -= worker->start;
    worker->start = 0;
  }
  for (;;) {
    const ssize_t got = ::read(worker->results, worker->buffer.get() + worker->filled,
                               kReceiveBytes - worker->filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    worker->filled += static_cast<size_t>(got);
    return true;
  }
}

// Appends `size` bytes of the worker's pipe to *into.
bool TakeBytes(Worker* worker, uint64_t size, TextBuffer* into) {
  while (size > 0) {
    if (worker->start == worker->filled && !Receive(worker)) {
      return false;
    }
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>(size, worker->filled - worker->start));
    into->Append(std::string_view(worker->buffer.get() + worker->start, piece));
    worker->start += piece;
    size -= piece;
  }
  return true;
}

bool TakeHeader(Worker* worker, FrameHeader* header) {
  while (worker->filled - worker->start < sizeof *header) {
    if (!Receive(worker)) {
      return false;
    }
  }
  std::memcpy(header, worker->buffer.get() + worker->start, sizeof *header);
  worker->start += sizeof *header;
  return true;
}

enum EarlyState : uint32_t { kWaiting = 0, kPublished = 1, kWithdrawn = 2 };

// What the command, the starter and the early workers share from the start. The batches'
// owner words and the list's image follow once the list is known, in a memory file of the
// size they need: its words, then the image from imageOffset.
struct EarlyShared {
  std::atomic<uint32_t> state;
  Plan plan;
  uint64_t listBytes;  // of the memory file
  uint64_t imageOffset;
  uint64_t imageBytes;
  // By the starter, for each slot: the worker's process, -1 when it could not be made, 0 when
  // it was not made because the list needs no more workers.
  std::atomic<int32_t> pids[kMostJobs];
};

}  // namespace

// Workers made before the inputs are listed, by a process of their own (the starter), so that
// making them takes nothing from the listing: they wait on a pipe until this process puts the
// plan and the list into the memory they share and closes the pipe. The starter exits once it
// has made them, and this process, a subreaper meanwhile, becomes their parent.
struct EarlyWorkers {
  EarlyShared* shared = nullptr;
  int listFile = -1;       // the memory file of the owner words and the image
  char* list = nullptr;    // where this process maps it, once it is written
  size_t listBytes = 0;
  pid_t starter = -1;
  int goRead = -1;
  int goWrite = -1;
  size_t count = 0;
  std::vector<int> readEnds;   // by slot
  std::vector<int> writeEnds;  // by slot; this process closes them once the starter is made
  bool subreaper = false;

  // Closes the pipe the workers wait on and takes over the workers the starter made.
  void Go(EarlyState state) {
    shared->state.store(state, std::memory_order_release);
    CloseFd(&goWrite);
    Reap(starter);
    starter = -1;
    if (subreaper) {
      prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
      subreaper = false;
    }
  }

  // The workers wait no longer and end: nothing is published.
  void Withdraw() {
    if (shared == nullptr || goWrite < 0) {
      return;
    }
    Go(kWithdrawn);
    for (size_t slot = 0; slot < count; ++slot) {
      CloseFd(&readEnds[slot]);
      Reap(shared->pids[slot].load(std::memory_order_acquire));
    }
  }

  // Puts the plan and the list where the workers read them, and lets them go. False when the
  // memory file cannot hold them; the workers still wait then.
  bool Publish(const Plan& plan, const InputTables& inputs, Claims* claims, InputTables* image,
               std::vector<Worker>* workers, std::vector<pid_t>* leftovers) {
    const size_t imageOffset = (Claims::Bytes(plan.batches) + 7) & ~size_t{7};
    const size_t imageBytes = inputs.ImageBytes();
    const size_t bytes = imageOffset + imageBytes;
    if (ftruncate(listFile, static_cast<off_t>(bytes)) != 0) {
      return false;
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, listFile, 0);
    if (mapped == MAP_FAILED) {
      return false;
    }
    list = static_cast<char*>(mapped);
    listBytes = bytes;
    CloseFd(&listFile);  // the workers have their own; a later one is given the mapping
    inputs.WriteImage(list + imageOffset);
    if (!InputTables::FromImage(list + imageOffset, imageBytes, image)) {
      return false;
    }
    shared->plan = plan;
    shared->listBytes = bytes;
    shared->imageOffset = imageOffset;
    shared->imageBytes = imageBytes;
    claims->Attach(list, plan.batches);
    Go(kPublished);
    for (size_t slot = 0; slot < count; ++slot) {
      const pid_t pid = shared->pids[slot].load(std::memory_order_acquire);
      if (slot < plan.workers && pid > 0) {
        Adopt(&(*workers)[slot], pid, readEnds[slot]);
        readEnds[slot] = -1;
        continue;
      }
      CloseFd(&readEnds[slot]);
      if (pid > 0) {
        leftovers->push_back(pid);  // it ends as it sees that no batch is its
      }
    }
    return true;
  }

  static void CloseFd(int* fd) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
  static void Reap(pid_t pid) {
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

void WithdrawEarlyWorkers(EarlyWorkers* early) { early->Withdraw(); }

void EarlyWorkersEnd::operator()(EarlyWorkers* early) const {
  early->Withdraw();
  for (int& fd : early->readEnds) {
    EarlyWorkers::CloseFd(&fd);
  }
  for (int& fd : early->writeEnds) {
    EarlyWorkers::CloseFd(&fd);
  }
  EarlyWorkers::CloseFd(&early->goRead);
  EarlyWorkers::CloseFd(&early->goWrite);
  if (early->subreaper) {
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  }
  EarlyWorkers::CloseFd(&early->listFile);
  if (early->list != nullptr) {
    munmap(early->list, early->listBytes);
  }
  if (early->shared != nullptr) {
    munmap(early->shared, sizeof(EarlyShared));
  }
  delete early;
}

namespace {

// A worker made by the starter: made ready, it waits until the list is published or withdrawn.
[[noreturn]] void RunEarlyWorker(const Options& options, const host::FilterEntries& entries,
                                 EarlyWorkers* early, size_t slot) {
  for (size_t other = 0; other < early->count; ++other) {
    if (other != slot) {
      EarlyWorkers::CloseFd(&early->writeEnds[other]);
    }
  }
  WorkerSide side(options, entries, early->writeEnds[slot]);
  // The pipe ends when the command closes it, or when the command dies. Its pollers are woken
  // all at once, where blocked readers would be woken one after the other.
  pollfd go{early->goRead, POLLIN, 0};
  while (poll(&go, 1, -1) < 0 && errno == EINTR) {
  }
  EarlyShared* shared = early->shared;
  if (shared->state.load(std::memory_order_acquire) != kPublished ||
      slot >= shared->plan.workers) {
    _exit(0);
  }
  const Plan plan = shared->plan;
  void* list = mmap(nullptr, shared->listBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                    early->listFile, 0);
  InputTables inputs;
  if (list == MAP_FAILED ||
      !InputTables::FromImage(static_cast<char*>(list) + shared->imageOffset, shared->imageBytes,
                              &inputs)) {
    _exit(kWorkerFailed);
  }
  EarlyWorkers::CloseFd(&early->listFile);
  Claims claims;
  claims.Attach(list, plan.batches);
  side.Serve(inputs, plan, &claims, slot, isatty(STDOUT_FILENO) != 0);
}

// The starter: makes the workers one after the other, unless the list, published meanwhile,
// needs no more of them, and ends.
[[noreturn]] void RunStarter(const Options& options, const host::FilterEntries& entries,
                             EarlyWorkers* early) {
  EarlyWorkers::CloseFd(&early->goWrite);
  for (int& fd : early->readEnds) {
    EarlyWorkers::CloseFd(&fd);
  }
  EarlyShared* shared = early->shared;
  for (size_t slot = 0; slot < early->count; ++slot) {
    const uint32_t state = shared->state.load(std::memory_order_acquire);
    if (state == kWithdrawn || (state == kPublished && slot >= shared->plan.workers)) {
      break;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      RunEarlyWorker(options, entries, early, slot);
    }
    shared->pids[slot].store(pid > 0 ? pid : -1, std::memory_order_release);
  }
  _exit(0);
}

}  // namespace

EarlyStart StartEarlyWorkers(const Options& options, const host::FilterEntries& entries,
                             size_t count) {
  if (count < 2 || count > kMostJobs) {
    return {};
  }
  EarlyStart early(new EarlyWorkers);
  early->count = count;
  void* shared = mmap(nullptr, sizeof(EarlyShared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    return {};
  }
  early->shared = new (shared) EarlyShared{};
  early->listFile = memfd_create("kelmo-inputs", MFD_CLOEXEC);
  if (early->listFile < 0) {
    return {};
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return {};
  }
  early->goRead = ends[0];
  early->goWrite = ends[1];
  early->readEnds.assign(count, -1);
  early->writeEnds.assign(count, -1);
  for (size_t slot = 0; slot < count; ++slot) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
      return {};
    }
    early->readEnds[slot] = ends[0];
    early->writeEnds[slot] = ends[1];
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    return {};
  }
  early->subreaper = true;
  std::fflush(nullptr);
  early->starter = fork();
  if (early->starter < 0) {
    return {};
  }
  if (early->starter == 0) {
    RunStarter(options, entries, early.get());
  }
  EarlyWorkers::CloseFd(&early->goRead);
  for (int& fd : early->writeEnds) {
    EarlyWorkers::CloseFd(&fd);
  }
  return early;
}

namespace {

// The worker that holds `batch`, once one has claimed it; nothing when no worker is left to.
// While the batch waits, every batch before it has been taken from the pipes and no later one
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
                          InputList* list, size_t workerCount, DocumentOutput* output,
                          EarlyWorkers* early) {
  InputTables inputs = list->Tables();
  BatchResult result;
  result.files = inputs.size();
  Plan plan{};
  plan.files = inputs.size();
  plan.batchSize = std::clamp<size_t>(plan.files / (workerCount * kBatchesPerWorker), 1,
                                      kLargestBatch);
  plan.batches = (plan.files + plan.batchSize - 1) / plan.batchSize;
  plan.workers = std::min(workerCount, plan.batches);
  const bool sendEachDocument = isatty(STDOUT_FILENO) != 0;

  // This process's own reader: for batches when no worker can be had, and for the failures of
  // the files a dead worker held.
  DocumentReader reader(options, entries);
  OutputGateTo gate(output);
  TextBuffer text;
  TextBuffer diagnostics;
  std::string path;
  auto readHere = [&](size_t index, std::string_view error) {
    text.Clear();
    diagnostics.Clear();
    if (!reader.Read(inputs.Path(index, &path), error.empty() ? inputs.Error(index) : error,
                     &text, &diagnostics, &gate)) {
      ++result.failed;
    }
    output->EndDocument(&text, diagnostics);
  };

  Claims claims;
  std::vector<Worker> workers(plan.workers);
  std::vector<pid_t> leftovers;  // workers made early that the list does not need
  if (early != nullptr &&
      early->Publish(plan, inputs, &claims, &inputs, &workers, &leftovers)) {
    // The image in the shared region is the list now, for this process too.
    *list = InputList();
  } else {
    if (early != nullptr) {
      early->Withdraw();
    }
    if (!claims.Map(plan.batches)) {
      for (size_t index = 0; index < plan.files; ++index) {
        readHere(index, {});
      }
      return result;
    }
    for (size_t slot = 0; slot < plan.workers; ++slot) {
      StartWorker(options, entries, inputs, plan, &claims, slot, sendEachDocument, &workers);
    }
  }
  auto replace = [&](size_t slot) {
    StartWorker(options, entries, inputs, plan, &claims, slot, sendEachDocument, &workers);
  };

  for (size_t batch = 0; batch < plan.batches; ++batch) {
    const std::optional<size_t> holder = WaitForHolder(claims, batch, &workers, replace);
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
      // The document's frames: parts, then its end.
      bool ended = false;
      bool sentText = false;
      char lastSent = '\n';
      FrameHeader header{};
      while (!ended) {
        if (!TakeHeader(&worker, &header)) {
          break;
        }
        // A frame is handed on whole (it is at most a part's size), so that one cut short
        // by the worker's death is not.
        text.Clear();
        diagnostics.Clear();
        if (!TakeBytes(&worker, header.textBytes, &text) ||
            !TakeBytes(&worker, header.diagnosticBytes, &diagnostics)) {
          break;
        }
        if (!text.Empty()) {
          sentText = true;
          lastSent = text.Back();
        }
        if (header.kind == FrameKind::kEnd) {
          output->EndDocument(&text, diagnostics);
          result.failed += header.failed != 0 ? 1 : 0;
          ended = true;
        } else {
          output->Part(&text);
        }
      }
      if (!ended) {
        // The worker died inside this document: what it sent of it stays, on a line of its
        // own, and the file fails with the reason.
        EndWorker(&worker);
        if (sentText && lastSent != '\n') {
          text.Clear();
          text.Push('\n');
          output->Part(&text);
        }
        readHere(index, worker.failure);
      }
    }
    // A dead worker is replaced, so that the files after its batch are read in a worker too.
    if (worker.pid < 0) {
      replace(*holder);
    }
  }
  for (Worker& worker : workers) {
    if (worker.pid >= 0) {
      EndWorker(&worker);
    }
  }
  for (const pid_t pid : leftovers) {
    EarlyWorkers::Reap(pid);
  }
  return result;
}

}  // namespace kelmo::cli
