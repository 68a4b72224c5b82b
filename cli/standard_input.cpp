#include "cli/standard_input.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "api/document.h"
#include "api/identify.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelmo::cli {
namespace {

constexpr int kStandardInput = 0;
constexpr size_t kHeadBytes = 12;  // what the identification looks at
constexpr size_t kCopyBytes = 64 * 1024;

// Reads up to `count` bytes, fewer only at the end of the input; -1 when the system refuses.
int64_t ReadFully(void* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
#if defined(_WIN32)
    const int read = _read(kStandardInput, static_cast<char*>(buffer) + got,
                           static_cast<unsigned>(count - got));
#else
    const ssize_t read = ::read(kStandardInput, static_cast<char*>(buffer) + got, count - got);
#endif
    if (read < 0 && errno == EINTR) {
      continue;
    }
    if (read < 0) {
      return -1;
    }
    if (read == 0) {
      break;
    }
    got += static_cast<size_t>(read);
  }
  return static_cast<int64_t>(got);
}

#if defined(_WIN32)
using Spool = HANDLE;
const Spool kNoSpool = INVALID_HANDLE_VALUE;

// A file in the temporary directory that the system deletes when it is closed.
Spool MakeSpool(std::string* error) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, directory) == 0 ||
      GetTempFileNameW(directory, L"klm", 0, name) == 0) {
    *error = "no temporary file for standard input";
    return kNoSpool;
  }
  const HANDLE spool = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (spool == INVALID_HANDLE_VALUE) {
    *error = "no temporary file for standard input";
  }
  return spool;
}

bool WriteSpool(Spool spool, const void* bytes, size_t count) {
  DWORD written = 0;
  return WriteFile(spool, bytes, static_cast<DWORD>(count), &written, nullptr) &&
         written == count;
}

void CloseSpool(Spool spool) { CloseHandle(spool); }

kelmo_document* OpenSpool(Spool spool, const kelmo_options& options,
                          const host::FilterEntries& entries) {
  return api::OpenOpened(spool, &options, entries);
}
#else
using Spool = int;
constexpr Spool kNoSpool = -1;

// An unnamed file in the temporary directory: gone from the directory from the start, gone
// from the disk when it is closed.
Spool MakeSpool(std::string* error) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') {
    directory = "/tmp";
  }
  int spool = -1;
#if defined(O_TMPFILE)
  spool = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (spool < 0) {
    // A file system without unnamed files: tmpfile() names one and removes the name.
    if (FILE* file = std::tmpfile()) {
      spool = ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
      std::fclose(file);
    }
  }
  if (spool < 0) {
    *error = std::string("no temporary file for standard input: ") + std::strerror(errno);
  }
  return spool;
}

bool WriteSpool(Spool spool, const void* bytes, size_t count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = ::write(spool, at, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    at += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

void CloseSpool(Spool spool) { ::close(spool); }

kelmo_document* OpenSpool(Spool spool, const kelmo_options& options,
                          const host::FilterEntries& entries) {
  return api::OpenOpened(spool, &options, entries);
}

// A regular file from its start is read where it is, as a path would be.
bool IsWholeRegularFile() {
  struct stat info {};
  return fstat(kStandardInput, &info) == 0 && S_ISREG(info.st_mode) &&
         ::lseek(kStandardInput, 0, SEEK_CUR) == 0;
}
#endif

}  // namespace

kelmo_document* OpenStandardInput(const kelmo_options& options,
                                  const host::FilterEntries& entries, std::string* error) {
#if defined(_WIN32)
  _setmode(kStandardInput, _O_BINARY);
#else
  if (IsWholeRegularFile()) {
    const int descriptor = ::fcntl(kStandardInput, F_DUPFD_CLOEXEC, 0);
    if (descriptor >= 0) {
      return api::OpenOpened(descriptor, &options, entries);
    }
  }
#endif
  uint8_t head[kHeadBytes];
  const int64_t got = ReadFully(head, sizeof head);
  if (got < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // The same identification as a file's, before anything more is read.
  if (options.file_id == 0 && !api::FileIdFor(head, static_cast<size_t>(got)).has_value()) {
    *error = "not a QuickTime or MPEG-4 file";
    return nullptr;
  }
  const Spool spool = MakeSpool(error);
  if (spool == kNoSpool) {
    return nullptr;
  }
  // The rest goes to the spool a piece at a time: the filter's first look is at the end.
  bool copied = WriteSpool(spool, head, static_cast<size_t>(got));
  if (static_cast<size_t>(got) == sizeof head) {
    std::vector<uint8_t> piece(kCopyBytes);
    for (int64_t read = 0; copied && (read = ReadFully(piece.data(), piece.size())) != 0;) {
      if (read < 0) {
        *error = std::strerror(errno);
        CloseSpool(spool);
        return nullptr;
      }
      copied = WriteSpool(spool, piece.data(), static_cast<size_t>(read));
    }
  }
  if (!copied) {
    *error = std::string("cannot keep standard input in a temporary file: ") +
             std::strerror(errno != 0 ? errno : ENOSPC);
    CloseSpool(spool);
    return nullptr;
  }
  return OpenSpool(spool, options, entries);
}

}  // namespace kelmo::cli
