// Runs bytes through the filter with our host stand-ins and keeps what the host saw.
#pragma once

#include <string>
#include <vector>

#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "host/output/output.h"
#include "tests/support/atom_builder.h"
#include "tests/support/trace_lines.h"

namespace kelmo::test {

// The filter's own entry table, as a host that linked it would get it.
const host::FilterEntries& Entries();

struct FilterRun {
  host::DocumentResult result;
  host::Recorder recorder;
  std::vector<std::string> trace;  // every call, in the trace format
  // The trace without the three section calls and the breaks: what the walk emitted.
  std::vector<std::string> Emitted() const;
};

// Scripts the memory file before the document runs.
using FileScript = void (*)(host::MemoryFile& file);

FilterRun RunBytes(const std::vector<uint8_t>& bytes, const host::DocumentOptions& options = {},
                   host::MemoryFile* file = nullptr);
inline FilterRun RunBytes(const Bytes& bytes, const host::DocumentOptions& options = {}) {
  return RunBytes(bytes.data, options);
}

// A document and what its walk must emit.
struct EmitCase {
  const char* name;
  Bytes bytes;
  Lines expected;
};

// Runs the bytes and expects the walk's output, a finished document and no reported failure;
// with a limit, also at most that many host calls.
void ExpectEmits(const Bytes& bytes, const Lines& expected, int64_t hostCallLimit = -1);
void RunCases(const std::vector<EmitCase>& cases);

// Reads a file of the tests' data folder.
std::vector<uint8_t> ReadTestData(const std::string& name);

}  // namespace kelmo::test
