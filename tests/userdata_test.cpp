// User-data atoms: the dispatcher, the QuickTime text items with their three record forms,
// DecodeUTF8Char, and the copyright notice.
#include "userdata/userdata.h"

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

// The character sets the tests expect: kMac for records whose language is below 0x800, kUnicode
// for languages from 0x800 up and for the 3GPP boxes.
constexpr uint32_t kMac = 0x30100;
constexpr uint32_t kUnicode = 0x14b00000;

// One code per byte with no translation, which is how a Macintosh record must come out.
Lines MacProp(uint32_t id, std::string_view text) { return TextLines(id, kMac, Codes(text)); }

// A record with the length given apart from the text that follows it.
Bytes Record(uint16_t length, uint16_t language, std::initializer_list<uint8_t> text) {
  // The claimed length is written unchecked, so a case can make it disagree with the bytes:
  // Record(3, 0x800, ...) with four bytes ends in the middle of a UTF-16 unit.
  Bytes record;
  record.U16(length).U16(language).Raw(text);
  return record;
}
// This form writes the true byte count, a byte order mark included: {0xFE, 0xFF, 0x00, 0x41} has
// length 4.
Bytes Record(uint16_t language, std::initializer_list<uint8_t> text) {
  return Record(static_cast<uint16_t>(text.size()), language, text);
}

// The size that gets filled in counts the 8 header bytes, so an empty payload makes an item of
// size 8.
Bytes Item(std::string_view type, const Bytes& payload) {
  Bytes item;
  item.Atom(type, payload);
  return item;
}
// Language 0 makes the record a Macintosh one, whatever the item's type.
Bytes MacItem(std::string_view type, std::string_view text) { return Item(type, TextRecord(0, text)); }

// One "©nam" item around the records, in the movie's user data.
Bytes Title(const Bytes& records) { return InMovieUserData(Item("\xA9nam", records)); }

