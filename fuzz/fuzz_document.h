// One fuzz input through the filter as our host drives a document, and the checks that every
// input must pass. The fuzz target and the corpus replay test share this header, so the
// replay checks exactly what the fuzzer checked.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/document.h"
#include "frame/filter.h"
#include "frame/platform_heap.h"
#include "host/driver/driver.h"
#include "host/driver/linked_filter.h"
#include "host/file/host_files.h"
#include "host/options/pomrix.h"
#include "host/output/output.h"
#include "host/output/render.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::fuzz {

// The first bytes of an input choose how the host behaves; the rest is the file.
//   byte 0: bits 0-2 the buffer option, bit 3 no 64-bit slots, bit 4 carry the state across
//           reads, bits 5-6 the file id
//   byte 1: stop pattern, bit i answers the i-th break between atoms (repeating)
//   byte 2: 1 to 3 make that allocation of the document's creation fail
//   byte 3: bits 0-2 how many bytes more than it holds the host measures, bits 3-5 the fault
//           of its reads
//   byte 4: k, the read (1 to 256) from which the fault begins
//   byte 5: the fault's size: the bytes per short read (1 to 256), the share of the file kept
//           when it shrinks (in 256ths), the bytes reported beyond the request (1 to 255, or
//           up to 0xFFFFFFFF)
inline constexpr size_t kBehaviourBytes = 6;

// Option 112 by the three bits: unset, the sizes 1 to 8 KB, and the two values the reader
// does not take (0 and 2^22), which must behave as unset.
inline constexpr uint32_t kBufferChoices[8] = {0, 1, 2, 3, 4, 8, 0, 1u << 22};
inline constexpr bool kBufferChoiceSet[8] = {false, true, true, true, true, true, true, true};
// The unhandled id last: the document must then not be read at all.
inline constexpr uint16_t kFileIdChoices[4] = {kFileIdMpeg4, kFileIdQuickTime, kFileIdMpeg7, 1706};
inline constexpr uint32_t kCreationAllocations = 3;  // instance, reader record, reader buffer
inline constexpr int64_t kMeasuredExcessChoices[8] = {0, 1, 4, 4096, int64_t{1} << 40, 2, 8, 65536};

enum class ReadFault : uint8_t {
  kNone,
  kFailFrom,        // every read fails from the k-th on
  kShortThenEmpty,  // short reads, then reads that deliver nothing from the k-th on
  kShrinkAfter,     // the file shrinks after the k-th read
  kOverReport,      // reads that deliver all they were asked for report more
  kShort,           // short reads only
};
inline constexpr uint8_t kReadFaultChoices = 6;  // values 6 and 7 of the bits are kNone

struct HostBehaviour {
  bool bufferOptionSet = false;
  uint32_t bufferKilobytes = 0;
  bool narrowSlots = false;
  bool carryState = false;
  uint32_t stopPattern = 0;
  uint16_t fileId = kFileIdMpeg4;
  uint32_t failAllocation = 0;  // 0: none
  int64_t measuredExcess = 0;
  ReadFault fault = ReadFault::kNone;
  uint32_t faultRead = 1;  // k
  uint8_t faultSize = 0;   // byte 5 as it stands
};

// Whether the host delivers fewer bytes than its file holds or measures: the document may
// then end early, and what it gives is measured against what the whole file gives.
inline bool CutsTheFile(const HostBehaviour& behaviour) {
  return behaviour.measuredExcess != 0 || behaviour.fault == ReadFault::kFailFrom ||
         behaviour.fault == ReadFault::kShortThenEmpty ||
         behaviour.fault == ReadFault::kShrinkAfter;
}

// Whether the host, whatever it measures, delivers every byte it holds: the document then gives
// all the properties the file gives.
inline bool DeliversEveryByte(const HostBehaviour& behaviour) {
  return behaviour.fault == ReadFault::kNone || behaviour.fault == ReadFault::kShort ||
         behaviour.fault == ReadFault::kOverReport;
}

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
  host.measuredExcess = kMeasuredExcessChoices[head[3] & 7];
  const uint8_t fault = (head[3] >> 3) & 7;
  host.fault = fault < kReadFaultChoices ? static_cast<ReadFault>(fault) : ReadFault::kNone;
  host.faultRead = uint32_t{head[4]} + 1;
  host.faultSize = head[5];
  if (size > kBehaviourBytes) {
    input.file = bytes + kBehaviourBytes;
    input.fileSize = size - kBehaviourBytes;
  }
  return input;
}

