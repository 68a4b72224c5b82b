// The metadata box and its item list: which items give a property, and every value as
// Unicode text decoded from UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_filter.h"
#include "tests/support/trace_lines.h"

// The formatter would split the adjacent literals ("\xA9" "ART") that spell QuickTime types.
// clang-format off
namespace kelmo::test {
namespace {

// Character-set words that TextLines puts into the expected output. The cases expect kMac for
// values from text records and kUnicode for values from an item list's "data" atoms.
constexpr uint32_t kMac = 0x30100;
constexpr uint32_t kUnicode = 0x14b00000;

// An item-list value of ASCII text: one character per byte.
Lines Value(uint32_t id, std::string_view text) { return TextLines(id, kUnicode, Codes(text)); }

// Wraps children in an atom whose 8-byte header carries the type. With one DataAtom of one
// character inside, the item takes 8 + 17 = 25 bytes; several cases below depend on such sums.
Bytes Item(std::string_view type, const Bytes& children) {
  Bytes item;
  item.Atom(type, children);
  return item;
}
// The 1 is the type indicator that marks the value as UTF-8 text. Items with another indicator are
// built with Item and DataAtom directly.
Bytes TextItem(std::string_view type, std::string_view value) { return Item(type, DataAtom(1, value)); }

// The handler type, "mdir", stands 8 bytes into the body, after the version and flags and one more
// code. KeysHandler below puts "mdta" at the same place, and that difference decides how the item
// list of the box is read.
Bytes Handler() {
  Bytes atom;
  atom.Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  return atom;
}

// Gives the bare list with no metadata box around it, so a caller can place it beside handlers,
// key tables or a second list, or outside a box altogether.
Bytes ItemList(const Bytes& items) {
  Bytes atom;
  atom.Atom("ilst", items);
  return atom;
}

// moov/udta/meta around the box's body as given (version and flags included or not).
Bytes InMeta(const Bytes& body) { return InMovieUserData(Bytes().Atom("meta", body)); }

// The Macintoshtext record is emitted byte for byte, 0x8E staying 0x8E, while the item list after
// it is decoded: C3 A9 becomes 0xE9. Both sit in one file so that the second value has to announce
// its own character set.
TEST(ItemList, ValuesAreUnicodeText) {
  Bytes afterMacItem;
  afterMacItem.Append(Item("\xA9nam", TextRecord(0, "\x8E")))
      .Atom("meta", Bytes().U32(0).Append(ItemList(TextItem("\xA9" "ART", "\xC3\xA9"))));
  // A three-byte sequence is put together from its payload bits: E6 97 A5 gives 0x6000 + 0x5C0 +
  // 0x25 = 0x65E5. What can't be emitted is dropped with no replacement character, so "a", four
  // bytes for U+1F3B5 and "z" leave two characters. Values holding zero bytes are built with an
  // explicit length, because a plain literal would end at the first zero.
  RunCases({
      {"AsciiValue", InItemList(TextItem("\xA9nam", "abc")), Value(0xbb, "abc")},
      {"AccentedLatin", InItemList(TextItem("\xA9nam", "\xC3\xA9t\xC3\xA9")),
       TextLines(0xbb, kUnicode, {0xE9, 0x74, 0xE9})},
      {"Cjk", InItemList(TextItem("\xA9" "ART", "\xE6\x97\xA5\xE6\x9C\xAC")),
       TextLines(0xa5, kUnicode, {0x65E5, 0x672C})},
      {"OutsideTheSixteenBitRangeIsDropped", InItemList(TextItem("\xA9nam", "a\xF0\x9F\x8E\xB5z")),
       TextLines(0xbb, kUnicode, {0x61, 0x7A})},
      {"MalformedBytesAreDropped", InItemList(TextItem("\xA9nam", "a\x80z\xFE")),
       TextLines(0xbb, kUnicode, {0x61, 0x7A})},
      {"ZeroBytesAreDroppedAndReadingGoesOn", InItemList(TextItem("\xA9nam", std::string("a\0b\0", 4))),
       Value(0xbb, "ab")},
      {"EmptyValue", InItemList(TextItem("\xA9nam", "")), TextLines(0xbb, kUnicode, {})},
      {"UnicodeAfterAMacintoshTextItem", InMovieUserData(afterMacItem),
       Concat({TextLines(0xbb, kMac, {0x8E}), TextLines(0xa5, kUnicode, {0xE9})})},
      {"ByteOrderMarkIsNotLookedFor", InItemList(TextItem("\xA9nam", std::string("\xFE\xFF\x00\x41", 4))),
       TextLines(0xbb, kUnicode, {0x41})},
  });
}

// Most cases put a well-formed item after the odd one. Its value "b" must still come out, which
// shows that the list goes on from the item's own size, wherever reading inside the item stopped.
TEST(ItemList, WhichItemsGiveAValue) {
  // The type is written as two literals because a hex escape takes every hex digit that follows:
  // in one literal, the A of "ART" would be read as part of the escape. "\xA9nam" can stay whole,
  // since n is no hex digit.
  const Bytes next = TextItem("\xA9" "ART", "b");
  // The word 0x41424344 would read as "ABCD", so any text taken from beyond the 12 bytes would
  // show in the output. The expected value is opened and closed with no characters.
  Bytes shortData;
  // A "data" atom of 12 bytes: the locale skip leaves the reader past its end.
  shortData.Open("\xA9nam").Header(12, "data").U32(1).U32(0x41424344).Close();
  // The item must open with a "data" atom. Here a 12-byte "name" atom comes first, so the "x"
  // after it gives nothing.
  Bytes notFirst;
  notFirst.Open("\xA9nam").Open("name").U32(0).Close().Append(DataAtom(1, "x")).Close();
  // The middle atom has indicator 21, which is not text. It is passed over without ending the
  // item, since its atom type is still "data"; compare the next case, where another atom type does
  // end it.
  Bytes twoData;
  twoData.Open("\xA9nam").Append(DataAtom(1, "x")).Append(DataAtom(21, "z")).Append(DataAtom(1, "y")).Close();
  // A child of another type ends the item: the "data" after it is not read.
  Bytes otherChildBetween;
  otherChildBetween.Open("\xA9nam").Append(DataAtom(1, "x")).Atom("name", Bytes().U32(0)).Append(DataAtom(1, "y"));
  otherChildBetween.Close();
  // Two values, then a third "data" atom past the item's end: it is the list's next item, of a
  // type that names nothing, and gives nothing.
  Bytes thirdPastTheItem;
  // The item closes at 8 + 17 + 17 = 42 bytes, so the third "data" atom lies at the level of the
  // list.
  thirdPastTheItem.Open("\xA9nam").Append(DataAtom(1, "x")).Append(DataAtom(1, "y")).Close();
  thirdPastTheItem.Append(DataAtom(1, "z"));
  // A second "data" atom claiming more than its item holds ends with the item; a third whose
  // header the item does not hold whole is not read.
  Bytes secondClaimsMore;
  // The second atom claims 40 bytes but has 18 inside the item: an 8-byte header, indicator,
  // locale and "ab". Without the cut at the item's end, its text would run on through 22 of the
  // next item's 25 bytes.
  secondClaimsMore.Open("\xA9nam").Append(DataAtom(1, "x")).Header(40, "data").U32(1).U32(0).Text("ab").Close();
  Bytes headerCut;
  // After the first value the item holds four more bytes, enough for a size but not for a type.
  // Reading a whole header here would take the next item's size field for the missing type.
  headerCut.Open("\xA9nam").Append(DataAtom(1, "x")).U32(17).Close().Append(TextItem("\xA9" "ART", "b"));
  // A "data" atom of 12 bytes between two values: the locale skip takes the reader past it, and
  // the next "data" is still read from its own start.
  Bytes shortBetween;
  // The locale skip moves four bytes into the following atom, over its size field. The step to
  // that atom therefore has to be counted from the start of the short one, plus 12.
  shortBetween.Open("\xA9nam").Append(DataAtom(1, "x")).Header(12, "data").U32(1).Append(DataAtom(1, "y")).Close();
  Bytes zeroSizeData;
  // A zero size on a "data" atom costs this item its value, but the list goes on, because the item
  // around it has a proper size. A zero size on the item itself ends the list, as WalkOfTheList
  // shows.
  zeroSizeData.Open("\xA9nam").Header(0, "data").U32(1).U32(0).Text("x").Close();
  Bytes zeroExtendedData;
  // The same zero, this time in the 64-bit size of an extended header, must have the same effect
  // as the plain one.
  zeroExtendedData.Open("\xA9nam").ExtendedHeader(0, "data").U32(1).U32(0).Text("x").Close();

  std::vector<EmitCase> cases = {
      {"DataOfFewerThan16Bytes", InItemList(Bytes().Append(shortData).Append(next)),
       Concat({TextLines(0xbb, kUnicode, {}), Value(0xa5, "b")})},
      {"FirstChildIsNotData", InItemList(Bytes().Append(notFirst).Append(next)), Value(0xa5, "b")},
      {"EveryTextDataAtomInFileOrder", InItemList(twoData), Concat({Value(0xbb, "x"), Value(0xbb, "y")})},
      {"ChildOtherThanDataEndsTheItem", InItemList(Bytes().Append(otherChildBetween).Append(next)),
       Concat({Value(0xbb, "x"), Value(0xa5, "b")})},
      {"ThirdDataPastTheItem", InItemList(thirdPastTheItem), Concat({Value(0xbb, "x"), Value(0xbb, "y")})},
      {"SecondDataClaimingMoreEndsWithItsItem", InItemList(Bytes().Append(secondClaimsMore).Append(next)),
       Concat({Value(0xbb, "x"), Value(0xbb, "ab"), Value(0xa5, "b")})},
      {"DataHeaderCutByTheItem", InItemList(headerCut), Concat({Value(0xbb, "x"), Value(0xa5, "b")})},
      {"ShortDataBetweenTwoValues", InItemList(shortBetween),
       Concat({Value(0xbb, "x"), TextLines(0xbb, kUnicode, {}), Value(0xbb, "y")})},
      {"ItemOf8Bytes", InItemList(Bytes().Header(8, "\xA9nam").Append(next)), Value(0xa5, "b")},
      {"DataOfSizeZero", InItemList(Bytes().Append(zeroSizeData).Append(next)), Value(0xa5, "b")},
      {"DataWithZeroExtendedSize", InItemList(Bytes().Append(zeroExtendedData).Append(next)),
       Value(0xa5, "b")},
      {"EmptyItemList", InItemList(Bytes()), {}},
  };
  // The indicator is compared as a whole 32-bit word. 0x01000001 has a 1 in its low 24 bits and
  // would pass if the top byte were masked off.
  for (const uint32_t indicator : {0u, 2u, 13u, 14u, 21u, 0x01000001u, 0xFFFFFFFFu}) {
    cases.push_back({"TypeIndicatorOtherThanOne",
                     InItemList(Bytes().Append(Item("\xA9nam", DataAtom(indicator, "x"))).Append(next)),
                     Value(0xa5, "b")});
  }
  RunCases(cases);
}

// One item type and the property its text is expected under. Several types share an id: the nine
// edit-date types from "ed1" to "ed9" all give 0xaf.
struct TypeRow {
  const char* type;
  uint32_t id;
};
// The 71 item types of the item list that take text, and their property ids.
constexpr TypeRow kItemTypes[] = {
    {"\xA9" "alb", 0xa3}, {"\xA9" "arg", 0xa4}, {"\xA9" "ART", 0xa5}, {"\xA9" "aut", 0xa6},
    {"\xA9" "chp", 0xa7}, {"\xA9" "cmt", 0xa8}, {"\xA9" "com", 0xa9}, {"\xA9" "cpy", 0xaa},
    {"cprt", 0xaa},       {"\xA9" "day", 0xab}, {"\xA9" "des", 0xac}, {"desc", 0xac},
    {"\xA9" "dir", 0xad}, {"\xA9" "dis", 0xae}, {"\xA9" "ed1", 0xaf}, {"\xA9" "ed2", 0xaf},
    {"\xA9" "ed3", 0xaf}, {"\xA9" "ed4", 0xaf}, {"\xA9" "ed5", 0xaf}, {"\xA9" "ed6", 0xaf},
    {"\xA9" "ed7", 0xaf}, {"\xA9" "ed8", 0xaf}, {"\xA9" "ed9", 0xaf}, {"\xA9" "enc", 0xb0},
    {"\xA9" "too", 0xb0}, {"\xA9" "fmt", 0xb1}, {"\xA9" "gen", 0xb2}, {"\xA9" "hst", 0xb3},
    {"\xA9" "inf", 0xb4}, {"\xA9" "irc", 0xb5}, {"\xA9" "lab", 0xb6}, {"\xA9" "lal", 0xb7},
    {"\xA9" "mak", 0xb8}, {"\xA9" "mal", 0xb9}, {"\xA9" "mod", 0xba}, {"\xA9" "nam", 0xbb},
    {"\xA9" "ope", 0xbc}, {"\xA9" "phg", 0xbd}, {"\xA9" "prd", 0xbe}, {"\xA9" "prf", 0xbf},
    {"\xA9" "prl", 0xc0}, {"\xA9" "PRD", 0xc1}, {"\xA9" "req", 0xc2}, {"\xA9" "snm", 0xc3},
    {"\xA9" "src", 0xc4}, {"\xA9" "swf", 0xc5}, {"\xA9" "swr", 0xc6}, {"\xA9" "trk", 0xc7},
    {"\xA9" "wrn", 0xc8}, {"\xA9" "wrt", 0xc9}, {"\xA9" "url", 0xca}, {"\xA9" "ark", 0xcf},
    {"\xA9" "cok", 0xcf}, {"\xA9" "nak", 0xcf}, {"\xA9" "prk", 0xcf}, {"\xA9" "snk", 0xcf},
    {"\xA9" "swk", 0xcf}, {"keyw", 0xcf},       {"\xA9" "grp", 0xe2}, {"catg", 0xe3},
    {"\xA9" "lyr", 0xe4}, {"tvnn", 0xe5},       {"tvsh", 0xe6},       {"tven", 0xe7},
    {"purd", 0xe8},       {"\xA9" "key", 0xcf}, {"ldes", 0xac},       {"sdes", 0xac},
    {"purl", 0xca},       {"rldt", 0xab},       {"auth", 0xa6},
};

TEST(ItemList, EveryItemTypeGivesItsProperty) {
  // The loop below would pass just as well over a shortened table, so the count is pinned: a row
  // lost or added by mistake stops the build.
  static_assert(std::size(kItemTypes) == 71);
  for (const TypeRow& row : kItemTypes) {
    SCOPED_TRACE(row.type);
    const FilterRun run = RunBytes(InItemList(TextItem(row.type, "x")));
    // The whole output is compared, so a type that gave its property and something more would fail
    // as well.
    EXPECT_EQ(run.Emitted(), Value(row.id, "x"));
  }
}

// Types compare by all four bytes, case included: "\xA9prd" and "\xA9PRD" are separate rows of the
// table with separate ids, and "\xA9prD" is neither. The rest are near misses, and types whose
// values this table does not turn into text.
TEST(ItemList, TypesOutsideTheTableGiveNothing) {
  for (const char* type : {"\xA9" "ed0", "\xA9" "NAM", "\xA9" "art", "\xA9" "prD", "CPRT", "meta",
                           "covr", "trkn", "----", "aART", "data", "nam ", "titl", "perf",
                           "albm", "dscp", "yrrc", "kywd", "LDES", "egid"}) {
    SCOPED_TRACE(type);
    const FilterRun run = RunBytes(InItemList(TextItem(type, "x")));
    EXPECT_EQ(run.Emitted(), Lines{});
  }
}

TEST(ItemList, WalkOfTheList) {
  // The first value's "data" atom claims 8 bytes past its item, over the next item's header:
  // the value ends with its item, and the next item is read from its start.
  Bytes pastItem;
  pastItem.Open("\xA9nam").Open("data").U32(1).U32(0).Text("abc").Close().Close();
  // The item's own header takes bytes 0 to 7, so the size of its "data" atom starts at byte 8.
  const size_t dataSizeAt = 8;
  // Sizes are big-endian, so the low byte is the fourth. The atom measures 8 + 4 + 4 + 3 = 19
  // bytes and now claims 27; the sum fits in one byte and needs no carry.
  pastItem.data[dataSizeAt + 3] += 8;
  pastItem.Append(TextItem("\xA9" "ART", "b"));

  Bytes zeroSizeItem;
  // A size of zero gives no distance to step, so the list ends there and "c" stays unread. The
  // case below adds a second list to the box and expects its "d", because the box steps over the
  // first list by that list's own size.
  zeroSizeItem.Append(TextItem("\xA9nam", "a")).Header(0, "\xA9" "ART").Append(TextItem("\xA9" "alb", "c"));

  RunCases({
      {"DataRunningPastItsItemEndsWithIt", InItemList(pastItem), Concat({Value(0xbb, "abc"), Value(0xa5, "b")})},
      {"ZeroSizeItemEndsTheList",
       InMeta(Bytes().U32(0).Append(ItemList(zeroSizeItem)).Append(ItemList(TextItem("\xA9" "day", "d")))),
       Concat({Value(0xbb, "a"), Value(0xab, "d")})},
      {"ItemsInFileOrder",
       InItemList(Bytes().Append(TextItem("\xA9" "ART", "b")).Append(TextItem("\xA9nam", "a"))),
       Concat({Value(0xa5, "b"), Value(0xbb, "a")})},
  });
}

TEST(MetaBox, WalkOfTheBox) {
  const Bytes list = ItemList(TextItem("\xA9nam", "a"));
  const Bytes second = ItemList(TextItem("\xA9" "ART", "b"));
  // The list is left at its first item, whose 64-bit size is zero. The second list must still be
  // found from the size in the first one's header.
  Bytes leftEarly;
  leftEarly.Open("ilst").ExtendedHeader(0, "\xA9nam").Append(DataAtom(1, "x")).Close();
  // A box that opens with its handler is read without version and flags; otherwise four bytes are
  // passed over first, whatever they hold. Boxes of 8 and 12 bytes have no children, and the text
  // item after them must be read as user data in the Macintosh set. A child of size zero ends the
  // box, so a list after it gives nothing.
  RunCases({
      {"IsoFormHandlerFirst", InMeta(Bytes().U32(0).Append(Handler()).Append(list)), Value(0xbb, "a")},
      {"QuickTimeFormWithoutVersionAndFlags", InMeta(Bytes().Append(Handler()).Append(list)),
       Value(0xbb, "a")},
      {"QuickTimeFormWithTwoItemLists", InMeta(Bytes().Append(Handler()).Append(list).Append(second)),
       Concat({Value(0xbb, "a"), Value(0xa5, "b")})},
      {"TwoItemListsInFileOrder", InMeta(Bytes().U32(0).Append(second).Append(Handler()).Append(list)),
       Concat({Value(0xa5, "b"), Value(0xbb, "a")})},
      {"VersionAndFlagsAreNotExamined", InMeta(Bytes().U32(0x01ABCDEF).Append(list)), Value(0xbb, "a")},
      {"ZeroSizeChildBeforeTheItemList", InMeta(Bytes().U32(0).Header(0, "free").Append(list)), {}},
      {"ItemListLeftEarlyDoesNotStopTheBox", InMeta(Bytes().U32(0).Append(leftEarly).Append(second)),
       Value(0xa5, "b")},
      {"BoxOf8BytesThenATextItem",
       InMovieUserData(Bytes().Header(8, "meta").Append(Item("\xA9nam", TextRecord(0, "t")))),
       TextLines(0xbb, kMac, {0x74})},
      {"BoxOf12BytesThenATextItem",
       InMovieUserData(Bytes().Header(12, "meta").U32(0).Append(Item("\xA9nam", TextRecord(0, "t")))),
       TextLines(0xbb, kMac, {0x74})},
      {"ItemListOutsideABoxIsSkipped", InMovieUserData(list), {}},
      {"BoxInTheTrackUserData",
       [&] {
         Bytes file;
         file.Open("moov").Open("trak").Open("udta").Atom("meta", Bytes().U32(0).Append(list));
         file.Close().Close().Close();
         return file;
       }(),
       Value(0xbb, "a")},
  });
}

TEST(MetaBox, QuickTimeFormInARealFile) {
  // taglib-non-full-meta.m4a: moov/udta/meta opens with its "hdlr" at once, and its "ilst"
  // holds "©too" = "FAAC 1.24", "©ART" = "Test Artist!!!!", a "----" item and "covr"; the
  // sound track's numbers follow.
  const FilterRun run = RunBytes(ReadTestData("media/taglib-non-full-meta.m4a"));
  const Lines emitted = run.Emitted();
  // Guards the iterator arithmetic below: with fewer than 19 lines, begin() + 19 would lie past
  // the end of the vector.
  ASSERT_GE(emitted.size(), 19u);
  EXPECT_EQ(emitted.front(), "SOOpenTag a0010004 ab ab");  // the movie header's date first
  EXPECT_EQ(Lines(emitted.begin() + 19, emitted.end()),
            Concat({Value(0xb0, "FAAC 1.24"), Value(0xa5, "Test Artist!!!!"),
                    NumericLines(0xe0, 1, 2), NumericLines(0xe1, 2, 3304)}));
}

// The field where Handler has "mhlr" is zero here, yet the box is still taken for one with keys:
// the type 8 bytes into the body decides. Tests pass "mdir" to get a box with a key table that is
// nevertheless read by item types.
Bytes KeysHandler(std::string_view type = "mdta") {
  Bytes atom;
  atom.Open("hdlr").U32(0).U32(0).Code(type).Zeros(12).Close();
  return atom;
}

// A Keys box with the given count over entries of a size, a namespace and a name.
Bytes Key(std::string_view name, std::string_view space = "mdta") {
  Bytes entry;
  // The size counts itself and the namespace, 8 bytes, plus the name: "title" makes an entry of
  // 13. An empty name gives the smallest valid entry, 8.
  entry.U32(static_cast<uint32_t>(8 + name.size())).Code(space).Text(name);
  return entry;
}
// The count is a separate argument so that a test can claim more or fewer entries than the box
// holds. The overload below counts its names itself.
Bytes Keys(uint32_t count, const Bytes& entries) {
  Bytes atom;
  atom.Open("keys").U32(0).U32(count).Append(entries).Close();
  return atom;
}
Bytes Keys(std::initializer_list<std::string_view> names) {
  Bytes entries;
  for (const std::string_view name : names) {
    entries.Append(Key(name));
  }
  return Keys(static_cast<uint32_t>(names.size()), entries);
}

// An item named by the 1-based index of its key.
Bytes Indexed(uint32_t index, const Bytes& data) {
  // The four bytes that hold a type in other atoms hold a binary number here, so the header is
  // written by hand: size first, then the index.
  Bytes item;
  item.U32(static_cast<uint32_t>(8 + data.size())).U32(index).Append(data);
  return item;
}
Bytes IndexedText(uint32_t index, std::string_view value) { return Indexed(index, DataAtom(1, value)); }

Bytes List(std::initializer_list<Bytes> items) {
  Bytes all;
  for (const Bytes& item : items) {
    all.Append(item);
  }
  return ItemList(all);
}

// moov/meta around the children: in QuickTime's form (no version and flags), or in the ISO
// form, which a box whose handler does not come first needs.
Bytes InMovieMeta(std::initializer_list<Bytes> children, bool isoForm = false) {
  Bytes body;
  if (isoForm) {
    body.U32(0);
  }
  for (const Bytes& child : children) {
    body.Append(child);
  }
  Bytes file;
  file.Open("moov").Atom("meta", body).Close();
  return file;
}

// The final dot belongs to the prefix. "com.apple.quicktimetitle" and the bare prefix are both
// among the names that give nothing.
constexpr std::string_view kApple = "com.apple.quicktime.";

std::string Apple(std::string_view name) { return std::string(kApple) + std::string(name); }

TEST(KeysMetadata, ItemsNamedByTheirKeys) {
  // UTF-16 units, indicator 2: 0x0041, 0xFEFF and 0x3042 come through. The pair D83D DE00, the
  // lone low surrogate DC00, the zero and 0xFFFF are dropped. 0xFEFF in the middle is an ordinary
  // character, not a byte order mark.
  Bytes utf16;
  utf16.Open("data").U32(2).U32(0).Raw({0x00, 0x41, 0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x00, 0x00, 0x00,
                                        0xFF, 0xFF, 0x30, 0x42}).Close();
  // As in a text record: a high surrogate and the unit after it are dropped, whatever that is.
  Bytes loneHigh;
  // D800 takes 0x0041 with it, so the output starts at 0x42. The final DBFF is a high surrogate
  // with no unit after it, and it must end the value without reading beyond the atom.
  loneHigh.Open("data").U32(2).U32(0).Raw({0xD8, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0xDB, 0xFF}).Close();
  const std::string make = Apple("make");
  // An item's index picks a key and the key's name picks the property, so output follows the order
  // of the items, not of the keys. An index of 0 or past the table gives nothing and the list goes
  // on. In such a box "\xA9nam" taken as an index would be 0xA96E616D, far beyond a table of one
  // key; under an "mdir" handler the same item is read by its type and index 1 names nothing.
  RunCases({
      {"PhoneMakeModelSoftwareAndDate",
       InMovieMeta({KeysHandler(), Keys({make, Apple("model"), Apple("software"), Apple("location.ISO6709"),
                                          Apple("creationdate")}),
                    List({IndexedText(1, "Apple"), IndexedText(2, "iPhone X"), IndexedText(3, "12.1.2"),
                          IndexedText(4, "+27.1281+100.2508+000.000/"), IndexedText(5, "2019-02-12T15:27:12+08:00")})}),
       Concat({Value(0xb8, "Apple"), Value(0xba, "iPhone X"), Value(0xc6, "12.1.2"),
               Value(0xab, "2019-02-12T15:27:12+08:00")})},
      {"ItemsInAnyOrder", InMovieMeta({KeysHandler(), Keys({"title", "artist"}),
                                      List({IndexedText(2, "b"), IndexedText(1, "a")})}),
       Concat({Value(0xa5, "b"), Value(0xbb, "a")})},
      {"SameKeyTwice", InMovieMeta({KeysHandler(), Keys({"title", Apple("title")}),
                                   List({IndexedText(1, "a"), IndexedText(2, "b")})}),
       Concat({Value(0xbb, "a"), Value(0xbb, "b")})},
      {"Utf16ValueUnitByUnit", InMovieMeta({KeysHandler(), Keys({"title"}), List({Indexed(1, utf16)})}),
       TextLines(0xbb, kUnicode, {0x41, 0xFEFF, 0x3042})},
      {"Utf16LoneHighSurrogateTakesTheNextUnitAlong", InMovieMeta({KeysHandler(), Keys({"title"}), List({Indexed(1, loneHigh)})}),
       TextLines(0xbb, kUnicode, {0x42, 0x43})},
      {"IndexesOutOfRange", InMovieMeta({KeysHandler(), Keys({"title"}),
                                        List({IndexedText(0, "x"), IndexedText(2, "y"), IndexedText(1, "a")})}),
       Value(0xbb, "a")},
      {"OtherTypeIndicators", InMovieMeta({KeysHandler(), Keys({"title"}),
                                          List({Indexed(1, DataAtom(21, "x")), Indexed(1, DataAtom(0, "y"))})}),
       {}},
      {"EveryDataAtomInFileOrder",
       InMovieMeta({KeysHandler(), Keys({"artist"}),
                    List({Indexed(1, Bytes().Append(DataAtom(1, "a")).Append(
                                     Bytes().Open("data").U32(2).U32(0).U16(0x62).Close()).Append(DataAtom(1, "c")))})}),
       Concat({Value(0xa5, "a"), Value(0xa5, "b"), Value(0xa5, "c")})},
      {"OtherChildEndsAKeysItem",
       InMovieMeta({KeysHandler(), Keys({"artist"}),
                    List({Indexed(1, Bytes().Append(DataAtom(1, "a")).Atom("name", Bytes().U32(0)).Append(DataAtom(1, "c")))})}),
       Value(0xa5, "a")},
      {"DataNotTheFirstChild",
       InMovieMeta({KeysHandler(), Keys({"title"}),
                    List({Indexed(1, Bytes().Atom("name", Bytes().U32(0)).Append(DataAtom(1, "x")))})}),
       {}},
      {"ItemTableTypesGiveNothingInAKeysBox",
       InMovieMeta({KeysHandler(), Keys({"title"}), List({TextItem("\xA9nam", "x")})}), {}},
      {"OtherHandlerReadsByTheItemTable",
       InMovieMeta({KeysHandler("mdir"), Keys({"title"}), List({TextItem("\xA9nam", "x"), IndexedText(1, "y")})}),
       Value(0xbb, "x")},
      {"IsoFormWithVersionAndFlags",
       [] {
         Bytes file;
         file.Open("moov").Open("meta").U32(0).Append(KeysHandler()).Append(Keys({"model"}));
         file.Append(List({IndexedText(1, "m")})).Close().Close();
         return file;
       }(),
       Value(0xba, "m")},
      {"InTheTrack",
       [] {
         Bytes file;
         // The box stands directly in the track, with no "udta" around it, and is built in
         // QuickTime's form with the handler first.
         file.Open("moov").Open("trak").Open("meta").Append(KeysHandler()).Append(Keys({"make"}));
         file.Append(List({IndexedText(1, "k")})).Close().Close().Close();
         return file;
       }(),
       Value(0xb8, "k")},
      {"InUserDataWithAKeysHandler",
       InMovieUserData(Bytes().Atom("meta", Bytes().Append(KeysHandler()).Append(Keys({"genre"}))
                                                .Append(List({IndexedText(1, "g")})))),
       Value(0xb2, "g")},
  });
}

TEST(KeysMetadata, WhichNamesGiveAProperty) {
  struct NameRow {
    std::string name;
    uint32_t id;  // 0: nothing
  };
  // The first nineteen names work both plain and behind the QuickTime prefix, with the same ids.
  // From "encoder" on, names work in just the one form listed. Names match by their full length
  // and case: "titl", "titles" and "title" with a zero byte after it are all other names, and the
  // last needs an explicit length to keep its zero.
  const NameRow rows[] = {
      {"title", 0xbb}, {"artist", 0xa5}, {"author", 0xa6}, {"album", 0xa3}, {"comment", 0xa8},
      {"composer", 0xa9}, {"copyright", 0xaa}, {"creationdate", 0xab}, {"description", 0xac},
      {"director", 0xad}, {"genre", 0xb2}, {"information", 0xb4}, {"keywords", 0xcf}, {"make", 0xb8},
      {"model", 0xba}, {"performer", 0xbf}, {"producer", 0xbe}, {"software", 0xc6}, {"year", 0xab},
      {Apple("title"), 0xbb}, {Apple("artist"), 0xa5}, {Apple("author"), 0xa6}, {Apple("album"), 0xa3},
      {Apple("comment"), 0xa8}, {Apple("composer"), 0xa9}, {Apple("copyright"), 0xaa},
      {Apple("creationdate"), 0xab}, {Apple("description"), 0xac}, {Apple("director"), 0xad},
      {Apple("genre"), 0xb2}, {Apple("information"), 0xb4}, {Apple("keywords"), 0xcf}, {Apple("make"), 0xb8},
      {Apple("model"), 0xba}, {Apple("performer"), 0xbf}, {Apple("producer"), 0xbe},
      {Apple("software"), 0xc6}, {Apple("year"), 0xab},
      {"encoder", 0xb0}, {"creation_time", 0xab}, {"date", 0xab}, {"grouping", 0xe2}, {"lyrics", 0xe4},
      {"network", 0xe5}, {"show", 0xe6}, {"episode_id", 0xe7},
      {"com.android.manufacturer", 0xb8}, {"com.android.model", 0xba}, {"com.android.version", 0},
      {"com.android.Model", 0}, {Apple("com.android.model"), 0}, {"android.model", 0},
      // Plain names take no prefix; case, other keys and near names give nothing.
      {Apple("encoder"), 0}, {Apple("episode_id"), 0}, {"Title", 0}, {Apple("Make"), 0},
      {"com.apple.quicktime.", 0}, {"com.apple.quicktimetitle", 0}, {Apple("location.ISO6709"), 0},
      {"album_artist", 0}, {Apple("camera.lens_model"), 0}, {"titles", 0}, {"titl", 0}, {"", 0},
      {std::string("title\0", 6), 0}, {Apple(Apple("title")), 0},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.name);
    const FilterRun run = RunBytes(InMovieMeta({KeysHandler(), Keys({row.name}), List({IndexedText(1, "v")})}));
    EXPECT_EQ(run.Emitted(), row.id != 0 ? Value(row.id, "v") : Lines{});
  }
  // A key of another namespace names nothing.
  const FilterRun other = RunBytes(InMovieMeta({KeysHandler(), Keys(1, Key("title", "udta")),
                                                List({IndexedText(1, "v")})}));
  EXPECT_EQ(other.Emitted(), Lines{});
}

TEST(KeysMetadata, BoundedAndQuiet) {
  // Three items for tables of at most two usable keys, so there is an index beyond the table in
  // each case that uses it. An entry wrongly kept in a table would show up as an extra "b" or "c".
  const Bytes two = List({IndexedText(1, "a"), IndexedText(2, "b"), IndexedText(3, "c")});
  Bytes shortKey;
  // An entry size of 4 is smaller than the 8 bytes of its own size and namespace, so there is no
  // valid step to the next entry. The table ends after "title", and the third item must not reach
  // "artist".
  shortKey.Append(Key("title")).U32(4).Code("mdta").Append(Key("artist"));
  Bytes pastTheBox;
  // The entry claims 200 bytes but has 8 + 6 = 14 in the box, so it is not taken into the table,
  // not even with the part of its name that is there.
  pastTheBox.Append(Key("title")).U32(200).Code("mdta").Text("artist");
  // The movie's box has a key table and no list; the track's has a key handler and a list but no
  // table; the user data's has an "mdir" handler and an indexed item. If a table outlived its own
  // box, "x" would come out as the make.
  Bytes thenTrack;
  thenTrack.Open("moov").Open("meta").Append(KeysHandler()).Append(Keys({"make"})).Close();
  thenTrack.Open("trak").Open("meta").Append(KeysHandler()).Append(List({IndexedText(1, "x")})).Close().Close();
  thenTrack.Open("udta").Atom("meta", Bytes().U32(0).Append(Handler()).Append(List({IndexedText(1, "y")})));
  thenTrack.Close().Close();
  // Handler and table count as they stand when the list is reached. A later table replaces the
  // earlier one instead of extending it: after "make" and then "model", index 1 is "model" and
  // index 2 is out of range. A 16-byte "hdlr" ends right where its type would begin, so the box is
  // not read as one with keys.
  RunCases({
      {"CountLargerThanTheBox", InMovieMeta({KeysHandler(), Keys(1000, Bytes().Append(Key("title")).Append(Key("artist"))), two}),
       Concat({Value(0xbb, "a"), Value(0xa5, "b")})},
      {"CountSmallerThanTheEntries", InMovieMeta({KeysHandler(), Keys(1, Bytes().Append(Key("title")).Append(Key("artist"))), two}),
       Value(0xbb, "a")},
      {"KeySizeBelow8EndsTheTable", InMovieMeta({KeysHandler(), Keys(3, shortKey), two}), Value(0xbb, "a")},
      {"KeyPastTheBoxEndsTheTable", InMovieMeta({KeysHandler(), Keys(2, pastTheBox), two}), Value(0xbb, "a")},
      {"KeysBoxTooShortForItsCount", InMovieMeta({KeysHandler(), Bytes().Header(12, "keys").U32(0), two}), {}},
      {"ItemListBeforeTheKeys", InMovieMeta({KeysHandler(), two, Keys({"title"})}), {}},
      {"ItemListBeforeTheHandler", InMovieMeta({two, KeysHandler(), Keys({"title"})}, true), {}},
      {"KeysBeforeTheHandler", InMovieMeta({Keys({"title"}), KeysHandler(), two}, true), Value(0xbb, "a")},
      {"LastKeysBeforeTheListIsInForce", InMovieMeta({KeysHandler(), Keys({"make"}), Keys({"model"}), two}),
       Value(0xba, "a")},
      {"LastHandlerBeforeTheListIsInForce",
       InMovieMeta({KeysHandler(), Keys({"title"}), KeysHandler("mdir"), List({TextItem("\xA9" "ART", "r"), IndexedText(1, "a")})}),
       Value(0xa5, "r")},
      {"HandlerTooShortForItsType",
       InMovieMeta({Bytes().Header(16, "hdlr").U32(0).U32(0), Keys({"title"}), two}), {}},
      {"EachBoxHasItsOwnTable", thenTrack, {}},
  });
}

// A genre number: the data atom's two bytes, of type 0 or 21, the list's index plus one.
Bytes GenreData(uint32_t indicator, const Bytes& value) {
  Bytes atom;
  atom.Open("data").U32(indicator).U32(0).Append(value).Close();
  return atom;
}

// A genre's name: the property's characters without a character set of their own.
Lines GenreLines(std::string_view name) {
  Lines lines = TextLines(0xb2, kUnicode, Codes(name));
  // The lines run: open tag, character set, one per character, close tag. Taking out index 1
  // removes the character set. The first case below spells its lines out in full, so this helper
  // is itself checked against literal output.
  lines.erase(lines.begin() + 1);
  return lines;
}

TEST(ItemList, GenreNumbersGiveTheirNames) {
  // The number is one more than the index in the genre list: 1 is "Blues", 2 "Classic Rock", 18
  // "Rock".
  const auto genre = [](uint16_t number, uint32_t indicator = 0) {
    return Item("gnre", GenreData(indicator, Bytes().U16(number)));
  };
  const Bytes next = TextItem("\xA9" "ART", "b");
  // Without a character set of their own: after a Macintosh text item they stay in its set.
  Bytes afterMacItem;
  afterMacItem.Append(Item("\xA9nam", TextRecord(0, "t")))
      .Atom("meta", Bytes().U32(0).Append(ItemList(genre(2))));
  Bytes twoGenres;
  twoGenres.Open("gnre").Append(GenreData(0, Bytes().U16(18))).Append(GenreData(21, Bytes().U16(192))).Close();
  Bytes pastItsItem;
  // A size of 18 promises two value bytes after the 16 of header, indicator and locale, but the
  // item ends after one. The number is incomplete and gives nothing.
  pastItsItem.Open("gnre").Header(18, "data").U32(0).U32(0).U8(0).Close();
  // The value must be exactly two bytes, with indicator 0 or 21, and a number from 1 to 192.
  // 0x0101 is 257; a reader that kept the low byte alone would report "Blues". Numbers outside the
  // range leave the rest of the list in place. Under a "genre" key the two bytes are not text, so
  // nothing comes out.
  RunCases({
      {"FirstOfTheList", InItemList(genre(1)),
       Lines{"SOOpenTag a0010004 b2 b2", "SOEmitChar 42", "SOEmitChar 6c", "SOEmitChar 75", "SOEmitChar 65",
             "SOEmitChar 73", "SOCloseTag a0010004 b2"}},
      {"LastOfTheId3v1Names", InItemList(Bytes().Append(genre(80, 21)).Append(next)),
       Concat({GenreLines("Hard Rock"), Value(0xa5, "b")})},
      {"FirstOfWinampsNames", InItemList(genre(81)), GenreLines("Folk")},
      {"LastOfWinampsNames", InItemList(genre(192)), GenreLines("Psybient")},
      {"AfterAMacintoshTextItem", InMovieUserData(afterMacItem),
       Concat({TextLines(0xbb, kMac, {0x74}), GenreLines("Classic Rock")})},
      {"EveryDataAtom", InItemList(twoGenres), Concat({GenreLines("Rock"), GenreLines("Psybient")})},
      {"Zero", InItemList(Bytes().Append(genre(0)).Append(next)), Value(0xa5, "b")},
      {"PastTheList", InItemList(Bytes().Append(genre(193)).Append(next)), Value(0xa5, "b")},
      {"TwoHundredFiftyFive", InItemList(Bytes().Append(genre(255)).Append(next)), Value(0xa5, "b")},
      {"HighByteSet", InItemList(genre(0x0101)), {}},
      {"OneByte", InItemList(Item("gnre", GenreData(0, Bytes().U8(1)))), {}},
      {"ThreeBytes", InItemList(Item("gnre", GenreData(0, Bytes().U16(1).U8(0)))), {}},
      {"ValueCutByItsItem", InItemList(Bytes().Append(pastItsItem).Append(next)), Value(0xa5, "b")},
      {"TextTypeIndicator", InItemList(Item("gnre", GenreData(1, Bytes().U16(1)))), {}},
      {"OtherTypeIndicators",
       InItemList(Bytes().Append(genre(1, 22)).Append(genre(1, 0x01000000)).Append(genre(1, 2))), {}},
      {"InAKeysBoxTheNameDecides", InMovieMeta({KeysHandler(), Keys({"genre"}), List({Indexed(1, GenreData(0, Bytes().U16(1)))})}),
       {}},
  });
}

TEST(ItemList, UrlOrTextValues) {
  // "purl" takes text and URL values; other text items take text alone.
  RunCases({
      {"PodcastUrlAsUrl", InItemList(Item("purl", DataAtom(15, "http://a"))), Value(0xca, "http://a")},
      {"PodcastUrlAsText", InItemList(Item("purl", DataAtom(1, "http://b"))), Value(0xca, "http://b")},
      {"PodcastUrlOfAnotherType", InItemList(Item("purl", DataAtom(0, "http://c"))), {}},
      {"UrlTypeInATextItem", InItemList(Item("\xA9url", DataAtom(15, "http://d"))), {}},
  });
}

// The sizes claim so much that no enclosing atom ends before the file does. What was decoded
// before the end is kept and the value is closed properly; a sequence or unit cut in half gives no
// character.
TEST(ItemListEndOfFile, ValuePastTheEndOfTheFile) {
  struct CutCase {
    const char* name;
    Bytes bytes;
    Lines expected;
  };
  // Every size up from the value claims far more than the file holds.
  const auto cut = [](const Bytes& tail) {
    Bytes file;
    // Sizes of 2^60 and more don't fit a 32-bit size field, hence the extended headers. "meta"
    // uses a plain header with a size close to the largest signed 32-bit number.
    file.ExtendedHeader(uint64_t{1} << 62, "moov")
        .ExtendedHeader(uint64_t{1} << 61, "udta")
        .Header(0x7FFFFFF0, "meta")
        .U32(0)
        .ExtendedHeader(uint64_t{1} << 60, "ilst")
        .Append(tail);
    return file;
  };
  // In the second case E6 97 lacks its third byte, so "a" stands alone. With two of the four
  // locale bytes present, the value is still opened and closed, empty.
  const CutCase cases[] = {
      {"DataPastTheEnd", cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U32(0).Text("ab")),
       Value(0xbb, "ab")},
      {"DataCutInsideASequence",
       cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U32(0).Raw({0x61, 0xE6, 0x97})),
       Value(0xbb, "a")},
      {"DataCutInsideTheLocale", cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U16(0)),
       TextLines(0xbb, kUnicode, {})},
      {"ItemsPastTheEnd", cut(TextItem("\xA9nam", "a")), Value(0xbb, "a")},
      {"KeysValueCutInsideAUnit",
       [] {
         Bytes file;
         file.ExtendedHeader(uint64_t{1} << 62, "moov").Header(0x7FFFFFF0, "meta").Append(KeysHandler());
         // The item's type is the index 1 in four bytes. The view needs its length spelled out,
         // because the literal starts with a zero byte and would otherwise be empty.
         file.Append(Keys({"title"})).ExtendedHeader(uint64_t{1} << 60, "ilst").Header(0x7FFFFF00, std::string_view("\0\0\0\1", 4));
         // Three bytes make one whole unit, 0x0041, and half of another, which is dropped.
         file.Header(0x7FFFF000, "data").U32(2).U32(0).Raw({0x00, 0x41, 0x00});
         return file;
       }(),
       TextLines(0xbb, kUnicode, {0x41})},
      {"KeysCutInsideAName",
       [] {
         Bytes file;
         file.ExtendedHeader(uint64_t{1} << 62, "moov").Header(0x7FFFFFF0, "meta").Append(KeysHandler());
         // The second entry says 14 bytes, as "artist" needs, but the file stops after "art". No
         // list follows, so the case comes down to the table being read to the end of the file
         // with no output.
         file.Header(0x7FFFFF00, "keys").U32(0).U32(2).Append(Key("title")).U32(14).Code("mdta").Text("art");
         return file;
       }(),
       {}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is reckoned from the bytes really present, not from the sizes claimed: a
    // file of 100 bytes gives 64 + 1600 = 1664, however many exabytes its headers announce.
    ExpectEmits(c.bytes, c.expected, static_cast<int64_t>(64 + 16 * c.bytes.size()));
  }
}

}  // namespace
}  // namespace kelmo::test
// clang-format on