// The language picks the reading. Below 0x800 the bytes come out as they stand, zeros included.
// From 0x800 up the text is UTF-16 after the mark 0xFE 0xFF and UTF-8 otherwise, and the codes 0
// and 0xFFFF are dropped without ending the text. UTF-16 also drops surrogates, and a high one
// takes the following unit with it: 0xD800 0x0041 0x0042 leaves only 0x42. UTF-8 lets a surrogate
// value through.
TEST(TextItem, RecordForms) {
  // The length limits where a character may begin, not where it ends: with length 1 the pair 0xC3
  // 0xA9 is still read whole, as 3 << 6 | 0x29 = 0xE9. Overlong forms are simply computed, so 0xC1
  // 0x81 gives 0x41, while 0xC0 0x80 gives 0 and is dropped. A record of length zero still opens
  // and closes a property; an item with no record emits nothing.
  RunCases({
      {"MacintoshRecord", Title(TextRecord(0, "abc")), TextLines(0xbb, kMac, {0x61, 0x62, 0x63})},
      {"MacintoshKeepsZeroAndControlBytes", Title(Record(0, {0x41, 0x00, 0x42, 0x0A})),
       TextLines(0xbb, kMac, {0x41, 0x00, 0x42, 0x0A})},
      {"MacintoshBytesAreNotTranslated", Title(Record(0x19, {0x8E, 0xFF})), TextLines(0xbb, kMac, {0x8E, 0xFF})},
      {"Language7FFIsMacintosh", Title(Record(0x7FF, {0xC3, 0xA9})), TextLines(0xbb, kMac, {0xC3, 0xA9})},
      {"Language400IsMacintosh", Title(Record(0x400, {0x61})), TextLines(0xbb, kMac, {0x61})},
      {"Language800IsUnicode", Title(Record(0x800, {0xC3, 0xA9})), TextLines(0xbb, kUnicode, {0xE9})},
      {"LanguageFFFFIsUnicode", Title(Record(0xFFFF, {0x61})), TextLines(0xbb, kUnicode, {0x61})},
      {"Utf16WithMarkDropsZeroUnits", Title(Record(0x800, {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42})),
       TextLines(0xbb, kUnicode, {0x41, 0x42})},
      {"Utf16SurrogatePairDroppedWhole",
       Title(Record(0x800, {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x43})), TextLines(0xbb, kUnicode, {0x43})},
      {"Utf16HighSurrogateTakesTheNextUnit",
       Title(Record(0x800, {0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41, 0x00, 0x42})), TextLines(0xbb, kUnicode, {0x42})},
      {"Utf16LoneLowSurrogateAndFFFFDropped",
       Title(Record(0x800, {0xFE, 0xFF, 0xDC, 0x00, 0xFF, 0xFF, 0x00, 0x44})), TextLines(0xbb, kUnicode, {0x44})},
      {"Utf16BeyondLatin", Title(Record(0x800, {0xFE, 0xFF, 0x30, 0x42, 0x20, 0xAC})),
       TextLines(0xbb, kUnicode, {0x3042, 0x20AC})},
      {"Utf16OfSixBytesThenTheNextRecord",
       Title(Bytes().Append(Record(0x800, {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42})).Append(TextRecord(0, "z"))),
       Concat({TextLines(0xbb, kUnicode, {0x41, 0x42}), TextLines(0xbb, kMac, {0x7A})})},
      {"Utf16UnitRunsPastTheLength", Title(Record(3, 0x800, {0xFE, 0xFF, 0x00, 0x41})),
       TextLines(0xbb, kUnicode, {0x41})},
      {"Utf8TwoAndThreeBytes", Title(Record(0x800, {0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})),
       TextLines(0xbb, kUnicode, {0x61, 0xE9, 0x20AC})},
      {"Utf8FourBytesDropped", Title(Record(0x800, {0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62})),
       TextLines(0xbb, kUnicode, {0x61, 0x62})},
      {"Utf8StrayContinuationFEAndFFDropped", Title(Record(0x800, {0x80, 0x61, 0xFE, 0x62, 0xFF, 0x63})),
       TextLines(0xbb, kUnicode, {0x61, 0x62, 0x63})},
      {"Utf8ZeroBytesDropped", Title(Record(0x800, {0x61, 0x00, 0x62, 0x00})), TextLines(0xbb, kUnicode, {0x61, 0x62})},
      {"Utf8OverlongFormsAreNotRejected", Title(Record(0x800, {0xC0, 0x80, 0xC1, 0x81})),
       TextLines(0xbb, kUnicode, {0x41})},
      {"Utf8ContinuationBitsAreNotChecked", Title(Record(0x800, {0xC3, 0x41})), TextLines(0xbb, kUnicode, {0xC1})},
      {"Utf8SurrogateValueIsEmitted", Title(Record(0x800, {0xED, 0xA0, 0x80})), TextLines(0xbb, kUnicode, {0xD800})},
      {"Utf8SequenceRunsPastTheLength", Title(Record(1, 0x800, {0xC3, 0xA9})), TextLines(0xbb, kUnicode, {0xE9})},
      {"Utf16WithoutMarkIsReadAsUtf8", Title(Record(0x800, {0x00, 0x41, 0x00, 0x42})),
       TextLines(0xbb, kUnicode, {0x41, 0x42})},
      {"LittleEndianMarkIsReadAsUtf8", Title(Record(0x800, {0xFF, 0xFE, 0x41, 0x00})), TextLines(0xbb, kUnicode, {0x41})},
      {"ZeroLengthMacintosh", Title(TextRecord(0, "")), TextLines(0xbb, kMac, {})},
      {"ZeroLengthUnicode", Title(Record(0x800, {})), TextLines(0xbb, kUnicode, {})},
      {"TwoRecordsEachWithItsCharacterSet",
       Title(Bytes().Append(TextRecord(0, "ab")).Append(Record(0x800, {0xC3, 0xA9}))),
       Concat({TextLines(0xbb, kMac, {0x61, 0x62}), TextLines(0xbb, kUnicode, {0xE9})})},
      {"ItemOf8BytesHasNoRecord", Title(Bytes()), {}},
  });
}

TEST(TextItem, RecordsAgainstTheItemEnd) {
  // "©nam" claims 14 bytes; its record's length says 4, but the text ends with the item, before
  // the next item's size field.
  Bytes runsOn;
  // 8 header bytes, 4 of length and language and 2 of text make the 14. The other two bytes that
  // the record claims would be the start of the next item's size.
  runsOn.Header(14, "\xA9nam").U16(4).U16(0).Text("ab").Append(MacItem("\xA9" "ART", "c"));
  // Two bytes left in the item: no room for a record's length and language.
  Bytes twoBytesLeft;
  // 8 header bytes and 2 more make the 10. The walk must still go on from the item's end, or the
  // "c" that follows would be lost.
  twoBytesLeft.Header(10, "\xA9nam").U16(0).Append(MacItem("\xA9" "ART", "c"));
  // A Unicode record whose last unit is a high surrogate: the pair begins inside the record,
  // so its second unit is read too, and the next record begins after it.
  Bytes pairAtTheEnd;
  // Length 4 covers the mark and 0xD83D; 0x5858 lies beyond it. If that unit were left unread, the
  // next record would take 0x5858 as its length and "z" would not come out as a record of its own.
  pairAtTheEnd.Open("\xA9nam").U16(4).U16(0x800).Raw({0xFE, 0xFF, 0xD8, 0x3D, 0x58, 0x58});
  pairAtTheEnd.Append(TextRecord(0, "z")).Close();
  // The dropped pair leaves its record without characters, yet the property's opening and closing
  // lines are still expected.
  RunCases({
      {"SurrogatePairEndingARecordIsReadWhole", InMovieUserData(pairAtTheEnd),
       Concat({TextLines(0xbb, kUnicode, {}), MacProp(0xbb, "z")})},
      {"RecordRunningPastItsItemEndsWithIt", InMovieUserData(runsOn),
       Concat({MacProp(0xbb, "ab"), MacProp(0xa5, "c")})},
      {"FewerThanFourBytesLeftMakeNoRecord", InMovieUserData(twoBytesLeft), MacProp(0xa5, "c")},
  });
}

