// The output routines our host registers, and the handles that lead their calls to a sink.
#include <array>
#include <atomic>
#include <cstring>

#include "host/output/output.h"
#include "host/output/render.h"

namespace kelmo::host {
namespace {

constexpr uint32_t kHandleCount = 4096;
// Each handle's sink, and the sink its characters, codes, tags and fields go to: the handle's
// own unless it passes them on (PassCallsTo).
struct Handle {
  std::atomic<OutputSink*> sink{nullptr};
  std::atomic<OutputSink*> passedTo{nullptr};
};
std::array<Handle, kHandleCount> handles{};
// The sink each handle passes its calls to when that sink is our renderer of properties, or
// null: the routines call its steps directly then, without a virtual call.
struct RendererOf {
  std::atomic<PropertyRenderer*> renderer{nullptr};
};
std::array<RendererOf, kHandleCount> renderers{};
// The window for ASCII characters of the sink each handle passes its calls to, or one that
// stays shut; a table of its own, so that the character's path reads one word.
CharWindow shut;
struct WindowOf {
  std::atomic<CharWindow*> window{&shut};
};
std::array<WindowOf, kHandleCount> windows{};
// Whether that sink takes a field's display codes and reference, in a table of its own for the
// same reason.
struct LayoutOf {
  std::atomic<bool> taken{true};
};
std::array<LayoutOf, kHandleCount> layouts{};

// The renderer that the handle passes its calls to, or null.
PropertyRenderer* RendererFor(uint32_t handle) {
  return handle < kHandleCount ? renderers[handle].renderer.load(std::memory_order_acquire)
                               : nullptr;
}

bool LayoutDropped(uint32_t handle) {
  return handle < kHandleCount && !layouts[handle].taken.load(std::memory_order_acquire);
}

OutputSink* SinkFor(uint32_t handle) {
  return handle < kHandleCount ? handles[handle].sink.load(std::memory_order_acquire) : nullptr;
}

void Deliver(OutputCall& call, uint32_t user1, uint32_t user2) {
  call.user1 = user1;
  call.user2 = user2;
  if (OutputSink* sink = SinkFor(user1)) {
    sink->Receive(call);
  }
}

// A call that the handle's sink would only pass on goes straight to where it would go; what
// is thrown there is the handle's sink's to deal with, as if it had passed the call itself.
// A call that the handle's sink would only pass on goes straight to where it would go; what
// is thrown there is the handle's sink's to deal with, as if it had passed the call itself.
// `give` takes the target as our renderer where it is one, so that its steps are called
// directly, and as a sink otherwise.
template <typename Give>
void PassOn(uint32_t handle, Give give) {
  if (handle >= kHandleCount) {
    return;
  }
  try {
    if (PropertyRenderer* renderer = renderers[handle].renderer.load(std::memory_order_acquire)) {
      give(renderer);
      return;
    }
    OutputSink* target = handles[handle].passedTo.load(std::memory_order_acquire);
    if (target == nullptr) {
      return;
    }
    give(target);
  } catch (...) {
    if (OutputSink* sink = SinkFor(handle)) {
      sink->PassOnFailed();
    } else {
      throw;
    }
  }
}

void PassCall(OutputCall& call, uint32_t user1, uint32_t user2) {
  call.user1 = user1;
  call.user2 = user2;
  PassOn(user1, [&call](auto* target) { target->Receive(call); });
}

template <typename... Words>
OutputCall Call(uint16_t routine, Words... words) {
  OutputCall call;
  call.routine = routine;
  for (const uint32_t word : {static_cast<uint32_t>(words)...}) {
    call.args[call.argCount++] = word;
  }
  return call;
}

void AddReference(OutputCall& call, const void* reference, int words) {
  if (reference == nullptr) {
    call.nullArg = call.argCount++;
    return;
  }
  uint32_t value[3] = {};
  std::memcpy(value, reference, sizeof(uint32_t) * static_cast<size_t>(words));
  for (int i = 0; i < words; ++i) {
    call.args[call.argCount++] = value[i];
  }
}

// Out of line, so that the short paths of EmitChar and EmitCode keep no registers to save.
[[gnu::noinline]] void PassChar(uint32_t code, uint32_t u1, uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveChar(code, u1, u2); });
}

