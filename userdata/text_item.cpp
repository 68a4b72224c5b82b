// QuickTime text items: records of a length, a language code and text, one property each.
#include "userdata/userdata.h"

namespace {

// Language codes from here on mark Unicode records; below it they are Macintosh codes.
constexpr uint16_t kFirstUnicodeLanguage = 0x800;
constexpr int64_t kRecordHeaderSize = 4;  // the length and the language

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

// In the library's view, a Unicode record whose header and text the library's host's buffer
// holds, with a text of ASCII alone that does not open with a mark: its property as the loop
// below gives it, the text in one call, the reader left at the text's end as the run's reads
// leave it. False, with nothing emitted and the reader unmoved, for any other record.
bool EmitHeldAsciiRecord(FilterProc* proc, uint32_t propertyId, int64_t at, int64_t end) {
  LocalStream* stream = proc->stream;
  const uint8_t* header = HeldBytes(stream, at, AddPosition(at, kRecordHeaderSize));
  if (header == nullptr || proc->library.asciiRun == nullptr) {
    return false;
  }
  const uint16_t length = BigEndianField<uint16_t>(header);
  const uint16_t language = BigEndianField<uint16_t>(header + 2);
  const int64_t textStart = AddPosition(at, kRecordHeaderSize);
  const int64_t textEnd = BoundedEnd(AddPosition(textStart, length), end);
  const int64_t stop = textEnd < proc->streamLength ? textEnd : proc->streamLength;
  // The mark's check wants two bytes; a text the buffer does not hold to its end goes the
  // ordinary way.
  if (language < kFirstUnicodeLanguage || !SpanWithin(textStart, 2, textEnd) ||
      stop - textStart < 2 || !BufferHolds(stream, textStart, stop) ||
      BigEndianField<uint16_t>(header + kRecordHeaderSize) == 0xFEFF) {
    return false;
  }
  const uint8_t* text = header + kRecordHeaderSize;
  const int64_t readable = AddPosition(stream->bufferPos, stream->bytesInBuffer) - textStart;
  if (!IsWholeAscii(text, stop - textStart, readable)) {
    return false;
  }
  OpenItemText(proc, propertyId, true);
  AnnotateLanguage(proc, LanguageOfTextItem(language));
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  proc->library.asciiRun(text, static_cast<uint32_t>(stop - textStart), proc->userWord1,
                         proc->userWord2);
  PlaceInBuffer(stream, stop);
  CloseItemText(proc, propertyId, true);
  return true;
}

}  // namespace

void ReadTextItem(FilterProc* proc, uint32_t propertyId, int64_t end) {
  LocalStream* stream = proc->stream;
  const bool library = InLibraryView(proc);
  const TextDecoding decoding = DecodingOf(proc);
  if (library) {
    const int64_t at = LocalStreamTell(stream);
    if (at < end && at < proc->streamLength && SpanWithin(at, kRecordHeaderSize, end) &&
        EmitHeldAsciiRecord(proc, propertyId, at, end) && !WalkGoesOn(proc, end)) {
      return;
    }
  }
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
