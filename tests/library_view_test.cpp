// The library's view of a walk: what it adds beside the host's properties, and that a host's
// walk stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/library_run.h"

namespace kelmo::test {
namespace {

using Lines = std::vector<std::string>;

// A movie header of version 0 or 1 with a creation time, a time scale and a duration.
Bytes MovieHeader(uint8_t version, uint32_t scale, uint64_t duration, uint32_t created = 0) {
  // A version other than 1 takes the 32-bit layout, so a header of version 2 is well formed apart
  // from its version byte. A duration above 32 bits needs version 1, because the cast in the other
  // branch drops the high half: 0x100000000 would be written as 0.
  Bytes body;
  body.U8(version).Zeros(3);
  if (version == 1) {
    body.U64(created).U64(0).U32(scale).U64(duration);
  } else {
    body.U32(created).U32(0).U32(scale).U32(static_cast<uint32_t>(duration));
  }
  // The 80 bytes are the rest of the standard header after the duration (rate, volume, matrix and
  // so on), so the atom has its full length.
  body.Zeros(80);
  Bytes atom;
  atom.Open("mvhd").Append(body).Close();
  return atom;
}

// The same two layouts as the movie header, but ending in the packed language. The creation time
// is fixed at zero, and the scale is the track's own: the track durations in the expected lines
// are counted in it, not in the movie's scale.
Bytes MediaHeader(uint8_t version, uint32_t scale, uint64_t duration, uint16_t language) {
  Bytes atom;
  atom.Open("mdhd").U8(version).Zeros(3);
  if (version == 1) {
    atom.U64(0).U64(0).U32(scale).U64(duration);
  } else {
    atom.U32(0).U32(0).U32(scale).U32(static_cast<uint32_t>(duration));
  }
  atom.U16(language).U16(0).Close();
  return atom;
}

// The handler type sits after the version word and one further 32-bit field. No name follows the
// 12 reserved bytes.
Bytes Handler(const char* type) {
  Bytes atom;
  atom.Open("hdlr").U32(0).U32(0).Code(type).Zeros(12).Close();
  return atom;
}

// ISO 639-2 letters packed in three 5-bit fields, as a media header keeps them.
uint16_t Packed(const char (&code)[4]) {
  // Each letter counts from 1 at 'a', so "eng" is 5, 14 and 7: 5 << 10 | 14 << 5 | 7 = 0x15C7. The
  // parameter is a reference to an array of four, which makes the compiler refuse a literal that
  // is not three letters long.
  return static_cast<uint16_t>((code[0] - 0x60) << 10 | (code[1] - 0x60) << 5 | (code[2] - 0x60));
}

// A sound entry of version 0 (or 2, with the rate as a double) with a channel count and rate.
Bytes SoundEntry(const char* codec, uint16_t channels, uint32_t rate, uint16_t version = 0) {
  // The common start of a sample entry (six reserved bytes and a data reference index of 1) is
  // followed by the sound version, a revision and a vendor. The version decides how the fields
  // after them are laid out.
  Bytes entry;
  entry.Open(codec).Zeros(6).U16(1).U16(version).U16(0).U32(0);
  if (version == 2) {
    // In version 2 the old slots hold fixed values: 3 stands where version 0 has its channels, and
    // 65536 where it has its rate. The true rate is the double and the true channel count the
    // 32-bit field after it, so a reader that kept to the old slots would give 3 channels instead
    // of 6. The 72 is the size of the whole entry, header included.
    double value = rate;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    entry.U16(3).U16(16).U16(0xFFFE).U16(0).U32(65536).U32(72).U64(bits).U32(channels).Zeros(20);
  } else {
    // Version 0 keeps the rate as 16.16 fixed point, so 65535 is the highest whole rate that fits.
    // 48000 does; 96000 would lose its top bit in the shift, which is why that case uses version
    // 2.
    entry.U16(channels).U16(16).U16(0).U16(0).U32(rate << 16);
  }
  entry.Close();
  return entry;
}

// The width and height stand 24 bytes into the body: six reserved, two of the data reference index
// and 16 more. The trailing 50 bytes bring the entry to the standard 86.
Bytes VisualEntry(const char* codec, uint16_t width, uint16_t height) {
  Bytes entry;
  entry.Open(codec).Zeros(6).U16(1).Zeros(16).U16(width).U16(height).Zeros(50).Close();
  return entry;
}

// A track: its handler, media header and a sample table of the entry, a time-to-sample table
// of two entries (or the one given), and the sample-size atom given (none when empty).
Bytes Track(const char* handler, const Bytes& mediaHeader, const Bytes& entry,
            const Bytes& sampleSizes = {}, const Bytes& timeToSample = {}) {
  // Every Open needs its Close, in nested order. The media header and handler come before the
  // sample table, and the time-to-sample table before the sample sizes.
  Bytes track;
  track.Open("trak").Open("mdia").Append(mediaHeader).Append(Handler(handler));
  track.Open("minf").Open("stbl");
  track.Open("stsd").U32(0).U32(1).Append(entry).Close();
  if (timeToSample.size() != 0) {
    track.Append(timeToSample);
  } else {
    // Nine samples lasting 1 and one lasting 2. With two entries the table gives no frame rate by
    // itself, so in the cases that use it the rate can come only from the sample-size atom.
    track.Open("stts").U32(0).U32(2).U32(9).U32(1).U32(1).U32(2).Close();
  }
  track.Append(sampleSizes);
  // These close stbl, minf, mdia and trak, in that order.
  track.Close().Close().Close().Close();
  return track;
}

// The second zero is the common sample size; zero means that a table of one 32-bit size per sample
// follows. The table is written in full so that the atom's length agrees with its count.
Bytes SampleSizes(uint32_t count) {
  Bytes atom;
  atom.Open("stsz").U32(0).U32(0).U32(count).Zeros(4 * count).Close();
  return atom;
}

// The 16 is the width of each size in bits, hence two bytes per sample here against four in the
// plain table.
Bytes CompactSampleSizes(uint32_t count) {
  Bytes atom;
  atom.Open("stz2").U32(0).U32(16).U32(count).Zeros(2 * count).Close();
  return atom;
}

// The children go directly into moov. A movie built from tracks alone has no movie header, which
// is why such cases expect no file duration.
Bytes Movie(const Bytes& children) {
  Bytes file;
  file.Atom("ftyp", Bytes().Code("isom").U32(0));
  file.Open("moov").Append(children).Close();
  return file;
}

Bytes MovieExtends(uint8_t version, uint64_t fragmentDuration) {
  Bytes atom;
  // The trex stands before mehd on purpose: a reader has to step over a sibling to reach the
  // fragment duration.
  atom.Open("mvex").Open("trex").Zeros(24).Close().Open("mehd").U8(version).Zeros(3);
  if (version == 1) {
    atom.U64(fragmentDuration);
  } else {
    atom.U32(static_cast<uint32_t>(fragmentDuration));
  }
  atom.Close().Close();
  return atom;
}

// The expected lines are complete and in order; an empty list means that the file must give no
// property at all.
struct Case {
  const char* name;
  Bytes file;
  Lines expected;
};

// EXPECT_EQ does not stop the test, so the remaining cases still run after a failure, and the
// trace puts the case's name in the message.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibraryLines(c.file), c.expected);
  }
}

