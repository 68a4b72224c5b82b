#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelmo::cli {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kExitFailed = 1;

// The largest piece one system call is given; Windows takes an unsigned int count.
constexpr size_t kLargestWrite = 1 << 30;

[[noreturn]] void FailWrite(int error) {
  std::fprintf(stderr, "kelmo: write error: %s\n", std::strerror(error));
  std::fflush(stderr);
  // Other threads may be reading: end the process without running its exit handlers.
  std::_Exit(kExitFailed);
}

}  // namespace

void GuardStandardOutput() {
#if !defined(_WIN32)
  if (fcntl(kStandardOutput, F_GETFD) == -1 && errno == EBADF) {
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != kStandardOutput) {
      dup2(placeholder, kStandardOutput);
      ::close(placeholder);
    }
  }
#endif
}

void WriteOut(std::string_view text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const size_t piece = left < kLargestWrite ? left : kLargestWrite;
#if defined(_WIN32)
    const int written = _write(kStandardOutput, at, static_cast<unsigned>(piece));
#else
    const ssize_t written = ::write(kStandardOutput, at, piece);
#endif
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      FailWrite(errno);
    }
    if (written == 0) {
      FailWrite(EIO);
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace kelmo::cli