// Text comes a character per call: an ASCII one goes into the window of the sink it is for,
// when that sink has room, without a call of the sink.
void KELMO_CDECL EmitChar(uint32_t code, uint32_t u1, uint32_t u2) {
  if (u1 < kHandleCount) {
    CharWindow* window = windows[u1].window.load(std::memory_order_acquire);
    if (code < 0x80 && window->next != window->end) {
      *window->next++ = static_cast<char>(code);
      return;
    }
  }
  PassChar(code, u1, u2);
}

// A run of ASCII characters that the window cannot take whole: as many as it has room for
// are copied into it at once, each of the others goes on as EmitChar would pass it; so the sink
// sees what a call of EmitChar a character would give it.
[[gnu::noinline]] void PassAsciiRun(const uint8_t* chars, uint32_t count, uint32_t u1,
                                    uint32_t u2) {
  while (count != 0) {
    if (u1 < kHandleCount) {
      CharWindow* window = windows[u1].window.load(std::memory_order_acquire);
      const auto room = static_cast<size_t>(window->end - window->next);
      const size_t copied = room < count ? room : count;
      if (copied != 0) {
        std::memcpy(window->next, chars, copied);
        window->next += copied;
        chars += copied;
        count -= static_cast<uint32_t>(copied);
        if (count == 0) {
          return;
        }
      }
    }
    PassChar(*chars, u1, u2);
    ++chars;
    --count;
  }
}

// Copies `count` bytes, at least one word and at most two, as a first and a last word that
// overlap and stay within the run at both ends.
template <typename Word>
void CopyTwoWords(char* to, const uint8_t* from, uint32_t count) {
  Word first = 0;
  Word last = 0;
  std::memcpy(&first, from, sizeof(Word));
  std::memcpy(&last, from + count - sizeof(Word), sizeof(Word));
  std::memcpy(to, &first, sizeof(Word));
  std::memcpy(to + count - sizeof(Word), &last, sizeof(Word));
}

// Copies a run: one of 4 to 16 bytes as two words that overlap; the others through memcpy.
void CopyRun(char* to, const uint8_t* from, uint32_t count) {
  if (count >= 8 && count <= 16) {
    CopyTwoWords<uint64_t>(to, from, count);
  } else if (count >= 4 && count < 8) {
    CopyTwoWords<uint32_t>(to, from, count);
  } else {
    std::memcpy(to, from, count);
  }
}

// A run of ASCII characters, as EmitChar would take them one by one; most fit the window
// whole and are copied in line.
void KELMO_CDECL EmitAsciiRun(const uint8_t* chars, uint32_t count, uint32_t u1, uint32_t u2) {
  if (u1 < kHandleCount) {
    CharWindow* window = windows[u1].window.load(std::memory_order_acquire);
    if (static_cast<size_t>(window->end - window->next) >= count) {
      CopyRun(window->next, chars, count);
      window->next += count;
      return;
    }
  }
  PassAsciiRun(chars, count, u1, u2);
}

[[gnu::noinline]] void PassCode(uint32_t code, uint32_t u1, uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveCode(code, u1, u2); });
}

void KELMO_CDECL EmitCode(uint32_t code, uint32_t u1, uint32_t u2) {
  if (LayoutDropped(u1)) {
    return;
  }
  PassCode(code, u1, u2);
}
uint32_t KELMO_CDECL EmitBreak(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
  OutputSink* sink = SinkFor(u1);
  if (sink == nullptr) {
    return 0;
  }
  return sink->ReceiveBreakAndAnswer(kind, zero, u1, u2);
}
void KELMO_CDECL SectionKind(uint32_t kind, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
  OutputCall call = Call(kSOSectionKind, kind, a, b);
  PassCall(call, u1, u2);
}
void KELMO_CDECL AbortFilter(int32_t status, uint32_t u1, uint32_t u2) {
  OutputCall call = Call(kSOAbortFilter, static_cast<uint32_t>(status));
  Deliver(call, u1, u2);
}
// The guarded paths of the routines below, out of line, so that the renderer's quick steps
// before them keep no registers to save.
[[gnu::noinline]] void PassOpenTag(uint32_t tagClass, uint32_t id, const void* info, uint32_t u1,
                                   uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveOpenTag(tagClass, id, info, u1, u2); });
}
[[gnu::noinline]] void PassCharSet(uint32_t charSet, uint32_t u1, uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveCharSet(charSet, u1, u2); });
}