// The item types of the user data and their property ids.
struct TypeRow {
  const char* type;
  uint32_t id;
};
// Matching depends on letter case: "prd" is 0xbe and "PRD" is 0xc1. Several types share an id,
// such as "ed1" to "ed9" on 0xaf and "enc" with "too" on 0xb0. The literals are split because a
// hex escape takes in all hex digits that follow: in "\xA9" "alb" the "a" would otherwise join the
// escape.
constexpr TypeRow kTextTypes[] = {
    {"\xA9" "alb", 0xa3}, {"\xA9" "arg", 0xa4}, {"\xA9" "ART", 0xa5}, {"\xA9" "aut", 0xa6},
    {"\xA9" "chp", 0xa7}, {"\xA9" "cmt", 0xa8}, {"\xA9" "com", 0xa9}, {"\xA9" "cpy", 0xaa},
    {"\xA9" "day", 0xab}, {"\xA9" "des", 0xac}, {"\xA9" "dir", 0xad}, {"\xA9" "dis", 0xae},
    {"\xA9" "ed1", 0xaf}, {"\xA9" "ed2", 0xaf}, {"\xA9" "ed3", 0xaf}, {"\xA9" "ed4", 0xaf},
    {"\xA9" "ed5", 0xaf}, {"\xA9" "ed6", 0xaf}, {"\xA9" "ed7", 0xaf}, {"\xA9" "ed8", 0xaf},
    {"\xA9" "ed9", 0xaf}, {"\xA9" "enc", 0xb0}, {"\xA9" "fmt", 0xb1}, {"\xA9" "gen", 0xb2},
    {"\xA9" "hst", 0xb3}, {"\xA9" "inf", 0xb4}, {"\xA9" "irc", 0xb5}, {"\xA9" "lab", 0xb6},
    {"\xA9" "lal", 0xb7}, {"\xA9" "mak", 0xb8}, {"\xA9" "mal", 0xb9}, {"\xA9" "mod", 0xba},
    {"\xA9" "nam", 0xbb}, {"\xA9" "ope", 0xbc}, {"\xA9" "phg", 0xbd}, {"\xA9" "prd", 0xbe},
    {"\xA9" "prf", 0xbf}, {"\xA9" "prl", 0xc0}, {"\xA9" "PRD", 0xc1}, {"\xA9" "req", 0xc2},
    {"\xA9" "snm", 0xc3}, {"\xA9" "src", 0xc4}, {"\xA9" "swf", 0xc5}, {"\xA9" "swr", 0xc6},
    {"\xA9" "trk", 0xc7}, {"\xA9" "wrn", 0xc8}, {"\xA9" "wrt", 0xc9}, {"\xA9" "url", 0xca},
    {"\xA9" "ark", 0xcf}, {"\xA9" "cok", 0xcf}, {"\xA9" "nak", 0xcf}, {"\xA9" "prk", 0xcf},
    {"\xA9" "snk", 0xcf}, {"\xA9" "swk", 0xcf}, {"\xA9" "key", 0xcf}, {"\xA9" "too", 0xb0},
    {"\xA9" "grp", 0xe2}, {"\xA9" "lyr", 0xe4},
};

TEST(UserData, EveryTextItemTypeGivesItsProperty) {
  // The fixed count makes a row that is lost or added by accident stop the build.
  static_assert(std::size(kTextTypes) == 58);
  for (const TypeRow& row : kTextTypes) {
    // Steps over the leading 0xA9, so that a failure message shows the three plain letters.
    SCOPED_TRACE(row.type + 1);
    const FilterRun run = RunBytes(InMovieUserData(MacItem(row.type, "x")));
    // The whole output is compared, so a second property from the same item would fail too.
    EXPECT_EQ(run.Emitted(), MacProp(row.id, "x"));
  }
}

// All four bytes of a type must match: "nam " with a trailing space and 0xA8 before "nam" are as
// unknown as a foreign word.
TEST(UserData, TypesWithoutATextItemAreSkipped) {
  // "©ed0", other letter cases, and the types that only the item list knows.
  for (const char* type : {"\xA9" "ed0", "\xA9" "art", "\xA9" "NAM", "\xA9" "Nam", "\xA9" "KEY",
                           "desc", "keyw", "catg", "tvnn", "tvsh", "tven", "purd", "ldes", "sdes",
                           "purl", "rldt", "nam ", "\xA8" "nam"}) {
    SCOPED_TRACE(type);
    const FilterRun run = RunBytes(InMovieUserData(MacItem(type, "x")));
    // The item holds a well-formed record, so the empty output can only come from its type.
    EXPECT_EQ(run.Emitted(), Lines{});
  }
}

