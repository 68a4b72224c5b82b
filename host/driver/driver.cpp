#include "host/driver/driver.h"

#include "host/output/render.h"

#include <cstring>
#include <exception>
#include <utility>

namespace kelmo::host {
namespace {

template <typename Fn>
void Take(const VwRtns& table, int slot, Fn* out) {
  *out = reinterpret_cast<Fn>(table.slot[slot]);
}

// Stands between the filter and the caller's sink: it sees the end-of-document break and
// the failures, and answers breaks as the options say. The other calls it would only pass
// on, so they go to the caller's sink directly, and what that sink throws on them comes back
// here (PassOnFailed).
class DocumentSink final : public OutputSink {
 public:
  DocumentSink(OutputSink* inner, uint32_t stopPattern)
      : inner_(inner),
        renderer_(inner != nullptr ? inner->AsRenderer() : nullptr),
        stopPattern_(stopPattern) {}

  void Receive(const OutputCall& call) override {
    if (call.routine == kSOEmitBreak && call.args[0] == kBreakEndOfDocument) {
      ended = true;
    }
    if (call.routine == kSOAbortFilter) {
      abortStatus = static_cast<int32_t>(call.args[0]);
    }
    if (inner_ != nullptr) {
      try {
        inner_->Receive(call);
      } catch (...) {
        CutOff();
      }
    }
  }

  void ReceiveBreak(uint32_t kind, uint32_t zero, uint32_t user1, uint32_t user2) override {
    if (kind == kBreakEndOfDocument) {
      ended = true;
    }
    if (inner_ != nullptr) {
      try {
        // Our renderer's step is called directly, without a virtual call.
        if (renderer_ != nullptr) {
          renderer_->ReceiveBreak(kind, zero, user1, user2);
        } else {
          inner_->ReceiveBreak(kind, zero, user1, user2);
        }
      } catch (...) {
        CutOff();
      }
    }
  }

  // A character is neither the end of the document nor a failure: straight to the caller.
  void ReceiveChar(uint32_t code, uint32_t user1, uint32_t user2) override {
    if (inner_ != nullptr) {
      try {
        inner_->ReceiveChar(code, user1, user2);
      } catch (...) {
        CutOff();
      }
    }
  }

  // In one call, without the virtual calls of the two.
  uint32_t ReceiveBreakAndAnswer(uint32_t kind, uint32_t zero, uint32_t user1,
                                 uint32_t user2) override {
    DocumentSink::ReceiveBreak(kind, zero, user1, user2);
    return kind == kBreakBetweenAtoms ? DocumentSink::BreakAnswer() : 0;
  }

  uint32_t BreakAnswer() override {
    const uint32_t index = breaks_++;
    if (failure) {
      return kStop;
    }
    if (stopPattern_ != 0) {
      return (stopPattern_ >> (index % 32)) & 1u;
    }
    if (inner_ == nullptr) {
      return 0;
    }
    try {
      return renderer_ != nullptr ? renderer_->BreakAnswer() : inner_->BreakAnswer();
    } catch (...) {
      CutOff();
      return kStop;
    }
  }

  void PassOnFailed() override { CutOff(); }

  void TakeHandle(uint32_t handle) {
    handle_ = handle;
    if (inner_ != nullptr) {
      PassCallsTo(handle_, inner_);
    }
  }

  // Keeps what the caller threw, to be thrown again once the filter has let go; from then on
  // every call stops here.
  void CutOff() {
    failure = std::current_exception();
    inner_ = nullptr;
    PassCallsTo(handle_, nullptr);
  }

  static constexpr uint32_t kStop = 1;
  bool ended = false;
  std::optional<int32_t> abortStatus;
  std::exception_ptr failure;

