// The fuzz corpus kept in the tree, replayed with the fuzz target's own checks: every input
// the fuzzer ever kept must still pass them, in this build and in the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_document.h"

namespace kelmo::test {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(KELMO_TEST_DATA) / ".." / ".." / "fuzz" / "corpus";

TEST(FuzzCorpus, EveryInputPassesTheFuzzChecks) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    if (entry.is_regular_file()) {
      inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 100u) << "the corpus in " << kCorpus.string() << " is missing";
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    EXPECT_EQ(fuzz::CheckInput(bytes.data(), bytes.size()), "") << path.filename().string();
  }
}

}  // namespace
}  // namespace kelmo::test
