// The fuzz corpus kept in the tree, replayed with the fuzz target's own checks: every input
// the fuzzer ever kept must still pass them, in this build and in the sanitizer build. And the
// structure-aware mutator's reading of inputs as atom trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/atom_tree.h"
#include "fuzz/fuzz_document.h"
#include "tests/support/real_media.h"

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

std::vector<uint8_t> ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An unchanged tree is written back byte for byte, whatever the input; a real file is read as
// atoms to its end.
TEST(AtomTree, WritesBackWhatItRead) {
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    inputs.push_back(ReadInput(entry.path()));
  }
  for (const std::string& name : RealMediaNames()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> input(fuzz::kBehaviourBytes, 0);
    const std::vector<uint8_t> file = ReadRealMedia(name);
    input.insert(input.end(), file.begin(), file.end());
    const fuzz::AtomTree tree = fuzz::ParseTree(input.data(), input.size());
    EXPECT_FALSE(tree.atoms.empty());
    inputs.push_back(std::move(input));
  }
  for (const std::vector<uint8_t>& input : inputs) {
    EXPECT_EQ(fuzz::WriteTree(fuzz::ParseTree(input.data(), input.size())), input);
  }
}

// The tree holds the nesting, with a metadata box's version as its lead; mutated trees keep
// the host behaviour bytes, and across seeds they change the file.
TEST(AtomTree, ReadsTheNestingAndMutatesTheFile) {
  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, "title")).Close();
  items.Open("meta")
      .U32(0)
      .Open("ilst")
      .Open("desc")
      .Append(DataAtom(1, "d"))
      .Close()
      .Close()
      .Close();
  std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6};
  const Bytes file = InMovieUserData(items);
  input.insert(input.end(), file.data.begin(), file.data.end());
  const fuzz::AtomTree original = fuzz::ParseTree(input.data(), input.size());
  ASSERT_EQ(original.atoms.size(), 1u);
  ASSERT_TRUE(original.tail.empty());
  const fuzz::AtomNode& userData = original.atoms[0].children.at(0);
  ASSERT_EQ(userData.type, FourCC("udta"));
  ASSERT_EQ(userData.children.size(), 2u);
  EXPECT_FALSE(userData.children[0].container);
  const fuzz::AtomNode& meta = userData.children[1];
  EXPECT_EQ(meta.lead, std::vector<uint8_t>(4, 0));
  const fuzz::AtomNode& item = meta.children.at(0).children.at(0);
  EXPECT_EQ(item.type, FourCC("desc"));
  EXPECT_EQ(item.children.at(0).type, FourCC("data"));
  int changed = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    fuzz::AtomTree tree = original;
    fuzz::TreeMutator(seed).Mutate(&tree);
    const std::vector<uint8_t> mutated = fuzz::WriteTree(tree);
    ASSERT_GE(mutated.size(), fuzz::kBehaviourBytes);
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + fuzz::kBehaviourBytes, mutated.begin()));
    changed += mutated != input ? 1 : 0;
  }
  EXPECT_GT(changed, 150);
}

}  // namespace
}  // namespace kelmo::test
