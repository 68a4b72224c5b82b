// Drives one document through the filter's entry points in the host's order: table, alloc,
// local up, routines, user words, open, section, read until the end-of-document break,
// close, local down, free. Every caller (the command, tests, fuzzing, benchmarks, the
// Windows host) goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/filter.h"
#include "host/output/output.h"

namespace kelmo::host {

using VwGetRtnsFn = void(KELMO_CDECL*)(VwRtns* table, uint16_t level);

// The entry points as the table gives them, in their own types.
struct FilterEntries {
  uint16_t(KELMO_CDECL* streamOpen)(LocalStream*, uint16_t, void*, HostOpenInfo*, FilterProc*);
  uint16_t(KELMO_CDECL* streamSection)(LocalStream*, FilterProc*);
  uint16_t(KELMO_CDECL* streamRead)(LocalStream*, FilterProc*);
  uint32_t(KELMO_CDECL* getInfo)(void*, uint16_t);
  void(KELMO_CDECL* getData)(void*, FilterProc*);
  void(KELMO_CDECL* setData)(const void*, FilterProc*);
  void(KELMO_CDECL* localUp)(HostFile*, LocalStream**, FilterProc*);
  void(KELMO_CDECL* localDown)(LocalStream*, HostFile**);
  FilterProc*(KELMO_CDECL* allocProc)();
  void(KELMO_CDECL* freeProc)(FilterProc*);
  void(KELMO_CDECL* setUser)(uint32_t, uint32_t, FilterProc*);
  void(KELMO_CDECL* setSoRtn)(int16_t, SORoutine, FilterProc*);
  uint16_t(KELMO_CDECL* streamClose)(LocalStream*, FilterProc*);
  // The entries are those of the filter linked into this program, whose instance the library's
  // view may be set in; never for a filter loaded by name.
  bool ownFilter = false;
  // RenewInstance of the filter linked into this program; null for a filter loaded by name.
  bool (*renew)(FilterProc*, LocalStream*, HostFile*) = nullptr;
};

// The table level our host asks for.
inline constexpr uint16_t kHostTableLevel = 30;

// Fills the entries from the filter's VwGetRtns; false when a slot the host needs is empty.
bool LoadEntries(VwGetRtnsFn getRtns, FilterEntries* entries);

// What the host saw of one document.
struct DocumentResult {
  bool created = false;  // a sink handle, the instance and the reader were had
  uint16_t openStatus = 0;
  std::optional<std::string> formatName;  // what the filter wrote into HostOpenInfo
  uint16_t readStatus = 0;                // the last VwStreamRead result
  std::optional<int32_t> abortStatus;     // the last status reported through SOAbortFilter
  uint32_t readCalls = 0;
  bool ended = false;  // the end-of-document break was emitted
};

// The document's status for people: the last reported failure, else the open status.
int32_t DocumentStatus(const DocumentResult& result);

// Told once the stream is open, before the filter's first output call, what the open gave.
class OpenObserver {
 public:
  virtual ~OpenObserver() = default;
  virtual void Opened(const DocumentResult& result) = 0;
};

// The instance and reader that one document of our own filter leaves for the next, so that a
// caller reading document after document makes them once (RenewInstance). Its owner gives them
// back through the entry points with Release before it goes.
struct KeptInstance {
  FilterProc* proc = nullptr;
  LocalStream* reader = nullptr;
  void Release(const FilterEntries& entries);
};

struct DocumentOptions {
  uint16_t fileId = kFileIdMpeg4;
  // Bit i (mod 32) set: answer "stop" to the i-th break between atoms.
  uint32_t stopPattern = 0;
  // Between read calls, copy the 24-byte state out with VwGetData and back with VwSetData.
  bool carryState = false;
  OpenObserver* observer = nullptr;
  // With our own filter: the instance to read in, if it holds one, and where the instance is
  // left when the document ends.
  KeptInstance* keep = nullptr;
  // Read in the library's view, when the entries are the program's own filter's: the sink
  // also receives the library's records (OutputSink::ReceiveLibrary).
  bool libraryView = false;
  // In the library's view, ASCII text comes to our routines a run at a time; false keeps a call
  // a character, as in the host's view (for tests that compare the two).
  bool characterRuns = true;
  // In the library's view, a sink that takes whole records (OutputSink::TakesWholeRecords)
  // is given a whole text or a host's integer property as one record; false gives it the calls
  // they stand for (for tests that compare the two).
  bool wholeRecords = true;
  // In the library's view, the file answers the mode query the same way every time (the disk
  // file): a seek asks for the mode only when it goes to the file, not when the buffer holds
  // its target.
  bool steadyMode = false;
};

// Drives the document to its end. An exception that the sink or the observer throws does not
// pass through the filter: the sink is cut off, the read stops at the next break, the instance
// is closed and released as usual, and the exception is thrown again from here.
DocumentResult DriveDocument(const FilterEntries& entries, HostFile* file, OutputSink* sink,
                             const DocumentOptions& options);

}  // namespace kelmo::host
