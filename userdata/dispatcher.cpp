// The user-data dispatcher: walks the item list and hands each known item to its reader.
#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

namespace {

// In the library's view, a Unicode record whose header and text the library's host's buffer
// holds, with a text of ASCII alone that does not open with a mark: its property as
// ReadTextItem gives it, the text in one call, the reader left at the text's end as the run's reads
// leave it. False, with nothing emitted and the reader unmoved, for any other record.
bool EmitHeldAsciiRecord(FilterProc* proc, uint32_t propertyId, int64_t at, int64_t end) {
  LocalStream* stream = proc->stream;
  const uint8_t* header = HeldBytes(stream, at, AddPosition(at, kTextRecordHeaderSize));
  if (header == nullptr || proc->library.asciiRun == nullptr) {
    return false;
  }
  const uint16_t length = BigEndianField<uint16_t>(header);
  const uint16_t language = BigEndianField<uint16_t>(header + 2);
  const int64_t textStart = AddPosition(at, kTextRecordHeaderSize);
  const int64_t textEnd = BoundedEnd(AddPosition(textStart, length), end);
  const int64_t stop = textEnd < proc->streamLength ? textEnd : proc->streamLength;
  // The mark's check wants two bytes; a text the buffer does not hold to its end goes the
  // ordinary way.
  if (language < kFirstUnicodeLanguage || !SpanWithin(textStart, 2, textEnd) ||
      stop - textStart < 2 || !BufferHolds(stream, textStart, stop) ||
      BigEndianField<uint16_t>(header + kTextRecordHeaderSize) == 0xFEFF) {
    return false;
  }
  const uint8_t* text = header + kTextRecordHeaderSize;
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

// A text item in the library's view whose one record EmitHeldAsciiRecord gives is read here;
// any other, or the records after the first, by ReadTextItem.
void ReadTextItemOf(FilterProc* proc, uint32_t propertyId, int64_t end) {
  if (InLibraryView(proc)) {
    const int64_t at = LocalStreamTell(proc->stream);
    if (at < end && at < proc->streamLength && SpanWithin(at, kTextRecordHeaderSize, end) &&
        EmitHeldAsciiRecord(proc, propertyId, at, end) && !WalkGoesOn(proc, end)) {
      return;
    }
  }
  ReadTextItem(proc, propertyId, end);
}

}  // namespace

Status ReadUserData(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  int64_t position = LocalStreamTell(stream);
  while (position < end && position < proc->streamLength) {
    AtomHeader header;
    Status headerStatus = kStatusDone;
    if (!ReadChildHeaderAt(&header, stream, position, end, HeaderForm::kItem, &headerStatus) ||
        header.size == 0) {
      break;
    }
    const int64_t itemEnd = header.end;
    const ItemRow* item = FindItem(header.type);
    switch (item != nullptr ? item->userData : UserDataRole::kNone) {
      case UserDataRole::kTextItem:
        ReadTextItemOf(proc, item->propertyId, itemEnd);
        break;
      case UserDataRole::kCopyright:
        ReadCopyright(proc, item->propertyId, itemEnd);
        break;
      case UserDataRole::kYear:
        ReadRecordingYear(proc, item->propertyId, itemEnd);
        break;
      case UserDataRole::kKeywords:
        ReadKeywords(proc, item->propertyId, itemEnd);
        break;
      case UserDataRole::kMetadata:
        ReadMetaAtom(proc, itemEnd);
        break;
      case UserDataRole::kChapters:
        NoteChapterList(proc, itemEnd);
        break;
      case UserDataRole::kXmp:
        ReadXmpPacket(proc, itemEnd);
        break;
      case UserDataRole::kNone:
        // The library's view reads the locations, which the host has no id for.
        if (InLibraryView(proc)) {
          if (header.type == MarkedCode("xyz")) {
            ReadLocationItem(proc, itemEnd);
          } else if (header.type == FourCC("loci")) {
            ReadLocationBox(proc, itemEnd);
          }
        }
        break;
    }
    const Status status = LocalStreamSeekSet(stream, itemEnd, &position);
    if (status != kStatusDone) {
      return status;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
