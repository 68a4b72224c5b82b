// The movie header's creation time, as a date property counting days from 1904-01-01.
#include "movie/movie.h"

namespace {
constexpr uint32_t kCreationDateProperty = 0xab;
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

Status ReadMovieHeaderAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const uint32_t version = LocalStreamReadDword(stream) >> 24;
  if (version == 0 || version == 1) {
    uint64_t seconds = LocalStreamReadDword(stream);
    if (version == 1) {
      seconds = seconds << 32 | LocalStreamReadDword(stream);
    }
    const double days = static_cast<double>(seconds) / kSecondsPerDay;
    if (days != 0.0) {
      EmitDateProperty(proc, kCreationDateProperty, days);
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