// Scripts the host file as the behaviour says.
inline void ApplyFaults(const HostBehaviour& behaviour, host::MemoryFile* memory) {
  memory->MeasureMore(behaviour.measuredExcess);
  const uint32_t k = behaviour.faultRead;
  switch (behaviour.fault) {
    case ReadFault::kNone:
      break;
    case ReadFault::kFailFrom:
      memory->RefuseFrom(host::HostCall::kRead, k);
      break;
    case ReadFault::kShortThenEmpty:
      memory->readLimit = uint32_t{behaviour.faultSize} + 1;
      memory->emptyFrom = k;
      break;
    case ReadFault::kShrinkAfter:
      memory->shrinkAfter = k;
      memory->shrinkTo = memory->dataSize * behaviour.faultSize / 256;
      break;
    case ReadFault::kOverReport:
      memory->overReport = behaviour.faultSize == 0xFF ? 0xFFFFFFFFu : behaviour.faultSize + 1u;
      break;
    case ReadFault::kShort:
      memory->readLimit = uint32_t{behaviour.faultSize} + 1;
      break;
  }
}

// The most host file calls a document may cost, every call of every slot counted (the mode
// query before each fill and each seek included), where length is the number of bytes the
// host really holds, whatever it measures.
constexpr int64_t HostCallBound(int64_t length) { return 64 + 16 * length; }

// The most output routine calls a document of this many bytes may make, breaks and section
// calls included. The densest output is an empty property per 4-byte text record (open tag,
// character set, close tag); a numeric property costs 20 calls for a 16-byte profile entry.
constexpr int64_t OutputCallBound(int64_t length) { return 64 + 4 * length; }

struct DocumentRun {
  host::DocumentResult result;
  std::vector<host::OutputCall> calls;  // the first ones, up to one past the output bound
  int64_t outputCalls = 0;              // all of them
  int64_t hostCalls = 0;                // every call of a host file slot
  uint32_t reads = 0;                   // the calls of the read slot among them
  bool readPastHeldOutOfOrder = false;  // a read past what the host holds after one going back
};

// Keeps every output call, or with a limit the first ones, counting the rest, so that a
// document that never ends runs out of time rather than memory. Breaks are answered by the
// driver's stop pattern.
class CallLog : public host::OutputSink {
 public:
  explicit CallLog(std::vector<host::OutputCall>* calls, int64_t limit = INT64_MAX)
      : calls_(calls), limit_(limit) {}
  void Receive(const host::OutputCall& call) override {
    if (++count < limit_ + 1) {
      calls_->push_back(call);
    }
  }
  int64_t count = 0;

 private:
  std::vector<host::OutputCall>* calls_;
  int64_t limit_;
};

