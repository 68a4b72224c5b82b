// The libFuzzer target: every input is a host behaviour and a file, run through the filter
// with all output routines registered; any failed check stops the fuzzer with the reason.
// Mutations alternate between libFuzzer's own byte mutations and changes to the file's atom
// tree; crossing two inputs puts an atom of one into the other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/atom_tree.h"
#include "fuzz/fuzz_document.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

size_t Store(const std::vector<uint8_t>& bytes, uint8_t* out, size_t maxSize) {
  if (bytes.empty() || bytes.size() > maxSize) {
    return 0;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = kelmo::fuzz::CheckInput(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "kelmo fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  if (seed % 2 == 0) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  kelmo::fuzz::AtomTree tree = kelmo::fuzz::ParseTree(data, size);
  kelmo::fuzz::TreeMutator(seed).Mutate(&tree);
  const size_t written = Store(kelmo::fuzz::WriteTree(tree), data, maxSize);
  return written != 0 ? written : LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
  kelmo::fuzz::AtomTree tree = kelmo::fuzz::ParseTree(data1, size1);
  kelmo::fuzz::TreeMutator(seed).Cross(&tree, kelmo::fuzz::ParseTree(data2, size2));
  return Store(kelmo::fuzz::WriteTree(tree), out, maxOutSize);
}
