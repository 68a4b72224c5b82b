// The ISO copyright notice (version, flags and language, then one Unicode string) and the
// 3GPP asset boxes of user data that share its layout or its string form.
#include "userdata/userdata.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kVersionFlagsLanguageSize = 6;
constexpr uint32_t kDecimalBase = 10;
constexpr int kYearDigits = 5;  // enough for any 16-bit year

// One text property in the Unicode character set around a notice-form string from the
// reader's position up to `end`; the string ends at its first zero or (in the host's view)
// undecodable character. The library's view gives it the box's language.
void EmitNoticeString(FilterProc* proc, uint32_t propertyId, int64_t end, uint32_t language) {
  const int64_t start = LocalStreamTell(proc->stream);
  OpenPropertyTag(proc, propertyId);
  if (language != 0) {
    AnnotateLanguage(proc, language);
  }
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  EmitUnicodeText(proc, start, end, InvalidChar::kStop, DecodingOf(proc));
  ClosePropertyTag(proc, propertyId);
}

// The packed language after a box's version and flags, in the library's view; 0 otherwise.
uint32_t BoxLanguage(FilterProc* proc, int64_t body, int64_t end) {
  uint16_t code = 0;
  if (!InLibraryView(proc) ||
      !ReadFieldAt(proc->stream, AddPosition(body, kVersionFlagsSize), end, &code)) {
    return 0;
  }
  return LanguageOfPackedCode(code);
}

}  // namespace

void ReadCopyright(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  const uint32_t language = BoxLanguage(proc, body, end);
  LocalStreamSeek(stream, kSeekSet, AddPosition(body, kVersionFlagsLanguageSize));
  // The string stops at its zero terminator, so an album's track number after it is not text.
  EmitNoticeString(proc, propertyId, end, language);
  LocalStreamSeek(stream, kSeekSet, end);
}

void ReadRecordingYear(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  uint16_t year = 0;
  const bool library = InLibraryView(proc);
  if (ReadFieldAt(stream, AddPosition(LocalStreamTell(stream), kVersionFlagsSize), end, &year)) {
    char digits[kYearDigits];
    int count = 0;
    uint32_t rest = year;
    do {
      digits[count++] = static_cast<char>('0' + rest % kDecimalBase);
      rest /= kDecimalBase;
    } while (rest != 0);
    OpenItemText(proc, propertyId, library);
    CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
    while (count > 0) {
      CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(digits[--count]));
    }
    CloseItemText(proc, propertyId, library);
  }
  LocalStreamSeek(stream, kSeekSet, end);
}

void ReadKeywords(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  uint8_t count = 0;
  const int64_t body = LocalStreamTell(stream);
  const uint32_t language = BoxLanguage(proc, body, end);
  if (LocalStreamSeek(stream, kSeekSet, AddPosition(body, kVersionFlagsLanguageSize)) ==
          kStatusDone &&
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
      EmitNoticeString(proc, propertyId, BoundedEnd(keywordEnd, end), language);
      if (keywordEnd >= end || LocalStreamSeek(stream, kSeekSet, keywordEnd) != kStatusDone) {
        break;
      }
    }
  }
  LocalStreamSeek(stream, kSeekSet, end);
}
