// The floor: the least a reader of kelmo's byte ranges can do. For each file of a ranges list it
// opens the file, preads exactly the ranges kelmo's reads returned, and closes it; nothing is
// parsed or printed. kelmo's time per file is measured against this.
//
// A ranges list has one line per file: the path, a tab, then `offset:length` pairs separated
// by spaces (bench/strace-bytes.py --ranges writes it from a trace of kelmo).
//
// usage: kelmo-floor RANGES
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Range {
  int64_t offset;
  int64_t length;
};

struct FileRanges {
  std::string path;
  std::vector<Range> ranges;
};

bool Parse(const char* listPath, std::vector<FileRanges>* files, int64_t* largest) {
  FILE* list = std::fopen(listPath, "r");
  if (list == nullptr) {
    return false;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, list)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) {
      continue;
    }
    FileRanges file{text.substr(0, tab), {}};
    const char* cursor = text.c_str() + tab + 1;
    char* next = nullptr;
    while (true) {
      const int64_t offset = std::strtoll(cursor, &next, 10);
      if (next == cursor || *next != ':') {
        break;
      }
      cursor = next + 1;
      const int64_t count = std::strtoll(cursor, &next, 10);
      cursor = next;
      file.ranges.push_back({offset, count});
      *largest = count > *largest ? count : *largest;
    }
    files->push_back(std::move(file));
  }
  std::free(line);
  std::fclose(list);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelmo-floor RANGES\n");
    return 2;
  }
  std::vector<FileRanges> files;
  int64_t largest = 0;
  if (!Parse(argv[1], &files, &largest)) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<char> buffer(static_cast<size_t>(largest > 0 ? largest : 1));
  int failed = 0;
  uint64_t total = 0;
  for (const FileRanges& file : files) {
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ++failed;
      continue;
    }
    for (const Range& range : file.ranges) {
      const ssize_t got = pread(fd, buffer.data(), static_cast<size_t>(range.length),
                                static_cast<off_t>(range.offset));
      total += got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    close(fd);
  }
  if (getenv("KELMO_FLOOR_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%zu files, %" PRIu64 " bytes read\n", files.size(), total);
  }
  return failed == 0 ? 0 : 1;
}
