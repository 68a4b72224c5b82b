// QuickTime text items: records of a length, a language code and text, one property each.
#include "userdata/userdata.h"

namespace {

constexpr int64_t kRecordHeaderSize = kTextRecordHeaderSize;

// A Macintosh record: one character per byte, every byte emitted as it is.
void EmitMacintoshRun(FilterProc* proc, int64_t from, int64_t to) {
  LocalStream* stream = proc->stream;
  const int64_t stop = to < proc->streamLength ? to : proc->streamLength;
  for (int64_t position = from; position < stop; ++position) {
    const int16_t byte = LocalStreamReadByte(stream);
    if (LocalStreamTell(stream) != position + 1) {
      return;  // the data ended before the record did
    }
    CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(byte));
  }
}

}  // namespace

void ReadTextItem(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  const bool library = InLibraryView(proc);
  const TextDecoding decoding = DecodingOf(proc);
  // A record is read only when its length and language lie within the item and the host
  // delivers them; its text ends at the item's end.
  while (WalkGoesOn(proc, end) && FieldWithin(stream, kRecordHeaderSize, end)) {
    const int64_t textStart = AddPosition(LocalStreamTell(stream), kRecordHeaderSize);
    const uint16_t length = LocalStreamReadWord(stream);
    const uint16_t language = LocalStreamReadWord(stream);
    if (!DeliveredUpTo(stream, textStart)) {
      return;
    }
    const int64_t textEnd = BoundedEnd(AddPosition(textStart, length), end);
    OpenItemText(proc, propertyId, library);
    if (library) {
      AnnotateLanguage(proc, LanguageOfTextItem(language));
    }
    if (language < kFirstUnicodeLanguage) {
      CallRoutine<kSOCharSet>(proc, kCharSetMacintosh);
      EmitMacintoshRun(proc, textStart, textEnd);
    } else {
      CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
      EmitUnicodeText(proc, textStart, textEnd, InvalidChar::kDrop, decoding);
    }
    CloseItemText(proc, propertyId, library);
  }
}
