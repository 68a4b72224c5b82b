// One fuzz input through the filter as our host drives a document, and the checks that every
// input must pass. The fuzz target and the corpus replay test share this header, so the
// replay checks exactly what the fuzzer checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/filter.h"
#include "frame/platform_heap.h"
#include "host/driver/driver.h"
#include "host/driver/linked_filter.h"
#include "host/file/host_files.h"
#include "host/options/pomrix.h"
#include "host/output/output.h"

namespace kelmo::fuzz {

// The first bytes of an input choose how the host behaves; the rest is the file.
//   byte 0: bits 0-2 the buffer option, bit 3 no 64-bit slots, bit 4 carry the state across
//           reads, bits 5-6 the file id
//   byte 1: stop pattern, bit i answers the i-th break between atoms (repeating)
//   byte 2: 1 to 3 make that allocation of the document's creation fail
inline constexpr size_t kBehaviourBytes = 3;

// Option 112 by the three bits: unset, the sizes 1 to 8 KB, and the two values the reader
// does not take (0 and 2^22), which must behave as unset.
inline constexpr uint32_t kBufferChoices[8] = {0, 1, 2, 3, 4, 8, 0, 1u << 22};
inline constexpr bool kBufferChoiceSet[8] = {false, true, true, true, true, true, true, true};
// The unhandled id last: the document must then not be read at all.
inline constexpr uint16_t kFileIdChoices[4] = {kFileIdMpeg4, kFileIdQuickTime, kFileIdMpeg7, 1706};
inline constexpr uint32_t kCreationAllocations = 3;  // instance, reader record, reader buffer

struct HostBehaviour {
  bool bufferOptionSet = false;
  uint32_t bufferKilobytes = 0;
  bool narrowSlots = false;
  bool carryState = false;
  uint32_t stopPattern = 0;
  uint16_t fileId = kFileIdMpeg4;
  uint32_t failAllocation = 0;  // 0: none
};

struct FuzzInput {
  HostBehaviour behaviour;
  const uint8_t* file = nullptr;
  size_t fileSize = 0;
};

inline FuzzInput ParseInput(const uint8_t* bytes, size_t size) {
  FuzzInput input;
  uint8_t head[kBehaviourBytes] = {};
  for (size_t i = 0; i < kBehaviourBytes && i < size; ++i) {
    head[i] = bytes[i];
  }
  HostBehaviour& host = input.behaviour;
  host.bufferOptionSet = kBufferChoiceSet[head[0] & 7];
  host.bufferKilobytes = kBufferChoices[head[0] & 7];
  host.narrowSlots = (head[0] & 0x08) != 0;
  host.carryState = (head[0] & 0x10) != 0;
  host.fileId = kFileIdChoices[(head[0] >> 5) & 3];
  host.stopPattern = head[1] * 0x01010101u;
  host.failAllocation = head[2] <= kCreationAllocations ? head[2] : 0;
  if (size > kBehaviourBytes) {
    input.file = bytes + kBehaviourBytes;
    input.fileSize = size - kBehaviourBytes;
  }
  return input;
}

// The most host file calls a document of this many bytes may cost, every call counted.
constexpr int64_t HostCallBound(int64_t length) { return 64 + 16 * length; }

// The most output routine calls a document of this many bytes may make, breaks and section
// calls included. The densest output is an empty property per 4-byte text record (open tag,
// character set, close tag); a numeric property costs 20 calls for a 16-byte profile entry.
constexpr int64_t OutputCallBound(int64_t length) { return 64 + 4 * length; }

// The calls that touch the file: reads, seeks and tells. The fuzzer bounds these. The mode
// query that comes before every fill and every seek is left out of its bound: text and values
// that run past their items are read again as they are defined to be, and each UTF-8 sequence
// of four to six bytes there is skipped by a seek inside the buffer that still asks the mode,
// so crafted items can make that query grow with the square of the length.
inline int64_t FileTouchingCalls(const host::MemoryFile& memory) {
  constexpr int kModeQuerySlot = 5;
  return static_cast<int64_t>(memory.TotalCalls()) - memory.slotCalls[kModeQuerySlot];
}

struct DocumentRun {
  host::DocumentResult result;
  std::vector<host::OutputCall> calls;
  int64_t hostCalls = 0;  // every call of a host file slot
  int64_t fileCalls = 0;  // the reads, seeks and tells among them
};

// Keeps every output call; breaks are answered by the driver's stop pattern.
class CallLog : public host::OutputSink {
 public:
  explicit CallLog(std::vector<host::OutputCall>* calls) : calls_(calls) {}
  void Receive(const host::OutputCall& call) override { calls_->push_back(call); }