// The duration is divided by the movie header's time scale, also when it comes from mehd: 900 /
// 600 = 1.500, and 2500 / 1000 = 2.500 for a fragment duration. mehd counts only when the header's
// own duration is zero. A zero scale, an unknown version or a field cut short leaves the property
// out instead of giving a zero.
TEST(LibraryMovie, DurationComesFromTheHeaderOrTheFragmentDuration) {
  ExpectCases({
      {"version 0", Movie(MovieHeader(0, 600, 900)), {"duration 1.500"}},
      {"version 1, beyond 32 bits", Movie(MovieHeader(1, 1000, 0x100000000ull)),
       {"duration 4294967.296"}},
      {"zero: mehd of version 0", Movie(MovieHeader(0, 1000, 0).Append(MovieExtends(0, 2500))),
       {"duration 2.500"}},
      {"zero: mehd of version 1", Movie(MovieHeader(0, 90000, 0).Append(MovieExtends(1, 180000))),
       {"duration 2.000"}},
      {"zero and no mehd", Movie(MovieHeader(0, 600, 0)), {}},
      {"a zero time scale gives none", Movie(MovieHeader(0, 0, 900)), {}},
      {"a header of version 2 gives none", Movie(MovieHeader(2, 600, 900)), {}},
      {"a header cut before its duration",
       Movie(Bytes().Open("mvhd").U32(0).U32(0).U32(0).U32(600).U16(1).Close()), {}},
      {"a mehd cut short", Movie(MovieHeader(0, 600, 0).Append(
                               Bytes().Open("mvex").Open("mehd").U32(0).U16(7).Close().Close())),
       {}},
  });
}