void KELMO_CDECL OpenTag(uint32_t tagClass, uint32_t id, const void* info, uint32_t u1,
                         uint32_t u2) {
  if (PropertyRenderer* renderer = RendererFor(u1);
      renderer != nullptr && renderer->QuickOpenTag(tagClass, id)) {
    return;
  }
  PassOpenTag(tagClass, id, info, u1, u2);
}
void KELMO_CDECL CloseTag(uint32_t tagClass, uint32_t id, uint32_t u1, uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveCloseTag(tagClass, id, u1, u2); });
}
void KELMO_CDECL FieldRef(uint32_t kind, uint32_t zero, uint32_t id, uint32_t u1, uint32_t u2) {
  if (LayoutDropped(u1)) {
    return;
  }
  OutputCall call = Call(kSOFieldRef, kind, zero, id);
  PassCall(call, u1, u2);
}
void KELMO_CDECL FieldValue(uint32_t kind, uint32_t zero, const void* value, uint32_t u1,
                            uint32_t u2) {
  OutputCall call = Call(kSOFieldValue, kind, zero);
  AddReference(call, value, 3);
  PassCall(call, u1, u2);
}
void KELMO_CDECL CharSet(uint32_t charSet, uint32_t u1, uint32_t u2) {
  if (PropertyRenderer* renderer = RendererFor(u1);
      renderer != nullptr && renderer->QuickCharSet(charSet)) {
    return;
  }
  PassCharSet(charSet, u1, u2);
}
void KELMO_CDECL SectionInfo(uint32_t attribute, uint32_t value, uint32_t a, uint32_t b,
                             uint32_t u1, uint32_t u2) {
  OutputCall call = Call(kSOSectionInfo, attribute, value, a, b);
  PassCall(call, u1, u2);
}

void KELMO_CDECL Library(const LibraryRecord* record, uint32_t u1, uint32_t u2) {
  PassOn(u1, [=](auto* target) { target->ReceiveLibrary(*record, u1, u2); });
}

template <typename Fn>
SORoutine Routine(Fn fn) {
  return reinterpret_cast<SORoutine>(fn);
}

void AppendHex(uint32_t value, std::string* out) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) {
    out->push_back(digits[--n]);
  }
}

}  // namespace

namespace {

void Give(OutputSink* sink, OutputCall& call, uint32_t user1, uint32_t user2) {
  call.user1 = user1;
  call.user2 = user2;
  sink->Receive(call);
}

}  // namespace

void OutputSink::ReceiveChar(uint32_t code, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kSOEmitChar, code);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveCode(uint32_t code, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kSOEmitCode, code);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveOpenTag(uint32_t tagClass, uint32_t id, const void* info, uint32_t user1,
                                uint32_t user2) {
  OutputCall call = Call(kSOOpenTag, tagClass, id);
  AddReference(call, info, 1);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveCloseTag(uint32_t tagClass, uint32_t id, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kSOCloseTag, tagClass, id);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveCharSet(uint32_t charSet, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kSOCharSet, charSet);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveBreak(uint32_t kind, uint32_t zero, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kSOEmitBreak, kind, zero);
  Give(this, call, user1, user2);
}

void OutputSink::ReceiveLibrary(const LibraryRecord& record, uint32_t user1, uint32_t user2) {
  OutputCall call = Call(kLibraryCallNumber, static_cast<uint32_t>(record.call), record.key,
                         static_cast<uint32_t>(record.type), record.language,
                         static_cast<uint32_t>(record.integer),
                         static_cast<uint32_t>(record.integer >> 32));
  Give(this, call, user1, user2);
}

