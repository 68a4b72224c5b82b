// The profile atom: three features of the movie as a whole, as numeric properties.
#include "movie/movie.h"

namespace {

constexpr uint32_t kWholeMovie = 0x20202020;  // four spaces: the movie rather than a track
constexpr int64_t kEntrySize = 16;
constexpr int64_t kReservedSize = 4;
constexpr int64_t kValueSize = 4;
constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kCountSize = 4;

enum class ValueForm { kDword, kTwoWords };

struct FeatureRow {
  uint32_t type;  // the feature code
  ValueForm form;
  uint32_t propertyId;
  uint32_t secondPropertyId;  // for the second word of kTwoWords
};

// The features that become properties; an entry with any other code is skipped.
constexpr FeatureRow kFeatures[] = {
    {FourCC("achc"), ValueForm::kDword, 0xe0, 0},
    {FourCC("mabr"), ValueForm::kDword, 0xe1, 0},
    {FourCC("mvsz"), ValueForm::kTwoWords, 0xcb, 0xcc},
};

}  // namespace

Status ReadProfileAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t countEnd = AddPosition(LocalStreamTell(stream), kVersionFlagsSize + kCountSize);
  if (!FieldWithin(stream, kVersionFlagsSize + kCountSize, end) ||
      LocalStreamReadDword(stream) >> 24 != 0) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  const uint32_t count = LocalStreamReadDword(stream);
  // Entries are read while the host delivers them, whatever the count and the measured length
  // say, and a value is emitted only when its bytes were really read.
  bool delivered = DeliveredUpTo(stream, countEnd);
  for (uint32_t entry = 0; entry < count && delivered; ++entry) {
    // An entry is read only when all of it lies inside the atom and the data.
    const int64_t entryEnd = AddPosition(LocalStreamTell(stream), kEntrySize);
    if (entryEnd > end || entryEnd > proc->streamLength) {
      break;
    }
    if (LocalStreamSeek(stream, kSeekCurrent, kReservedSize) != kStatusDone) {
      return kStatusHostRefused;
    }
    const uint32_t part = LocalStreamReadDword(stream);
    const uint32_t code = LocalStreamReadDword(stream);
    const FeatureRow* feature = part == kWholeMovie ? FindRow(kFeatures, code) : nullptr;
    if (!DeliveredUpTo(stream, AddPosition(entryEnd, -kValueSize))) {
      break;
    }
    if (part == kWholeMovie) {
      // The movie's own profile stands in for the numbers that its tracks would give.
      proc->movieFeatures.hasWholeMovieProfile = 1;
    }
    if (feature == nullptr) {
      if (LocalStreamSeek(stream, kSeekCurrent, kValueSize) != kStatusDone) {
        return kStatusHostRefused;
      }
    } else if (feature->form == ValueForm::kDword) {
      const uint32_t value = LocalStreamReadDword(stream);
      delivered = DeliveredUpTo(stream, entryEnd);
      if (delivered) {
        EmitNumericProperty(proc, feature->propertyId, value);
      }
    } else {
      // "mvsz" gives both halves or neither.
      const uint16_t first = LocalStreamReadWord(stream);
      const uint16_t second = LocalStreamReadWord(stream);
      delivered = DeliveredUpTo(stream, entryEnd);
      if (delivered) {
        EmitNumericProperty(proc, feature->propertyId, first);
        EmitNumericProperty(proc, feature->secondPropertyId, second);
      }
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
