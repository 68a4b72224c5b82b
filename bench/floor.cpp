// The floor: the least a reader of kelmo's byte ranges can do. For each file of a ranges list it
// opens the file, preads exactly the ranges kelmo's reads returned, and closes it; nothing is
// parsed or printed. kelmo's time per file is measured against this.
//
// A ranges list has one line per file: the path, a tab, then `offset:length` pairs separated
// by spaces (bench/strace-bytes.py --ranges writes it from a trace of kelmo).
//
// With -j N the files are shared among N threads, the way `kelmo -j N` shares them: what the
// system calls alone gain from threads.
//
// usage: kelmo-floor [-j N] RANGES
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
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
  size_t threads = 1;
  if (argc == 4 && std::strcmp(argv[1], "-j") == 0) {
    threads = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || threads == 0) {
    std::fprintf(stderr, "usage: kelmo-floor [-j N] RANGES\n");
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
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<uint64_t> total{0};
  auto work = [&] {
    std::vector<char> buffer(static_cast<size_t>(largest));
    uint64_t got = 0;
    for (size_t index; (index = next.fetch_add(1)) < files.size();) {
      const FileRanges& file = files[index];
      const int fd = open(file.path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++failed;
        continue;
      }
      for (size_t i = file.first; i < file.first + file.count; ++i) {
        const ssize_t read = pread(fd, buffer.data(), static_cast<size_t>(ranges[i].length),
                                   static_cast<off_t>(ranges[i].offset));
        got += read > 0 ? static_cast<uint64_t>(read) : 0;
      }
      close(fd);
    }
    total += got;
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < threads; ++i) {
      workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
  }
  if (std::getenv("KELMO_FLOOR_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%zu files, %" PRIu64 " bytes read\n", files.size(), total.load());
  }
  return failed == 0 ? 0 : 1;
}
