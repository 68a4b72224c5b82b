// The user-data dispatcher: walks the item list and hands each known item to its reader.
#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

Status ReadUserData(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  while (WalkGoesOn(proc, end)) {
    const int64_t start = LocalStreamTell(stream);
    // Items have no 64-bit size: a size of 1 here is literal.
    const uint32_t size = LocalStreamReadDword(stream);
    const uint32_t type = LocalStreamReadDword(stream);
    if (size == 0) {
      break;
    }
    const int64_t itemEnd = AddPosition(start, size);
    const ItemRow* item = FindItem(type);
    switch (item != nullptr ? item->userData : UserDataRole::kNone) {
      case UserDataRole::kTextItem:
        ReadTextItem(proc, item->propertyId, itemEnd);
        break;
      case UserDataRole::kCopyright:
        ReadCopyright(proc, itemEnd);
        break;
      case UserDataRole::kMetadata:
        ReadMetaAtom(proc, itemEnd);
        break;
      case UserDataRole::kNone:
        break;
    }
    const Status status = LocalStreamSeek(stream, kSeekSet, itemEnd);
    if (status != kStatusDone) {
      return status;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