inline DocumentRun RunDocument(const uint8_t* file, size_t size, const HostBehaviour& behaviour,
                               bool libraryView = false) {
  DocumentRun run;
  host::MemoryFile memory(file, static_cast<int64_t>(size), !behaviour.narrowSlots);
  ApplyFaults(behaviour, &memory);
  CallLog log(&run.calls, OutputCallBound(static_cast<int64_t>(size)) + 1);
  host::DocumentOptions options;
  options.fileId = behaviour.fileId;
  options.stopPattern = behaviour.stopPattern;
  options.carryState = behaviour.carryState;
  options.libraryView = libraryView;
  if (behaviour.bufferOptionSet) {
    UTSetGlobalOption(kOptionBufferKilobytes, behaviour.bufferKilobytes);
  } else {
    UTClearGlobalOption(kOptionBufferKilobytes);
  }
  PlatformHeapFailAllocation(behaviour.failAllocation);
  run.result = host::DriveDocument(host::LinkedEntries(), &memory.slots, &log, options);
  PlatformHeapFailAllocation(0);
  UTClearGlobalOption(kOptionBufferKilobytes);
  run.outputCalls = log.count;
  run.hostCalls = memory.TotalCalls();
  run.reads = memory.Calls(host::HostCall::kRead);
  run.readPastHeldOutOfOrder = memory.readPastHeldAfterBehind;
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

// One property as the host sees it: text as (character set, code) pairs, a field by its
// value record.
struct Property {
  uint32_t id = 0;
  bool field = false;
  std::vector<uint32_t> value;
  std::vector<std::pair<uint32_t, uint32_t>> text;

  bool operator==(const Property&) const = default;
};

inline std::vector<Property> PropertiesOf(const std::vector<host::OutputCall>& calls) {
  std::vector<Property> properties;
  uint32_t charSet = 0;
  bool inProperty = false;
  bool inField = false;
  for (const host::OutputCall& call : calls) {
    switch (call.routine) {
      case kSOCharSet:
        charSet = call.args[0];
        break;
      case kSOOpenTag:
        if (call.args[0] == kPropertyTag) {
          properties.emplace_back();
          properties.back().id = call.args[1];
          inProperty = true;
        } else if (inProperty) {
          inField = true;
          properties.back().field = true;
        }
        break;
      case kSOCloseTag:
        if (call.args[0] == kPropertyTag) {
          inProperty = false;
        } else {
          inField = false;
        }
        break;
      case kSOEmitChar:
        // A character inside the field tag belongs to the field's display format.
        if (inProperty && !inField) {
          properties.back().text.emplace_back(charSet, call.args[0]);
        }
        break;
      case kSOFieldValue:
        if (inProperty) {
          properties.back().value.assign(call.args, call.args + call.argCount);
        }
        break;
      default:
        break;
    }
  }
  return properties;
}

// Whether `cut` holds the first properties of `whole`, the last perhaps cut short: its text a
// beginning of the whole one's. A field is never cut short, so a value made from bytes the
// host did not deliver shows as a difference. Gives what is wrong, or nothing.
inline std::string CutProblem(const std::vector<Property>& cut,
                              const std::vector<Property>& whole) {
  if (cut.size() > whole.size()) {
    return std::to_string(cut.size()) + " properties where the whole file has " +
           std::to_string(whole.size());
  }
  for (size_t i = 0; i < cut.size(); ++i) {
    const Property& got = cut[i];
    const Property& want = whole[i];
    if (got == want) {
      continue;
    }
    const bool textBegins = got.text.size() <= want.text.size() &&
                            std::equal(got.text.begin(), got.text.end(), want.text.begin());
    if (i + 1 != cut.size() || got.id != want.id || got.field || want.field || !textBegins) {
      return "property " + std::to_string(i) + " (id " + std::to_string(got.id) +
             ") is not the whole file's, nor its beginning";
    }
  }
  return {};
}

// The bounds every document is held to, whatever its host does.
inline std::string BoundProblem(const DocumentRun& run, size_t length, const char* which) {
  const int64_t hostBound = HostCallBound(static_cast<int64_t>(length));
  if (run.hostCalls > hostBound) {
    return std::string(which) + " document cost " + std::to_string(run.hostCalls) +
           " host calls, more than " + std::to_string(hostBound);
  }
  const int64_t outputBound = OutputCallBound(static_cast<int64_t>(length));
  if (run.outputCalls > outputBound) {
    return std::string(which) + " document made " + std::to_string(run.outputCalls) +
           " output calls, more than " + std::to_string(outputBound);
  }
  return {};
}

// A property through the C interface as one string: id, type and value.
inline std::string InterfaceLine(const kelmo_property& p) {
  std::string line = std::to_string(p.id) + " " + std::to_string(p.type) + " ";
  if (p.type == KELMO_TEXT) {
    return line + std::string(p.text, p.text_size);
  }
  if (p.type == KELMO_INTEGER) {
    return line + std::to_string(p.integer);
  }
  return line + std::to_string(p.days);
}

// The file through the C interface, with limits on the document it keeps low enough for small
// inputs to reach: kelmo_read keeps the first of the properties that kelmo_read_each gives,
// within the limits, and says it was cut exactly when it kept fewer.
inline std::string InterfaceProblem(const uint8_t* file, size_t size) {
  kelmo_options options{};
  options.max_properties = 1 + static_cast<uint32_t>(size % 8);
  options.max_text_bytes = 1 + static_cast<uint32_t>(size * 13 % 200);
  kelmo_document* document = kelmo_open_memory(file, size, &options);
  if (document == nullptr) {
    return "the C interface could not open a document";
  }
  const int keptError = kelmo_read(document);
  std::vector<std::string> kept;
  std::vector<size_t> keptText;
  while (const kelmo_property* p = kelmo_next_property(document)) {
    kept.push_back(InterfaceLine(*p));
    keptText.push_back(p->text_size);  // a location's text is kept text too
  }
  const int cut = kelmo_cut(document);
  std::vector<std::string> each;
  std::vector<size_t> eachText;
  struct Sink {
    std::vector<std::string>* lines;
    std::vector<size_t>* texts;
  } sink{&each, &eachText};
  const int eachError = kelmo_read_each(
      document,
      [](const kelmo_property* p, void* context) {
        Sink* s = static_cast<Sink*>(context);
        s->lines->push_back(InterfaceLine(*p));
        s->texts->push_back(p->text_size);
      },
      &sink);
  kelmo_close(document);
  if (keptError != eachError) {
    return "kelmo_read and kelmo_read_each ended differently";
  }
  if (kept.size() > options.max_properties) {
    return "kelmo_read kept more properties than its limit";
  }
  size_t keptBytes = 0;
  for (const size_t bytes : keptText) {
    keptBytes += bytes;
  }
  if (keptBytes > options.max_text_bytes) {
    return "kelmo_read kept more text than its limit";
  }
  if (kept.size() > each.size() || !std::equal(kept.begin(), kept.end(), each.begin())) {
    return "kelmo_read kept other properties than kelmo_read_each gave";
  }
  if ((cut != KELMO_WHOLE) != (kept.size() < each.size())) {
    return "kelmo_read's cut does not match what it kept";
  }
  if (cut == KELMO_CUT_PROPERTIES && kept.size() != options.max_properties) {
    return "a document cut at its properties short of their limit";
  }
  if (cut == KELMO_CUT_TEXT && keptBytes + eachText[kept.size()] <= options.max_text_bytes) {
    return "a document cut at its text where the next property fits";
  }
  return {};
}

// Every field of a property record the C interface gives, on one line.
inline std::string RecordLine(const kelmo_property& p) {
  std::string line;
  for (const uint64_t word : {uint64_t{p.id},
                              static_cast<uint64_t>(p.type),
                              uint64_t{p.text_size},
                              p.integer,
                              std::bit_cast<uint64_t>(p.days),
                              uint64_t{p.base_julian_day},
                              static_cast<uint64_t>(p.has_time),
                              static_cast<uint64_t>(p.unix_seconds),
                              static_cast<uint64_t>(p.continues),
                              uint64_t{p.track},
                              std::bit_cast<uint64_t>(p.number),
                              std::bit_cast<uint64_t>(p.latitude),
                              std::bit_cast<uint64_t>(p.longitude),
                              std::bit_cast<uint64_t>(p.altitude),
                              static_cast<uint64_t>(p.has_altitude),
                              static_cast<uint64_t>(p.picture_format),
                              p.picture_offset,
                              uint64_t{p.picture_index},
                              static_cast<uint64_t>(p.has_start),
                              std::bit_cast<uint64_t>(p.start)}) {
    line += std::to_string(word) + " ";
  }
  return line + p.key + " " + p.label + " " + std::string(p.language, 3) + " " +
         std::string(p.text, p.text_size);
}

// The file through the C interface in the library's view, its renderer given whole records
// (a whole text, value or host's integer property in one call) or the calls they stand for:
// both give the same records, streamed in parts of a size the input sets and read each at once.
inline std::string WholeRecordsProblem(const uint8_t* file, size_t size) {
  std::vector<std::string> records[2];
  int errors[2] = {};
  const auto take = [](const kelmo_property* p, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(RecordLine(*p));
  };
  for (const bool whole : {false, true}) {
    kelmo_document* document = kelmo_open_memory(file, size, nullptr);
    if (document == nullptr) {
      return "the C interface could not open a document";
    }
    api::SetWholeRecords(document, whole);
    errors[whole] = kelmo_read_stream(document, 1 + size % 7, nullptr, take, &records[whole]);
    std::vector<std::string> each;
    errors[whole] += 100 * kelmo_read_each(document, take, &each);
    // What a callback is given is what the document keeps.
    std::vector<std::string> kept;
    const int keptError = kelmo_read(document);
    while (const kelmo_property* p = kelmo_next_property(document)) {
      take(p, &kept);
    }
    kelmo_close(document);
    if (keptError == KELMO_OK && errors[whole] / 100 == KELMO_OK && each != kept) {
      return "a callback was given other properties than the document keeps";
    }
    records[whole].insert(records[whole].end(), each.begin(), each.end());
  }
  if (errors[0] != errors[1] || records[0] != records[1]) {
    return "whole records gave other properties than the calls they stand for";
  }
  return {};
}

// Runs the input as its first bytes say and checks it; gives what is wrong, or nothing.
// The properties that our renderer makes of the file through a plain host in the library's
// view, one line each, with the text given to the routines in runs of ASCII characters or a
// call a character.
class RenderedLines final : public host::PropertySink {
 public:
  void OnProperty(const host::Property& property) override {
    lines.push_back(std::to_string(property.id) + " " +
                    std::to_string(static_cast<int>(property.type)) + " " + property.text + " " +
                    std::to_string(property.integer) + " " + std::to_string(property.days) +
                    " " + std::to_string(property.track) + " " +
                    std::to_string(property.language) + " " + property.name + " " +
                    std::to_string(property.number[0]));
  }
  std::vector<std::string> lines;
};

// `fast`: ASCII runs in one call, a whole text or a host's integer property as one record, and
// the mode asked only by the seeks that go to the host (this host's answer does not change);
// otherwise a call a character, the calls each record stands for, and the mode at every seek.
inline std::vector<std::string> Rendered(const uint8_t* file, size_t size, uint16_t fileId,
                                         bool fast) {
  host::MemoryFile memory(file, static_cast<int64_t>(size));
  RenderedLines lines;
  host::PropertyRenderer renderer(&lines);
  host::DocumentOptions options;
  options.fileId = fileId;
  options.libraryView = true;
  options.characterRuns = fast;
  options.wholeRecords = fast;
  options.steadyMode = fast;
  host::DriveDocument(host::LinkedEntries(), &memory.slots, &renderer, options);
  return lines.lines;
}

// The host's calls of a run in the library's view: without the library's records and the calls
// of its own texts, which come between a text's beginning and its end.
inline std::vector<host::OutputCall> HostCallsOf(const std::vector<host::OutputCall>& calls) {
  std::vector<host::OutputCall> kept;
  bool inLibraryText = false;
  for (const host::OutputCall& call : calls) {
    if (call.routine == host::kLibraryCallNumber) {
      const auto kind = static_cast<LibraryCall>(call.args[0]);
      inLibraryText = kind == LibraryCall::kTextBegins ||
                      (inLibraryText && kind != LibraryCall::kTextEnds);
      continue;
    }
    if (!inLibraryText) {
      kept.push_back(call);
    }
  }
  return kept;
}

// The same host in the library's view: within the bounds, to its end, every library text
// closed, and the host's own calls well formed around the records.
inline std::string LibraryViewProblem(const FuzzInput& input, const DocumentRun& host) {
  const DocumentRun run = RunDocument(input.file, input.fileSize, input.behaviour, true);
  if (std::string bound = BoundProblem(run, input.fileSize, "the library's view of the");
      !bound.empty()) {
    return bound;
  }
  if (run.result.created != host.result.created || run.result.ended != host.result.ended) {
    return "the library's view ended the document otherwise than the host's";
  }
  bool open = false;
  int tracks = 0;
  for (const host::OutputCall& call : run.calls) {
    if (call.routine != host::kLibraryCallNumber) {
      continue;
    }
    switch (static_cast<LibraryCall>(call.args[0])) {
      case LibraryCall::kTextBegins:
        if (open) {
          return "a library text began inside another";
        }
        open = true;
        break;
      case LibraryCall::kTextEnds:
        if (!open) {
          return "a library text ended that had not begun";
        }
        open = false;
        break;
      case LibraryCall::kTrackBegins:
        ++tracks;
        break;
      case LibraryCall::kTrackEnds:
        if (--tracks < 0) {
          return "a track ended that had not begun";
        }
        break;
      default:
        break;
    }
  }
  if (open || tracks != 0) {
    return "the library's view left a text or a track open";
  }
  return CheckShape(HostCallsOf(run.calls));
}

inline std::string CheckInput(const uint8_t* bytes, size_t size) {
  const FuzzInput input = ParseInput(bytes, size);
  const HostBehaviour& behaviour = input.behaviour;
  if (std::string problem = InterfaceProblem(input.file, input.fileSize); !problem.empty()) {
    return problem;
  }
  if (std::string problem = WholeRecordsProblem(input.file, input.fileSize); !problem.empty()) {
    return problem;
  }
  const DocumentRun run = RunDocument(input.file, input.fileSize, behaviour);
  if (std::string bound = BoundProblem(run, input.fileSize, "the"); !bound.empty()) {
    return bound;
  }
  if (std::string library = LibraryViewProblem(input, run); !library.empty()) {
    return library;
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
  // Through the 32-bit slots a measured length of 2^31 or more (modulo 2^32) is refused.
  const auto measured =
      static_cast<uint64_t>(static_cast<int64_t>(input.fileSize) + behaviour.measuredExcess);
  const bool narrowMeasureRefused =
      behaviour.narrowSlots && (measured & 0xFFFFFFFFu) >= 0x80000000u;
  if (run.result.openStatus != kStatusDone && !narrowMeasureRefused) {
    return "the open failed on a host that refuses nothing";
  }
  if (run.result.openStatus == kStatusDone && !run.result.ended) {
    return "the document did not end";
  }
  if (std::string shape = CheckShape(run.calls); !shape.empty()) {
    return shape;
  }

  // The same file through a plain host: the buffer size never changes what is emitted, nor
  // does carrying the state, nor short reads, nor reads that report more than they were asked
  // for; stopping and resuming, or the 32-bit slots, change nothing before the first failure,
  // and nothing at all when neither run reports one. A host that delivers less than it holds
  // or measures gives the plain run's first properties, the last perhaps cut short; one that
  // delivers every byte it holds and only measures more gives them all, as long as the filter
  // reads the file in its order: one that goes back (to a movie's sample tables) and then asks
  // for bytes past what the host holds (a chapter title the tables place there) cannot tell
  // that host from one whose file shrank after it was measured, and for that one it must stop
  // where the data ended, though atoms the host still delivers may follow.
  HostBehaviour plain;
  plain.fileId = behaviour.fileId;
  const DocumentRun reference = RunDocument(input.file, input.fileSize, plain);
  if (std::string bound = BoundProblem(reference, input.fileSize, "the plain"); !bound.empty()) {
    return bound;
  }
  // Runs of ASCII characters give the renderer what a call a character gives it, and the
  // seeks and fields that the buffer holds taken without the mode query what they give with it.
  if (Rendered(input.file, input.fileSize, plain.fileId, true) !=
      Rendered(input.file, input.fileSize, plain.fileId, false)) {
    return "the text's runs or the seeks without the mode query gave different properties";
  }
  const bool resumes = behaviour.stopPattern != 0 || behaviour.narrowSlots;
  if (CutsTheFile(behaviour)) {
    const std::vector<host::OutputCall>& got = resumes ? BeforeFirstReport(run.calls) : run.calls;
    const std::vector<host::OutputCall>& want =
        resumes ? BeforeFirstReport(reference.calls) : reference.calls;
    if (std::string cut = CutProblem(PropertiesOf(got), PropertiesOf(want)); !cut.empty()) {
      return "a host that delivers less: " + cut;
    }
    if (DeliversEveryByte(behaviour) && !run.readPastHeldOutOfOrder && !HasReport(run.calls) &&
        !HasReport(reference.calls) && PropertiesOf(got) != PropertiesOf(want)) {
      return "a host that measures more than it holds lost properties it delivered";
    }
    return {};
  }
  if (!resumes) {
    if (run.calls != reference.calls) {
      return "the buffer size or the size of the reads changed the output";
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