LibraryRoutine HostLibraryRoutine() { return &Library; }

AsciiRunRoutine HostAsciiRun() { return &EmitAsciiRun; }

namespace {

// Leads the handle's characters, codes, tags and fields to `target`, its ASCII characters into
// the target's window, if it has one, and a field's layout nowhere if the target takes none.
void LeadTo(uint32_t handle, OutputSink* target) {
  CharWindow* window = target != nullptr ? target->TextWindow() : nullptr;
  windows[handle].window.store(window != nullptr ? window : &shut, std::memory_order_release);
  layouts[handle].taken.store(target == nullptr || target->TakesFieldLayout(),
                              std::memory_order_release);
  renderers[handle].renderer.store(target != nullptr ? target->AsRenderer() : nullptr,
                                   std::memory_order_release);
  handles[handle].passedTo.store(target, std::memory_order_release);
}

}  // namespace

uint32_t OpenSinkHandle(OutputSink* sink) {
  // Handle 0 is never given, so an instance without user words reaches no sink.
  for (uint32_t handle = 1; handle < kHandleCount; ++handle) {
    OutputSink* expected = nullptr;
    if (handles[handle].sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel)) {
      LeadTo(handle, sink);
      return handle;
    }
  }
  return 0;
}

void CloseSinkHandle(uint32_t handle) {
  if (handle != 0 && handle < kHandleCount) {
    LeadTo(handle, nullptr);
    handles[handle].sink.store(nullptr, std::memory_order_release);
  }
}

void PassCallsTo(uint32_t handle, OutputSink* target) {
  if (handle != 0 && handle < kHandleCount && SinkFor(handle) != nullptr) {
    LeadTo(handle, target != nullptr ? target : SinkFor(handle));
  }
}

const std::vector<RoutineEntry>& HostRoutines() {
  static const std::vector<RoutineEntry> routines = {
      {kSOEmitChar, "SOEmitChar", Routine(&EmitChar)},
      {kSOEmitCode, "SOEmitCode", Routine(&EmitCode)},
      {kSOEmitBreak, "SOEmitBreak", Routine(&EmitBreak)},
      {kSOSectionKind, "SOSectionKind", Routine(&SectionKind)},
      {kSOAbortFilter, "SOAbortFilter", Routine(&AbortFilter)},
      {kSOOpenTag, "SOOpenTag", Routine(&OpenTag)},
      {kSOCloseTag, "SOCloseTag", Routine(&CloseTag)},
      {kSOFieldRef, "SOFieldRef", Routine(&FieldRef)},
      {kSOFieldValue, "SOFieldValue", Routine(&FieldValue)},
      {kSOCharSet, "SOCharSet", Routine(&CharSet)},
      {kSOSectionInfo, "SOSectionInfo", Routine(&SectionInfo)},
  };
  return routines;
}

std::string RoutineName(uint16_t number) {
  if (number == kLibraryCallNumber) {
    return "Library";
  }
  for (const RoutineEntry& entry : HostRoutines()) {
    if (entry.number == number) {
      return entry.name;
    }
  }
  return "SO" + std::to_string(number);
}

void AppendTraceLine(const OutputCall& call, std::string* out) {
  out->append(RoutineName(call.routine));
  for (uint8_t i = 0; i < call.argCount; ++i) {
    out->push_back(' ');
    if (i == call.nullArg) {
      out->push_back('-');
    } else {
      AppendHex(call.args[i], out);
    }
  }
}

std::string TraceLine(const OutputCall& call) {
  std::string line;
  AppendTraceLine(call, &line);
  return line;
}

uint32_t Recorder::BreakAnswer() {
  const size_t index = breaksAnswered++;
  return index < breakAnswers.size() ? breakAnswers[index] : laterAnswers;
}

std::vector<std::string> Recorder::TraceLines() const {
  std::vector<std::string> lines;
  lines.reserve(calls.size());
  for (const OutputCall& call : calls) {
    lines.push_back(TraceLine(call));
  }
  return lines;
}

}  // namespace kelmo::host
