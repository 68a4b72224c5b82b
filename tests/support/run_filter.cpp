#include "tests/support/run_filter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef KELMO_TEST_DATA
#error "KELMO_TEST_DATA must name the tests' data folder"
#endif

namespace kelmo::test {

const host::FilterEntries& Entries() {
  static const host::FilterEntries entries = [] {
    host::FilterEntries loaded{};
    if (!host::LoadEntries(&VwGetRtns, &loaded)) {
      std::fprintf(stderr, "the entry table lacks a slot\n");
      std::abort();
    }
    return loaded;
  }();
  return entries;
}

std::vector<std::string> FilterRun::Emitted() const {
  std::vector<std::string> emitted;
  for (const host::OutputCall& call : recorder.calls) {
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
  host::MemoryFile* used = file != nullptr ? file : &own;
  run.result = host::DriveDocument(Entries(), &used->slots, &run.recorder, options);
  run.trace = run.recorder.TraceLines();
  return run;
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
