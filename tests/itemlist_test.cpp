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

constexpr uint32_t kMac = 0x30100;
constexpr uint32_t kUnicode = 0x14b00000;

// An item-list value of ASCII text: one character per byte.
Lines Value(uint32_t id, std::string_view text) { return TextLines(id, kUnicode, Codes(text)); }

Bytes Item(std::string_view type, const Bytes& children) {
  Bytes item;
  item.Atom(type, children);
  return item;
}
Bytes TextItem(std::string_view type, std::string_view value) { return Item(type, DataAtom(1, value)); }

Bytes Handler() {
  Bytes atom;
  atom.Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  return atom;
}

Bytes ItemList(const Bytes& items) {
  Bytes atom;
  atom.Atom("ilst", items);
  return atom;
}

// moov/udta/meta around the box's body as given (version and flags included or not).
Bytes InMeta(const Bytes& body) { return InMovieUserData(Bytes().Atom("meta", body)); }

TEST(ItemList, ValuesAreUnicodeText) {
  Bytes afterMacItem;
  afterMacItem.Append(Item("\xA9nam", TextRecord(0, "\x8E")))
      .Atom("meta", Bytes().U32(0).Append(ItemList(TextItem("\xA9" "ART", "\xC3\xA9"))));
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

TEST(ItemList, WhichItemsGiveAValue) {
  const Bytes next = TextItem("\xA9" "ART", "b");
  Bytes shortData;
  // A "data" atom of 12 bytes: the locale skip leaves the reader past its end.
  shortData.Open("\xA9nam").Header(12, "data").U32(1).U32(0x41424344).Close();
  Bytes notFirst;
  notFirst.Open("\xA9nam").Open("name").U32(0).Close().Append(DataAtom(1, "x")).Close();
  Bytes twoData;
  twoData.Open("\xA9nam").Append(DataAtom(1, "x")).Append(DataAtom(1, "y")).Close();
  Bytes zeroSizeData;
  zeroSizeData.Open("\xA9nam").Header(0, "data").U32(1).U32(0).Text("x").Close();
  Bytes zeroExtendedData;
  zeroExtendedData.Open("\xA9nam").ExtendedHeader(0, "data").U32(1).U32(0).Text("x").Close();

  std::vector<EmitCase> cases = {
      {"DataOfFewerThan16Bytes", InItemList(Bytes().Append(shortData).Append(next)),
       Concat({TextLines(0xbb, kUnicode, {}), Value(0xa5, "b")})},
      {"FirstChildIsNotData", InItemList(Bytes().Append(notFirst).Append(next)), Value(0xa5, "b")},
      {"OnlyTheFirstDataAtom", InItemList(twoData), Value(0xbb, "x")},
      {"ItemOf8Bytes", InItemList(Bytes().Header(8, "\xA9nam").Append(next)), Value(0xa5, "b")},
      {"DataOfSizeZero", InItemList(Bytes().Append(zeroSizeData).Append(next)), Value(0xa5, "b")},
      {"DataWithZeroExtendedSize", InItemList(Bytes().Append(zeroExtendedData).Append(next)),
       Value(0xa5, "b")},
      {"EmptyItemList", InItemList(Bytes()), {}},
  };
  for (const uint32_t indicator : {0u, 2u, 13u, 14u, 21u, 0x01000001u, 0xFFFFFFFFu}) {
    cases.push_back({"TypeIndicatorOtherThanOne",
                     InItemList(Bytes().Append(Item("\xA9nam", DataAtom(indicator, "x"))).Append(next)),
                     Value(0xa5, "b")});
  }
  RunCases(cases);
}

struct TypeRow {
  const char* type;
  uint32_t id;
};
// The 65 item types of the item list and their property ids.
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
    {"purd", 0xe8},
};

TEST(ItemList, EveryItemTypeGivesItsProperty) {
  static_assert(std::size(kItemTypes) == 65);
  for (const TypeRow& row : kItemTypes) {
    SCOPED_TRACE(row.type);
    const FilterRun run = RunBytes(InItemList(TextItem(row.type, "x")));
    EXPECT_EQ(run.Emitted(), Value(row.id, "x"));
  }
}

TEST(ItemList, TypesOutsideTheTableGiveNothing) {
  for (const char* type : {"\xA9" "ed0", "\xA9" "NAM", "\xA9" "art", "\xA9" "prD", "CPRT", "meta",
                           "covr", "trkn", "gnre", "----", "aART", "data", "nam "}) {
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
  const size_t dataSizeAt = 8;
  pastItem.data[dataSizeAt + 3] += 8;
  pastItem.Append(TextItem("\xA9" "ART", "b"));

  Bytes zeroSizeItem;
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
  Bytes leftEarly;
  leftEarly.Open("ilst").ExtendedHeader(0, "\xA9nam").Append(DataAtom(1, "x")).Close();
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
  ASSERT_GE(emitted.size(), 19u);
  EXPECT_EQ(emitted.front(), "SOOpenTag a0010004 ab ab");  // the movie header's date first
  EXPECT_EQ(Lines(emitted.begin() + 19, emitted.end()),
            Concat({Value(0xb0, "FAAC 1.24"), Value(0xa5, "Test Artist!!!!"),
                    NumericLines(0xe0, 1, 2), NumericLines(0xe1, 2, 3304)}));
}

TEST(ItemListEndOfFile, ValuePastTheEndOfTheFile) {
  struct CutCase {
    const char* name;
    Bytes bytes;
    Lines expected;
  };
  // Every size up from the value claims far more than the file holds.
  const auto cut = [](const Bytes& tail) {
    Bytes file;
    file.ExtendedHeader(uint64_t{1} << 62, "moov")
        .ExtendedHeader(uint64_t{1} << 61, "udta")
        .Header(0x7FFFFFF0, "meta")
        .U32(0)
        .ExtendedHeader(uint64_t{1} << 60, "ilst")
        .Append(tail);
    return file;
  };
  const CutCase cases[] = {
      {"DataPastTheEnd", cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U32(0).Text("ab")),
       Value(0xbb, "ab")},
      {"DataCutInsideASequence",
       cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U32(0).Raw({0x61, 0xE6, 0x97})),
       Value(0xbb, "a")},
      {"DataCutInsideTheLocale", cut(Bytes().Header(0x7FFFFF00, "\xA9nam").Header(0x7FFFF000, "data").U32(1).U16(0)),
       TextLines(0xbb, kUnicode, {})},
      {"ItemsPastTheEnd", cut(TextItem("\xA9nam", "a")), Value(0xbb, "a")},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEmits(c.bytes, c.expected, static_cast<int64_t>(64 + 16 * c.bytes.size()));
  }
}

}  // namespace
}  // namespace kelmo::test
// clang-format on
