// The item table: one row per type, with where the type is valid.
#include "userdata/item_table.h"

#include "input/local_stream.h"

namespace {

// QuickTime text items (0xA9 and three characters) are valid in both containers; "cprt"
// is the copyright notice in user data and a text value in the item list; the rows after
// it belong to the item list only, and "meta" to user data only. A type without a row is
// skipped in both.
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
    {FourCC("cprt"), 0xaa, UserDataRole::kCopyright, true},
    {FourCC("meta"), 0, UserDataRole::kMetadata, false},
    {FourCC("desc"), 0xac, UserDataRole::kNone, true},
    {MarkedCode("too"), 0xb0, UserDataRole::kNone, true},
    {FourCC("keyw"), 0xcf, UserDataRole::kNone, true},
    {MarkedCode("grp"), 0xe2, UserDataRole::kNone, true},
    {FourCC("catg"), 0xe3, UserDataRole::kNone, true},
    {MarkedCode("lyr"), 0xe4, UserDataRole::kNone, true},
    {FourCC("tvnn"), 0xe5, UserDataRole::kNone, true},
    {FourCC("tvsh"), 0xe6, UserDataRole::kNone, true},
    {FourCC("tven"), 0xe7, UserDataRole::kNone, true},
    {FourCC("purd"), 0xe8, UserDataRole::kNone, true},
};

}  // namespace

const ItemRow* FindItem(uint32_t type) { return FindRow(kItems, type); }