// The frame rate is the sample count over the track's duration: 50 samples in 1200 / 600 = 2
// seconds give 25.000, and 30 in 30030 / 30000 = 1.001 seconds give 29.970. Without sample sizes,
// a single time-to-sample entry supplies the count, 48 / 2 = 24.000. Language 0x7FFF gives no
// language line, and a zero duration or time scale no duration. Lines with "#n" belong to the nth
// track; audio_channels belongs to the file.
TEST(LibraryMovie, EachTrackGivesItsKindCodecLanguageDurationAndMedia) {
  ExpectCases({
      {"sound of version 0",
       Movie(Track("soun", MediaHeader(0, 48000, 96000, Packed("eng")),
                   SoundEntry("mp4a", 2, 48000))),
       {"#1 kind \"audio\"", "#1 codec \"mp4a\"", "#1 language \"eng\"", "#1 duration 2.000",
        "#1 sample_rate 48000", "#1 channels 2", "audio_channels 2"}},
      {"sound of version 2 beyond 16 bits, media header of version 1",
       Movie(Track("soun", MediaHeader(1, 96000, 48000, Packed("deu")),
                   SoundEntry("lpcm", 6, 96000, 2))),
       {"#1 kind \"audio\"", "#1 codec \"lpcm\"", "#1 language \"deu\"", "#1 duration 0.500",
        "#1 sample_rate 96000", "#1 channels 6", "audio_channels 6"}},
      {"video with stsz",
       Movie(Track("vide", MediaHeader(0, 600, 1200, Packed("und")),
                   VisualEntry("avc1", 320, 240), SampleSizes(50))),
       {"#1 kind \"video\"", "#1 codec \"avc1\"", "#1 language \"und\"", "#1 duration 2.000",
        "#1 width 320", "#1 height 240", "#1 frame_rate 25.000"}},
      {"video with stz2 (a Macintosh language code 0)",
       Movie(Track("vide", MediaHeader(0, 30000, 30030, 0), VisualEntry("hvc1", 64, 48),
                   CompactSampleSizes(30))),
       {"#1 kind \"video\"", "#1 codec \"hvc1\"", "#1 language \"eng\"",
        "#1 duration 1.001", "#1 width 64",
        "#1 height 48", "#1 frame_rate 29.970"}},
      {"a time-to-sample table of one entry gives the count",
       Movie(Track("vide", MediaHeader(0, 600, 1200, 0x7FFF), VisualEntry("avc1", 8, 8), {},
                   Bytes().Open("stts").U32(0).U32(1).U32(48).U32(25).Close())),
       {"#1 kind \"video\"", "#1 codec \"avc1\"", "#1 duration 2.000", "#1 width 8",
        "#1 height 8", "#1 frame_rate 24.000"}},
      {"sample sizes past a table the buffer does not hold are not read",
       Movie(Track("vide", MediaHeader(0, 600, 1200, 0x7FFF), VisualEntry("avc1", 8, 8),
                   Bytes().Open("stss").U32(0).U32(1024).Zeros(4096).Close().Append(
                       SampleSizes(50)))),
       {"#1 kind \"video\"", "#1 codec \"avc1\"", "#1 duration 2.000", "#1 width 8",
        "#1 height 8"}},
      {"video without sample sizes has no frame rate",
       Movie(Track("vide", MediaHeader(0, 600, 600, 0x7FFF), VisualEntry("mp4v", 16, 16))),
       {"#1 kind \"video\"", "#1 codec \"mp4v\"", "#1 duration 1.000", "#1 width 16",
        "#1 height 16"}},
      {"a text track and an unknown handler",
       Movie(Track("text", MediaHeader(0, 600, 0, 0x7FFF),
                   Bytes().Open("tx3g").Zeros(8).Close())
                 .Append(Track("zzzz", MediaHeader(0, 0, 5, 0x7FFF),
                               Bytes().Open("abcd").Zeros(8).Close()))),
       {"#1 kind \"text\"", "#1 codec \"tx3g\"", "#2 kind \"other\"", "#2 codec \"abcd\""}},
      {"a track with nothing in it", Movie(Bytes().Open("trak").Close()), {"#1 kind \"other\""}},
  });
}

