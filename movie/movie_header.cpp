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
  const AtomFields fields(stream, body, end);
  uint32_t version = kNoVersion;
  uint64_t seconds = 0;
  bool wholeTime = false;
  if (fields.held()) {
    // The same fields from memory: a time within the atom is whole there.
    uint32_t versionAndFlags = 0;
    if (fields.Read(0, &versionAndFlags)) {
      version = versionAndFlags >> 24;
    }
    uint32_t narrow = 0;
    if (version == 0 && fields.Read(kVersionFlagsSize, &narrow)) {
      seconds = narrow;
      wholeTime = true;
    } else if (version == 1) {
      wholeTime = fields.Read(kVersionFlagsSize, &seconds);
    }
  } else {
    version = FieldWithin(stream, kVersionFlagsSize, end) ? LocalStreamReadDword(stream) >> 24
                                                          : kNoVersion;
    const int64_t timeSize = version == 0 ? kShortTimeSize : kLongTimeSize;
    // The time is taken only when it lies within the atom.
    if ((version == 0 || version == 1) && FieldWithin(stream, timeSize, end)) {
      seconds = LocalStreamReadDword(stream);
      if (version == 1) {
        seconds = seconds << 32 | LocalStreamReadDword(stream);
      }
      // A time that the end of the data cut short holds end-of-data values, not a date.
      wholeTime = DeliveredUpTo(stream, AddPosition(body, kVersionFlagsSize + timeSize));
    }
  }
  if (wholeTime) {
    const int64_t timeEnd =
        AddPosition(body, kVersionFlagsSize + (version == 0 ? kShortTimeSize : kLongTimeSize));
    const double days = static_cast<double>(seconds) / kSecondsPerDay;
    if (days != 0.0 && timeEnd <= proc->streamLength) {
      EmitDateProperty(proc, kCreationDateProperty, days);
    }
  }
  if (InLibraryView(proc)) {
    ReadMovieDuration(proc, body, end);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
