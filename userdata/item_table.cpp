// The item table: one row per type, with where the type is valid.
#include "userdata/item_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "input/local_stream.h"

namespace {

// QuickTime text items (0xA9 and three characters) are valid in both containers; "cprt"
// is the copyright notice in user data and a text value in the item list; "meta", the Nero
// chapter list and the 3GPP asset boxes belong to user data (in an item list "gnre" is a genre
// number and "auth" a text); the rows after them belong to the item list only. A type without
// a row is skipped in both.
constexpr ItemRow kItems[] = {
    {MarkedCode("alb"), 0xa3, UserDataRole::kTextItem, true},
    {MarkedCode("arg"), 0xa4, UserDataRole::kTextItem, true},
    {MarkedCode("ART"), 0xa5, UserDataRole::kTextItem, true},
    {MarkedCode("aut"), 0xa6, UserDataRole::kTextItem, true},
    {MarkedCode("chp"), 0xa7, UserDataRole::kTextItem, true},
    {MarkedCode("cmt"), 0xa8, UserDataRole::kTextItem, true},
    {MarkedCode("com"), 0xa9, UserDataRole::kTextItem, true},
    {MarkedCode("cpy"), 0xaa, UserDataRole::kTextItem, true},
    {MarkedCode("day"), 0xab, UserDataRole::kTextItem, true},
    {MarkedCode("des"), 0xac, UserDataRole::kTextItem, true},
    {MarkedCode("dir"), 0xad, UserDataRole::kTextItem, true},
    {MarkedCode("dis"), 0xae, UserDataRole::kTextItem, true},
    {MarkedCode("ed1"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed2"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed3"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed4"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed5"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed6"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed7"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed8"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("ed9"), 0xaf, UserDataRole::kTextItem, true},
    {MarkedCode("enc"), 0xb0, UserDataRole::kTextItem, true},
    {MarkedCode("fmt"), 0xb1, UserDataRole::kTextItem, true},
    {MarkedCode("gen"), 0xb2, UserDataRole::kTextItem, true},
    {MarkedCode("hst"), 0xb3, UserDataRole::kTextItem, true},
    {MarkedCode("inf"), 0xb4, UserDataRole::kTextItem, true},
    {MarkedCode("irc"), 0xb5, UserDataRole::kTextItem, true},
    {MarkedCode("lab"), 0xb6, UserDataRole::kTextItem, true},
    {MarkedCode("lal"), 0xb7, UserDataRole::kTextItem, true},
    {MarkedCode("mak"), 0xb8, UserDataRole::kTextItem, true},
    {MarkedCode("mal"), 0xb9, UserDataRole::kTextItem, true},
    {MarkedCode("mod"), 0xba, UserDataRole::kTextItem, true},
    {MarkedCode("nam"), 0xbb, UserDataRole::kTextItem, true},
    {MarkedCode("ope"), 0xbc, UserDataRole::kTextItem, true},
    {MarkedCode("phg"), 0xbd, UserDataRole::kTextItem, true},
    {MarkedCode("prd"), 0xbe, UserDataRole::kTextItem, true},
    {MarkedCode("prf"), 0xbf, UserDataRole::kTextItem, true},
    {MarkedCode("prl"), 0xc0, UserDataRole::kTextItem, true},
    {MarkedCode("PRD"), 0xc1, UserDataRole::kTextItem, true},
    {MarkedCode("req"), 0xc2, UserDataRole::kTextItem, true},
    {MarkedCode("snm"), 0xc3, UserDataRole::kTextItem, true},
    {MarkedCode("src"), 0xc4, UserDataRole::kTextItem, true},
    {MarkedCode("swf"), 0xc5, UserDataRole::kTextItem, true},
    {MarkedCode("swr"), 0xc6, UserDataRole::kTextItem, true},
    {MarkedCode("trk"), 0xc7, UserDataRole::kTextItem, true},
    {MarkedCode("wrn"), 0xc8, UserDataRole::kTextItem, true},
    {MarkedCode("wrt"), 0xc9, UserDataRole::kTextItem, true},
    {MarkedCode("url"), 0xca, UserDataRole::kTextItem, true},
    {MarkedCode("ark"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("cok"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("nak"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("prk"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("snk"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("swk"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("key"), 0xcf, UserDataRole::kTextItem, true},
    {MarkedCode("too"), 0xb0, UserDataRole::kTextItem, true},
    {MarkedCode("grp"), 0xe2, UserDataRole::kTextItem, true},
    {MarkedCode("lyr"), 0xe4, UserDataRole::kTextItem, true},
    {FourCC("cprt"), 0xaa, UserDataRole::kCopyright, true},
    {FourCC("meta"), 0, UserDataRole::kMetadata, false},
    {FourCC("chpl"), 0xa7, UserDataRole::kChapters, false},
    {FourCC("titl"), 0xbb, UserDataRole::kCopyright, false},
    {FourCC("dscp"), 0xac, UserDataRole::kCopyright, false},
    {FourCC("perf"), 0xbf, UserDataRole::kCopyright, false},
    {FourCC("auth"), 0xa6, UserDataRole::kCopyright, true},
    {FourCC("gnre"), 0xb2, UserDataRole::kCopyright, true, ItemValue::kGenre},
    {FourCC("albm"), 0xa3, UserDataRole::kCopyright, false},
    {FourCC("yrrc"), 0xab, UserDataRole::kYear, false},
    {FourCC("kywd"), 0xcf, UserDataRole::kKeywords, false},
    {FourCC("XMP_"), 0, UserDataRole::kXmp, false},
    {FourCC("desc"), 0xac, UserDataRole::kNone, true},
    {FourCC("keyw"), 0xcf, UserDataRole::kNone, true},
    {FourCC("catg"), 0xe3, UserDataRole::kNone, true},
    {FourCC("tvnn"), 0xe5, UserDataRole::kNone, true},
    {FourCC("tvsh"), 0xe6, UserDataRole::kNone, true},
    {FourCC("tven"), 0xe7, UserDataRole::kNone, true},
    {FourCC("purd"), 0xe8, UserDataRole::kNone, true},
    {FourCC("ldes"), 0xac, UserDataRole::kNone, true},
    {FourCC("sdes"), 0xac, UserDataRole::kNone, true},
    {FourCC("purl"), 0xca, UserDataRole::kNone, true, ItemValue::kTextOrUrl},
    {FourCC("rldt"), 0xab, UserDataRole::kNone, true},
};

// One accepted key name and the property it gives. The rows are searched from first to last by
// FindKeyName, and several names may share one property: creationdate, year, creation_time and
// date all give 0xab.
struct KeyRow {
  // Stored without Apple's prefix even where the prefixed form is accepted too. The match is exact
  // and case-sensitive.
  std::string_view name;
  // Must not be 0, which FindKeyName returns for a key that has no row.
  uint32_t propertyId;
  bool prefixed;  // also given with Apple's prefix in front
};

// The closing dot belongs to the prefix, so cutting these 20 characters off a key leaves the bare
// name as the rows hold it.
constexpr std::string_view kApplePrefix = "com.apple.quicktime.";

// The Keys names (namespace "mdta") that give a property: Apple's, with or without its
// prefix, then the plain names that ffmpeg writes, then the names of Android's camera. Names
// match byte for byte; any other key (location, camera details, album_artist, a user's own)
// gives nothing.
// clang-format off
constexpr KeyRow kKeyNames[] = {
    {"title", 0xbb, true},
    {"artist", 0xa5, true},
    {"author", 0xa6, true},
    {"album", 0xa3, true},
    {"comment", 0xa8, true},
    {"composer", 0xa9, true},
    {"copyright", 0xaa, true},
    {"creationdate", 0xab, true},
    {"description", 0xac, true},
    {"director", 0xad, true},
    {"genre", 0xb2, true},
    {"information", 0xb4, true},
    {"keywords", 0xcf, true},
    {"make", 0xb8, true},
    {"model", 0xba, true},
    {"performer", 0xbf, true},
    {"producer", 0xbe, true},
    {"software", 0xc6, true},
    {"year", 0xab, true},
    {"encoder", 0xb0, false},
    {"creation_time", 0xab, false},
    {"date", 0xab, false},
    {"grouping", 0xe2, false},
    {"lyrics", 0xe4, false},
    {"network", 0xe5, false},
    {"show", 0xe6, false},
    {"episode_id", 0xe7, false},
    {"com.android.manufacturer", 0xb8, false},
    {"com.android.model", 0xba, false},
};
// clang-format on

// The XMP properties that give a host property, by namespace URI and local name (the prefix a
// packet uses does not count). Dates are text as they stand.
// clang-format off
constexpr XmpPropertyRow kXmpProperties[] = {
    {XmpNamespace::kDublinCore, "title", 0xbb, false},
    {XmpNamespace::kDublinCore, "creator", 0xa6, true},
    {XmpNamespace::kDublinCore, "description", 0xac, false},
    {XmpNamespace::kDublinCore, "rights", 0xaa, false},
    {XmpNamespace::kDublinCore, "subject", 0xcf, true},
    {XmpNamespace::kBasic, "CreatorTool", 0xc6, false},
    {XmpNamespace::kBasic, "CreateDate", 0xab, false},
    {XmpNamespace::kPhotoshop, "DateCreated", 0xab, false},
    {XmpNamespace::kTiff, "Make", 0xb8, false},
    {XmpNamespace::kTiff, "Model", 0xba, false},
    {XmpNamespace::kDynamicMedia, "artist", 0xa5, false},
    {XmpNamespace::kDynamicMedia, "album", 0xa3, false},
    {XmpNamespace::kDynamicMedia, "genre", 0xb2, false},
    {XmpNamespace::kDynamicMedia, "composer", 0xa9, false},
    {XmpNamespace::kDynamicMedia, "director", 0xad, false},
    {XmpNamespace::kDynamicMedia, "logComment", 0xa8, false},
};
// clang-format on

static_assert(std::all_of(std::begin(kXmpProperties), std::end(kXmpProperties),
                          [](const XmpPropertyRow& row) {
                            // The size leaves out any terminator; the longest names now, such as
                            // "CreatorTool", have 11 characters. A row with a name over the limit
                            // stops the build.
                            return std::string_view(row.name).size() <= kLongestXmpName;
                          }));

// Keeps the longest spelling that a row accepts within kLongestKeyName; a longer name has to raise
// that limit first.
static_assert(std::all_of(std::begin(kKeyNames), std::end(kKeyNames), [](const KeyRow& row) {
  // A prefixed row is measured in its longer form: "creationdate" counts 12 + 20 = 32, more than
  // the 24 of "com.android.manufacturer", which takes no prefix.
  return row.name.size() + (row.prefixed ? kApplePrefix.size() : 0) <= kLongestKeyName;
}));

// At most a third of the slots are filled. The probing loops below have no other bound than an
// empty slot, so a full table would make a search for an absent type run forever; the spare room
// also keeps the runs of filled slots short. Adding rows may mean raising kItemSlotCount.
static_assert(std::size(kItems) * 3 <= kItemSlotCount);

// Builds an open-addressed hash index over kItems at compile time. Each type goes into the slot
// that ItemSlotOf names or, if another type has it, into the next free one. If three types share
// slot 5 and its neighbours are free, they land in 5, 6 and 7 in row order.
constexpr std::array<ItemSlot, kItemSlotCount> BuildItemSlots() {
  // The empty braces give every slot a null row, which is the mark of a free slot for both the
  // insertion and the search.
  std::array<ItemSlot, kItemSlotCount> slots{};
  for (const ItemRow& row : kItems) {
    size_t at = ItemSlotOf(row.type);
    while (slots[at].row != nullptr && slots[at].type != row.type) {
      // Wraps from the last slot to slot 0. FindIndexed must step in the same way, or it would
      // miss the rows that were moved on from their first slot.
      at = (at + 1) % kItemSlotCount;
    }
    // The loop also stops at a slot that already has this type. Such a slot is left alone, so of
    // two rows with one type the first would win and the second would never be found.
    if (slots[at].row == nullptr) {
      // The slot points into kItems rather than holding a copy. That is valid in a constant
      // because kItems has static storage and the loop variable is a reference to the element
      // itself.
      slots[at] = {row.type, &row};
    }
  }
  return slots;
}

// Looks a type up by the same probe sequence that BuildItemSlots used to place it. Null means that
// the type has no row.
constexpr const ItemRow* FindIndexed(const std::array<ItemSlot, kItemSlotCount>& slots,
                                     uint32_t type) {
  // An empty slot ends the search: had the type been inserted, it would have taken that slot or an
  // earlier one. This holds only while no slot is ever cleared after the build.
  for (size_t at = ItemSlotOf(type); slots[at].row != nullptr; at = (at + 1) % kItemSlotCount) {
    // Types are compared in full, since different types can share a first slot and a run can hold
    // types that belong to other slots.
    if (slots[at].type == type) {
      return slots[at].row;
    }
  }
  return nullptr;
}

// Checks at compile time, for the type of every row, that the probing search gives the very row
// that FindRow gives over the plain table. A change to the hash, the step or the insertion that
// loses a row stops the build.
static_assert(std::all_of(std::begin(kItems), std::end(kItems), [](const ItemRow& row) {
  return FindIndexed(BuildItemSlots(), row.type) == FindRow(kItems, row.type);
}));

}  // namespace

// Computed by the compiler, so the index is ready before any code runs and does not depend on the
// order of static initialisation. Its row pointers refer to kItems above.
constexpr std::array<ItemSlot, kItemSlotCount> kItemSlots = BuildItemSlots();

// The URIs that identify each namespace. The first two have no row in kXmpProperties, so
// FindXmpProperty finds nothing under them. These are identifiers to be kept exactly as written,
// including the closing slash or hash sign where there is one.
const XmpNamespaceRow kXmpNamespaces[kXmpNamespaceCount] = {
    {XmpNamespace::kRdf, "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {XmpNamespace::kXml, "http://www.w3.org/XML/1998/namespace"},
    {XmpNamespace::kDublinCore, "http://purl.org/dc/elements/1.1/"},
    {XmpNamespace::kBasic, "http://ns.adobe.com/xap/1.0/"},
    {XmpNamespace::kPhotoshop, "http://ns.adobe.com/photoshop/1.0/"},
    {XmpNamespace::kTiff, "http://ns.adobe.com/tiff/1.0/"},
    {XmpNamespace::kDynamicMedia, "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
};

// Finds the row for a local name within one namespace, or null. Both parts must match: "artist"
// under kDynamicMedia gives the row with 0xa5, but under kDublinCore it gives null. The row
// returned is part of a static table, so the pointer stays valid and is not to be freed.
const XmpPropertyRow* FindXmpProperty(XmpNamespace space, const uint8_t* name, int length) {
  // The name is viewed in place by its length, so it needs no terminator. The length must not be
  // negative, as the cast would turn it into a huge size.
  const std::string_view local(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
  for (const XmpPropertyRow& row : kXmpProperties) {
    if (row.space == space && row.name == local) {
      return &row;
    }
  }
  return nullptr;
}

// Gives the property for a key name, or 0 if there is none. A key is tried as it stands and, if it
// opens with Apple's prefix, also without it, though only against rows that allow that. "title"
// and "com.apple.quicktime.title" both give 0xbb; "encoder" gives 0xb0, but
// "com.apple.quicktime.encoder" gives 0.
uint32_t FindKeyName(const uint8_t* name, int length) {
  const std::string_view key(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
  const bool hasPrefix = key.starts_with(kApplePrefix);
  // A key that is the prefix alone leaves an empty name here, which equals no row, so the result
  // is 0.
  const std::string_view unprefixed = hasPrefix ? key.substr(kApplePrefix.size()) : key;
  for (const KeyRow& row : kKeyNames) {
    // No row's name itself starts with Apple's prefix, so a key matches at most one row and the
    // order of the rows does not matter. A row added with the prefix spelled out could change
    // that.
    if (row.name == key || (hasPrefix && row.prefixed && row.name == unprefixed)) {
      return row.propertyId;
    }
  }
  return 0;
}
