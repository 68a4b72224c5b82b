#include "cli/writer.h"

#include <algorithm>
#include <cstdio>

#include "cli/output.h"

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

bool IsTerminal(FILE* stream) { return KELMO_ISATTY(fileno(stream)) != 0; }

}  // namespace

Writer::Writer(size_t total, const Options& options)
    : total_(total),
      separateBlocks_(options.rendering == Rendering::kText && !options.valuesOnly),
      quiet_(options.quiet),
      showProgress_(!options.quiet && total >= kManyFiles && IsTerminal(stderr)),
      flushEachFile_(IsTerminal(stdout)) {
  if (options.rendering == Rendering::kCsv) {
    csv_.emplace(options.keyColumns);
  }
}

void Writer::Part(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (csv_.has_value()) {
    // A CSV row is gathered whole before it goes to its columns.
    csv_->Document()->Append(text);
    return;
  }
  if (!inDocument_) {
    // Text mode sets each file's block apart with a blank line. Before its turn a batch
    // cannot know whether a block came before its first: it supposes one did.
    if (separateBlocks_ && wroteBlock_) {
      leadingBlank_ = leadingBlank_ || (turn_ != nullptr && !batchBlock_);
      buffer_.Push('\n');
    }
    wroteBlock_ = true;
    batchBlock_ = true;
    inDocument_ = true;
  }
  buffer_.Append(text);
  if (buffer_.Size() >= kFlushBytes) {
    Flush();
  }
}

void Writer::EndDocument(std::string_view text, std::string_view diagnostics) {
  Part(text);
  if (csv_.has_value()) {
    csv_->EndDocument(&buffer_);
  }
  inDocument_ = false;
  ++done_;
  ++batchDocuments_;
  if (!diagnostics.empty()) {
    diagnostics_.Append(diagnostics);
    held_.push_back({buffer_.Size(), diagnostics_.Size()});
    // Out of a batch the diagnostics go out at once, after the output before them.
    if (turn_ == nullptr) {
      Flush();
    }
  }
  if (flushEachFile_ ? Holding(false) : buffer_.Size() >= kFlushBytes) {
    Flush();
  }
  ShowProgress();
}

TextBuffer* Writer::BeginDirect() {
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

void Writer::SpillDirect() {
  spilled_ = true;
  Flush();
}

void Writer::EndDirect(const TextBuffer& diagnostics) {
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

void Writer::BeginBatch(Turn* turn) {
  turn_ = turn;
  batchDocuments_ = 0;
  writtenDocuments_ = 0;
  batchBlock_ = false;
  leadingBlank_ = false;
  wroteBlock_ = true;
}

Carried Writer::EndBatch() {
  Holding(true);
  Flush();
  ShowProgress();
  heldTurn_ = nullptr;
  const auto since = lastProgress_.time_since_epoch();
  return Carried{wroteBlock_ ? 1u : 0u, static_cast<uint32_t>(done_), progressShown_ ? 1u : 0u,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()};
}

void Writer::Resume(const Carried& carried) {
  wroteBlock_ = carried.wroteBlock != 0;
  done_ = carried.done;
  progressShown_ = carried.progressShown != 0;
  lastProgress_ = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(carried.lastProgress)));
}

void Writer::ContinueCut(bool inLine) {
  if (inLine) {
    buffer_.Push('\n');
  }
  wroteBlock_ = true;
  inDocument_ = true;
}

bool Writer::Holding(bool wait) {
  if (turn_ == nullptr) {
    return true;
  }
  Carried carried;
  if (!turn_->Take(wait, &carried)) {
    return false;
  }
  Turn* turn = turn_;
  const bool dropBlank = leadingBlank_ && carried.wroteBlock == 0;
  const uint32_t before = batchDocuments_;
  Resume(carried);
  done_ += before;
  wroteBlock_ = wroteBlock_ || batchBlock_;
  // The turn is held to the batch's end: this writer writes like one alone, and says how far
  // it has come.
  turn_ = nullptr;
  heldTurn_ = turn;
  leadingBlank_ = false;
  if (dropBlank) {
    skip_ = 1;
  }
  return true;
}

void Writer::Flush() {
  if (buffer_.Empty() && held_.empty()) {
    return;
  }
  Holding(true);
  if (heldTurn_ != nullptr) {
    heldTurn_->Wrote(writtenDocuments_, Cut::kWriting, wroteBlock_);
  }
  ClearProgress();
  const std::string_view out = buffer_.View();
  size_t from = std::min(skip_, out.size());
  size_t diagnosticsFrom = 0;
  for (const Held& held : held_) {
    if (held.outputEnd > from) {
      WriteOut(out.substr(from, held.outputEnd - from));
      from = held.outputEnd;
    }
    std::fwrite(diagnostics_.View().data() + diagnosticsFrom, 1,
                held.diagnosticsEnd - diagnosticsFrom, stderr);
    diagnosticsFrom = held.diagnosticsEnd;
  }
  if (out.size() > from) {
    WriteOut(out.substr(from));
    lineEnded_ = out.back() == '\n';
  }
  skip_ = 0;
  buffer_.Clear();
  diagnostics_.Clear();
  held_.clear();
  if (buffer_.Capacity() > 2 * kFlushBytes) {
    buffer_.Release();
  }
  if (heldTurn_ != nullptr) {
    writtenDocuments_ = batchDocuments_;
    heldTurn_->Wrote(batchDocuments_, !inDocument_ ? Cut::kNone : lineEnded_ ? Cut::kAtLineEnd : Cut::kInLine,
                      wroteBlock_);
  }
}

void Writer::ShowProgress() {
  if (!showProgress_ || turn_ != nullptr) {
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

void Writer::ClearProgress() {
  if (progressShown_) {
    std::fputs("\r\033[K", stderr);
    progressShown_ = false;
  }
}

void Writer::Finish(const BatchResult& result) {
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

}  // namespace kelmo::cli
