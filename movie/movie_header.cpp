// The movie header's creation time, as a date property counting days from 1904-01-01.
#include "movie/movie.h"

namespace {
constexpr uint32_t kCreationDateProperty = 0xab;
constexpr double kSecondsPerDay = 86400.0;
constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kShortTimeSize = 4;
constexpr int64_t kLongTimeSize = 8;
constexpr uint32_t kNoVersion = 0xFFFFFFFF;  // the version field lies outside the atom
}  // namespace

Status ReadMovieHeaderAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  const uint32_t version =
      FieldWithin(stream, kVersionFlagsSize, end) ? LocalStreamReadDword(stream) >> 24 : kNoVersion;
  const int64_t timeSize = version == 0 ? kShortTimeSize : kLongTimeSize;
  // The time is taken only when it lies within the atom.
  if ((version == 0 || version == 1) && FieldWithin(stream, timeSize, end)) {
    uint64_t seconds = LocalStreamReadDword(stream);
    if (version == 1) {
      seconds = seconds << 32 | LocalStreamReadDword(stream);
    }
    // A time that the end of the data cut short holds end-of-data values, not a date.
    const int64_t timeEnd = AddPosition(body, kVersionFlagsSize + timeSize);
    const bool wholeTime = timeEnd <= proc->streamLength && DeliveredUpTo(stream, timeEnd);
    const double days = static_cast<double>(seconds) / kSecondsPerDay;
    if (days != 0.0 && wholeTime) {
      EmitDateProperty(proc, kCreationDateProperty, days);
    }
  }
  if (InLibraryView(proc)) {
    ReadMovieDuration(proc, body, end);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
