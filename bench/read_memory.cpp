// Reads one file through one call of the library's interface and prints how many properties it
// gave and whether the document was cut: for the benchmark of a document's memory.
//   kelmo-read-memory c|cpp|each|stream FILE
#include <cstdio>
#include <cstring>

#include "kelmo/kelmo.h"
#include "kelmo/kelmo_c.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kelmo-read-memory c|cpp|each|stream FILE\n", stderr);
    return 2;
  }
  const char* mode = argv[1];
  const char* path = argv[2];
  size_t count = 0;
  int cut = 0;
  if (std::strcmp(mode, "cpp") == 0) {
    const kelmo::Document document = kelmo::Read(path);
    count = document.properties.size();
    cut = document.cut ? 1 : 0;
  } else {
    kelmo_document* document = kelmo_open(path, nullptr);
    auto counted = [](const kelmo_property* p, void* context) {
      *static_cast<size_t*>(context) += p->continues == 0 ? 1 : 0;
    };
    if (std::strcmp(mode, "c") == 0) {
      kelmo_read(document);
      while (kelmo_next_property(document) != nullptr) {
        ++count;
      }
      cut = kelmo_cut(document);
    } else if (std::strcmp(mode, "each") == 0) {
      kelmo_read_each(document, counted, &count);
    } else {
      kelmo_read_stream(document, 0, nullptr, counted, &count);
    }
    kelmo_close(document);
  }
  std::printf("%zu %d\n", count, cut);
  return 0;
}
