// The metadata box and its item list, whose text values become properties.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/filter.h"

// A Keys box's keys whose names give a host property, by their 1-based index, in file order.
// Only the first kNamedKeysKept of them are kept: more can only be names given again.
struct NamedKey {
  uint32_t index;
  uint32_t propertyId;
};
inline constexpr int kNamedKeysKept = 256;
struct KeyTable {
  int count;
  NamedKey keys[kNamedKeysKept];
};

// The library's view of a Keys box: the names of the keys that give no host property, by
// index, kept in the box's order while they fit (a name is kept up to 255 bytes).
inline constexpr int kLibraryKeysKept = 256;
inline constexpr uint32_t kLibraryKeyBytes = 8192;
struct LibraryKeyName {
  uint32_t index;
  uint16_t at;
  uint16_t size;
};
struct LibraryKeyNames {
  int count;
  uint32_t used;
  LibraryKeyName keys[kLibraryKeysKept];
  uint8_t bytes[kLibraryKeyBytes];
};
void ReadLibraryKeyNames(FilterProc* proc, int64_t end, LibraryKeyNames* names);

// An item that gives no host property, in the library's view: by the library's table, or by
// the file's own name for it (`keyName`: a Keys name; null: the item's type names it).
void ReadLibraryItem(FilterProc* proc, const AtomHeader& item, const uint8_t* keyName,
                     uint32_t keyNameSize);

Status ReadMetaAtom(FilterProc* proc, int64_t end);

// Reads the "keys" atom ending at `end` into `keys`, which it replaces.
void ReadKeysAtom(FilterProc* proc, int64_t end, KeyTable* keys);

// Walks one item list: by the item table, or with `keys` by the index of each item's key; in
// the library's view the items the host has no id for too, Keys items by `names`.
Status ReadItemList(FilterProc* proc, int64_t end, const KeyTable* keys,
                    const LibraryKeyNames* names = nullptr);

// The name of a genre number (the ID3v1 list's index plus one), or an empty name for a number
// outside the list.
std::string_view GenreName(uint32_t number);
