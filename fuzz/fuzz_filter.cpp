// The libFuzzer target: every input is a host behaviour and a file, run through the filter
// with all output routines registered; any failed check stops the fuzzer with the reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = kelmo::fuzz::CheckInput(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "kelmo fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