TEST(LibraryMovie, TheHostsViewOfTheSameFileHasNoneOfIt) {
  const Bytes file = Movie(MovieHeader(0, 600, 900, 86400).Append(
      Track("soun", MediaHeader(0, 48000, 96000, Packed("eng")), SoundEntry("mp4a", 2, 48000))));
  // The false asks for the host's view.
  const LibraryRun host = RunLibraryView(file.data, false);
  // The 86400 seconds of the creation time come out as 1.000, a count of days. The movie's
  // duration and the track's lines must be missing.
  EXPECT_EQ(host.lines, (Lines{"creation_date date 1.000", "audio_channels 2"}));
  // rfind with position 0 tests only for a prefix: it returns 0 when the line starts with
  // "Library" and npos otherwise.
  for (const std::string& line : host.trace) {
    EXPECT_NE(line.rfind("Library", 0), 0u) << line;
  }
  // The host's calls are the same with or without the driver's library option when the
  // filter is not the program's own: a filter loaded by name is read as a host reads it.
  host::FilterEntries loaded = Entries();
  loaded.ownFilter = false;
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  host::Recorder recorder;
  host::DocumentOptions options;
  // The option is on, and yet the whole trace must equal the host's, because ownFilter is false.
  options.libraryView = true;
  host::DriveDocument(loaded, &memory.slots, &recorder, options);
  EXPECT_EQ(recorder.TraceLines(), host.trace);
}

// A text item whose one record holds these bytes as Unicode text with a packed language.
Bytes UnicodeItem(const char* type, std::string_view bytes, uint16_t language) {
  Bytes item;
  // The bytes go into the record unchecked, which lets the cases below pass malformed sequences.
  item.Open(type).Append(TextRecord(language, bytes)).Close();
  return InMovieUserData(item);
}

// One file with the lines each view must give, so a difference between the two decoders is stated
// outright.
struct TextCase {
  const char* name;
  Bytes file;
  Lines host;
  Lines library;
};

