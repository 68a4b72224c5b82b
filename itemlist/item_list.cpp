// The item list: each item that names a property gives one property per value of its "data"
// children. Items are named by the item table, or in a Keys box by their key.
#include <algorithm>
#include <string_view>

#include "itemlist/itemlist.h"
#include "userdata/item_table.h"
#include "userdata/userdata.h"

namespace {

constexpr uint32_t kImplicitIndicator = 0;
constexpr uint32_t kUtf8TextIndicator = 1;
constexpr uint32_t kUtf16TextIndicator = 2;
constexpr uint32_t kUrlIndicator = 15;
constexpr uint32_t kIntegerIndicator = 21;
constexpr int64_t kIndicatorSize = 4;
constexpr int64_t kLocaleSize = 4;
constexpr int64_t kGenreNumberSize = 2;

// The value runs from the reader's position to the "data" atom's end: UTF-8, or in a Keys box
// also UTF-16 units without a mark.
[[gnu::always_inline]] inline void EmitItemValue(FilterProc* proc, uint32_t propertyId,
                                                 uint32_t indicator, int64_t dataEnd) {
  const int64_t valueStart = LocalStreamTell(proc->stream);
  const bool library = InLibraryView(proc);
  const TextDecoding decoding = DecodingOf(proc);
  OpenItemText(proc, propertyId, library);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  if (indicator == kUtf16TextIndicator) {
    EmitUtf16Run(proc, valueStart, dataEnd, InvalidChar::kDrop, decoding);
  } else {
    EmitUtf8Run(proc, valueStart, dataEnd, InvalidChar::kDrop, decoding);
  }
  CloseItemText(proc, propertyId, library);
}

// EmitItemValue for a UTF-8 value in the library's view whose bytes the buffer holds, `value`
// in memory from `valueStart`: a value of ASCII alone goes to the library's host in one call,
// with the reader left where the run's reads would leave it; any other is decoded as a run.
// The reader is placed at the value's start only where the run reads it.
[[gnu::always_inline]] inline void EmitHeldUtf8Value(FilterProc* proc, uint32_t propertyId,
                                                     const uint8_t* value, int64_t valueStart,
                                                     int64_t dataEnd) {
  OpenItemText(proc, propertyId, true);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  const int64_t end = dataEnd < proc->streamLength ? dataEnd : proc->streamLength;
  LocalStream* stream = proc->stream;
  if (EmitWholeAscii(proc, value, end - valueStart,
                     stream->bufferPos + stream->bytesInBuffer - valueStart)) {
    PlaceInBuffer(stream, end);
  } else {
    PlaceInBuffer(stream, valueStart);
    EmitUtf8Run(proc, valueStart, dataEnd, InvalidChar::kDrop, TextDecoding::kLibrary);
  }
  CloseItemText(proc, propertyId, true);
}

// A genre number, the value's two bytes and nothing more, given as the genre's name. The names
// are ASCII, the same codes in every character set, so none is selected for them.
void EmitGenre(FilterProc* proc, uint32_t propertyId, int64_t dataEnd) {
  const int64_t valueStart = LocalStreamTell(proc->stream);
  uint16_t number = 0;
  if (dataEnd - valueStart != kGenreNumberSize ||
      !ReadFieldWithin(proc->stream, dataEnd, &number)) {
    return;
  }
  const std::string_view name = GenreName(number);
  if (name.empty()) {
    return;
  }
  OpenPropertyTag(proc, propertyId);
  for (const char c : name) {
    CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(static_cast<uint8_t>(c)));
  }
  ClosePropertyTag(proc, propertyId);
}

// What an item's type gives: by the item table, or as the index of a named key (text).
struct ItemKind {
  uint32_t propertyId;  // 0: nothing
  ItemValue value;
};

ItemKind ItemKindOf(uint32_t type, const KeyTable* keys) {
  if (keys == nullptr) {
    const ItemRow* row = FindItem(type);
    return row != nullptr && row->inItemList ? ItemKind{row->propertyId, row->itemValue}
                                             : ItemKind{0, ItemValue::kText};
  }
  const NamedKey* first = keys->keys;
  const NamedKey* last = keys->keys + keys->count;
  const NamedKey* key = std::lower_bound(
      first, last, type, [](const NamedKey& named, uint32_t index) { return named.index < index; });
  return {key != last && key->index == type ? key->propertyId : 0, ItemValue::kText};
}

// Whether a value of this type indicator is one the item takes.
bool TakesIndicator(ItemValue value, uint32_t indicator, const KeyTable* keys) {
  switch (value) {
    case ItemValue::kText:
      return indicator == kUtf8TextIndicator ||
             (keys != nullptr && indicator == kUtf16TextIndicator);
    case ItemValue::kTextOrUrl:
      return indicator == kUtf8TextIndicator || indicator == kUrlIndicator;
    case ItemValue::kGenre:
      return indicator == kImplicitIndicator || indicator == kIntegerIndicator;
  }
  return false;
}