TEST(UserData, Dispatcher) {
  Bytes unknownBetween;
  // An unknown item is stepped over by its size, whatever its payload. "cprU" is a near miss of
  // "cprt" and must not be read as a notice.
  unknownBetween.Append(MacItem("\xA9nam", "a"))
      .Append(MacItem("abcd", "skip"))
      .Append(MacItem("\xA9" "foo", "skip"))
      .Append(Item("cprU", Bytes().Zeros(8)))
      .Append(MacItem("\xA9" "ART", "b"));

  Bytes zeroEnds;
  // The zero size ends only the list it stands in, so "b" is never reached. The walk of the movie
  // goes by the size of the first user data and still finds "c" in the second.
  zeroEnds.Open("moov")
      .Atom("udta", Bytes().Append(MacItem("\xA9nam", "a")).U32(0).Append(MacItem("\xA9" "ART", "b")))
      .Atom("udta", MacItem("\xA9" "alb", "c"))
      .Close();

  // An item of size 1 ends one byte after its start; the next item's size is then read from
  // bytes 1 to 4 (0x1A9 with the "©" of the first type) and it is skipped as type "nam\0".
  Bytes sizeOne;
  // The padding makes the skipped item end exactly where the last one begins: 8 bytes and 0x1A9 -
  // 7 = 418 zeros put "ART" at offset 426, which is 1 + 0x1A9.
  sizeOne.U32(1).Code("\xA9nam").Zeros(0x1A9 - 7).Append(MacItem("\xA9" "ART", "b"));

  // The "©nam" claims 4 bytes past its user data: it ends with its user data, so the next user
  // data's size field is not read as a record.
  Bytes pastTheEnd;
  // The size field after the item belongs to a user data of 21 bytes, 00 00 00 15. Read as a
  // record it would be length 0 and language 0x15, and an extra empty Macintosh property would
  // appear.
  pastTheEnd.Open("moov")
      .Open("udta")
      .Header(8 + 6 + 4, "\xA9nam")
      .Append(TextRecord(0, "ab"))
      .Close()
      .Atom("udta", MacItem("\xA9" "ART", "c"))
      .Close();

  Bytes copyright;
  // Both types map to 0xaa, and neither replaces the other: the property appears twice, once in
  // each character set.
  copyright.Append(MacItem("\xA9" "cpy", "x"))
      .Append(Item("cprt", Bytes().U32(0).U16(0x15C7).Text("y")));

  // The cases with two user-data atoms in one movie build their own "moov", so they are passed
  // without InMovieUserData.
  RunCases({
      {"EmptyList", InMovieUserData(Bytes()), {}},
      {"UnknownItemsBetweenKnownOnes", InMovieUserData(unknownBetween),
       Concat({MacProp(0xbb, "a"), MacProp(0xa5, "b")})},
      {"ZeroSizeEndsTheList", zeroEnds, Concat({MacProp(0xbb, "a"), MacProp(0xa3, "c")})},
      {"SizeOneMovesOnOneByte", InMovieUserData(sizeOne), MacProp(0xa5, "b")},
      {"ItemPastTheUserDataEndEndsWithIt", pastTheEnd, Concat({MacProp(0xbb, "ab"), MacProp(0xa5, "c")})},
      {"CopyrightAndCpyInFileOrder", InMovieUserData(copyright),
       Concat({MacProp(0xaa, "x"), TextLines(0xaa, kUnicode, {0x79})})},
  });
}

struct DecodeCase {
  std::vector<uint8_t> bytes;
  // 0xFFFF stands for "no character", but the valid sequence 0xEF 0xBF 0xBF decodes to it as well,
  // so the value alone does not tell the two apart.
  uint16_t value;
  // The bytes consumed, the lead byte included, also when they give no character.
  uint16_t taken;
};

