// The floor: the least a reader of kelmo's byte ranges can do. For each file of a ranges list it
// opens the file, preads exactly the ranges kelmo's reads returned, and closes it; nothing is
// parsed or printed. kelmo's time per file is measured against this.
//
// A ranges list has one line per file: the path, a tab, then `offset:length` pairs separated
// by spaces (bench/strace-bytes.py --ranges writes it from a trace of kelmo).
//
// With -j N the files are shared among N workers, which take them in batches of --batch files
// (default 64) from one counter. --workers says what a worker is:
//   threads     threads of this process, sharing its descriptor table
//   own-table   threads that each unshare(CLONE_FILES) first, so every open and close takes
//               the lock of the thread's own table
//   processes   forked processes, the counter in memory they share
// --openat opens each file relative to a handle on its directory, kept while the directory
// stays the same, instead of by its whole path.
//
// usage: kelmo-floor [-j N] [--workers threads|own-table|processes] [--batch B] [--openat] RANGES
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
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

enum class Workers { kThreads, kOwnTable, kProcesses };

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

// What the workers share: the next batch to take and the totals. In memory mapped shared
// before the fork, so that worker processes use it as threads do.
struct Shared {
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<uint64_t> total{0};
};

struct Job {
  const std::vector<FileRanges>* files;
  const std::vector<Range>* ranges;
  size_t batch;
  bool openat;
  int64_t largest;
  Shared* shared;
};

// Opens `path`, relative to a handle on its directory when asked; the handle is kept in
// *directory (with its name in *directoryName) while the files stay in that directory.
int OpenFile(const char* path, bool relative, int* directory, std::string_view* directoryName) {
  if (!relative) {
    return open(path, O_RDONLY | O_CLOEXEC);
  }
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return open(path, O_RDONLY | O_CLOEXEC);
  }
  const std::string_view name(path, static_cast<size_t>(slash - path) + 1);
  if (*directory < 0 || name != *directoryName) {
    if (*directory >= 0) {
      close(*directory);
    }
    const std::string copy(name);
    *directory = open(copy.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    *directoryName = name;
  }
  return openat(*directory, slash + 1, O_RDONLY | O_CLOEXEC);
}

void Work(const Job& job) {
  std::vector<char> buffer(static_cast<size_t>(job.largest));
  uint64_t got = 0;
  int failed = 0;
  int directory = -1;
  std::string_view directoryName;
  const size_t count = job.files->size();
  for (;;) {
    const size_t begin = job.shared->next.fetch_add(job.batch);
    if (begin >= count) {
      break;
    }
    const size_t end = begin + job.batch < count ? begin + job.batch : count;
    for (size_t index = begin; index < end; ++index) {
      const FileRanges& file = (*job.files)[index];
      const int fd = OpenFile(file.path, job.openat, &directory, &directoryName);
      if (fd < 0) {
        ++failed;
        continue;
      }
      for (size_t i = file.first; i < file.first + file.count; ++i) {
        const Range& range = (*job.ranges)[i];
        const ssize_t read = pread(fd, buffer.data(), static_cast<size_t>(range.length),
                                   static_cast<off_t>(range.offset));
        got += read > 0 ? static_cast<uint64_t>(read) : 0;
      }
      close(fd);
    }
  }
  if (directory >= 0) {
    close(directory);
  }
  job.shared->total += got;
  job.shared->failed += failed;
}

}  // namespace

int main(int argc, char** argv) {
  size_t jobs = 1;
  size_t batch = 64;
  bool relative = false;
  Workers workers = Workers::kThreads;
  const char* list = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-j" && i + 1 < argc) {
      jobs = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--batch" && i + 1 < argc) {
      batch = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--openat") {
      relative = true;
    } else if (argument == "--workers" && i + 1 < argc) {
      const std::string_view kind(argv[++i]);
      if (kind == "threads") {
        workers = Workers::kThreads;
      } else if (kind == "own-table") {
        workers = Workers::kOwnTable;
      } else if (kind == "processes") {
        workers = Workers::kProcesses;
      } else {
        list = nullptr;
        jobs = 0;
      }
    } else if (list == nullptr && argument[0] != '-') {
      list = argv[i];
    } else {
      jobs = 0;
    }
  }
  if (list == nullptr || jobs == 0 || batch == 0) {
    std::fprintf(stderr,
                 "usage: kelmo-floor [-j N] [--workers threads|own-table|processes] "
                 "[--batch B] [--openat] RANGES\n");
    return 2;
  }
  std::vector<char> text;
  std::vector<FileRanges> files;
  std::vector<Range> ranges;
  if (!Parse(list, &text, &files, &ranges)) {
    std::perror(list);
    return 2;
  }
  int64_t largest = 1;
  for (const Range& range : ranges) {
    largest = range.length > largest ? range.length : largest;
  }
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  Shared* shared = new (memory) Shared;
  const Job job{&files, &ranges, batch, relative, largest, shared};
  if (jobs == 1) {
    Work(job);
  } else if (workers == Workers::kProcesses) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < jobs; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        Work(job);
        _exit(0);
      }
      if (child < 0) {
        std::perror("fork");
        return 2;
      }
      children.push_back(child);
    }
    for (const pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++shared->failed;
      }
    }
  } else {
    const bool ownTable = workers == Workers::kOwnTable;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs; ++i) {
      threads.emplace_back([&job, ownTable] {
        if (ownTable && unshare(CLONE_FILES) != 0) {
          std::perror("unshare");
          ++job.shared->failed;
          return;
        }
        Work(job);
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  if (std::getenv("KELMO_FLOOR_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%zu files, %" PRIu64 " bytes read\n", files.size(),
                 shared->total.load());
  }
  return shared->failed == 0 ? 0 : 1;
}