// The value of one "data" child whose type indicator was read, the reader just past the
// indicator.
void EmitItemData(FilterProc* proc, ItemKind kind, uint32_t indicator, int64_t dataEnd) {
  LocalStreamSeek(proc->stream, kSeekCurrent, kLocaleSize);
  if (kind.value == ItemValue::kGenre) {
    EmitGenre(proc, kind.propertyId, dataEnd);
  } else {
    EmitItemValue(proc, kind.propertyId, indicator, dataEnd);
  }
}

// Every "data" child of an item in file order, each read within its own bounds, up to the
// first child of another type.
void ReadItemValues(FilterProc* proc, const AtomHeader& item, ItemKind kind, const KeyTable* keys) {
  LocalStream* stream = proc->stream;
  AtomHeader data;
  Status status = kStatusDone;
  while (WalkGoesOn(proc, item.end) &&
         ReadChildHeader(&data, stream, item.end, HeaderForm::kAtom, &status) &&
         status == kStatusDone && data.type == FourCC("data") && data.size > 0) {
    // The type indicator lies within the "data" atom; a "data" atom too short for its locale
    // gives an empty text.
    if (FieldWithin(stream, kIndicatorSize, data.end)) {
      const int64_t indicatorEnd = AddPosition(LocalStreamTell(stream), kIndicatorSize);
      const uint32_t indicator = LocalStreamReadDword(stream);
      if (DeliveredUpTo(stream, indicatorEnd) && TakesIndicator(kind.value, indicator, keys)) {
        EmitItemData(proc, kind, indicator, data.end);
      }
    }
    if (LocalStreamSeek(stream, kSeekSet, data.end) != kStatusDone) {
      return;
    }
  }
}

// ReadItemValues over an item whose body the library's host's buffer holds, `bytes` from
// `body` on, with the item's end before the buffer's end: the children's headers and type
// indicators are taken from memory, the reader is placed at each value as the reads and the
// locale's skip would leave it, and every seek between them would stay in the buffer, so none
// is made. A child that these cannot take (an extended size, a locale past the buffer) goes
// the ordinary way, from there on.
[[gnu::always_inline]] inline void ReadHeldItemValues(FilterProc* proc, const uint8_t* bytes,
                                                      int64_t body,
                        const AtomHeader& item, ItemKind kind) {
  LocalStream* stream = proc->stream;
  int64_t at = body;
  while (at < item.end && at < proc->streamLength) {
    const uint8_t* child = bytes + (at - body);
    if (item.end - at < kAtomHeaderSize) {
      return;  // no header fits: the ordinary read of it gives none
    }
    const uint32_t size32 = BigEndianDword(child);
    if (size32 == kExtendedSizeMark) {
      PlaceInBuffer(stream, at);
      ReadItemValues(proc, item, kind, nullptr);
      return;
    }
    if (BigEndianDword(child + 4) != FourCC("data") || size32 == 0) {
      return;
    }
    const int64_t dataEnd = BoundedEnd(AddPosition(at, size32), item.end);
    const int64_t indicatorAt = AddPosition(at, kAtomHeaderSize);
    if (SpanWithin(indicatorAt, kIndicatorSize, dataEnd)) {
      const uint32_t indicator = BigEndianDword(child + kAtomHeaderSize);
      if (TakesIndicator(kind.value, indicator, nullptr)) {
        const int64_t valueStart = AddPosition(indicatorAt, kIndicatorSize + kLocaleSize);
        if (!BufferHoldsByte(stream, valueStart)) {
          PlaceInBuffer(stream, AddPosition(indicatorAt, kIndicatorSize));
          EmitItemData(proc, kind, indicator, dataEnd);
          if (LocalStreamSeek(stream, kSeekSet, dataEnd) == kStatusDone) {
            ReadItemValues(proc, item, kind, nullptr);
          }
          return;
        }
        // The value's reads stay within the data atom, before the buffer's end.
        if (kind.value != ItemValue::kGenre && indicator == kUtf8TextIndicator &&
            InLibraryView(proc)) {
          EmitHeldUtf8Value(proc, kind.propertyId, bytes + (valueStart - body), valueStart, dataEnd);
        } else {
          PlaceInBuffer(stream, valueStart);
          if (kind.value == ItemValue::kGenre) {
            EmitGenre(proc, kind.propertyId, dataEnd);
          } else {
            EmitItemValue(proc, kind.propertyId, indicator, dataEnd);
          }
        }
      }
    }
    at = dataEnd;
  }
}

// The name of a Keys item that gives no host property, or null.
const LibraryKeyName* FindLibraryKey(const LibraryKeyNames* names, uint32_t index) {
  if (names == nullptr) {
    return nullptr;
  }
  const LibraryKeyName* first = names->keys;
  const LibraryKeyName* last = names->keys + names->count;
  const LibraryKeyName* key = std::lower_bound(
      first, last, index,
      [](const LibraryKeyName& named, uint32_t wanted) { return named.index < wanted; });
  return key != last && key->index == index ? key : nullptr;
}