// The lead byte alone decides how many bytes are taken, and the value is built from the low six
// bits of those that follow: 0xE2 0x82 0xAC is 2 << 12 | 2 << 6 | 0x2C = 0x20AC. Sequences of four
// to six bytes do not fit the 16-bit result, so they give 0xFFFF but are consumed whole. A stray
// continuation byte, 0xFE and 0xFF take one byte each.
TEST(DecodeUTF8Char, OneSequence) {
  // Each sequence is followed by the byte 0x5A, which must be the next byte read.
  const DecodeCase cases[] = {
      {{0x41}, 0x41, 1},
      {{0x00}, 0x00, 1},
      {{0x7F}, 0x7F, 1},
      {{0x80}, 0xFFFF, 1},
      {{0xBF}, 0xFFFF, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xDF, 0xBF}, 0x7FF, 2},
      {{0xC3, 0x41}, 0xC1, 2},
      {{0xC0, 0x80}, 0x00, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xEF, 0xBF, 0xBF}, 0xFFFF, 3},
      {{0xED, 0xA0, 0x80}, 0xD800, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 0xFFFF, 4},
      {{0xF8, 1, 2, 3, 4}, 0xFFFF, 5},
      {{0xFC, 1, 2, 3, 4, 5}, 0xFFFF, 6},
      {{0xFD, 1, 2, 3, 4, 5}, 0xFFFF, 6},
      {{0xFE}, 0xFFFF, 1},
      {{0xFF}, 0xFFFF, 1},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<uint8_t> bytes = c.bytes;
    // This must come before the file is made, because push_back can move the data that the file is
    // pointed at.
    bytes.push_back(0x5A);
    host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    LocalStream* stream = LocalStreamCreate(&file.slots);
    ASSERT_NE(stream, nullptr);
    // No case expects 0, so a decoder that left the count unset would fail.
    uint16_t taken = 0;
    EXPECT_EQ(DecodeUTF8Char(stream, &taken), c.value);
    EXPECT_EQ(taken, c.taken);
    // Compares the stream's real position with the reported count, as the two could drift apart.
    EXPECT_EQ(LocalStreamTell(stream), c.taken);
    EXPECT_EQ(LocalStreamReadByte(stream), 0x5A);
    LocalStreamDestroy(stream);
  }
}

