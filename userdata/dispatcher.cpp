// The user-data dispatcher: walks the item list and hands each known item to its reader.
#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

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
        ReadTextItem(proc, item->propertyId, itemEnd);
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
