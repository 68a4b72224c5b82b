// The item types that carry text, shared by the user-data dispatcher and the item list, and
// the key names of the Keys metadata, which give the same property ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What a type means inside a user-data atom.
enum class UserDataRole : uint8_t {
  kNone,       // skipped there
  kTextItem,   // a QuickTime text item
  kCopyright,  // the copyright notice, or a 3GPP asset text in the notice's layout
  kYear,       // the 3GPP recording year
  kKeywords,   // the 3GPP keywords
  kMetadata,   // a metadata box
  kChapters,   // the Nero chapter list, read after the movie's walk
  kXmp,        // an XMP packet
};

// The "data" values that an item-list item of a type takes.
enum class ItemValue : uint8_t {
  kText,       // UTF-8 text
  kTextOrUrl,  // UTF-8 text, or a URL (UTF-8 too)
  kGenre,      // a 16-bit genre number, given as the genre's name
};

struct ItemRow {
  uint32_t type;
  uint32_t propertyId;  // 0 where the type carries no property of its own
  UserDataRole userData;
  bool inItemList;  // an item-list value of this type becomes a property
  ItemValue itemValue = ItemValue::kText;
};

// The item table's types hashed into open slots, each with the first row that has it: a
// look-up is one hash and a probe or two, and gives the row the table's own look-up in order
// would give (item_table.cpp builds the slots from the table when compiling and checks that).
struct ItemSlot {
  uint32_t type;
  const ItemRow* row;  // null for an empty slot
};
inline constexpr size_t kItemSlotCount = 512;
extern const std::array<ItemSlot, kItemSlotCount> kItemSlots;

constexpr size_t ItemSlotOf(uint32_t type) {
  return static_cast<uint32_t>(type * 0x9E3779B1u) >> 23;
}

// The row of a type, or none.
inline const ItemRow* FindItem(uint32_t type) {
  for (size_t at = ItemSlotOf(type); kItemSlots[at].row != nullptr;
       at = (at + 1) % kItemSlotCount) {
    if (kItemSlots[at].type == type) {
      return kItemSlots[at].row;
    }
  }
  return nullptr;
}

// No key name that gives a property is longer than this.
inline constexpr int kLongestKeyName = 40;

// The property id that a Keys name of the "mdta" namespace gives, or 0 for none.
uint32_t FindKeyName(const uint8_t* name, int length);

// The XMP namespaces that the packet reader tells apart, known by their URIs.
enum class XmpNamespace : uint8_t {
  kOther,  // any other URI, or a prefix bound to none
  kRdf,
  kXml,
  kDublinCore,
  kBasic,
  kPhotoshop,
  kTiff,
  kDynamicMedia,
};

struct XmpNamespaceRow {
  XmpNamespace space;
  const char* uri;
};
inline constexpr int kXmpNamespaceCount = 7;
extern const XmpNamespaceRow kXmpNamespaces[kXmpNamespaceCount];

// An XMP property that gives a host property: its namespace, its local name, and whether every
// item of an ordered or unordered array gives a property of its own (else the first only).
struct XmpPropertyRow {
  XmpNamespace space;
  const char* name;
  uint32_t propertyId;
  bool eachItem;
};

// No XMP property name of the table is longer than this.
inline constexpr int kLongestXmpName = 16;

// The row of the XMP property with this namespace and local name, or none.
const XmpPropertyRow* FindXmpProperty(XmpNamespace space, const uint8_t* name, int length);
