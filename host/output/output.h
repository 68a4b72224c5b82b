// Our host's output routines: every call the filter makes reaches an OutputSink as one
// OutputCall. The user words carry a handle to the sink, never a pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_output.h"
#include "frame/library_view.h"

namespace kelmo::host {

class PropertyRenderer;

inline constexpr uint8_t kNoNullArg = 0xFF;

// One routine call, its arguments before the user words. A tag information reference is
// kept as its first 32-bit field, a value record as its three words.
struct OutputCall {
  uint16_t routine = 0;
  uint8_t argCount = 0;
  uint8_t nullArg = kNoNullArg;  // index of an argument that was a null reference
  uint32_t args[6] = {};
  uint32_t user1 = 0;
  uint32_t user2 = 0;

  bool operator==(const OutputCall&) const = default;
};

// Where a sink lets SOEmitChar write ASCII characters itself: a code below 0x80 is stored at
// `next`, which moves on, while `next` is short of `end`; any other character, and every
// character once the window is full or shut (`next` == `end`), reaches the sink as a call.
// The sink takes in what was written before it deals with any later call.
struct CharWindow {
  char* next = nullptr;
  char* end = nullptr;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Receive(const OutputCall& call) = 0;
  // One SOEmitChar call. Text arrives a character per call, so a sink that only wants the
  // code may take it here without the record; by default it gets the record like any call.
  virtual void ReceiveChar(uint32_t code, uint32_t user1, uint32_t user2);
  // The other calls that every property brings, one by one, for a sink that takes them
  // without the record; by default each is built into its record and given to Receive.
  virtual void ReceiveCode(uint32_t code, uint32_t user1, uint32_t user2);
  virtual void ReceiveOpenTag(uint32_t tagClass, uint32_t id, const void* info, uint32_t user1,
                              uint32_t user2);
  virtual void ReceiveCloseTag(uint32_t tagClass, uint32_t id, uint32_t user1, uint32_t user2);
  virtual void ReceiveCharSet(uint32_t charSet, uint32_t user1, uint32_t user2);
  // The SOEmitBreak call itself; its answer comes from BreakAnswer after it.
  virtual void ReceiveBreak(uint32_t kind, uint32_t zero, uint32_t user1, uint32_t user2);
  // The break and its answer in one call: ReceiveBreak, then for a break between atoms
  // BreakAnswer, 0 for any other.
  virtual uint32_t ReceiveBreakAndAnswer(uint32_t kind, uint32_t zero, uint32_t user1,
                                         uint32_t user2) {
    ReceiveBreak(kind, zero, user1, user2);
    return kind == kBreakBetweenAtoms ? BreakAnswer() : 0;
  }
  // A record of the library's view; by default it becomes a call of the pseudo-routine
  // kLibraryCallNumber, its call, key, type, language and integer as the arguments.
  virtual void ReceiveLibrary(const LibraryRecord& record, uint32_t user1, uint32_t user2);
  // Whether the sink takes a whole text and a host's integer property as one record each
  // (LibraryCall::kWholeText, kHostInteger) in the library's view of our own filter; a sink
  // that does not is given the calls those records stand for.
  virtual bool TakesWholeRecords() const { return false; }
  // The sink's window for ASCII characters, asked for when a handle leads to the sink; none
  // by default. It stays the sink's for as long as the sink lives.
  virtual CharWindow* TextWindow() { return nullptr; }
  // Whether the sink wants what only lays a field out, its display codes and the reference to
  // it; SOEmitCode and SOFieldRef give one that does not none of them.
  virtual bool TakesFieldLayout() const { return true; }
  // The sink as our renderer of properties, or null: the routines then call the renderer's
  // steps directly rather than through the table of virtual functions.
  virtual PropertyRenderer* AsRenderer() { return nullptr; }
  // The answer to a break between atoms: 0 goes on, anything else stops.
  virtual uint32_t BreakAnswer() { return 0; }
  // Called in a catch block when a sink that this one passes its calls to (PassCallsTo) threw
  // on one of them; by default the exception goes on up, as if this sink had thrown it.
  virtual void PassOnFailed() { throw; }
};

// Gives the sink a handle for the user words; 0 when every handle is taken.
uint32_t OpenSinkHandle(OutputSink* sink);
void CloseSinkHandle(uint32_t handle);
// For a sink that passes every call but breaks and failures on unchanged: those calls of the
// handle go straight to `target` from now on (back to the handle's sink with null).
void PassCallsTo(uint32_t handle, OutputSink* target);

// The number that a record of the library's view takes in a call list: no host routine's.
inline constexpr uint16_t kLibraryCallNumber = 0;

// The routine that takes the library's records, for the library's own opener.
LibraryRoutine HostLibraryRoutine();
// The routine that takes a run of ASCII characters in one call, for the same opener.
AsciiRunRoutine HostAsciiRun();

struct RoutineEntry {
  uint16_t number;
  const char* name;
  SORoutine routine;
};
// The eleven routines our host offers, by number.
const std::vector<RoutineEntry>& HostRoutines();
// The routine's name, or "SO<number>" for a number the filter is not known to call.
std::string RoutineName(uint16_t number);

// One line of the trace format: the name, then each argument in lower-case hex (a null
// reference as "-"), separated by single spaces, without the line end.
std::string TraceLine(const OutputCall& call);
void AppendTraceLine(const OutputCall& call, std::string* out);

// Keeps every call in order; answers breaks from a list, then with `laterAnswers`.
class Recorder : public OutputSink {
 public:
  void Receive(const OutputCall& call) override { calls.push_back(call); }
  uint32_t BreakAnswer() override;

  std::vector<std::string> TraceLines() const;

  std::vector<OutputCall> calls;
  std::vector<uint32_t> breakAnswers;
  uint32_t laterAnswers = 0;
  size_t breaksAnswered = 0;
};

}  // namespace kelmo::host
