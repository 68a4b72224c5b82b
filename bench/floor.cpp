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
#include <cstring>
#include <vector>

namespace {

struct Range {
  int64_t offset;
  int64_t length;
};

struct FileRanges {
  const char* path;
  size_t first;  // index of its first range
  size_t count;
};

// Reads the whole list into *text and parses it in place: paths are ended with a NUL where
// their tab stood, so nothing is copied.
bool Parse(const char* listPath, std::vector<char>* text, std::vector<FileRanges>* files,
           std::vector<Range>* ranges) {
  FILE* list = std::fopen(listPath, "rb");
  if (list == nullptr) {
    return false;
  }
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, list)) > 0) {
    text->insert(text->end(), chunk, chunk + got);
  }
  std::fclose(list);
  text->push_back('\0');
  char* cursor = text->data();
  while (*cursor != '\0') {
    char* tab = std::strchr(cursor, '\t');
    char* lineEnd = std::strchr(cursor, '\n');
    if (lineEnd == nullptr) {
      lineEnd = cursor + std::strlen(cursor);
    }
    if (tab == nullptr || tab > lineEnd) {
      cursor = *lineEnd == '\0' ? lineEnd : lineEnd + 1;
      continue;
    }
    *tab = '\0';
    FileRanges file{cursor, ranges->size(), 0};
    char* at = tab + 1;
    while (at < lineEnd) {
      char* next = nullptr;
      const int64_t offset = std::strtoll(at, &next, 10);
      if (next == at || *next != ':') {
        break;
      }
      at = next + 1;
      const int64_t length = std::strtoll(at, &next, 10);
      at = next;
      ranges->push_back({offset, length});
      ++file.count;
    }
    files->push_back(file);
    cursor = *lineEnd == '\0' ? lineEnd : lineEnd + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelmo-floor RANGES\n");
    return 2;
  }
  std::vector<char> text;
  std::vector<FileRanges> files;
  std::vector<Range> ranges;
  if (!Parse(argv[1], &text, &files, &ranges)) {
    std::perror(argv[1]);
    return 2;
  }
  int64_t largest = 1;
  for (const Range& range : ranges) {
    largest = range.length > largest ? range.length : largest;
  }
  std::vector<char> buffer(static_cast<size_t>(largest));
  int failed = 0;
  uint64_t total = 0;
  for (const FileRanges& file : files) {
    const int fd = open(file.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ++failed;
      continue;
    }
    for (size_t i = file.first; i < file.first + file.count; ++i) {
      const ssize_t got = pread(fd, buffer.data(), static_cast<size_t>(ranges[i].length),
                                static_cast<off_t>(ranges[i].offset));
      total += got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    close(fd);
  }
  if (std::getenv("KELMO_FLOOR_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%zu files, %" PRIu64 " bytes read\n", files.size(), total);
  }
  return failed == 0 ? 0 : 1;
}