 private:
  OutputSink* inner_;
  PropertyRenderer* renderer_;  // inner_ as our renderer, or null
  uint32_t stopPattern_;
  uint32_t breaks_ = 0;
  uint32_t handle_ = 0;
};

}  // namespace

bool LoadEntries(VwGetRtnsFn getRtns, FilterEntries* entries) {
  VwRtns table{};
  getRtns(&table, kHostTableLevel);
  Take(table, 0, &entries->streamOpen);
  Take(table, 1, &entries->streamSection);
  Take(table, 2, &entries->streamRead);
  Take(table, 5, &entries->getInfo);
  Take(table, 6, &entries->getData);
  Take(table, 7, &entries->setData);
  Take(table, 8, &entries->localUp);
  Take(table, 9, &entries->localDown);
  Take(table, 10, &entries->allocProc);
  Take(table, 11, &entries->freeProc);
  Take(table, 12, &entries->setUser);
  Take(table, 13, &entries->setSoRtn);
  Take(table, 14, &entries->streamClose);
  for (int slot = 0; slot <= 14; ++slot) {
    if (slot != 3 && slot != 4 && table.slot[slot] == nullptr) {
      return false;
    }
  }
  return true;
}

void KeptInstance::Release(const FilterEntries& entries) {
  if (proc != nullptr) {
    HostFile* returned = nullptr;
    entries.localDown(reader, &returned);
    entries.freeProc(proc);
  }
  proc = nullptr;
  reader = nullptr;
}

int32_t DocumentStatus(const DocumentResult& result) {
  if (result.abortStatus.has_value()) {
    return *result.abortStatus;
  }
  return static_cast<int16_t>(result.openStatus);
}

DocumentResult DriveDocument(const FilterEntries& entries, HostFile* file, OutputSink* sink,
                             const DocumentOptions& options) {
  DocumentResult result;
  DocumentSink document(sink, options.stopPattern);
  const uint32_t handle = OpenSinkHandle(&document);
  // Without a handle the filter's output would reach no sink: the document is not read.
  if (handle == 0) {
    return result;
  }
  document.TakeHandle(handle);

  KeptInstance* const keep = entries.renew != nullptr ? options.keep : nullptr;
  FilterProc* proc = nullptr;
  LocalStream* reader = nullptr;
  bool renewed = false;
  if (keep != nullptr && keep->proc != nullptr) {
    if (entries.renew(keep->proc, keep->reader, file)) {
      proc = std::exchange(keep->proc, nullptr);
      reader = std::exchange(keep->reader, nullptr);
      renewed = true;
    } else {
      keep->Release(entries);
    }
  }
  if (proc == nullptr) {
    proc = entries.allocProc();
    if (proc == nullptr) {
      CloseSinkHandle(handle);
      return result;
    }
    entries.localUp(file, &reader, proc);
  }
  // Only the library's own opener sets the view; a renewed instance starts from zeros.
  if (options.libraryView && entries.ownFilter) {
    proc->library = LibraryWalk{};
    proc->library.routine = HostLibraryRoutine();
    proc->library.asciiRun = options.characterRuns ? HostAsciiRun() : nullptr;
    proc->library.wholeRecords =
        options.wholeRecords && sink != nullptr && sink->TakesWholeRecords() ? 1 : 0;
    if (reader != nullptr && options.steadyMode) {
      reader->modeForHostSeeksOnly = 1;
    }
  }
  // A renewed instance holds the routines this host registered for its last document.
  if (!renewed) {
    for (const RoutineEntry& routine : HostRoutines()) {
      entries.setSoRtn(static_cast<int16_t>(routine.number), routine.routine, proc);
    }
  }
  entries.setUser(handle, 0, proc);
  result.created = reader != nullptr;

  HostOpenInfo info;
  std::memset(&info, 0, sizeof info);
  result.openStatus = entries.streamOpen(reader, options.fileId, nullptr, &info, proc);
  try {
    if (info.formatName[0] != '\0') {
      result.formatName.emplace(info.formatName, strnlen(info.formatName, sizeof info.formatName));
    }
    if (options.observer != nullptr) {
      options.observer->Opened(result);
    }
  } catch (...) {
    document.CutOff();
  }
  if (result.openStatus == kStatusDone && !document.failure) {
    entries.streamSection(reader, proc);
    while (!document.ended && !document.failure) {
      result.readStatus = entries.streamRead(reader, proc);
      ++result.readCalls;
      if (options.carryState && !document.ended) {
        uint8_t state[sizeof(FilterSaveData)];
        entries.getData(state, proc);
        entries.setData(state, proc);
      }
    }
  }
  entries.streamClose(reader, proc);
  if (keep != nullptr && reader != nullptr) {
    keep->proc = proc;
    keep->reader = reader;
  } else {
    HostFile* returned = nullptr;
    entries.localDown(reader, &returned);
    entries.freeProc(proc);
  }
  CloseSinkHandle(handle);

  if (document.failure) {
    std::rethrow_exception(document.failure);
  }
  result.ended = document.ended;
  result.abortStatus = document.abortStatus;
  return result;
}

}  // namespace kelmo::host
