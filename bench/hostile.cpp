// kelmo-hostile: reads files through the linked filter over our scriptable memory host, which
// may measure more bytes than it holds, and prints per file what the document cost: host
// calls (every slot), bytes the host delivered, output calls and seconds. bench/run.sh times
// it and takes its peak memory for the hostile files.
//   kelmo-hostile [--measure-more N] FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/driver/driver.h"
#include "host/driver/linked_filter.h"
#include "host/file/host_files.h"
#include "host/output/output.h"

namespace {

// Counts the output calls and keeps nothing.
class CountingSink : public kelmo::host::OutputSink {
 public:
  void Receive(const kelmo::host::OutputCall&) override { ++calls; }
  void ReceiveChar(uint32_t, uint32_t, uint32_t) override { ++calls; }
  uint64_t calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int64_t measureMore = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--measure-more") == 0) {
    measureMore = std::strtoll(argv[2], nullptr, 10);
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: kelmo-hostile [--measure-more N] FILE...\n");
    return 2;
  }
  std::printf("file\tsize\thost calls\tbytes read\toutput calls\tseconds\n");
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kelmo-hostile: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    kelmo::host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.MeasureMore(measureMore);
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    kelmo::host::DriveDocument(kelmo::host::LinkedEntries(), &file.slots, &sink, {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s\t%zu\t%u\t%llu\t%llu\t%.6f\n", argv[i], bytes.size(), file.TotalCalls(),
                static_cast<unsigned long long>(file.bytesRead),
                static_cast<unsigned long long>(sink.calls), took.count());
  }
  return 0;
}