 private:
  std::vector<host::OutputCall>* calls_;
};

inline DocumentRun RunDocument(const uint8_t* file, size_t size, const HostBehaviour& behaviour) {
  DocumentRun run;
  host::MemoryFile memory(file, static_cast<int64_t>(size), !behaviour.narrowSlots);
  CallLog log(&run.calls);
  host::DocumentOptions options;
  options.fileId = behaviour.fileId;
  options.stopPattern = behaviour.stopPattern;
  options.carryState = behaviour.carryState;
  if (behaviour.bufferOptionSet) {
    UTSetGlobalOption(kOptionBufferKilobytes, behaviour.bufferKilobytes);
  } else {
    UTClearGlobalOption(kOptionBufferKilobytes);
  }
  PlatformHeapFailAllocation(behaviour.failAllocation);
  run.result = host::DriveDocument(host::LinkedEntries(), &memory.slots, &log, options);
  PlatformHeapFailAllocation(0);
  UTClearGlobalOption(kOptionBufferKilobytes);
  run.hostCalls = memory.TotalCalls();
  run.fileCalls = FileTouchingCalls(memory);
  return run;
}

// The calls before the first failure report, without the breaks between atoms, whose
// number depends on where the host stopped.
inline std::vector<host::OutputCall> BeforeFirstReport(const std::vector<host::OutputCall>& calls) {
  std::vector<host::OutputCall> kept;
  for (const host::OutputCall& call : calls) {
    if (call.routine == kSOAbortFilter) {
      break;
    }
    if (call.routine != kSOEmitBreak) {
      kept.push_back(call);
    }
  }
  return kept;
}

inline bool IsPrefix(const std::vector<host::OutputCall>& shorter,
                     const std::vector<host::OutputCall>& longer) {
  if (shorter.size() > longer.size()) {
    return false;
  }
  for (size_t i = 0; i < shorter.size(); ++i) {
    if (!(shorter[i] == longer[i])) {
      return false;
    }
  }
  return true;
}

inline bool HasReport(const std::vector<host::OutputCall>& calls) {
  for (const host::OutputCall& call : calls) {
    if (call.routine == kSOAbortFilter) {
      return true;
    }
  }
  return false;
}

// Property tags open and close in pairs with the same id and never nest; field tags and text
// lie inside a property; the end-of-document break comes once, last.
inline std::string CheckShape(const std::vector<host::OutputCall>& calls) {
  bool inProperty = false;
  uint32_t propertyId = 0;
  size_t endBreaks = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const host::OutputCall& call = calls[i];
    if (endBreaks != 0) {
      return "a call after the end-of-document break";
    }
    switch (call.routine) {
      case kSOOpenTag:
        if (call.args[0] == kPropertyTag) {
          if (inProperty) {
            return "a property tag opened inside another";
          }
          inProperty = true;
          propertyId = call.args[1];
          if (call.args[2] != propertyId) {
            return "tag information that does not hold the property id";
          }
        } else if (!inProperty) {
          return "a field tag outside a property";
        }
        break;
      case kSOCloseTag:
        if (call.args[0] == kPropertyTag) {
          if (!inProperty || call.args[1] != propertyId) {
            return "a property tag closed that was not open";
          }
          inProperty = false;
        }
        break;
      case kSOEmitChar:
      case kSOEmitCode:
      case kSOFieldRef:
      case kSOFieldValue:
        if (!inProperty) {
          return "content outside a property";
        }
        break;
      case kSOEmitBreak:
        if (inProperty) {
          return "a break inside a property";
        }
        if (call.args[0] == kBreakEndOfDocument) {
          ++endBreaks;
        }
        break;
      default:
        break;
    }
  }
  if (inProperty) {
    return "a property tag left open";
  }
  return {};
}

// Runs the input as its first bytes say and checks it; gives what is wrong, or nothing.
inline std::string CheckInput(const uint8_t* bytes, size_t size) {
  const FuzzInput input = ParseInput(bytes, size);
  const HostBehaviour& behaviour = input.behaviour;
  const DocumentRun run = RunDocument(input.file, input.fileSize, behaviour);
  const int64_t bound = HostCallBound(static_cast<int64_t>(input.fileSize));
  if (run.fileCalls > bound) {
    return "the document cost " + std::to_string(run.fileCalls) +
           " reads, seeks and tells, more than " + std::to_string(bound);
  }

  if (behaviour.failAllocation != 0) {
    // The instance or the reader could not be made: nothing is read and nothing is emitted.
    if (run.result.created || !run.calls.empty() || run.hostCalls != 0) {
      return "a document whose creation failed was read";
    }
    return {};
  }
  if (!run.result.created) {
    return "the document could not be created";
  }
  if (behaviour.fileId == kFileIdChoices[3]) {
    if (run.result.openStatus != kStatusBadSize || !run.calls.empty()) {
      return "an unhandled file id was read";
    }
    return {};
  }
  if (run.result.openStatus != kStatusDone) {
    return "the open failed on a host that refuses nothing";
  }
  if (!run.result.ended) {
    return "the document did not end";
  }
  if (std::string shape = CheckShape(run.calls); !shape.empty()) {
    return shape;
  }

  // The same file through a plain host: the buffer size never changes what is emitted, nor
  // does carrying the state; stopping and resuming, or the 32-bit slots, change nothing
  // before the first failure, and nothing at all when neither run reports one.
  HostBehaviour plain;
  plain.fileId = behaviour.fileId;
  const DocumentRun reference = RunDocument(input.file, input.fileSize, plain);
  if (reference.fileCalls > bound) {
    return "the plain document cost " + std::to_string(reference.fileCalls) +
           " reads, seeks and tells, more than " + std::to_string(bound);
  }
  if (behaviour.stopPattern == 0 && !behaviour.narrowSlots) {
    if (run.calls != reference.calls) {
      return "the buffer size changed the output";
    }
    return {};
  }
  const std::vector<host::OutputCall> got = BeforeFirstReport(run.calls);
  const std::vector<host::OutputCall> want = BeforeFirstReport(reference.calls);
  if (!HasReport(run.calls) && !HasReport(reference.calls)) {
    if (got != want) {
      return "stopping or the 32-bit slots changed the output";
    }
  } else if (!IsPrefix(got, want) && !IsPrefix(want, got)) {
    return "stopping or the 32-bit slots changed the output before a failure";
  }
  return {};
}

}  // namespace kelmo::fuzz
