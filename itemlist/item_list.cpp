// The item list: each known item whose first child is a UTF-8 "data" atom gives a property.
#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

namespace {

constexpr uint32_t kUtf8TextIndicator = 1;
constexpr int64_t kIndicatorSize = 4;
constexpr int64_t kLocaleSize = 4;

// The value runs from the reader's position to the "data" atom's end, decoded as UTF-8.
void EmitItemValue(FilterProc* proc, uint32_t propertyId, int64_t dataEnd) {
  const int64_t valueStart = LocalStreamTell(proc->stream);
  OpenPropertyTag(proc, propertyId);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  EmitUtf8Run(proc, valueStart, dataEnd, InvalidChar::kDrop);
  ClosePropertyTag(proc, propertyId);
}

}  // namespace

Status ReadItemList(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  while (WalkGoesOn(proc, end)) {
    AtomHeader item;
    Status status = kStatusDone;
    if (!ReadChildHeader(&item, stream, end, HeaderForm::kAtom, &status) || status != kStatusDone ||
        item.size == 0) {
      break;
    }
    const ItemRow* row = FindItem(item.type);
    AtomHeader data;
    // The value's "data" header lies within its item, and its type indicator within the
    // "data" atom; a "data" atom too short for its locale gives an empty value.
    if (row != nullptr && row->inItemList && item.size > kAtomHeaderSize &&
        ReadChildHeader(&data, stream, item.end, HeaderForm::kAtom, &status) &&
        status == kStatusDone && data.type == FourCC("data") && data.size > 0 &&
        FieldWithin(stream, kIndicatorSize, data.end)) {
      const int64_t indicatorEnd = AddPosition(LocalStreamTell(stream), kIndicatorSize);
      const uint32_t indicator = LocalStreamReadDword(stream);
      if (DeliveredUpTo(stream, indicatorEnd) && indicator == kUtf8TextIndicator) {
        LocalStreamSeek(stream, kSeekCurrent, kLocaleSize);
        EmitItemValue(proc, row->propertyId, data.end);
      }
    }
    if (LocalStreamSeek(stream, kSeekSet, item.end) != kStatusDone) {
      break;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
