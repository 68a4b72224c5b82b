// The item list: each item that names a property and whose first child is a text "data" atom
// gives a property. Items are named by the item table, or in a Keys box by their key.
#include <algorithm>

#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

namespace {

constexpr uint32_t kUtf8TextIndicator = 1;
constexpr uint32_t kUtf16TextIndicator = 2;
constexpr int64_t kIndicatorSize = 4;
constexpr int64_t kLocaleSize = 4;

// The value runs from the reader's position to the "data" atom's end: UTF-8, or in a Keys box
// also UTF-16 units without a mark.
void EmitItemValue(FilterProc* proc, uint32_t propertyId, uint32_t indicator, int64_t dataEnd) {
  const int64_t valueStart = LocalStreamTell(proc->stream);
  OpenPropertyTag(proc, propertyId);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  if (indicator == kUtf16TextIndicator) {
    EmitUtf16Run(proc, valueStart, dataEnd, InvalidChar::kDrop);
  } else {
    EmitUtf8Run(proc, valueStart, dataEnd, InvalidChar::kDrop);
  }
  ClosePropertyTag(proc, propertyId);
}

// The property an item's type gives: by the item table, or as the index of a named key.
uint32_t ItemProperty(uint32_t type, const KeyTable* keys) {
  if (keys == nullptr) {
    const ItemRow* row = FindItem(type);
    return row != nullptr && row->inItemList ? row->propertyId : 0;
  }
  const NamedKey* first = keys->keys;
  const NamedKey* last = keys->keys + keys->count;
  const NamedKey* key = std::lower_bound(
      first, last, type, [](const NamedKey& named, uint32_t index) { return named.index < index; });
  return key != last && key->index == type ? key->propertyId : 0;
}

bool IsTextIndicator(uint32_t indicator, const KeyTable* keys) {
  return indicator == kUtf8TextIndicator || (keys != nullptr && indicator == kUtf16TextIndicator);
}

}  // namespace

Status ReadItemList(FilterProc* proc, int64_t end, const KeyTable* keys) {
  LocalStream* stream = proc->stream;
  while (WalkGoesOn(proc, end)) {
    AtomHeader item;
    Status status = kStatusDone;
    if (!ReadChildHeader(&item, stream, end, HeaderForm::kAtom, &status) || status != kStatusDone ||
        item.size == 0) {
      break;
    }
    const uint32_t propertyId = ItemProperty(item.type, keys);
    AtomHeader data;
    // The value's "data" header lies within its item, and its type indicator within the
    // "data" atom; a "data" atom too short for its locale gives an empty value.
    if (propertyId != 0 && item.size > kAtomHeaderSize &&
        ReadChildHeader(&data, stream, item.end, HeaderForm::kAtom, &status) &&
        status == kStatusDone && data.type == FourCC("data") && data.size > 0 &&
        FieldWithin(stream, kIndicatorSize, data.end)) {
      const int64_t indicatorEnd = AddPosition(LocalStreamTell(stream), kIndicatorSize);
      const uint32_t indicator = LocalStreamReadDword(stream);
      if (DeliveredUpTo(stream, indicatorEnd) && IsTextIndicator(indicator, keys)) {
        LocalStreamSeek(stream, kSeekCurrent, kLocaleSize);
        EmitItemValue(proc, propertyId, indicator, data.end);
      }
    }
    if (LocalStreamSeek(stream, kSeekSet, item.end) != kStatusDone) {
      break;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
