// The item types that carry text, shared by the user-data dispatcher and the item list.
#pragma once

#include <cstdint>

// What a type means inside a user-data atom.
enum class UserDataRole : uint8_t {
  kNone,       // skipped there
  kTextItem,   // a QuickTime text item
  kCopyright,  // the copyright notice
  kMetadata,   // a metadata box
};

struct ItemRow {
  uint32_t type;
  uint32_t propertyId;  // 0 where the type carries no property of its own
  UserDataRole userData;
  bool inItemList;  // an item-list value of this type becomes a property
};

const ItemRow* FindItem(uint32_t type);
