// Hostile and broken input, one table row per kind of damage, each read through a host with
// the 64-bit slots and through one with the 32-bit slots only; files larger than 4 GiB; and
// the document's whole life, failed creation included, without a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "frame/platform_heap.h"
#include "fuzz/fuzz_document.h"
#include "tests/support/real_media.h"
#include "tests/support/trace_lines.h"

// The formatter would split the adjacent literals ("\xA9" "ART") that spell QuickTime types.
// clang-format off
namespace kelmo::test {
namespace {

constexpr uint32_t kTitle = 0xbb;
constexpr uint32_t kArtist = 0xa5;
constexpr uint32_t kCopyright = 0xaa;
constexpr uint16_t kMacintosh = 0;
constexpr uint16_t kUnicode = 0x800;

Lines MacText(uint32_t id, std::string_view text) { return TextLines(id, kCharSetMacintosh, Codes(text)); }
Lines UnicodeText(uint32_t id, const std::vector<uint32_t>& codes) {
  return TextLines(id, kCharSetUnicode, codes);
}

const std::string kReportRefused = "SOAbortFilter ffffffff";
const std::string kReportBadSize = "SOAbortFilter 9";

// A title item with one Macintosh record.
Bytes TitleItem(std::string_view text, std::string_view type = "\xA9nam") {
  Bytes item;
  item.Open(type).Append(TextRecord(kMacintosh, text)).Close();
  return item;
}

Bytes MovieWithTitle(std::string_view text) { return InMovieUserData(TitleItem(text)); }

Bytes ItemListValue(std::string_view type, std::string_view value) {
  Bytes item;
  item.Open(type).Append(DataAtom(1, value)).Close();
  return item;
}

// The file a row reads: its bytes, and whatever the row adds.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.Append(part);
  }
  return all;
}

// What the walk emitted, reports included, section calls and breaks left out.
struct BadInput {
  const char* name;
  Bytes bytes;
  Lines wide;
  std::optional<Lines> narrow;  // through the 32-bit slots, where it differs
  int64_t hostCallLimit = 0;    // a tighter bound than the general one, where one is owed
};

