/*
 * Runs a document held in memory through the linked filter and turns the recorded host calls into
 * lines a test can compare. RunCases passes each case to ExpectEmits, which drives it with
 * RunBytes and checks the Emitted() lines, the end of the document and the abort status.
 * ReadTestData stands apart and loads a whole file from the data folder.
 */
#include "tests/support/run_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/driver/linked_filter.h"

#ifndef KELMO_TEST_DATA
#error "KELMO_TEST_DATA must name the tests' data folder"
#endif

namespace kelmo::test {

const host::FilterEntries& Entries() { return host::LinkedEntries(); }

std::vector<std::string> FilterRun::Emitted() const {
  std::vector<std::string> emitted;
  for (const host::OutputCall& call : recorder.calls) {
    // SOSectionInfo and SOCharSet are dropped for just one first argument each. With another they
    // belong to the walk, as does the SOCharSet line that TextLines expects.
    const bool section = call.routine == kSOSectionKind ||
                         (call.routine == kSOSectionInfo && call.args[0] == kSectionAttribute) ||
                         (call.routine == kSOCharSet && call.args[0] == kCharSetSectionDefault);
    if (!section && call.routine != kSOEmitBreak) {
      emitted.push_back(host::TraceLine(call));
    }
  }
  return emitted;
}

FilterRun RunBytes(const std::vector<uint8_t>& bytes, const host::DocumentOptions& options,
                   host::MemoryFile* file) {
  FilterRun run;
  host::MemoryFile own(bytes.data(), static_cast<int64_t>(bytes.size()));
  // A caller's file takes the place of the bytes, so the caller can script it beforehand or count
  // its calls afterwards.
  host::MemoryFile* used = file != nullptr ? file : &own;
  run.result = host::DriveDocument(Entries(), &used->slots, &run.recorder, options);
  run.trace = run.recorder.TraceLines();
  return run;
}

void ExpectEmits(const Bytes& bytes, const Lines& expected, int64_t hostCallLimit) {
  host::MemoryFile memory(bytes.data.data(), static_cast<int64_t>(bytes.size()));
  const FilterRun run = RunBytes(bytes.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), expected);
  EXPECT_TRUE(run.result.ended);
  EXPECT_FALSE(run.result.abortStatus.has_value());
  // A negative limit leaves the call count unchecked.
  if (hostCallLimit >= 0) {
    EXPECT_LE(memory.TotalCalls(), hostCallLimit);
  }
}

void RunCases(const std::vector<EmitCase>& cases) {
  for (const EmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEmits(c.bytes, c.expected);
  }
}

std::vector<uint8_t> ReadTestData(const std::string& name) {
  std::ifstream in(std::string(KELMO_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing test data %s\n", name.c_str());
    std::abort();
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kelmo::test
