// Field properties: a property tag around one field tag with its display format and value.
#include <cstring>

#include "movie/movie.h"

namespace {

// Numeric and date values both go out through EmitFieldProperty, which nests a field tag inside
// the property tag, lets a callback emit the display format, then sends a reference to that field
// and its value. The two public functions differ in the callback, the value kind and how they fill
// the value record. Field tag numbers come from a counter in saveData, so they run on from one
// property to the next.
struct DisplayStep {
  bool isChar;  // a character of the format rather than a display code
  uint32_t value;
};

// The date field's format, element by element in the host's codes, with one space.
constexpr DisplayStep kDateFormat[] = {
    {false, 0x124}, {false, 0x130}, {false, 0x122}, {false, 0x130}, {false, 0x127}, {true, 0x20},
    {false, 0x132}, {false, 0x129}, {false, 0x131}, {false, 0x12b}, {false, 0x131}, {false, 0x12d},
};

constexpr int kNumericFormatCodes = 13;

template <typename EmitFormat>
void EmitFieldProperty(FilterProc* proc, uint32_t propertyId, bool announceDateBase,
                       EmitFormat emitFormat, uint32_t valueKind, const SOValueRecord& value) {
  OpenPropertyTag(proc, propertyId);
  if (announceDateBase) {
    CallRoutine<kSOSectionInfo>(proc, kDateBaseAttribute, kDateBaseJulianDay, 0u, 0u);
  }
  // Kept in a local because the open, close and reference calls must all carry one number: with
  // the counter at 5, all three use 5 and the counter is left at 6.
  const uint32_t fieldTag = proc->saveData.fieldTagCounter;
  CallRoutine<kSOOpenTag>(proc, kFieldTag, fieldTag, static_cast<const void*>(nullptr));
  emitFormat();
  CallRoutine<kSOCloseTag>(proc, kFieldTag, fieldTag);
  proc->saveData.fieldTagCounter = fieldTag + 1;
  CallRoutine<kSOFieldRef>(proc, kFieldRefKind, 0u, fieldTag);
  CallRoutine<kSOFieldValue>(proc, valueKind, 0u, static_cast<const void*>(&value));
  ClosePropertyTag(proc, propertyId);
}

}  // namespace

void EmitNumericProperty(FilterProc* proc, uint32_t propertyId, uint32_t value) {
  // A true result ends the work here, and this function opens no field tag.
  if (EmitWholeHostInteger(proc, propertyId, value)) {
    return;
  }
  const SOValueRecord record{{value, 0, 0}};
  EmitFieldProperty(
      proc, propertyId, false,
      [proc] {
        const BoundRoutine<kSOEmitCode> emitCode = BindRoutine<kSOEmitCode>(proc);
        for (int i = 0; i < kNumericFormatCodes; ++i) {
          emitCode(kNumericDisplayCode);
        }
      },
      kValueInteger, record);
}

void EmitDateProperty(FilterProc* proc, uint32_t propertyId, double days) {
  SOValueRecord record{{0, 0, 0}};
  static_assert(sizeof(double) == 2 * sizeof(uint32_t));
  // The double's bytes fill the first two words in the machine's own order: 1.0 on a little-endian
  // machine gives 0 and 0x3FF00000.
  std::memcpy(record.word, &days, sizeof days);
  EmitFieldProperty(
      proc, propertyId, true,
      [proc] {
        for (const DisplayStep& step : kDateFormat) {
          if (step.isChar) {
            CallRoutine<kSOEmitChar>(proc, step.value);
          } else {
            CallRoutine<kSOEmitCode>(proc, step.value);
          }
        }
      },
      kValueDate, record);
}