std::vector<BadInput> BadInputs() {
  std::vector<BadInput> rows;
  auto row = [&rows](const char* name, Bytes bytes, Lines emitted,
                     std::optional<Lines> narrow = std::nullopt, int64_t limit = 0) {
    rows.push_back(BadInput{name, std::move(bytes), std::move(emitted), std::move(narrow), limit});
  };

  // Atom sizes at the top level and inside the movie.
  row("TopLevelSizeZeroEndsTheDocument", Join({Bytes().Header(0, "free"), MovieWithTitle("A")}), {});
  row("TopLevelExtendedSizeZeroIsMalformed",
      Join({Bytes().ExtendedHeader(0, "free"), MovieWithTitle("A")}), {kReportBadSize});
  row("ExtendedSize8EndsWhereItsOwnSizeIsReadAsZero",
      Join({Bytes().ExtendedHeader(8, "free"), MovieWithTitle("A")}), {});
  {
    // The header after an extended size of 15 opens with the size's last byte: the walk
    // skips far past the movie's end and goes on with the next movie.
    Bytes first;
    first.Open("moov").ExtendedHeader(15, "free").Open("udta").Append(TitleItem("A")).Close().Close();
    row("ExtendedSize15InsideTheMovieGoesOnAfterIt", Join({first, MovieWithTitle("B")}),
        MacText(kTitle, "B"));
  }
  {
    Bytes first;
    first.Open("moov").ExtendedHeader((uint64_t{1} << 32) + 16, "free");
    first.Open("udta").Append(TitleItem("A")).Close().Close();
    // Wrapped to 32 bits the skip would land on the title "A" right after the header; the
    // child ends with its movie instead, which the 32-bit slots reach too.
    row("ChildOf4GiBAnd16EndsWithItsMovie", Join({first, MovieWithTitle("B")}), MacText(kTitle, "B"));
  }
  for (const uint64_t size : {uint64_t{1} << 63, ~uint64_t{0}}) {
    Bytes movie;
    movie.Open("moov").ExtendedHeader(size, "free").Open("udta").Append(TitleItem("A")).Close().Close();
    row(size == ~uint64_t{0} ? "ExtendedSizeOfAllOnesIsMalformed" : "ExtendedSizeOf2To63IsMalformed",
        Join({movie, MovieWithTitle("B")}), {kReportBadSize});
  }
  {
    // Its end would pass the largest position, and would wrap to a negative one.
    Bytes movie;
    movie.Open("moov").ExtendedHeader(0x7FFFFFFFFFFFFFFFull, "free").Close();
    row("ExtendedSizeWhoseEndOverflowsIsMalformed", Join({movie, MovieWithTitle("B")}), {kReportBadSize});
  }
  for (uint32_t size = 4; size <= 7; ++size) {
    // A size of 4 to 7 ends inside the atom's own header, where the next header is read:
    // here the movie, placed to begin there.
    static const char* const kNames[] = {"TopLevelSize4EndsInsideItsHeader", "TopLevelSize5EndsInsideItsHeader",
                                         "TopLevelSize6EndsInsideItsHeader", "TopLevelSize7EndsInsideItsHeader"};
    row(kNames[size - 4], Join({Bytes().U32(size).Zeros(size - 4), MovieWithTitle("A")}), MacText(kTitle, "A"));
  }
  for (uint32_t size = 2; size <= 3; ++size) {
    // The next header then begins inside this one's size field and claims megabytes.
    row(size == 2 ? "TopLevelSize2ReadsAHugeSizeNext" : "TopLevelSize3ReadsAHugeSizeNext",
        Join({Bytes().U32(size).Code("free"), MovieWithTitle("A")}), {});
  }
  {
    Bytes movie;
    movie.Open("moov").U32(6).Zeros(2).Open("udta").Append(TitleItem("A")).Close().Close();
    row("ChildSize6EndsInsideItsHeader", movie, MacText(kTitle, "A"));
  }
  {
    Bytes udta;
    udta.U32(5).Zeros(1).Append(TitleItem("A"));
    row("UserDataItemSize5EndsInsideItsHeader", InMovieUserData(udta), MacText(kTitle, "A"));
  }

  // Children larger than their parent or the file.
  {
    // The user data claims the 8-byte atom after its movie too, and reads it as an item.
    const Bytes title = TitleItem("A");
    Bytes first;
    first.Open("moov").Header(static_cast<uint32_t>(8 + title.size() + 8), "udta").Append(title).Close();
    row("UserDataLargerThanItsMovieReadsOnIntoTheNextAtom",
        Join({first, Bytes().Open("free").Close(), MovieWithTitle("B")}),
        Concat({MacText(kTitle, "A"), MacText(kTitle, "B")}));
  }
  {
    Bytes first;
    first.Open("moov").Header(0xFFFFFF00, "udta").Append(TitleItem("A")).Close();
    // The user data ends with its movie, not 2^32 - 256 bytes on, so the next movie is read.
    row("UserDataLargerThanTheFile", Join({first, MovieWithTitle("B")}),
        Concat({MacText(kTitle, "A"), MacText(kTitle, "B")}));
  }
  {
    Bytes movie;
    movie.ExtendedHeader(uint64_t{1} << 62, "moov").Open("udta").Append(TitleItem("A")).Close();
    // A 40-byte file whose movie claims 2^62 bytes: a few dozen host calls.
    row("MovieOf2To62BytesInAFewBytes", movie, MacText(kTitle, "A"),
        Concat({MacText(kTitle, "A"), {kReportRefused}}), 40);
  }

  // Containers of size 0 at each depth.
  row("TrackOfSizeZero", Bytes().Open("moov").Header(0, "trak").Close(), {kReportBadSize});
  row("MediaOfSizeZero", Bytes().Open("moov").Open("trak").Header(0, "mdia").Close().Close(), {kReportBadSize});
  row("UserDataOfSizeZero", Join({Bytes().Open("moov").Header(0, "udta").Close(), MovieWithTitle("B")}),
      {kReportBadSize});
  row("MetaOfSizeZeroEndsTheUserData",
      InMovieUserData(Join({Bytes().Header(0, "meta"), TitleItem("A")})), {});
  {
    Bytes meta;
    meta.Open("meta").U32(0).Header(0, "ilst").Open("ilst").Append(ItemListValue("\xA9nam", "A")).Close().Close();
    row("ItemListOfSizeZeroEndsTheMetadata", InMovieUserData(meta), {});
  }
  row("ItemOfSizeZeroEndsTheItemList",
      InItemList(Join({Bytes().Header(0, "\xA9nam"), ItemListValue("\xA9""ART", "B")})), {});

  // Children that leave gaps or overlap.
  {
    Bytes movie;
    movie.Open("moov").Open("udta").Close().Append(TitleItem("A")).Close();
    row("ItemOutsideItsUserDataIsNotRead", movie, {});
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(10).U16(kMacintosh).Text("abc").Close().Append(TitleItem("xyz", "\xA9""ART"));
    // The record claims 7 bytes of the next item: its text ends with its own item.
    row("TextRunningPastItsItemEndsWithIt", InMovieUserData(items),
        Concat({MacText(kTitle, "abc"), MacText(kArtist, "xyz")}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").Open("data").U32(1).U32(0).Text("ab").Close().Close();
    items.data[3 + 8] += 4;  // the "data" atom claims the next item's size field as well
    items.Append(ItemListValue("\xA9""ART", "B"));
    row("DataAtomRunningPastItsItemEndsWithIt", InItemList(items),
        Concat({UnicodeText(kTitle, {'a', 'b'}), UnicodeText(kArtist, {'B'})}));
  }

  // Counts and lengths that claim more than there is.
  {
    Bytes movie;
    movie.Open("moov").Open("prfl").U32(0).U32(0xFFFFFFFF).U32(0).Code("    ").Code("achc").U32(2).Close();
    movie.Open("udta").Append(TitleItem("A")).Close().Close();
    row("ProfileCountOfAllOnesReadsTheOneEntryThere", movie,
        Concat({NumericLines(0xe0, 0, 2), MacText(kTitle, "A")}), std::nullopt, 48);
  }
  {
    Bytes movie;
    movie.Open("moov").Open("prfl").U32(0).U32(3).U32(0).Code("    ").Code("mabr").U32(7).Close();
    // The sibling's bytes, read as entries, would hold a second whole-movie "mabr".
    movie.Open("free").U32(0).Code("    ").Code("mabr").U32(9).Close().Close();
    row("ProfileCountPastItsAtomTakesNothingFromTheNext", movie, NumericLines(0xe1, 0, 7));
  }
  row("TextLengthZeroGivesAnEmptyProperty", MovieWithTitle(""), MacText(kTitle, ""));
  {
    Bytes items;
    items.Open("\xA9nam").U16(0xFFFF).U16(kMacintosh).Text("abc").Close();
    row("TextLength0xFFFFEndsAtTheEndOfTheFile", InMovieUserData(items), MacText(kTitle, "abc"));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(0xFFFF).U16(kUnicode).Raw({0xFE, 0xFF, 0x00, 0x41, 0x00}).Close();
    row("Utf16TextLength0xFFFFEndsWithTheLastWholeUnit", InMovieUserData(items), UnicodeText(kTitle, {'A'}));
  }
  {
    Bytes file = InMovieUserData(Bytes().Header(0x7FFF0000, "cprt").U32(0).U16(0).Raw({0xFE, 0xFF, 0x00, 0x43}));
    row("CopyrightRunningFarPastTheFileEndsThere", file, UnicodeText(kCopyright, {'C'}), std::nullopt, 48);
  }

  // UTF-8.
  for (const auto& [name, tail] : {std::pair<const char*, std::vector<uint8_t>>{"Utf8TwoByteSequenceCutByTheEnd", {0xC3}},
                                   {"Utf8ThreeByteSequenceCutByTheEnd", {0xE6, 0x97}}}) {
    Bytes items;
    items.Open("\xA9nam").U16(8).U16(kUnicode).Text("ab");
    for (const uint8_t byte : tail) {
      items.U8(byte);
    }
    items.Close();
    row(name, InMovieUserData(items), UnicodeText(kTitle, {'a', 'b'}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(13).U16(kUnicode);
    items.Raw({0xC1, 0x81, 0xC0, 0x80, 0xE0, 0x81, 0x81, 0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF}).Close();
    // Overlong forms are not refused ("A" twice; the two-byte zero is dropped) and encoded
    // surrogates come through as their values.
    row("Utf8OverlongFormsAndEncodedSurrogates", InMovieUserData(items),
        UnicodeText(kTitle, {0x41, 0x41, 0xD800, 0xDFFF}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(8).U16(kUnicode).Raw({0x61, 0xF0, 0x9F, 0x98, 0x80, 0x80, 0xFE, 0x62}).Close();
    row("Utf8FourByteSequenceAndStrayBytesDropped", InMovieUserData(items), UnicodeText(kTitle, {0x61, 0x62}));
  }
  {
    Bytes items;
    items.Open("cprt").U32(0).U16(0).Raw({0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62}).Close();
    row("CopyrightEndsAtAFourByteSequence", InMovieUserData(items), UnicodeText(kCopyright, {0x61}));
  }

  // UTF-16.
  {
    Bytes items;
    items.Open("\xA9nam").U16(5).U16(kUnicode).Raw({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}).Close();
    // The unit that begins before the odd length is read whole, one byte past it.
    row("Utf16OddLengthReadsTheLastUnitWhole", InMovieUserData(items), UnicodeText(kTitle, {'A', 'B'}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(2).U16(kUnicode).Raw({0xFE, 0xFF}).Append(TextRecord(kUnicode, "z")).Close();
    row("Utf16LoneMarkGivesAnEmptyProperty", InMovieUserData(items),
        Concat({UnicodeText(kTitle, {}), UnicodeText(kTitle, {'z'})}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(10).U16(kUnicode);
    items.Raw({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41, 0xDC, 0x00, 0x00, 0x42}).Close();
    // A high surrogate takes the unit after it along, paired or not; a lone low one is dropped.
    row("Utf16UnpairedSurrogates", InMovieUserData(items), UnicodeText(kTitle, {'B'}));
  }
  {
    Bytes items;
    items.Open("cprt").U32(0).U16(0).Raw({0xFE, 0xFF, 0x00, 0x41, 0xDC, 0x00, 0x00, 0x42}).Close();
    row("CopyrightEndsAtALoneSurrogate", InMovieUserData(items), UnicodeText(kCopyright, {'A'}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").U16(3).U16(kUnicode).Raw({0xFE, 0xFF, 0x00}).Close();
    row("Utf16UnitCutByTheEndOfTheFile", InMovieUserData(items), UnicodeText(kTitle, {}));
  }

  // "data" atoms.
  {
    Bytes items;
    items.Open("\xA9nam").Open("data").U32(1).Close().Close();
    items.Append(ItemListValue("\xA9""ART", "B"));
    row("DataAtomOf12BytesGivesAnEmptyValue", InItemList(items),
        Concat({UnicodeText(kTitle, {}), UnicodeText(kArtist, {'B'})}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").Header(8, "data").Close().Append(ItemListValue("\xA9""ART", "B"));
    // The indicator is read from the next item's size, which is not 1.
    row("DataAtomOf8BytesGivesNothing", InItemList(items), UnicodeText(kArtist, {'B'}));
  }
  {
    Bytes items;
    items.Open("\xA9nam").Open("data").U32(1).U32(0).Text("abc").Close().Close();
    items.data[8] = 0x10;  // the "data" atom claims far more than the file holds
    Bytes file = InItemList(items);
    row("DataAtomPastTheEndOfTheFile", file, UnicodeText(kTitle, {'a', 'b', 'c'}));
  }

  // Claims that would make each item read every item after it: the cost would grow with the
  // square of the file, and other items' bytes would come out as text.
  {
    constexpr int kItems = 4;
    Bytes items;
    for (int i = 0; i < kItems; ++i) {
      items.U32(24).Code("\xA9nam").Header(0xFFFFFFFF, "data").U32(1).U32(0);
    }
    Lines expected;
    for (int i = 0; i < kItems; ++i) {
      expected = Concat({expected, UnicodeText(kTitle, {})});
    }
    row("DataAtomsClaimingAllOnesEndWithTheirItems", InItemList(items), expected);
  }
  for (const uint16_t language : {kMacintosh, kUnicode}) {
    constexpr int kItems = 4;
    Bytes items;
    for (int i = 0; i < kItems; ++i) {
      items.U32(12).Code("\xA9nam").U16(0xFFFF).U16(language);
    }
    Lines expected;
    for (int i = 0; i < kItems; ++i) {
      expected = Concat({expected, TextLines(kTitle, language == kMacintosh ? kCharSetMacintosh : kCharSetUnicode, {})});
    }
    row(language == kMacintosh ? "MacintoshRecordsClaiming0xFFFFEndWithTheirItems"
                               : "Utf8RecordsClaiming0xFFFFEndWithTheirItems",
        InMovieUserData(items), expected);
  }
  for (const uint8_t lead : {uint8_t{0xF0}, uint8_t{0xFC}}) {
    // Unicode records claiming 0xFFFF over bytes that open skipped four- and six-byte
    // sequences: each of those costs a seek, so no record may reach past its item.
    constexpr int kItems = 127;
    constexpr size_t kSkippedBytes = 1485;
    Bytes items;
    for (int i = 0; i < kItems; ++i) {
      items.U32(12).Code("\xA9nam").U16(0xFFFF).U16(kUnicode);
    }
    items.Zeros(kSkippedBytes);
    std::fill(items.data.end() - kSkippedBytes, items.data.end(), lead);
    Lines expected;
    for (int i = 0; i < kItems; ++i) {
      expected = Concat({expected, UnicodeText(kTitle, {})});
    }
    row(lead == 0xF0 ? "TextsClaimingPastTheirItemsOverSkippedFourByteSequences"
                     : "TextsClaimingPastTheirItemsOverSkippedSixByteSequences",
        InMovieUserData(items), expected);
  }

  // Keys metadata: counts, key sizes and values that claim more than their boxes.
  const auto keysMovie = [](const Bytes& keys, const Bytes& items) {
    Bytes file;
    file.Open("moov").Open("meta").Open("hdlr").U32(0).U32(0).Code("mdta").Zeros(12).Close();
    file.Append(keys).Open("ilst").Append(items).Close().Close().Close();
    return file;
  };
  const auto indexed = [](uint32_t index, const Bytes& data) {
    Bytes item;
    item.U32(static_cast<uint32_t>(8 + data.size())).U32(index).Append(data);
    return item;
  };
  {
    Bytes keys;
    keys.Open("keys").U32(0).U32(0xFFFFFFFF).U32(13).Code("mdta").Text("title");
    keys.U32(0xFFFFFFFF).Code("mdta").Text("artist").Close();
    Bytes items;
    items.Append(indexed(1, DataAtom(1, "a"))).Append(indexed(2, DataAtom(1, "b")));
    row("KeysCountAndKeySizeOfAllOnesEndTheTable", keysMovie(keys, items), UnicodeText(kTitle, {'a'}));
  }
  {
    Bytes keys;
    keys.Open("keys").U32(0).U32(1).U32(13).Code("mdta").Text("title").Close();
    Bytes value;
    value.Header(0xFFFFFFFF, "data").U32(2).U32(0).Raw({0x00, 0x41, 0xD8, 0x00, 0x00, 0x42, 0x00});
    Bytes items = indexed(1, value);
    items.Append(indexed(1, DataAtom(1, "c")));
    // The value ends with its item: a lone high surrogate takes the unit after it along, and the
    // last unit, begun before the item's end, is read whole and dropped as 0x0000.
    Bytes file = keysMovie(keys, items);
    row("KeysUtf16ValueClaimingAllOnesEndsWithItsItem", file,
        Concat({UnicodeText(kTitle, {'A'}), UnicodeText(kTitle, {'c'})}));
  }

  // 3GPP asset boxes claiming more than their user data, a keyword count and keyword sizes
  // past their box, a year cut by the end of the file.
  {
    Bytes udta;
    udta.Open("udta").Header(0xFFFFFFF0, "titl").U32(0).U16(0).Text("ab").Close();
    Bytes file;
    file.Open("moov").Append(udta).Open("udta").Append(TitleItem("B")).Close().Close();
    row("AssetTextClaimingPastItsUserDataEndsThere", file,
        Concat({UnicodeText(kTitle, {'a', 'b'}), MacText(kTitle, "B")}));
  }
  {
    Bytes items;
    items.Open("kywd").U32(0).U16(0).U8(0xFF).U8(2).Text("ab").U8(0xFF).Text("cd").Close();
    items.Append(TitleItem("B"));
    row("KeywordCountAndSizePastTheBoxEndAtIt", InMovieUserData(items),
        Concat({UnicodeText(0xcf, {'a', 'b'}), UnicodeText(0xcf, {'c', 'd'}), MacText(kTitle, "B")}));
  }
  {
    Bytes file;
    file.Header(0x7FFFFFF0, "moov").Header(0x7FFFFF00, "udta").Header(0x7FFF0000, "yrrc").U32(0).U8(7);
    row("YearCutByTheEndOfTheFile", file, {});
  }

  // Sample descriptions whose counts and sizes claim more than they hold.
  const auto soundMovie = [](const Bytes& sampleDescription) {
    Bytes file;
    file.Open("moov").Open("trak").Open("mdia").Open("hdlr").U32(0).Code("mhlr").Code("soun").Zeros(12);
    file.Close().Open("minf").Open("stbl").Append(sampleDescription).Close().Close().Close().Close().Close();
    return file;
  };
  {
    Bytes stsd;
    stsd.Open("stsd").U32(0).U32(0xFFFFFFFF).Header(0xFFFFFFFF, "mp4a").Zeros(6).U16(1);
    stsd.U16(0).U16(0).U32(0).U16(2).U16(16).U32(0).U32(0).Header(0xFFFFFFFF, "btrt").U32(0).U32(9000).Close();
    row("SampleDescriptionSizesOfAllOnesEndAtTheirParents", soundMovie(stsd),
        Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 9000)}));
  }
  {
    // An elementary stream descriptor and its decoder configuration of the largest sizes.
    Bytes stsd;
    stsd.Open("stsd").U32(0).U32(1).Open("mp4a").Zeros(6).U16(1).U16(0).U16(0).U32(0).U16(1).U16(16);
    stsd.U32(0).U32(0).Open("esds").U32(0).Raw({0x03, 0xFF, 0xFF, 0xFF, 0x7F}).U16(1).U8(0);
    stsd.Raw({0x04, 0xFF, 0xFF, 0xFF, 0x7F}).U8(0x40).U8(0x15).Raw({0, 0, 0}).U32(7000);
    stsd.Close().Close().Close();
    row("StreamDescriptorSizesOfAllOnesEndAtTheirBox", soundMovie(stsd),
        Concat({NumericLines(0xe0, 0, 1), NumericLines(0xe1, 1, 7000)}));
  }
  {
    // A movie cut after its track: nothing is worked out from it.
    Bytes stsd;
    stsd.Open("stsd").U32(0).U32(1).Open("mp4a").Zeros(6).U16(1).U16(0).U16(0).U32(0).U16(2).U16(16);
    stsd.U32(0).U32(0).Close().Close();
    Bytes file = soundMovie(stsd);
    file.data[2] = 0x10;
    row("MovieCutAfterItsSoundTrackGivesNoNumbers", file, {});
  }
  return rows;
}

int64_t Bound(const BadInput& input) {
  const int64_t general = fuzz::HostCallBound(static_cast<int64_t>(input.bytes.size()));
  return input.hostCallLimit != 0 ? std::min(general, input.hostCallLimit) : general;
}

TEST(BadInput, EachRowInBothModes) {
  for (const BadInput& input : BadInputs()) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(std::string(input.name) + (wide ? " with 64-bit slots" : " with 32-bit slots"));
      host::MemoryFile file(input.bytes.data.data(), static_cast<int64_t>(input.bytes.size()), wide);
      const FilterRun run = RunBytes(input.bytes.data, {}, &file);
      const Lines& expected = wide || !input.narrow.has_value() ? input.wide : *input.narrow;
      EXPECT_TRUE(run.result.ended);
      EXPECT_EQ(run.Emitted(), expected);
      EXPECT_LE(file.TotalCalls(), Bound(input));
      EXPECT_LE(static_cast<int64_t>(run.trace.size()),
                fuzz::OutputCallBound(static_cast<int64_t>(input.bytes.size())));
    }
  }
}

// A host that measures more than it holds: every loop ends where the reads stop delivering,
// and nothing is made of the values a read gives past the data.
struct MeasuredCase {
  const char* name;
  Bytes bytes;
  int64_t extra;  // bytes measured beyond the data
  Lines expected;
};

std::vector<MeasuredCase> MeasuredCases() {
  Bytes titleClaims40;
  titleClaims40.Open("moov").Open("udta").Header(40, "\xA9nam").Close().Close();
  // The movie and its user data claim as much as the item, so only the reads can end it.
  Bytes allClaimMore;
  allClaimMore.Header(56, "moov").Header(48, "udta").Header(40, "\xA9nam").Append(TextRecord(kMacintosh, "ab"));
  Bytes channelsPastTheData;
  channelsPastTheData.Header(36, "moov").Header(28, "prfl").U32(0).U32(1).U32(0).Code("    ").Code("achc");
  Bytes sizePastTheData;
  sizePastTheData.Header(36, "moov").Header(28, "prfl").U32(0).U32(1).U32(0).Code("    ").Code("mvsz").U16(640);
  Bytes profileCountOfAllOnes;
  profileCountOfAllOnes.Header(1 << 20, "moov").Header((1 << 20) - 8, "prfl").U32(0).U32(0xFFFFFFFF);
  Bytes atomsPastTheData = MovieWithTitle("A");
  atomsPastTheData.Header(0x1000, "free");
  return {
      {"TitleClaiming40InA24ByteFile", titleClaims40, 1, {}},
      {"RecordsPastTheDataInsideClaimingParents", allClaimMore, 1, MacText(kTitle, "ab")},
      {"ChannelCountPastTheData", channelsPastTheData, 4, {}},
      {"VideoSizeHalfPastTheData", sizePastTheData, 4, {}},
      {"ProfileEntriesPastTheData", profileCountOfAllOnes, int64_t{1} << 40, {}},
      {"TopLevelAtomsPastTheData", atomsPastTheData, int64_t{1} << 40, MacText(kTitle, "A")},
  };
}

TEST(HostMeasuringMoreThanItHolds, EveryWalkEndsAndNoValueComesFromPastTheData) {
  for (const MeasuredCase& c : MeasuredCases()) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<int64_t>(c.bytes.size());
    host::MemoryFile file(c.bytes.data.data(), size);
    file.claimedSize = size + c.extra;
    const FilterRun run = RunBytes(c.bytes.data, {}, &file);
    EXPECT_TRUE(run.result.ended);
    EXPECT_EQ(run.Emitted(), c.expected);
    EXPECT_LE(file.TotalCalls(), fuzz::HostCallBound(size));
    EXPECT_LE(static_cast<int64_t>(run.trace.size()), fuzz::OutputCallBound(size));
  }
}

// A host that measures less than it holds: text stops at the measured end, also where the
// bytes after it are already in the reader's buffer; with the length measured in the middle
// of a two-byte sequence, that character is not sent.
TEST(HostMeasuringLessThanItHolds, TextEndsAtTheMeasuredLength) {
  struct Case {
    const char* name;
    std::string text;
    int64_t cut;  // bytes measured short of the data
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"AsciiCutByThree", "abcdefgh", 3, {'a', 'b', 'c', 'd', 'e'}},
      {"AsciiCutByOne", "abcdefgh", 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
      {"TwoByteSequenceCutInTheMiddle", "ab\xC3\xA9", 1, {'a', 'b'}},
      {"TwoByteSequenceWhole", "ab\xC3\xA9" "c", 1, {'a', 'b', 0xE9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes item;
    item.Open("\xA9nam").Append(TextRecord(kUnicode, c.text)).Close();
    const Bytes bytes = InMovieUserData(item);
    const auto size = static_cast<int64_t>(bytes.size());
    host::MemoryFile file(bytes.data.data(), size);
    file.claimedSize = size - c.cut;
    const FilterRun run = RunBytes(bytes.data, {}, &file);
    EXPECT_TRUE(run.result.ended);
    EXPECT_EQ(run.Emitted(), UnicodeText(kTitle, c.expected));
  }
}

// A host file that reports a large size and holds a few pieces of it; the rest reads as zeros.
// It counts its calls; with `wide` false it lacks the 64-bit slots.
struct SparseFile {
  HostFile slots;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> pieces;
  int64_t size = 0;
  int64_t position = 0;
  uint32_t calls = 0;

  static SparseFile* Of(HostFile* file) { return reinterpret_cast<SparseFile*>(file); }

  static uint32_t KELMO_CDECL Read(HostFile* file, void* buffer, uint32_t count, uint32_t* delivered) {
    SparseFile* self = Of(file);
    ++self->calls;
    const int64_t available = std::clamp<int64_t>(self->size - self->position, 0, count);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(available));
    for (const auto& [at, bytes] : self->pieces) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        const int64_t offset = at + static_cast<int64_t>(i) - self->position;
        if (offset >= 0 && offset < available) {
          out[offset] = bytes[i];
        }
      }
    }
    self->position += available;
    *delivered = static_cast<uint32_t>(available);
    return 0;
  }
  static uint32_t Place(SparseFile* self, uint32_t origin, int64_t offset) {
    ++self->calls;
    const int64_t target = (origin == kHostSeekFromEnd ? self->size : 0) + offset;
    if (target < 0) {
      return 1;
    }
    self->position = target;
    return 0;
  }
  static uint32_t KELMO_CDECL Seek(HostFile* file, uint32_t origin, int32_t offset) {
    return Place(Of(file), origin, offset);
  }
  static uint32_t KELMO_CDECL Seek64(HostFile* file, uint32_t origin, int64_t offset) {
    return Place(Of(file), origin, offset);
  }
  static uint32_t KELMO_CDECL Tell(HostFile* file, uint32_t* position) {
    ++Of(file)->calls;
    *position = static_cast<uint32_t>(Of(file)->position);
    return 0;
  }
  static uint32_t KELMO_CDECL Tell64(HostFile* file, int64_t* position) {
    ++Of(file)->calls;
    *position = Of(file)->position;
    return 0;
  }
  static uint32_t KELMO_CDECL Info(HostFile* file, uint32_t query, void*) {
    ++Of(file)->calls;
    return query == kHostInfoLargeFile ? 0 : 1;
  }

  explicit SparseFile(bool wide) {
    slots = HostFile{nullptr, &Read, nullptr, &Seek, &Tell, &Info, nullptr,
                     wide ? &Seek64 : nullptr, wide ? &Tell64 : nullptr};
  }
};

constexpr int64_t kGiB = int64_t{1} << 30;

TEST(LargeFile, MovieAfterFiveGiBOfMediaData) {
  // ftyp, an mdat of 5 GiB that the host does not hold, the movie after it, and at the
  // position that 5 GiB wraps to in 32 bits, a decoy movie.
  Bytes head;
  head.Open("ftyp").Code("isom").U32(0).Close();
  const auto mdatAt = static_cast<int64_t>(head.size());
  head.ExtendedHeader(static_cast<uint64_t>(5 * kGiB), "mdat");
  const int64_t movieAt = mdatAt + 5 * kGiB;
  const Bytes movie = MovieWithTitle("real");
  const Bytes decoy = MovieWithTitle("wrapped");

  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "with 64-bit slots" : "with 32-bit slots");
    SparseFile file(wide);
    file.size = movieAt + static_cast<int64_t>(movie.size());
    file.pieces = {{0, head.data}, {movieAt, movie.data}, {movieAt - 4 * kGiB, decoy.data}};
    host::Recorder recorder;
    const host::DocumentResult result = host::DriveDocument(Entries(), &file.slots, &recorder, {});
    FilterRun run;
    run.recorder = recorder;
    EXPECT_TRUE(result.ended);
    if (wide) {
      EXPECT_EQ(run.Emitted(), MacText(kTitle, "real"));
      EXPECT_FALSE(result.abortStatus.has_value());
    } else {
      // Positions of 2^31 and beyond cannot be carried: the skip of the media data is
      // refused, never wrapped onto the decoy.
      EXPECT_EQ(run.Emitted(), Lines{kReportRefused});
    }
    EXPECT_LE(file.calls, 40u);
  }
}

TEST(LargeFile, ClaimedSizeBeyondTheDataEndsAfterAFewCalls) {
  // The host claims 6 GiB and holds 60 bytes: past them every header reads as the
  // end-of-data value, whose size carries the walk past the claimed end in two steps.
  Bytes bytes = Join({Bytes().Open("ftyp").Code("isom").U32(0).Close(), MovieWithTitle("A")});
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "with 64-bit slots" : "with 32-bit slots");
    host::MemoryFile file(bytes.data.data(), static_cast<int64_t>(bytes.size()), wide);
    file.claimedSize = 6 * kGiB;
    const FilterRun run = RunBytes(bytes.data, {}, &file);
    if (wide) {
      EXPECT_TRUE(run.result.ended);
      EXPECT_EQ(run.Emitted(), MacText(kTitle, "A"));
    } else {
      // The 32-bit tell gives 6 GiB modulo 2^32, 2^31, which the 32-bit slots cannot carry:
      // the open's seek there is refused and the host reads nothing.
      EXPECT_EQ(run.result.openStatus, kStatusHostRefused);
      EXPECT_TRUE(run.recorder.calls.empty());
    }
    // Each of the 16 header bytes read past the data asks the host again (mode, tell, read).
    EXPECT_LE(file.TotalCalls(), 80u);
  }
}

// The document's whole life: the instance, the reader and its buffer are freed whether the
// document was read, or one of them could not be made.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
size_t HeapInUse() { return mallinfo2().uordblks; }
#else
size_t HeapInUse() { return 0; }  // the sanitizer build's leak checker sees every block
#endif

TEST(Lifecycle, FailedCreationReadsNothingAndLeaksNothing) {
  const std::vector<uint8_t> bytes = ReadRealMedia("exiftool-QuickTime.mov");
  struct Case {
    const char* name;
    uint32_t failAllocation;
    bool created;
    uint16_t openStatus;
  };
  const Case cases[] = {
      {"Nothing fails", 0, true, kStatusDone},
      {"The instance", 1, false, kStatusDone},
      {"The reader's record", 2, false, kStatusMissing},
      {"The reader's buffer", 3, false, kStatusMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Recorder recorder;
    host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    PlatformHeapFailAllocation(c.failAllocation);
    const host::DocumentResult result = host::DriveDocument(Entries(), &file.slots, &recorder, {});
    PlatformHeapFailAllocation(0);
    EXPECT_EQ(result.created, c.created);
    EXPECT_EQ(result.openStatus, c.openStatus);
    if (!c.created) {
      EXPECT_TRUE(recorder.calls.empty());
      EXPECT_EQ(file.TotalCalls(), 0u);
    } else {
      EXPECT_TRUE(result.ended);
    }
  }

  // Each kind of life again, measured once the heap has settled: nothing stays allocated.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = 0;
    for (int round = 0; round < 4; ++round) {
      if (round == 2) {
        before = HeapInUse();
      }
      host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
      PlatformHeapFailAllocation(c.failAllocation);
      host::DriveDocument(Entries(), &file.slots, nullptr, {});
      PlatformHeapFailAllocation(0);
    }
    EXPECT_EQ(HeapInUse(), before);
  }
}

TEST(Lifecycle, HostThatReadsWithoutAReader) {
  // A host that goes on after the reader could not be made: the open and the read report a
  // missing reader, the read still ends the document, and the teardown frees nothing twice.
  const host::FilterEntries& entries = Entries();
  host::Recorder recorder;
  const uint32_t handle = host::OpenSinkHandle(&recorder);
  FilterProc* proc = entries.allocProc();
  ASSERT_NE(proc, nullptr);
  host::MemoryFile file(nullptr, 0);
  LocalStream* reader = nullptr;
  PlatformHeapFailAllocation(1);
  entries.localUp(&file.slots, &reader, proc);
  PlatformHeapFailAllocation(0);
  EXPECT_EQ(reader, nullptr);
  for (const host::RoutineEntry& routine : host::HostRoutines()) {
    entries.setSoRtn(static_cast<int16_t>(routine.number), routine.routine, proc);
  }
  entries.setUser(handle, 0, proc);
  HostOpenInfo info{};
  EXPECT_EQ(entries.streamOpen(reader, kFileIdMpeg4, nullptr, &info, proc), kStatusMissing);
  entries.streamSection(reader, proc);
  EXPECT_EQ(entries.streamRead(reader, proc), kStatusMissing);
  entries.streamClose(reader, proc);
  HostFile* returned = &file.slots;
  entries.localDown(reader, &returned);
  EXPECT_EQ(returned, nullptr);
  entries.freeProc(proc);
  host::CloseSinkHandle(handle);
  EXPECT_EQ(file.TotalCalls(), 0u);
  EXPECT_EQ(recorder.TraceLines(),
            (Lines{"SOSectionKind 9 0 0", "SOCharSet 80101", "SOSectionInfo 1b 4000 0 0",
                   "SOAbortFilter 12", "SOEmitBreak 2 0"}));
}

// Every real file, every sample and every bad-input row through hosts that deliver less than
// they measure or hold, or that misreport their reads. Each document finishes within both
// bounds, set by the bytes the host really holds, and gives a beginning of its clean
// properties, the last perhaps cut short, or all of them when the host delivers every byte it
// holds and only measures more; a host that reports more than a read asked for changes nothing.
struct HostFault {
  const char* name;
  fuzz::HostBehaviour behaviour;
  bool sweepsReads;  // run once for every k up to one read past the clean run's last
};

fuzz::HostBehaviour Measuring(int64_t excess) {
  fuzz::HostBehaviour behaviour;
  behaviour.measuredExcess = excess;
  return behaviour;
}

fuzz::HostBehaviour Faulting(fuzz::ReadFault fault, uint8_t size) {
  fuzz::HostBehaviour behaviour;
  behaviour.fault = fault;
  behaviour.faultSize = size;
  return behaviour;
}

const HostFault kHostFaults[] = {
    {"MeasuresOneByteMore", Measuring(1), false},
    {"MeasuresFourBytesMore", Measuring(4), false},
    {"Measures4096BytesMore", Measuring(4096), false},
    {"Measures2To40BytesMore", Measuring(int64_t{1} << 40), false},
    {"ReadsFailFromTheKth", Faulting(fuzz::ReadFault::kFailFrom, 0), true},
    {"ReadsOf7BytesThenNothingFromTheKth", Faulting(fuzz::ReadFault::kShortThenEmpty, 6), true},
    {"ShrinksToHalfAfterTheKthRead", Faulting(fuzz::ReadFault::kShrinkAfter, 128), true},
    {"ShrinksToNothingAfterTheKthRead", Faulting(fuzz::ReadFault::kShrinkAfter, 0), true},
    {"ReadsReportOneByteMore", Faulting(fuzz::ReadFault::kOverReport, 0), false},
    {"ReadsReport0xFFFFFFFFBytes", Faulting(fuzz::ReadFault::kOverReport, 0xFF), false},
};

// Files with many reads are swept at about this many values of k, the first and last included.
constexpr uint32_t kSweptReads = 48;

std::vector<uint32_t> ReadsToFault(uint32_t cleanReads) {
  const uint32_t last = cleanReads + 1;
  std::vector<uint32_t> ks;
  const uint32_t stride = (last + kSweptReads - 1) / kSweptReads;
  for (uint32_t k = 1; k <= last; k += stride) {
    ks.push_back(k);
  }
  if (ks.back() != last) {
    ks.push_back(last);
  }
  return ks;
}

// A document of the matrix: "media/NAME" and "samples/NAME" are files, "row/NAME" a bad input,
// "measured/NAME" a file that one host above measures longer than it is.
std::vector<std::string> MatrixDocuments() {
  std::vector<std::string> names;
  for (const std::string& name : RealMediaNames()) {
    names.push_back("media/" + name);
  }
  const std::vector<std::string> samples = SampleNames();
  names.insert(names.end(), samples.begin(), samples.end());
  for (const BadInput& input : BadInputs()) {
    names.push_back(std::string("row/") + input.name);
  }
  for (const MeasuredCase& c : MeasuredCases()) {
    names.push_back(std::string("measured/") + c.name);
  }
  return names;
}

std::vector<uint8_t> MatrixBytes(const std::string& document) {
  if (document.starts_with("media/")) {
    return ReadRealMedia(document.substr(6));
  }
  if (document.starts_with("samples/")) {
    return ReadMediaOrSample(document);
  }
  for (BadInput& input : BadInputs()) {
    if (document == std::string("row/") + input.name) {
      return std::move(input.bytes.data);
    }
  }
  for (MeasuredCase& c : MeasuredCases()) {
    if (document == std::string("measured/") + c.name) {
      return std::move(c.bytes.data);
    }
  }
  ADD_FAILURE() << "no document " << document;
  return {};
}

// The first output call where two runs part, in the trace format; nothing when they agree.
std::string FirstDifference(const std::vector<host::OutputCall>& got, const std::vector<host::OutputCall>& want) {
  for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
    if (i >= got.size() || i >= want.size() || !(got[i] == want[i])) {
      return "call " + std::to_string(i) + ": " + (i < got.size() ? host::TraceLine(got[i]) : "none") +
             " where the clean run has " + (i < want.size() ? host::TraceLine(want[i]) : "none");
    }
  }
  return {};
}

class UnderHostFaults : public testing::TestWithParam<std::string> {};

TEST_P(UnderHostFaults, BoundedWithABeginningOfTheCleanProperties) {
  const std::vector<uint8_t> bytes = MatrixBytes(GetParam());
  const fuzz::DocumentRun clean = fuzz::RunDocument(bytes.data(), bytes.size(), {});
  ASSERT_TRUE(clean.result.ended);
  ASSERT_EQ(fuzz::BoundProblem(clean, bytes.size(), "the clean"), "");
  const std::vector<fuzz::Property> whole = fuzz::PropertiesOf(clean.calls);

  for (const HostFault& fault : kHostFaults) {
    fuzz::HostBehaviour behaviour = fault.behaviour;
    std::vector<uint32_t> ks = {1};
    if (fault.sweepsReads) {
      // The reads of the clean run with this fault's read size.
      behaviour.faultRead = 0xFFFFFFFF;
      ks = ReadsToFault(fuzz::RunDocument(bytes.data(), bytes.size(), behaviour).reads);
    }
    for (const uint32_t k : ks) {
      behaviour.faultRead = k;
      SCOPED_TRACE(std::string(fault.name) + (fault.sweepsReads ? ", k = " + std::to_string(k) : ""));
      const fuzz::DocumentRun run = fuzz::RunDocument(bytes.data(), bytes.size(), behaviour);
      ASSERT_TRUE(run.result.ended);
      ASSERT_EQ(fuzz::BoundProblem(run, bytes.size(), "the"), "");
      ASSERT_EQ(fuzz::CheckShape(run.calls), "");
      if (fuzz::CutsTheFile(behaviour) && fuzz::DeliversEveryByte(behaviour)) {
        ASSERT_EQ(fuzz::PropertiesOf(run.calls), whole);  // measured longer, every byte delivered
      } else if (fuzz::CutsTheFile(behaviour)) {
        ASSERT_EQ(fuzz::CutProblem(fuzz::PropertiesOf(run.calls), whole), "");
      } else {
        ASSERT_EQ(FirstDifference(run.calls, clean.calls), "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, UnderHostFaults, testing::ValuesIn(MatrixDocuments()),
                         [](const testing::TestParamInfo<std::string>& info) { return TestNameOf(info.param); });

}  // namespace
}  // namespace kelmo::test
// clang-format on