// A missing byte is read as 0xFF and still counted. 0xC3 alone gives 3 << 6 | 0x3F = 0xFF with a
// count of 2, and 0xE2 0x82 gives 0x2000 + 0x80 + 0x3F = 0x20BF with a count of 3. Both look like
// ordinary characters, so code that reads text has to detect the end of the data by other means
// than the value.
TEST(DecodeUTF8Char, EndOfDataCountsAsFF) {
  struct EndCase {
    std::vector<uint8_t> bytes;
    uint16_t value;
    uint16_t taken;
  };
  const EndCase cases[] = {
      {{}, 0xFFFF, 1},            // the lead byte itself is missing
      {{0xC3}, 0xFF, 2},          // the second byte's low six bits are all ones
      {{0xE2, 0x82}, 0x20BF, 3},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    host::MemoryFile file(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    LocalStream* stream = LocalStreamCreate(&file.slots);
    ASSERT_NE(stream, nullptr);
    uint16_t taken = 0;
    EXPECT_EQ(DecodeUTF8Char(stream, &taken), c.value);
    EXPECT_EQ(taken, c.taken);
    LocalStreamDestroy(stream);
  }
}

// The notice begins at byte 14 of the box: 8 of header, 4 of version and flags, 2 of language. It
// has no length field, only a closing zero or the end of the box.
Bytes Notice(uint32_t versionAndFlags, uint16_t language, std::initializer_list<uint8_t> notice) {
  Bytes box;
  box.Open("cprt").U32(versionAndFlags).U16(language).Raw(notice).Close();
  return box;
}
// The usual header values, for cases where only the text matters.
Bytes Notice(std::initializer_list<uint8_t> notice) { return Notice(0, 0x15C7, notice); }

// A notice is stricter than a text record. A zero ends it, and a code that a record would merely
// drop cuts off all that follows: 0x61, a four-byte sequence and 0x62 give "a" and "b" in a record
// but only "a" here. The mark selects UTF-16 as it does there.
TEST(Copyright, Notice) {
  // An empty notice still gives its property. Bytes after the closing zero, such as the 0x7A of
  // the last case, are passed over by the size of the box, so the next item is found.
  RunCases({
      {"BoxOf14BytesIsAnEmptyProperty", InMovieUserData(Notice({})), TextLines(0xaa, kUnicode, {})},
      {"Utf8EndsAtTheZero", InMovieUserData(Notice({0x61, 0x62, 0x00, 0x63, 0x64})),
       TextLines(0xaa, kUnicode, {0x61, 0x62})},
      {"Utf8WithoutZeroRunsToTheBoxEnd", InMovieUserData(Notice({0x61, 0x62, 0x63})),
       TextLines(0xaa, kUnicode, {0x61, 0x62, 0x63})},
      {"Utf8NonAscii", InMovieUserData(Notice({0xC2, 0xA9, 0x20, 0xE2, 0x84, 0x97})),
       TextLines(0xaa, kUnicode, {0xA9, 0x20, 0x2117})},
      {"Utf8FourByteSequenceCutsTheNotice", InMovieUserData(Notice({0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62})),
       TextLines(0xaa, kUnicode, {0x61})},
      {"Utf8StrayContinuationCutsTheNotice", InMovieUserData(Notice({0x61, 0x80, 0x62})),
       TextLines(0xaa, kUnicode, {0x61})},
      {"Utf16MarkIsNotEmittedAndZeroEnds",
       InMovieUserData(Notice({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42})), TextLines(0xaa, kUnicode, {0x41})},
      {"Utf16WithoutZeroEndsAtTheBoxEnd", InMovieUserData(Notice({0xFE, 0xFF, 0x00, 0x41, 0x30, 0x42})),
       TextLines(0xaa, kUnicode, {0x41, 0x3042})},
      {"Utf16SurrogatePairCutsTheNotice",
       InMovieUserData(Notice({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x42})),
       TextLines(0xaa, kUnicode, {0x41})},
      {"Utf16FFFFCutsTheNotice", InMovieUserData(Notice({0xFE, 0xFF, 0x00, 0x41, 0xFF, 0xFF, 0x00, 0x42})),
       TextLines(0xaa, kUnicode, {0x41})},
      {"LanguageAndVersionHaveNoInfluence", InMovieUserData(Notice(0x01FFFFFF, 0x0000, {0x61})),
       TextLines(0xaa, kUnicode, {0x61})},
      {"NoticeThenTheNextItem",
       InMovieUserData(Bytes().Append(Notice({0x61, 0x00, 0x7A})).Append(MacItem("\xA9nam", "n"))),
       Concat({TextLines(0xaa, kUnicode, {0x61}), MacProp(0xbb, "n")})},
  });
}

// A 3GPP asset box: version and flags, a packed language code, then the body.
Bytes Asset(std::string_view type, const Bytes& body) {
  Bytes box;
  // The language packs three letters in five bits each, counted from 1 for "a": 0x15C7 holds 5, 14
  // and 7, "eng".
  box.Open(type).U32(0).U16(0x15C7).Append(body).Close();
  return box;
}

// These boxes share their ids with the QuickTime items of like meaning, "titl" with "\xA9nam" on
// 0xbb and "albm" with "\xA9" "alb" on 0xa3, but their text is announced as Unicode.
TEST(AssetBoxes, TextsInTheNoticeLayoutHaveTheirOwnIds) {
  struct TypeId {
    const char* type;
    uint32_t id;
  };
  for (const TypeId& row : {TypeId{"titl", 0xbb}, TypeId{"dscp", 0xac}, TypeId{"perf", 0xbf},
                            TypeId{"auth", 0xa6}, TypeId{"gnre", 0xb2}, TypeId{"albm", 0xa3}}) {
    SCOPED_TRACE(row.type);
    // 0xC3 0xAB decodes to 0xEB, and the closing zero is not emitted.
    const FilterRun run = RunBytes(InMovieUserData(Asset(row.type, Bytes().Text("Zo\xC3\xAB").U8(0))));
    EXPECT_EQ(run.Emitted(), TextLines(row.id, kUnicode, {0x5A, 0x6F, 0xEB}));
  }
  // A box of 12 bytes ends before its language, and the text is then empty rather than absent. The
  // byte 7 after the album's closing zero must not show up as a character.
  RunCases({
      {"Utf16AfterAMark", InMovieUserData(Asset("titl", Bytes().Raw({0xFE, 0xFF, 0x00, 0x41, 0x30, 0x42, 0x00, 0x00}))),
       TextLines(0xbb, kUnicode, {0x41, 0x3042})},
      {"AlbumTrackNumberIsNotText", InMovieUserData(Asset("albm", Bytes().Text("ab").U8(0).U8(7))),
       TextLines(0xa3, kUnicode, {0x61, 0x62})},
      {"BoxTooShortForAStringIsEmpty", InMovieUserData(Bytes().Header(12, "perf").U32(0)),
       TextLines(0xbf, kUnicode, {})},
      {"StringEndsAtTheBox", InMovieUserData(Bytes().Append(Asset("auth", Bytes().Text("ab"))).Append(MacItem("\xA9nam", "n"))),
       Concat({TextLines(0xa6, kUnicode, {0x61, 0x62}), MacProp(0xbb, "n")})},
      {"InTheTrackUserData",
       [] {
         // Built by hand because InMovieUserData does not write a "trak" level. The three Close()
         // calls end "udta", "trak" and "moov", innermost first.
         Bytes file;
         file.Open("moov").Open("trak").Open("udta").Append(Asset("titl", Bytes().Text("t").U8(0)));
         file.Close().Close().Close();
         return file;
       }(),
       TextLines(0xbb, kUnicode, {0x74})},
  });
}

Bytes Year(std::initializer_list<uint8_t> body) {
  Bytes box;
  // Unlike the text boxes this one has no language: the year's two bytes follow the version and
  // flags directly.
  box.Open("yrrc").U32(0).Raw(body).Close();
  return box;
}

// The year is an unsigned big-endian number written without leading zeros, under the id of "\xA9"
// "day": 0x07E8 is 7 * 256 + 232 = 2024.
TEST(AssetBoxes, RecordingYearAsDecimalDigits) {
  // A year that does not fit in its box gives no property at all. With size 13 only 0x07 belongs
  // to the box; joined with the zero that begins the next item's size it would wrongly become
  // 0x0700, 1792.
  RunCases({
      {"Year2024", InMovieUserData(Year({0x07, 0xE8})), TextLines(0xab, kUnicode, Codes("2024"))},
      {"YearZero", InMovieUserData(Year({0x00, 0x00})), TextLines(0xab, kUnicode, Codes("0"))},
      {"LargestYear", InMovieUserData(Year({0xFF, 0xFF})), TextLines(0xab, kUnicode, Codes("65535"))},
      {"BytesAfterTheYearChangeNothing", InMovieUserData(Year({0x07, 0xE8, 0x41})), TextLines(0xab, kUnicode, Codes("2024"))},
      {"OneByteOfTheYearInTheBox",
       InMovieUserData(Bytes().Header(13, "yrrc").U32(0).U8(0x07).Append(MacItem("\xA9nam", "n"))),
       MacProp(0xbb, "n")},
      {"NoYearInTheBox", InMovieUserData(Bytes().Header(12, "yrrc").U32(0).Append(MacItem("\xA9nam", "n"))),
       MacProp(0xbb, "n")},
  });
}

// A keywords box: the count, then each keyword as a size byte and its bytes.
Bytes Keywords(uint8_t count, const Bytes& keywords) {
  // The count is written as given, so a case can claim more or fewer keywords than it supplies.
  return Asset("kywd", Bytes().U8(count).Append(keywords));
}
// The size counts bytes, including a closing zero if the text holds one, and has a single byte to
// fit in.
Bytes Keyword(std::string_view text) { return Bytes().U8(static_cast<uint8_t>(text.size())).Text(text); }

TEST(AssetBoxes, KeywordsOnePropertyEach) {
  // The explicit lengths 4 and 5 keep the closing zeros inside the strings; built from the bare
  // literals they would stop before them.
  const Bytes two = Bytes().Append(Keyword(std::string("sea\0", 4))).Append(Keyword(std::string("tide\0", 5)));
  // Reading stops at the count or at the end of the box, whichever comes first: a count of 200
  // over two keywords gives two, and a count of 1 leaves "tide" unread. A keyword that claims 40
  // bytes is likewise held to the two its box has left. In all these cases the next item must
  // still be found.
  RunCases({
      {"TwoKeywords", InMovieUserData(Keywords(2, two)),
       Concat({TextLines(0xcf, kUnicode, Codes("sea")), TextLines(0xcf, kUnicode, Codes("tide"))})},
      {"CountBelowTheKeywords", InMovieUserData(Keywords(1, two)), TextLines(0xcf, kUnicode, Codes("sea"))},
      {"CountAboveTheBoxStopsAtItsEnd",
       InMovieUserData(Bytes().Append(Keywords(200, two)).Append(MacItem("\xA9nam", "n"))),
       Concat({TextLines(0xcf, kUnicode, Codes("sea")), TextLines(0xcf, kUnicode, Codes("tide")), MacProp(0xbb, "n")})},
      {"CountZero", InMovieUserData(Keywords(0, two)), {}},
      // A keyword of size 0 gives nothing; the next keyword is read after its size byte.
      {"EmptyKeywordGivesNothing",
       InMovieUserData(Keywords(3, Bytes().Append(Keyword("")).Append(Keyword("a")).Append(Keyword("")))),
       TextLines(0xcf, kUnicode, Codes("a"))},
      {"OnlyEmptyKeywords",
       InMovieUserData(Bytes().Append(Keywords(3, Bytes().Zeros(3))).Append(MacItem("\xA9nam", "n"))),
       MacProp(0xbb, "n")},
      // A keyword of one zero byte is a keyword whose text ends at once: its property stays.
      {"KeywordOfOneZeroByte", InMovieUserData(Keywords(1, Bytes().U8(1).U8(0))), TextLines(0xcf, kUnicode, {})},
      {"KeywordPastTheBoxEndsAtIt",
       InMovieUserData(Bytes().Append(Keywords(1, Bytes().U8(40).Text("ab"))).Append(MacItem("\xA9nam", "n"))),
       Concat({TextLines(0xcf, kUnicode, Codes("ab")), MacProp(0xbb, "n")})},
      {"Utf16Keyword", InMovieUserData(Keywords(1, Bytes().U8(6).Raw({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}))),
       TextLines(0xcf, kUnicode, {0x41})},
      {"NoCountInTheBox", InMovieUserData(Bytes().Header(14, "kywd").U32(0).U16(0).Append(MacItem("\xA9nam", "n"))),
       MacProp(0xbb, "n")},
  });
}

// Bytes that end where a record, a sequence or a notice would go on: the sizes claim more.
Bytes CutFile(std::string_view type, const Bytes& payload) {
  Bytes file;
  // The sizes shrink inwards, so the atoms nest properly and no parent cuts its child short. Only
  // the end of the data can stop the reading.
  file.Header(0x7FFFFF00, "moov").Header(0x7FFFF000, "udta").Header(0x7FFF0000, type).Append(payload);
  return file;
}

// Missing bytes read as 0xFF, so a reader that trusted them would emit 0xFF for a lone 0xC3 or
// 0x20BF for 0xE2 0x82. The expected lines hold only characters whose bytes are all present.
TEST(UserDataEndOfFile, CutTextEmitsNothingForMissingBytes) {
  // A text record needs its language: two missing bytes taken as 0xFFFF would open an empty
  // Unicode property. A notice differs, since one cut inside its fields still gives an empty
  // property.
  const std::vector<EmitCase> cases = {
      {"MacintoshRecord", CutFile("\xA9nam", Record(10, 0, {0x61, 0x62, 0x63})),
       TextLines(0xbb, kMac, {0x61, 0x62, 0x63})},
      {"Utf8RecordCutInsideASequence", CutFile("\xA9nam", Record(10, 0x800, {0x61, 0xC3})),
       TextLines(0xbb, kUnicode, {0x61})},
      {"Utf8RecordCutInsideAThreeByteSequence", CutFile("\xA9nam", Record(10, 0x800, {0x61, 0xE2, 0x82})),
       TextLines(0xbb, kUnicode, {0x61})},
      {"Utf16RecordCutInsideAUnit", CutFile("\xA9nam", Record(0xFFFF, 0x800, {0xFE, 0xFF, 0x00, 0x41, 0x00})),
       TextLines(0xbb, kUnicode, {0x41})},
      {"Utf16RecordCutInsideTheMark", CutFile("\xA9nam", Record(10, 0x800, {0xFE})), TextLines(0xbb, kUnicode, {})},
      // A record whose language the data cut short is no record.
      {"RecordHeaderCut", CutFile("\xA9nam", Bytes().U16(5)), {}},
      {"NoRecordBeginsAtTheEnd", CutFile("\xA9nam", TextRecord(0, "ab")), TextLines(0xbb, kMac, {0x61, 0x62})},
      {"Utf16NoticeFarPastTheEnd", CutFile("cprt", Bytes().Zeros(6).Raw({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42})),
       TextLines(0xaa, kUnicode, {0x41, 0x42})},
      {"Utf16NoticeCutInsideAUnit", CutFile("cprt", Bytes().Zeros(6).Raw({0xFE, 0xFF, 0x00, 0x41, 0x00})),
       TextLines(0xaa, kUnicode, {0x41})},
      {"Utf8NoticeFarPastTheEnd", CutFile("cprt", Bytes().Zeros(6).Raw({0x61, 0x62})),
       TextLines(0xaa, kUnicode, {0x61, 0x62})},
      {"NoticeCutInsideItsFields", CutFile("cprt", Bytes().Zeros(3)), TextLines(0xaa, kUnicode, {})},
      {"UserDataCutAfterAnItem", CutFile("\xA9" "ART", Bytes()), {}},
  };
  for (const EmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit grows with the bytes that exist and not with the claimed sizes: the first case has
    // 24 + 7 = 31 bytes and may cost 64 + 16 * 31 = 560 calls.
    ExpectEmits(c.bytes, c.expected, static_cast<int64_t>(64 + 16 * c.bytes.size()));
  }
}

TEST(UserDataEndOfFile, ManyItemsPastTheEndCostFewHostCalls) {
  // A user data of 2^61 bytes whose one item lies in a small file: past the end every item
  // header reads as the end-of-data value, and the walk stops at the end of the data.
  Bytes file;
  // The extended sizes nest as well, so neither parent ends the walk early.
  file.ExtendedHeader(uint64_t{1} << 62, "moov")
      .ExtendedHeader(uint64_t{1} << 61, "udta")
      .Append(MacItem("\xA9nam", "abcdefgh"));
  // The file is made here rather than inside RunBytes so that its call count can be read after the
  // run.
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), MacProp(0xbb, "abcdefgh"));
  EXPECT_TRUE(run.result.ended);
  // The file has 52 bytes, which allows 896 calls. Stepping through the claimed 2^61 bytes header
  // by header would go far beyond that.
  EXPECT_LE(memory.TotalCalls(), 64 + 16 * file.size());
}

}  // namespace
}  // namespace kelmo::test
// clang-format on
