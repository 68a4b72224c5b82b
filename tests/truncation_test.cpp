// Every prefix of every real file and sample: the document finishes, costs bounded work, and gives the
// properties of the whole file up to where it was cut, the last one perhaps cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_document.h"
#include "tests/support/real_media.h"

namespace kelmo::test {
namespace {

using host::OutputCall;

// Files up to this size are cut at every byte; larger ones at a sample of lengths.
constexpr size_t kEveryPrefixLimit = 64 * 1024;
// For larger files: every length near the start and the end, and about this many between.
constexpr size_t kEdgeLengths = 8 * 1024;
constexpr size_t kSampledLengths = 16 * 1024;

std::vector<size_t> LengthsToCut(size_t size) {
  std::vector<size_t> lengths;
  if (size <= kEveryPrefixLimit) {
    for (size_t length = 0; length < size; ++length) {
      lengths.push_back(length);
    }
    return lengths;
  }
  const size_t stride = (size + kSampledLengths - 1) / kSampledLengths;
  for (size_t length = 0; length < size; ++length) {
    const bool nearEdge = length < kEdgeLengths || length + kEdgeLengths >= size;
    // The offset within each stride turns, so that no byte position is always skipped.
    const size_t k = length / stride;
    if (nearEdge || length % stride == k % stride) {
      lengths.push_back(length);
    }
  }
  return lengths;
}

struct CutRun {
  host::DocumentResult result;
  std::vector<OutputCall> calls;
  int64_t hostCalls = 0;
};

void RunCut(const std::vector<uint8_t>& bytes, size_t length, CutRun* run) {
  run->calls.clear();
  host::MemoryFile file(bytes.data(), static_cast<int64_t>(length));
  fuzz::CallLog log(&run->calls);
  run->result = host::DriveDocument(Entries(), &file.slots, &log, {});
  run->hostCalls = file.TotalCalls();
}

class EveryPrefix : public testing::TestWithParam<std::string> {};

TEST_P(EveryPrefix, FinishesWithTheWholeFilesPropertiesUpToTheCut) {
  const std::vector<uint8_t> bytes = ReadMediaOrSample(GetParam());
  CutRun run;
  RunCut(bytes, bytes.size(), &run);
  ASSERT_TRUE(run.result.ended);
  const std::vector<fuzz::Property> whole = fuzz::PropertiesOf(run.calls);

  for (const size_t length : LengthsToCut(bytes.size())) {
    RunCut(bytes, length, &run);
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    ASSERT_TRUE(run.result.ended);
    ASSERT_LE(run.hostCalls, fuzz::HostCallBound(static_cast<int64_t>(length)));
    ASSERT_EQ(fuzz::CheckShape(run.calls), "");
    ASSERT_EQ(fuzz::CutProblem(fuzz::PropertiesOf(run.calls), whole), "");
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, EveryPrefix, testing::ValuesIn(RealMediaNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return TestNameOf(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Samples, EveryPrefix, testing::ValuesIn(SampleNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return TestNameOf(info.param);
                         });

}  // namespace
}  // namespace kelmo::test