TEST(LibraryText, CharactersBeyondTheBasicPlaneAndMalformedSequences) {
  const uint16_t eng = Packed("eng");
  Bytes cprt;
  cprt.Open("cprt").U32(0).U16(Packed("fra")).Raw({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0, 'a'})
      .Raw({0, 0}).Close();
  Bytes utf16;
  // The pair D834 DD1E is U+1D11E; the DC00 after it has no high half and becomes U+FFFD in the
  // library's view.
  utf16.Raw({0xFE, 0xFF, 0, 'a', 0xD8, 0x34, 0xDD, 0x1E, 0xDC, 0x00, 0, 'b'});
  // Built from iterators because the bytes contain zeros, at which a construction from a plain
  // pointer would stop.
  const std::string utf16Text(utf16.data.begin(), utf16.data.end());
  // The host's view decodes loosely: E2 82 'z' merges the low six bits of 'z' into U+20BA, and C0
  // AF becomes a slash. The library's view puts U+FFFD for each malformed part: one for E2 82, a
  // valid start cut short, but three for ED A0 80, since A0 cannot follow ED. In the literals,
  // \x62 and the split strings keep a letter such as 'b' from being read as part of the hex escape
  // before it.
  const std::vector<TextCase> cases = {
      {"a four-byte sequence", UnicodeItem("\xA9nam", "a\xF0\x9F\x98\x80" "b", eng),
       {"title \"ab\""}, {"title \"a\xF0\x9F\x98\x80\x62\" eng"}},
      {"an overlong slash", UnicodeItem("\xA9" "cmt", "x\xC0\xAFy", eng), {"comment \"x/y\""},
       {"comment \"x\xEF\xBF\xBD\xEF\xBF\xBDy\" eng"}},
      {"a lead without its continuation", UnicodeItem("\xA9" "cmt", "\xE2\x82z", eng),
       {"comment \"\xE2\x82\xBA\""}, {"comment \"\xEF\xBF\xBDz\" eng"}},
      {"a stray continuation byte", UnicodeItem("\xA9" "cmt", "\x80q", eng), {"comment \"q\""},
       {"comment \"\xEF\xBF\xBDq\" eng"}},
      {"a surrogate encoded in UTF-8", UnicodeItem("\xA9" "cmt", "\xED\xA0\x80", eng),
       {"comment \"\xEF\xBF\xBD\""},
       {"comment \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\" eng"}},
      {"UTF-16 with a pair and a lone low half", UnicodeItem("\xA9" "cmt", utf16Text, eng),
       {"comment \"ab\""}, {"comment \"a\xF0\x9D\x84\x9E\xEF\xBF\xBD\x62\" eng"}},
      {"a copyright notice goes on past a pair", InMovieUserData(cprt), {"copyright \"\""},
       {"copyright \"\xF0\x9F\x98\x80\x61\" fra"}},
      {"the text date has its own key", UnicodeItem("\xA9" "day", "2024", eng),
       {"creation_date \"2024\""}, {"date \"2024\" eng"}},
      {"a Macintosh language code", InMovieUserData(Bytes().Open("\xA9nam").Append(
                                          TextRecord(2, "Hallo")).Close()),
       {"title \"Hallo\""}, {"title \"Hallo\" deu"}},
      {"an unspecified language", UnicodeItem("\xA9nam", "x", 0x7FFF), {"title \"x\""},
       {"title \"x\""}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Here true selects the host's view, the reverse of the flag of RunLibraryView.
    EXPECT_EQ(LibraryLines(c.file, true), c.host);
    EXPECT_EQ(LibraryLines(c.file), c.library);
  }
}

// "data" atoms of an item-list item: each an indicator and its value's bytes.
Bytes Values(std::initializer_list<std::pair<uint32_t, Bytes>> values) {
  Bytes atoms;
  for (const auto& [indicator, value] : values) {
    // The zero is the locale. With the atom's header, 16 bytes stand before each value, which the
    // picture offsets below depend on.
    atoms.Open("data").U32(indicator).U32(0).Append(value).Close();
  }
  return atoms;
}

Bytes Item(const char* type, const Bytes& children) {
  Bytes item;
  item.Open(type).Append(children).Close();
  return item;
}

// No terminator is written; a box that needs one adds its own zero byte.
Bytes Text(std::string_view text) { return Bytes().Text(text); }

// An item of a Keys box's item list: its type is the key's 1-based index.
Bytes KeysItem(uint32_t index, const Bytes& children) {
  Bytes item;
  // The type is a number and not four letters, so the header is written by hand. Its size counts
  // its own 8 bytes, and the children must be complete before this call.
  item.U32(static_cast<uint32_t>(8 + children.size())).U32(index).Append(children);
  return item;
}

Bytes FreeForm(std::string_view mean, std::string_view name, const Bytes& values) {
  // The mean and name atoms each start with a version word before their text, and both precede the
  // values.
  Bytes children;
  children.Open("mean").U32(0).Text(mean).Close();
  children.Open("name").U32(0).Text(name).Close();
  return Item("----", children.Append(values));
}

TEST(LibraryItemList, NumbersFlagsNamesPicturesAndFreeFormItems) {
  // Indicator 21 marks an integer, 1 a text and 13 a JPEG. The disc's count of 0 gives no line. A
  // picture line is its size and the file offset of its bytes: 92 + 5 + 16 = 113 for the second.
  // Five zero bytes still count as jpeg, because the indicator goes before the signature, which is
  // used only when the indicator is 0. An unlisted text item is named by its type, while an
  // unlisted integer item gives nothing.
  const std::vector<Case> cases = {
      {"track and disc numbers",
       InItemList(Item("trkn", Values({{0, Bytes().U16(0).U16(3).U16(12).U16(0)}}))
                      .Append(Item("disk", Values({{0, Bytes().U16(0).U16(1).U16(0)}})))),
       {"track_number 3", "track_count 12", "disc_number 1"}},
      {"integers of their value's size, flags, names",
       InItemList(Item("tmpo", Values({{21, Bytes().U16(120)}}))
                      .Append(Item("plID", Values({{21, Bytes().U64(0x123456789ull)}})))
                      .Append(Item("cpil", Values({{21, Bytes().U8(1)}})))
                      .Append(Item("pgap", Values({{21, Bytes().U8(0)}})))
                      .Append(Item("stik", Values({{21, Bytes().U8(10)}})))
                      .Append(Item("rtng", Values({{21, Bytes().U8(4)}})))
                      .Append(Item("rtng", Values({{21, Bytes().U8(2)}})))),
       {"tempo 120", "playlist_id 4886718345", "compilation yes", "gapless no",
        "media_type \"TV show\"", "rating \"explicit\"", "rating \"clean\""}},
      {"the album artist, a sort name and a text item without a row",
       InItemList(Item("aART", Values({{1, Text("Band")}}))
                      .Append(Item("soar", Values({{1, Text("Beatles, The")}})))
                      .Append(Item("\xA9wrk", Values({{1, Text("Opus 1")}})))
                      .Append(Item("zzzz", Values({{21, Bytes().U8(7)}})))),
       {"album_artist \"Band\"", "sort_artist \"Beatles, The\"",
        "\xC2\xA9wrk \"Opus 1\""}},
      {"pictures by type and by signature, one property each",
       InItemList(Item("covr", Values({{13, Bytes().Zeros(5)},
                                       {0, Bytes().Raw({0x89, 'P', 'N', 'G', 1, 2})},
                                       {0, Bytes().Raw({'B', 'M', 9})},
                                       {0, Bytes().Raw({1, 2, 3, 4})}}))),
       {"picture jpeg 5@92", "picture png 6@113", "picture bmp 3@135", "picture unknown 4@154"}},
      {"a free-form item gives one property per value",
       InItemList(FreeForm("com.apple.iTunes", "MusicBrainz Album Id",
                           Values({{1, Text("abc-1")}, {1, Text("abc-2")}, {21, Bytes().U8(9)}}))),
       {"com.apple.iTunes:MusicBrainz Album Id \"abc-1\"",
        "com.apple.iTunes:MusicBrainz Album Id \"abc-2\"",
        "com.apple.iTunes:MusicBrainz Album Id 9"}},
  };
  ExpectCases(cases);
  // In the host's view the same files must give no property at all.
  for (const Case& c : cases) {
    EXPECT_EQ(LibraryLines(c.file, true), Lines{}) << c.name;
  }
}

// In the last case the item's size of 20 leaves 12 bytes for a data atom that claims 20. The
// value's bytes are in the file but outside the item, so they must not be read. Header writes the
// sizes as given, where Open and Close would make them agree.
TEST(LibraryItemList, ValuesThatDoNotFitGiveNothing) {
  ExpectCases({
      {"a pair too short for its number", InItemList(Item("trkn", Values({{0, Bytes().U16(0)}}))),
       {}},
      {"an integer of nine bytes", InItemList(Item("tmpo", Values({{21, Bytes().Zeros(9)}}))), {}},
      {"an integer item with a text value", InItemList(Item("tvsn", Values({{1, Text("7")}}))),
       {}},
      {"a media type without a name", InItemList(Item("stik", Values({{21, Bytes().U8(99)}}))), {}},
      {"a free-form item without its mean",
       InItemList(Item("----", Bytes().Open("name").U32(0).Text("x").Close().Append(
                                   Values({{1, Text("v")}})))),
       {}},
      {"a data atom cut before its locale",
       InItemList(Item("aART", Bytes().Open("data").U32(1).Close())), {}},
      {"a value whose item ends inside it",
       InItemList(Bytes().Header(20, "tmpo").Header(20, "data").U32(21).U32(0).U32(0x01020304)),
       {}},
  });
}

// The Keys box's items whose keys name no host property: text, numbers and the location by
// the key's name.
TEST(LibraryItemList, KeysItemsByTheirNames) {
  Bytes meta;
  meta.Open("meta").U32(0).Open("hdlr").U32(0).U32(0).Code("mdta").Zeros(12).Close();
  const char* const names[] = {"com.android.version", "com.apple.quicktime.location.ISO6709",
                               "com.apple.quicktime.location.name", "com.example.count",
                               "com.example.ratio", "com.apple.quicktime.title",
                               "com.example.below"};
  // The count must match the names below, and their order fixes the indexes 1 to 7 that the items
  // use.
  meta.Open("keys").U32(0).U32(7);
  for (const char* name : names) {
    meta.Open("mdta").Text(name).Close();
  }
  // This closes keys; meta stays open for the item list.
  meta.Close();
  float ratio = 0.5f;
  uint32_t ratioBits = 0;
  std::memcpy(&ratioBits, &ratio, sizeof ratioBits);
  meta.Open("ilst");
  meta.Append(KeysItem(1, Values({{1, Text("12")}})));
  meta.Append(KeysItem(2, Values({{1, Text("+48.8584+002.2945+035.000/")}})));
  meta.Append(KeysItem(3, Values({{1, Text("Tour Eiffel")}})));
  // Indicator 22 is unsigned, so the byte 200 stays 200; read as signed it would be -56.
  meta.Append(KeysItem(4, Values({{22, Bytes().U8(200)}})));
  meta.Append(KeysItem(5, Values({{23, Bytes().U32(ratioBits)}})));
  meta.Append(KeysItem(6, Values({{1, Text("Clip")}})));
  // Indicator 21 is signed: 0xFFFE in two bytes is -2, which is printed with decimals, unlike the
  // whole numbers from zero up.
  meta.Append(KeysItem(7, Values({{21, Bytes().U16(0xFFFE)}})));
  meta.Close().Close();
  Bytes file;
  file.Open("moov").Append(meta).Close();
  EXPECT_EQ(LibraryLines(file), (Lines{"com.android.version \"12\"",
                                       "location 48.858,2.295,35.000 \"+48.8584+002.2945+035.000/\"",
                                       "location_name \"Tour Eiffel\"", "com.example.count 200",
                                       "com.example.ratio 0.500", "title \"Clip\"",
                                       "com.example.below -2.000"}));
  // Of the seven keys only the title names a host property.
  EXPECT_EQ(LibraryLines(file, true), (Lines{"title \"Clip\""}));
}

TEST(LibraryUserData, LocationsOfTheUserDataAndThe3gppBox) {
  const auto loci = [](std::string_view name, int32_t lon, int32_t lat, int32_t alt) {
    Bytes box;
    // The first zero byte ends the name and the second is the role. Longitude comes before
    // latitude in the box, the reverse of the order in the expected text.
    box.Open("loci").U32(0).U16(Packed("fra")).Text(name).U8(0).U8(0);
    // The numbers are 16.16 fixed point: 0x0030DBC0 is 48 + 56256 / 65536 = 48.85840. The cast
    // keeps a negative number's two's complement bits, so -0x00024000 is read back as -2.25.
    box.U32(static_cast<uint32_t>(lon)).U32(static_cast<uint32_t>(lat));
    box.U32(static_cast<uint32_t>(alt)).Text("earth").U8(0).U8(0).Close();
    return box;
  };
  const auto xyz = [](std::string_view text) {
    // 0x15C7 is "eng" packed; the location lines show no language.
    return Bytes().Open("\xA9xyz").Append(TextRecord(0x15C7, text)).Close();
  };
  // The number of digits tells the form: +401530 is 40 + 15 / 60 + 30 / 3600 = 40.258, and
  // -0743000 is -(74 + 30 / 60) = -74.500. A box without a text gets one written from its numbers.
  // An empty place name gives no location_name, and a latitude beyond 90 drops the whole location.
  ExpectCases({
      {"decimal degrees with an altitude", InMovieUserData(xyz("+37.3318-122.0312+010.500/")),
       {"location 37.332,-122.031,10.500 \"+37.3318-122.0312+010.500/\""}},
      {"degrees, minutes and seconds, no altitude", InMovieUserData(xyz("+401530-0743000/")),
       {"location 40.258,-74.500 \"+401530-0743000/\""}},
      {"a text that is no ISO 6709", InMovieUserData(xyz("somewhere")), {}},
      {"a latitude out of range", InMovieUserData(xyz("+95.0+010.0/")), {}},
      {"a 3GPP location with its place name",
       InMovieUserData(loci("Paris", 0x00024B7E, 0x0030DBC0, 0x00230000)),
       {"location 48.858,2.295,35.000 \"+48.85840+002.29489+35.000/\"",
        "location_name \"Paris\" fra"}},
      {"a 3GPP location south and west",
       InMovieUserData(loci("", -0x00024000, -0x00210000, 0)),
       {"location -33.000,-2.250,0.000 \"-33.00000-002.25000+0.000/\""}},
      {"a 3GPP location cut inside its numbers",
       InMovieUserData(Bytes().Open("loci").U32(0).U16(0).Text("P").U8(0).U8(0).U32(1).Close()),
       {}},
      {"a place name without its terminator",
       InMovieUserData(Bytes().Open("loci").U32(0).U16(0).Text("Paris").Close()), {}},
  });
}

// The library's view adds records and never changes a host call: with its records and the
// calls of its own texts taken out, the trace of every real file is the host's, but for the
// text dates and texts whose characters the two views decode apart.
TEST(LibraryMovie, TheLibrarysViewOnlyAddsToTheHostsCalls) {
  for (const char* name :
       {"media/taglib-gnre.m4a", "media/nomexif-sony-a7-xavc.MP4", "media/nomexif-auth.mov",
        "media/mutagen-has-tags.m4a", "media/taglib-blank_video.m4v",
        "media/nomexif-udta.auth.mp4"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadTestData(name);
    const LibraryRun host = RunLibraryView(bytes, false);
    const LibraryRun library = RunLibraryView(bytes, true);
    Lines kept;
    bool inLibraryText = false;
    for (const std::string& line : library.trace) {
      if (line.rfind("Library ", 0) == 0) {
        // "Library " is eight characters long, so index 8 is the first character of the record's
        // call.
        const char call = line[8];  // the record's call: 3 a text begins, 4 it ends
        // A 3 switches the state on, a 4 switches it off, and other records leave it as it is. The
        // host calls between the two belong to the library's own text and are dropped below.
        inLibraryText = call == '3' || (inLibraryText && call != '4');
        continue;
      }
      if (!inLibraryText) {
        kept.push_back(line);
      }
    }
    EXPECT_EQ(kept, host.trace);
    // Without this check the test would also pass if the library's view added nothing.
    EXPECT_GT(library.trace.size(), host.trace.size());
  }
}

}  // namespace
}  // namespace kelmo::test