// The items from *at on whose header and whole body the library's host's buffer holds, each
// ending before the buffer's end, taken from memory as the loop below takes them: every seek
// between them stays in the buffer, so none is made, and the reader is placed at *at after the
// last. Ends at the first item that the loop must read its own way, or where a reader moved the
// buffer, for the loop to go on from *at; false where the list ends there, as the loop's seek
// past an item failed.
bool ReadHeldItems(FilterProc* proc, int64_t* at, int64_t end) {
  LocalStream* stream = proc->stream;
  if (stream->modeForHostSeeksOnly == 0) {
    return true;
  }
  const int64_t bufferPos = stream->bufferPos;
  const uint32_t inBuffer = stream->bytesInBuffer;
  const int64_t bufferEnd = AddPosition(bufferPos, inBuffer);
  const uint8_t* const buffer = stream->buffer;
  int64_t position = *at;
  while (position < end && position < proc->streamLength && end - position >= kAtomHeaderSize &&
         position >= bufferPos && bufferEnd - position >= kAtomHeaderSize) {
    const uint8_t* header = buffer + static_cast<uint32_t>(position - bufferPos);
    const uint32_t size32 = BigEndianDword(header);
    if (size32 == kExtendedSizeMark || size32 == 0) {
      break;
    }
    AtomHeader item;
    item.end = BoundedEnd(AddPosition(position, size32), end);
    if (item.end >= bufferEnd) {
      break;
    }
    item.type = BigEndianDword(header + 4);
    item.size = size32;
    const ItemKind kind = ItemKindOf(item.type, nullptr);
    const int64_t body = AddPosition(position, kAtomHeaderSize);
    if (size32 > kAtomHeaderSize && kind.propertyId != 0) {
      ReadHeldItemValues(proc, header + kAtomHeaderSize, body, item, kind);
    } else if (size32 > kAtomHeaderSize && InLibraryView(proc)) {
      PlaceInBuffer(stream, body);
      ReadLibraryItem(proc, item, nullptr, 0);
    }
    if (stream->bufferPos != bufferPos || stream->bytesInBuffer != inBuffer) {
      return LocalStreamSeekSet(stream, item.end, at) == kStatusDone;
    }
    position = item.end;
  }
  if (position != *at) {
    PlaceInBuffer(stream, position);
    *at = position;
  }
  return true;
}

}  // namespace

Status ReadItemList(FilterProc* proc, int64_t end, const KeyTable* keys,
                    const LibraryKeyNames* names) {
  LocalStream* stream = proc->stream;
  int64_t at = LocalStreamTell(stream);
  for (;;) {
    if (keys == nullptr && !ReadHeldItems(proc, &at, end)) {
      break;
    }
    if (at >= end || at >= proc->streamLength) {
      break;
    }
    AtomHeader item;
    // An item whose header the library's host's buffer holds is taken from memory as
    // ReadChildHeader would take it; its values too when the buffer holds all of it.
    const uint8_t* held =
        keys == nullptr && end - at >= kAtomHeaderSize ? HeldBytes(stream, at, at + kAtomHeaderSize)
                                                       : nullptr;
    if (held != nullptr && BigEndianDword(held) != kExtendedSizeMark) {
      const uint32_t size32 = BigEndianDword(held);
      if (size32 == 0) {
        break;
      }
      item.type = BigEndianDword(held + 4);
      item.size = size32;
      item.end = BoundedEnd(AddPosition(at, size32), end);
      const ItemKind kind = ItemKindOf(item.type, nullptr);
      const int64_t body = AddPosition(at, kAtomHeaderSize);
      if (size32 > kAtomHeaderSize && kind.propertyId != 0) {
        if (BufferHoldsByte(stream, item.end)) {
          ReadHeldItemValues(proc, held + kAtomHeaderSize, body, item, kind);
        } else {
          PlaceInBuffer(stream, body);
          ReadItemValues(proc, item, kind, nullptr);
        }
      } else if (size32 > kAtomHeaderSize && InLibraryView(proc)) {
        PlaceInBuffer(stream, body);
        ReadLibraryItem(proc, item, nullptr, 0);
      }
    } else {
      Status status = kStatusDone;
      if (!ReadChildHeaderAt(&item, stream, at, end, HeaderForm::kAtom, &status) ||
          status != kStatusDone || item.size == 0) {
        break;
      }
      const ItemKind kind = ItemKindOf(item.type, keys);
      if (kind.propertyId != 0 && item.size > kAtomHeaderSize) {
        ReadItemValues(proc, item, kind, keys);
      } else if (kind.propertyId == 0 && item.size > kAtomHeaderSize && InLibraryView(proc)) {
        if (keys == nullptr) {
          ReadLibraryItem(proc, item, nullptr, 0);
        } else if (const LibraryKeyName* name = FindLibraryKey(names, item.type)) {
          ReadLibraryItem(proc, item, names->bytes + name->at, name->size);
        }
      }
    }
    if (LocalStreamSeekSet(stream, item.end, &at) != kStatusDone) {
      break;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
