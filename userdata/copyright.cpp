// The ISO copyright notice (version, flags and language, then one Unicode string) and the
// 3GPP asset boxes of user data that share its layout or its string form.
#include "userdata/userdata.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kVersionFlagsLanguageSize = 6;
constexpr uint32_t kDecimalBase = 10;
constexpr int kYearDigits = 5;  // enough for any 16-bit year

// One text property in the Unicode character set around a notice-form string from the
// reader's position up to `end`; the string ends at its first zero or undecodable character.
void EmitNoticeString(FilterProc* proc, uint32_t propertyId, int64_t end) {
  const int64_t start = LocalStreamTell(proc->stream);
  OpenPropertyTag(proc, propertyId);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  EmitUnicodeText(proc, start, end, InvalidChar::kStop);
  ClosePropertyTag(proc, propertyId);
}

}  // namespace

void ReadCopyright(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  LocalStreamSeek(stream, kSeekCurrent, kVersionFlagsLanguageSize);
  // The string stops at its zero terminator, so an album's track number after it is not text.
  EmitNoticeString(proc, propertyId, end);
  LocalStreamSeek(stream, kSeekSet, end);
}

void ReadRecordingYear(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  uint16_t year = 0;
  if (ReadFieldAt(stream, AddPosition(LocalStreamTell(stream), kVersionFlagsSize), end, &year)) {
    char digits[kYearDigits];
    int count = 0;
    uint32_t rest = year;
    do {
      digits[count++] = static_cast<char>('0' + rest % kDecimalBase);
      rest /= kDecimalBase;
    } while (rest != 0);
    OpenPropertyTag(proc, propertyId);
    CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
    while (count > 0) {
      CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(digits[--count]));
    }
    ClosePropertyTag(proc, propertyId);
  }
  LocalStreamSeek(stream, kSeekSet, end);
}

void ReadKeywords(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  uint8_t count = 0;
  if (LocalStreamSeek(stream, kSeekCurrent, kVersionFlagsLanguageSize) == kStatusDone &&
      ReadFieldWithin(stream, end, &count)) {
    // Each keyword is a size byte and a string of that many bytes, bounded by the box. A
    // keyword of size 0 has no text and gives no property: a box of empty keywords says nothing.
    for (int keyword = 0; keyword < count; ++keyword) {
      uint8_t size = 0;
      if (!ReadFieldWithin(stream, end, &size)) {
        break;
      }
      if (size == 0) {
        continue;
      }
      const int64_t keywordEnd = AddPosition(LocalStreamTell(stream), size);
      EmitNoticeString(proc, propertyId, BoundedEnd(keywordEnd, end));
      if (keywordEnd >= end || LocalStreamSeek(stream, kSeekSet, keywordEnd) != kStatusDone) {
        break;
      }
    }
  }
  LocalStreamSeek(stream, kSeekSet, end);
}
