#include "cli/workers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/document.h"

namespace kelmo::cli {
namespace {

// Batches: as many as keep every worker busy to the end, of at most kLargestBatch files, whose
// renderings (about half a kilobyte a file) fit a pipe's default 64 KB.
constexpr size_t kBatchesPerWorker = 4;
constexpr size_t kLargestBatch = 64;
// A worker sends what it has rendered once it holds this much, and at the end of every batch.
constexpr size_t kSendBytes = 8 * 1024;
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

  void Part(std::string* text) {
    Append(FrameKind::kPart, false, *text, {});
    text->clear();
    if (buffer_.size() >= kSendBytes) {
      Send();
    }
  }

  void End(const std::string& text, const std::string& diagnostics, bool failed) {
    Append(FrameKind::kEnd, failed, text, diagnostics);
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
  void Spill(std::string* text) override { sender_->Part(text); }

 private:
  FrameSender* sender_;
};

// Hands a document read in this process straight to the output.
class OutputGateTo final : public OutputGate {
 public:
  explicit OutputGateTo(DocumentOutput* output) : output_(output) {}
  void Spill(std::string* text) override { output_->Part(text); }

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

struct Worker {
  pid_t pid = -1;     // -1: none running; its batches are read in this process
  int results = -1;   // the read end of its pipe
  std::unique_ptr<char[]> buffer;
  size_t start = 0;   // of the bytes received and not yet taken
  size_t filled = 0;
  std::string failure;  // why it ended, once it has
};

// Reads the batches `first`, `first` + workers, ... and sends their renderings; never returns.
[[noreturn]] void RunWorker(const Options& options, const host::FilterEntries& entries,
                            const InputList& inputs, const Plan& plan, size_t first, int fd,
                            bool sendEachDocument) {
  FrameSender sender(fd);
  SenderGate gate(&sender);
  DocumentReader reader(options, entries);
  std::string text;
  std::string diagnostics;
  for (size_t batch = first; batch < plan.batches; batch += plan.workers) {
    for (size_t index = plan.Begin(batch); index < plan.End(batch); ++index) {
      text.clear();
      diagnostics.clear();
      const bool read = reader.Read(inputs.Path(index), inputs.Error(index), &text,
                                    &diagnostics, &gate);
      sender.End(text, diagnostics, !read);
      if (sendEachDocument) {
        sender.Send();
      }
    }
    sender.Send();
  }
  _exit(0);
}

// Starts the worker for slot `slot` at batch `first`; false when the system gives no process
// or pipe, and the slot's batches are then read here.
bool StartWorker(const Options& options, const host::FilterEntries& entries,
                 const InputList& inputs, const Plan& plan, size_t slot, size_t first,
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
    RunWorker(options, entries, inputs, plan, first, ends[1], sendEachDocument);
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

// Waits for a worker whose pipe has ended and says how it ended.
void EndWorker(Worker* worker) {
  ::close(worker->results);
  worker->results = -1;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(worker->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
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
bool TakeBytes(Worker* worker, uint64_t size, std::string* into) {
  while (size > 0) {
    if (worker->start == worker->filled && !Receive(worker)) {
      return false;
    }
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>(size, worker->filled - worker->start));
    into->append(worker->buffer.get() + worker->start, piece);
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

}  // namespace

BatchResult ReadOnWorkers(const Options& options, const host::FilterEntries& entries,
                          const InputList& inputs, size_t workerCount, DocumentOutput* output) {
  BatchResult result;
  result.files = inputs.size();
  Plan plan{};
  plan.files = inputs.size();
  plan.batchSize = std::clamp<size_t>(plan.files / (workerCount * kBatchesPerWorker), 1,
                                      kLargestBatch);
  plan.batches = (plan.files + plan.batchSize - 1) / plan.batchSize;
  plan.workers = std::min(workerCount, plan.batches);
  const bool sendEachDocument = isatty(STDOUT_FILENO) != 0;

  std::vector<Worker> workers(plan.workers);
  for (size_t slot = 0; slot < plan.workers; ++slot) {
    StartWorker(options, entries, inputs, plan, slot, slot, sendEachDocument, &workers);
  }

  // This process's own reader: for the batches of a slot with no worker, and for the failures
  // of the files a dead worker held.
  DocumentReader reader(options, entries);
  OutputGateTo gate(output);
  std::string text;
  std::string diagnostics;
  auto readHere = [&](size_t index, std::string_view error) {
    text.clear();
    diagnostics.clear();
    if (!reader.Read(inputs.Path(index), error.empty() ? inputs.Error(index) : error, &text,
                     &diagnostics, &gate)) {
      ++result.failed;
    }
    output->EndDocument(&text, diagnostics);
  };

  for (size_t batch = 0; batch < plan.batches; ++batch) {
    const size_t slot = batch % plan.workers;
    Worker& worker = workers[slot];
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
        text.clear();
        diagnostics.clear();
        if (!TakeBytes(&worker, header.textBytes, &text) ||
            !TakeBytes(&worker, header.diagnosticBytes, &diagnostics)) {
          break;
        }
        if (!text.empty()) {
          sentText = true;
          lastSent = text.back();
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
          text.clear();
          text.push_back('\n');
          output->Part(&text);
        }
        readHere(index, worker.failure);
      }
    }
    // A dead worker's later batches go to a new one, which starts with the next of them.
    if (worker.pid < 0 && !worker.failure.empty() && batch + plan.workers < plan.batches &&
        !StartWorker(options, entries, inputs, plan, slot, batch + plan.workers,
                     sendEachDocument, &workers)) {
      worker.failure.clear();  // none could be started: they are read here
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
