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

Status ReadMetaAtom(FilterProc* proc, int64_t end);

// Reads the "keys" atom ending at `end` into `keys`, which it replaces.
void ReadKeysAtom(FilterProc* proc, int64_t end, KeyTable* keys);

// Walks one item list: by the item table, or with `keys` by the index of each item's key.
Status ReadItemList(FilterProc* proc, int64_t end, const KeyTable* keys);

// The name of a genre number (the ID3v1 list's index plus one), or an empty name for a number
// outside the list.
std::string_view GenreName(uint32_t number);
