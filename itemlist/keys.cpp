// The Keys box of the metadata of today's phones and of ffmpeg: the names of the items of the
// box's item list, whose types are 1-based indexes into it.
#include "itemlist/itemlist.h"
#include "userdata/item_table.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kCountSize = 4;
constexpr uint32_t kKeyNamespace = FourCC("mdta");

}  // namespace

void ReadLibraryKeyNames(FilterProc* proc, int64_t end, LibraryKeyNames* names) {
  LocalStream* stream = proc->stream;
  names->count = 0;
  names->used = 0;
  uint32_t count = 0;
  if (!ReadFieldAt(stream, AddPosition(LocalStreamTell(stream), kVersionFlagsSize), end, &count)) {
    return;
  }
  constexpr uint32_t kLongestKept = 255;
  for (uint64_t index = 1; index <= count && names->count < kLibraryKeysKept; ++index) {
    const int64_t start = LocalStreamTell(stream);
    AtomHeader key;
    Status status = kStatusDone;
    if (!ReadChildHeader(&key, stream, end, HeaderForm::kItem, &status) ||
        key.size < kAtomHeaderSize || !SpanWithin(start, key.size, end)) {
      return;
    }
    const int64_t nameLength = key.size - kAtomHeaderSize;
    const uint32_t kept = nameLength < kLongestKept ? static_cast<uint32_t>(nameLength) : kLongestKept;
    if (key.type == kKeyNamespace && nameLength > 0 && kept <= kLibraryKeyBytes - names->used) {
      uint8_t* name = names->bytes + names->used;
      uint32_t taken = 0;
      uint8_t byte = 0;
      while (taken < kept && ReadFieldWithin(stream, key.end, &byte)) {
        name[taken++] = byte;
      }
      // A name that gives a host property is the host's; its items are read as the host's.
      const bool host = nameLength <= kLongestKeyName &&
                        FindKeyName(name, static_cast<int>(taken)) != 0;
      if (taken == kept && !host) {
        names->keys[names->count++] = LibraryKeyName{static_cast<uint32_t>(index),
                                                     static_cast<uint16_t>(names->used),
                                                     static_cast<uint16_t>(taken)};
        names->used += taken;
      }
    }
    if (LocalStreamSeek(stream, kSeekSet, key.end) != kStatusDone) {
      return;
    }
  }
}

void ReadKeysAtom(FilterProc* proc, int64_t end, KeyTable* keys) {
  LocalStream* stream = proc->stream;
  keys->count = 0;
  const int64_t entries = AddPosition(LocalStreamTell(stream), kVersionFlagsSize + kCountSize);
  if (!FieldWithin(stream, kVersionFlagsSize + kCountSize, end)) {
    return;
  }
  LocalStreamReadDword(stream);
  const uint32_t count = LocalStreamReadDword(stream);
  if (!DeliveredUpTo(stream, entries)) {
    return;
  }
  // The table ends at the first entry that does not lie whole within the box; the entries
  // before it keep their indexes.
  for (uint64_t index = 1; index <= count && keys->count < kNamedKeysKept; ++index) {
    const int64_t start = LocalStreamTell(stream);
    AtomHeader key;
    Status status = kStatusDone;
    if (!ReadChildHeader(&key, stream, end, HeaderForm::kItem, &status) ||
        key.size < kAtomHeaderSize || !SpanWithin(start, key.size, end)) {
      return;
    }
    const int64_t nameLength = key.size - kAtomHeaderSize;
    if (key.type == kKeyNamespace && nameLength <= kLongestKeyName) {
      uint8_t name[kLongestKeyName];
      for (int64_t i = 0; i < nameLength; ++i) {
        name[i] = static_cast<uint8_t>(LocalStreamReadByte(stream));
      }
      const uint32_t propertyId =
          DeliveredUpTo(stream, key.end) ? FindKeyName(name, static_cast<int>(nameLength)) : 0;
      if (propertyId != 0) {
        keys->keys[keys->count++] = NamedKey{static_cast<uint32_t>(index), propertyId};
      }
    }
    if (LocalStreamSeek(stream, kSeekSet, key.end) != kStatusDone) {
      return;
    }
  }
}
