// -j on worker processes, in four steps: the list of inputs is cut into batches of consecutive
// files; the workers are forked, and each claims the next batch nobody holds whenever it is
// free; each sends its renderings through a pipe of its own; this process relays them to the
// output in argument order, batch by batch, from the pipe of the worker that holds each.
#include "cli/workers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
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
#include <optional>
#include <string>
#include <vector>

#include "cli/document.h"

namespace kelmo::cli {
namespace {

// Batches: as many as keep every worker busy to the end, each of about kBatchBytes of
// rendering, so that a worker's pipe of kPipeBytes holds more than one of them. The worker holding
// the batch being relayed then never waits for its pipe, and one that is ahead sends whole
// batches and reads on until its pipe is full. The pipes hold at most kPipeBytes a worker.
constexpr size_t kBatchesPerWorker = 4;
constexpr size_t kBatchBytes = 16 * 1024;
constexpr size_t kLargestBatch = 64;
constexpr int kPipeBytes = 32 * 1024;
// A worker sends what it has rendered once it holds this much, and at the end of every batch.
constexpr size_t kSendBytes = 4 * 1024;
// This process reads a worker's pipe in pieces of up to this size; a frame that fits is handed
// on from there, without a copy.
constexpr size_t kReceiveBytes = 8 * 1024;
constexpr int kWorkerFailed = 1;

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
  void Spill(TextBuffer* text) override {
    output_->Part(text->View());
    text->Clear();
  }

 private:
  DocumentOutput* output_;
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

// A worker's side of the work: claims batches and sends their renderings until none is left;
// never returns.
[[noreturn]] void Serve(const Options& options, const host::FilterEntries& entries,
                        const InputTables& inputs, const Plan& plan, Claims* claims, size_t slot,
                        int fd) {
  FrameSender sender(fd);
  SenderGate gate(&sender);
  DocumentReader reader(options, entries);
  TextBuffer text;
  TextBuffer diagnostics;
  std::string path;
  // On a terminal each document is shown as it is read.
  const bool sendEachDocument = isatty(STDOUT_FILENO) != 0;
  for (size_t batch = claims->Claim(slot); batch < plan.batches; batch = claims->Claim(slot)) {
    for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
      text.Clear();
      diagnostics.Clear();
      const bool read =
          reader.Read(inputs.Path(index, &path), inputs.Error(index), &text, &diagnostics, &gate);
      sender.End(text, diagnostics, !read);
      if (sendEachDocument) {
        sender.Send();
      }
    }
    sender.Send();
  }
  _exit(0);
}

struct Worker {
  pid_t pid = -1;     // -1: none running
  int results = -1;   // the read end of its pipe
  std::unique_ptr<char[]> buffer;
  size_t start = 0;   // of the bytes received and not yet taken
  size_t filled = 0;
  std::string failure;  // why it ended, once it has
};

// Forks the worker for slot `slot`; false when the system gives no process or pipe.
bool StartWorker(const Options& options, const host::FilterEntries& entries,
                 const InputTables& inputs, const Plan& plan, Claims* claims, size_t slot,
                 std::vector<Worker>* workers) {
  int ends[2];
  if (pipe(ends) != 0) {
    return false;
  }
  // A system that keeps its own pipe size keeps the bound it has.
  fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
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
    Serve(options, entries, inputs, plan, claims, slot, ends[1]);
  }
  ::close(ends[1]);
  Worker& worker = (*workers)[slot];
  worker.pid = pid;
  worker.results = ends[0];
  if (worker.buffer == nullptr) {
    worker.buffer = std::make_unique<char[]>(kReceiveBytes);
  }
  worker.start = 0;
  worker.filled = 0;
  worker.failure.clear();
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

// Makes the next `need` bytes of the worker's pipe (at most kReceiveBytes) lie in its buffer
// from `start` on; false at the pipe's end.
bool Fill(Worker* worker, size_t need) {
  if (worker->filled - worker->start >= need) {
    return true;
  }
  if (worker->start + need > kReceiveBytes) {
    std::memmove(worker->buffer.get(), worker->buffer.get() + worker->start,
                 worker->filled - worker->start);
    worker->filled -= worker->start;
    worker->start = 0;
  }
  while (worker->filled - worker->start < need) {
    const ssize_t got = ::read(worker->results, worker->buffer.get() + worker->filled,
                               kReceiveBytes - worker->filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    worker->filled += static_cast<size_t>(got);
  }
  return true;
}

// A frame's text and diagnostics, received whole: views into the worker's buffer when they fit
// it, else gathered in the two spare buffers. Valid until the worker's pipe is read again.
struct Frame {
  FrameHeader header{};
  std::string_view text;
  std::string_view diagnostics;
};

bool TakeFrame(Worker* worker, TextBuffer* spareText, TextBuffer* spareDiagnostics,
               Frame* frame) {
  if (!Fill(worker, sizeof frame->header)) {
    return false;
  }
  std::memcpy(&frame->header, worker->buffer.get() + worker->start, sizeof frame->header);
  worker->start += sizeof frame->header;
  const uint64_t textBytes = frame->header.textBytes;
  const uint64_t diagnosticBytes = frame->header.diagnosticBytes;
  if (textBytes + diagnosticBytes <= kReceiveBytes) {
    if (!Fill(worker, static_cast<size_t>(textBytes + diagnosticBytes))) {
      return false;
    }
    const char* at = worker->buffer.get() + worker->start;
    frame->text = std::string_view(at, static_cast<size_t>(textBytes));
    frame->diagnostics =
        std::string_view(at + textBytes, static_cast<size_t>(diagnosticBytes));
    worker->start += static_cast<size_t>(textBytes + diagnosticBytes);
    return true;
  }
  auto gather = [worker](uint64_t size, TextBuffer* into) {
    into->Clear();
    while (size > 0) {
      if (!Fill(worker, 1)) {
        return false;
      }
      const size_t piece =
          static_cast<size_t>(std::min<uint64_t>(size, worker->filled - worker->start));
      into->Append(std::string_view(worker->buffer.get() + worker->start, piece));
      worker->start += piece;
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
                          const InputList& list, size_t workerCount, DocumentOutput* output) {
  const InputTables inputs = list.Tables();
  BatchResult result;
  result.files = inputs.size();
  const Plan plan(inputs.size(), workerCount, options.rendering);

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
    output->EndDocument(text.View(), diagnostics.View());
  };

  Claims claims;
  if (!claims.Map(plan.batches)) {
    for (size_t index = 0; index < plan.files; ++index) {
      readHere(index, {});
    }
    return result;
  }
  std::vector<Worker> workers(plan.workers);
  auto start = [&](size_t slot) {
    StartWorker(options, entries, inputs, plan, &claims, slot, &workers);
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
      }
      if (!ended) {
        // The worker died inside this document: what it sent of it stays, on a line of its
        // own, and the file fails with the reason.
        EndWorker(&worker);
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
