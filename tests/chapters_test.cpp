// Chapter titles: the chapter track that a track's reference names, and the Nero list, as the
// host sees them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/run_filter.h"
#include "tests/support/trace_lines.h"

namespace kelmo::test {
namespace {

constexpr uint32_t kChapter = 0xa7;
constexpr uint32_t kUnicode = 0x14b00000;
// The files below open with a file-type atom of 16 bytes and then the media data, whose bytes
// begin here.
constexpr uint32_t kDataAt = 24;

Bytes Full(std::string_view type, uint32_t versionAndFlags, const Bytes& body) {
  Bytes atom;
  atom.Open(type).U32(versionAndFlags).Append(body).Close();
  return atom;
}

// A sample of a chapter track: the 16-bit length and the text, and what may follow it.
Bytes Sample(std::string_view text, const Bytes& after = {}) {
  Bytes sample;
  sample.U16(static_cast<uint16_t>(text.size())).Text(text).Append(after);
  return sample;
}

// A sample in UTF-16 after a big-endian mark, of the given units.
Bytes Utf16Sample(const std::vector<uint16_t>& units, const Bytes& after = {}) {
  Bytes sample;
  sample.U16(static_cast<uint16_t>(2 + 2 * units.size())).U16(0xFEFF);
  for (const uint16_t unit : units) {
    sample.U16(unit);
  }
  return sample.Append(after);
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Bytes TimeToSample(const Pairs& runs) {
  Bytes body;
  body.U32(static_cast<uint32_t>(runs.size()));
  for (const auto& [count, duration] : runs) {
    body.U32(count).U32(duration);
  }
  return Full("stts", 0, body);
}

// Runs of chunks: first chunk and samples per chunk; `claimed` for a count the atom does not
// hold.
Bytes SampleToChunk(const Pairs& runs, uint32_t claimed = 0) {
  Bytes body;
  body.U32(claimed != 0 ? claimed : static_cast<uint32_t>(runs.size()));
  for (const auto& [first, samples] : runs) {
    body.U32(first).U32(samples).U32(1);
  }
  return Full("stsc", 0, body);
}

Bytes SampleSizes(const std::vector<uint32_t>& sizes, uint32_t claimed = 0) {
  Bytes body;
  body.U32(0).U32(claimed != 0 ? claimed : static_cast<uint32_t>(sizes.size()));
  for (const uint32_t size : sizes) {
    body.U32(size);
  }
  return Full("stsz", 0, body);
}

Bytes OneSampleSize(uint32_t size, uint32_t count) {
  Bytes body;
  body.U32(size).U32(count);
  return Full("stsz", 0, body);
}

Bytes ChunkOffsets(const std::vector<uint64_t>& offsets, bool wide = false) {
  Bytes body;
  body.U32(static_cast<uint32_t>(offsets.size()));
  for (const uint64_t offset : offsets) {
    if (wide) {
      body.U64(offset);
    } else {
      body.U32(static_cast<uint32_t>(offset));
    }
  }
  return Full(wide ? "co64" : "stco", 0, body);
}

// The usual tables of samples that lie one after another in one chunk at `at`.
Bytes OneChunk(const std::vector<uint32_t>& sizes, uint32_t at, uint32_t duration = 600) {
  Bytes tables;
  tables.Append(TimeToSample({{static_cast<uint32_t>(sizes.size()), duration}}));
  tables.Append(SampleToChunk({{1, static_cast<uint32_t>(sizes.size())}}));
  tables.Append(SampleSizes(sizes)).Append(ChunkOffsets({at}));
  return tables;
}

std::vector<uint32_t> SizesOf(std::initializer_list<Bytes> samples) {
  std::vector<uint32_t> sizes;
  for (const Bytes& sample : samples) {
    sizes.push_back(static_cast<uint32_t>(sample.size()));
  }
  return sizes;
}

Bytes TrackHeader(uint32_t trackId) {
  Bytes body;
  body.U32(0).U32(0).U32(trackId).Zeros(72);
  return Full("tkhd", 0, body);
}

Bytes Handler(std::string_view type) {
  Bytes atom;
  atom.Open("hdlr").U32(0).Code("mhlr").Code(type).Zeros(12).Close();
  return atom;
}

// A track of a handler, whose first sample description is of `entry`, with its sample tables.
Bytes TextTrack(uint32_t trackId, const Bytes& tables, std::string_view handler = "text",
                std::string_view entry = "text", uint32_t timeScale = 600) {
  Bytes description;
  description.U32(1).Open(entry).Zeros(6).U16(1).Zeros(16).Close();
  Bytes media;
  media.Append(Full("mdhd", 0, Bytes().U32(0).U32(0).U32(timeScale).U32(0).U32(0)));
  media.Append(Handler(handler));
  media.Open("minf").Open("stbl").Append(Full("stsd", 0, description)).Append(tables);
  media.Close().Close();
  Bytes track;
  track.Open("trak").Append(TrackHeader(trackId)).Atom("mdia", media).Close();
  return track;
}

// A sound track whose reference names chapter tracks.
Bytes NamingTrack(uint32_t trackId, const std::vector<uint32_t>& chapterTracks) {
  Bytes ids;
  for (const uint32_t id : chapterTracks) {
    ids.U32(id);
  }
  Bytes track;
  track.Open("trak").Append(TrackHeader(trackId)).Open("tref").Atom("chap", ids).Close();
  track.Open("mdia").Append(Handler("soun")).Close().Close();
  return track;
}

// A Nero list of (start in 100 ns, title) entries; `count` for a count other than theirs.
Bytes NeroList(uint32_t version, const std::vector<std::pair<uint64_t, std::string>>& entries,
               int count = -1) {
  Bytes body;
  if (version == 1) {
    body.U32(0);
  }
  body.U8(static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(entries.size())));
  for (const auto& [start, title] : entries) {
    body.U64(start).U8(static_cast<uint8_t>(title.size())).Text(title);
  }
  return Full("chpl", version << 24, body);
}

// A file-type atom, the media data holding the samples, the movie, and what follows it.
Bytes ChapterFile(const Bytes& samples, const Bytes& movie, const Bytes& after = {}) {
  Bytes file;
  file.Open("ftyp").Code("M4B ").U32(0).Close().Atom("mdat", samples).Atom("moov", movie);
  return file.Append(after);
}

Lines Titles(std::initializer_list<std::string_view> titles) {
  Lines lines;
  for (const std::string_view title : titles) {
    const Lines one = TextLines(kChapter, kUnicode, Codes(title));
    lines.insert(lines.end(), one.begin(), one.end());
  }
  return lines;
}

Bytes InUserData(const Bytes& items) {
  Bytes udta;
  udta.Atom("udta", items);
  return udta;
}

TEST(ChapterTrack, TitlesOfTheTrackThatAReferenceNames) {
  const Bytes intro = Sample("Intro");
  const Bytes middle = Sample("Middle", Bytes().Open("encd").U32(0x100).Close());
  const Bytes end = Sample("End");
  const Bytes samples = Bytes().Append(intro).Append(middle).Append(end);
  const std::vector<uint32_t> sizes = SizesOf({intro, middle, end});
  const Bytes tables = OneChunk(sizes, kDataAt);
  // Two chunks: the first with two samples, the second (after the movie) with one.
  const Bytes tail = Sample("After the movie");
  Bytes twoChunks = TimeToSample({{3, 600}});
  twoChunks.Append(SampleToChunk({{1, 2}, {2, 1}}))
      .Append(SampleSizes({sizes[0], sizes[1], static_cast<uint32_t>(tail.size())}));
  const Bytes placeholder = ChapterFile(samples, Bytes()
                                                     .Append(NamingTrack(1, {2}))
                                                     .Append(TextTrack(2, Bytes()
                                                                              .Append(twoChunks)
                                                                              .Append(ChunkOffsets(
                                                                                  {kDataAt, 0}, true)))));
  const auto afterMovie = static_cast<uint64_t>(placeholder.size() + 8);
  const Bytes twoChunkTrack =
      TextTrack(2, Bytes().Append(twoChunks).Append(ChunkOffsets({kDataAt, afterMovie}, true)));
  const Bytes utf16 = Utf16Sample({0x00DC, 0x0062, 0x0065, 0x0072, 0x2615},
                                  Bytes().Open("encd").U32(0x100).Close());
  const Bytes utf8 = Sample("Caf\xC3\xA9");

  const std::vector<EmitCase> cases = {
      {"NamingTrackFirst",
       ChapterFile(samples, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, tables))),
       Titles({"Intro", "Middle", "End"})},
      {"ChapterTrackFirst",
       ChapterFile(samples, Bytes().Append(TextTrack(2, tables)).Append(NamingTrack(1, {2}))),
       Titles({"Intro", "Middle", "End"})},
      {"SubtitleHandlerAndTimedTextEntry",
       ChapterFile(samples, Bytes().Append(NamingTrack(1, {2})).Append(
                                TextTrack(2, tables, "sbtl", "tx3g"))),
       Titles({"Intro", "Middle", "End"})},
      {"TitlesAfterTheMovieThroughWideOffsets",
       ChapterFile(samples, Bytes().Append(NamingTrack(1, {2})).Append(twoChunkTrack),
                   Bytes().Atom("mdat", tail)),
       Titles({"Intro", "Middle", "After the movie"})},
      {"Utf16AfterAMarkAndUtf8",
       ChapterFile(Bytes().Append(utf16).Append(utf8),
                   Bytes().Append(NamingTrack(1, {2})).Append(
                       TextTrack(2, OneChunk(SizesOf({utf16, utf8}), kDataAt)))),
       Concat({TextLines(kChapter, kUnicode, {0xDC, 0x62, 0x65, 0x72, 0x2615}),
               TextLines(kChapter, kUnicode, {0x43, 0x61, 0x66, 0xE9})})},
      {"OneSizeForEverySample",
       ChapterFile(Bytes().Append(Sample("One")).Append(Sample("Two")),
                   Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(
                       2, Bytes()
                              .Append(SampleToChunk({{1, 2}}))
                              .Append(OneSampleSize(5, 2))
                              .Append(ChunkOffsets({kDataAt}))))),
       Titles({"One", "Two"})},
      // A run of chunks without samples is passed over to the next run.
      {"ChunksWithoutSamples",
       ChapterFile(samples, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(
                                2, Bytes()
                                       .Append(SampleToChunk({{1, 0}, {3, 3}}))
                                       .Append(SampleSizes(sizes))
                                       .Append(ChunkOffsets({0, 0, kDataAt}))))),
       Titles({"Intro", "Middle", "End"})},
      // The first named id that is a text track gives the chapters: a missing track, a sound
      // track and a text track of another handler are passed over.
      {"FirstNamedTextTrack",
       ChapterFile(samples, Bytes()
                                .Append(NamingTrack(1, {9, 1, 3, 2}))
                                .Append(TextTrack(3, tables, "vide"))
                                .Append(TextTrack(2, OneChunk({sizes[2]}, kDataAt + sizes[0] +
                                                                              sizes[1])))),
       Titles({"End"})},
  };
  RunCases(cases);
}

TEST(ChapterTrack, WhichTracksGiveTheChapters) {
  const Bytes intro = Sample("Intro");
  const Bytes tables = OneChunk({static_cast<uint32_t>(intro.size())}, kDataAt);
  // Text tracks before the reference that names them are kept aside, the first four: the
  // fifth is not found.
  Bytes early;
  for (uint32_t id = 2; id <= 6; ++id) {
    early.Append(TextTrack(id, tables));
  }
  // A handler that comes after the media information: the tables past the description were
  // passed over, as for any track not known to be text there.
  Bytes lateHandler;
  {
    Bytes description;
    description.U32(1).Open("text").Zeros(6).U16(1).Zeros(16).Close();
    Bytes media;
    media.Open("minf").Open("stbl").Append(Full("stsd", 0, description)).Append(tables);
    media.Close().Close().Append(Handler("text"));
    lateHandler.Open("trak").Append(TrackHeader(2)).Atom("mdia", media).Close();
  }
  const std::vector<EmitCase> cases = {
      {"NoReference", ChapterFile(intro, TextTrack(2, tables)), {}},
      {"ReferenceToAMissingTrack",
       ChapterFile(intro, Bytes().Append(NamingTrack(1, {3})).Append(TextTrack(2, tables))),
       {}},
      {"ReferenceToASoundTrack",
       ChapterFile(intro, Bytes().Append(NamingTrack(1, {1})).Append(TextTrack(2, tables))),
       {}},
      {"TextHandlerOtherEntry",
       ChapterFile(intro, Bytes().Append(NamingTrack(1, {2})).Append(
                              TextTrack(2, tables, "text", "mp4a"))),
       {}},
      {"FourthTextTrackBeforeItsReference",
       ChapterFile(intro, Bytes().Append(early).Append(NamingTrack(1, {5}))), Titles({"Intro"})},
      {"FifthTextTrackBeforeItsReference",
       ChapterFile(intro, Bytes().Append(early).Append(NamingTrack(1, {6}))), {}},
      {"HandlerAfterTheMediaInformation",
       ChapterFile(intro, Bytes().Append(NamingTrack(1, {2})).Append(lateHandler)), {}},
      {"WithoutChunkOffsets",
       ChapterFile(intro, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(
                              2, Bytes()
                                     .Append(SampleToChunk({{1, 1}}))
                                     .Append(SampleSizes({static_cast<uint32_t>(intro.size())}))))),
       {}},
  };
  RunCases(cases);
}

// Each case: tables that do not hold what they claim, or samples that do not hold their
// titles. What can be read is given; a chapter that cannot be read whole gives nothing and the
// next one is still read.
TEST(ChapterTrack, TablesAndSamplesThatDoNotHoldWhatTheyClaim) {
  const Bytes one = Sample("One");
  const Bytes two = Sample("Two");
  const Bytes samples = Bytes().Append(one).Append(two);
  const uint32_t size = static_cast<uint32_t>(one.size());
  const auto track = [](const Bytes& tables) {
    return Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, tables));
  };
  Bytes longLength;
  longLength.U16(40).Text("Cut");
  const std::vector<EmitCase> cases = {
      {"SizeCountPastTheBox",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 2}}))
                                      .Append(SampleSizes({size}, 1000000))
                                      .Append(ChunkOffsets({kDataAt})))),
       Titles({"One"})},
      // The last run goes on to the last chunk, whatever the count claims.
      {"RunCountPastTheBox",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 1}}, 500))
                                      .Append(SampleSizes({size, size}))
                                      .Append(ChunkOffsets({kDataAt, kDataAt + size})))),
       Titles({"One", "Two"})},
      {"FewerChunksThanSamples",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 1}}))
                                      .Append(SampleSizes({size, size}))
                                      .Append(ChunkOffsets({kDataAt})))),
       Titles({"One"})},
      {"ChunkOffsetPastTheData",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 1}}))
                                      .Append(SampleSizes({size, size}))
                                      .Append(ChunkOffsets({0x7FFFFFF0, kDataAt + size})))),
       Titles({"Two"})},
      {"LengthPastTheSample",
       ChapterFile(Bytes().Append(longLength).Append(two),
                   track(Bytes()
                             .Append(SampleToChunk({{1, 2}}))
                             .Append(SampleSizes({static_cast<uint32_t>(longLength.size()), size}))
                             .Append(ChunkOffsets({kDataAt})))),
       Titles({"Two"})},
      {"SampleTooSmallForALength",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 1}}))
                                      .Append(SampleSizes({1, size}))
                                      .Append(ChunkOffsets({kDataAt, kDataAt + size})))),
       Titles({"Two"})},
      {"OneSizeTooSmallForALength",
       ChapterFile(samples, track(Bytes()
                                      .Append(SampleToChunk({{1, 2}}))
                                      .Append(OneSampleSize(1, 2))
                                      .Append(ChunkOffsets({kDataAt})))),
       {}},
  };
  RunCases(cases);

  // A title that the data ends inside gives nothing, even where the host measures more.
  Bytes file = ChapterFile(Bytes(), track(Bytes()
                                              .Append(SampleToChunk({{1, 2}}))
                                              .Append(SampleSizes({size, size}))
                                              .Append(ChunkOffsets({0}))));
  const uint32_t titlesAt = static_cast<uint32_t>(file.size() + 8);
  file = ChapterFile(Bytes(), track(Bytes()
                                        .Append(SampleToChunk({{1, 2}}))
                                        .Append(SampleSizes({size, size}))
                                        .Append(ChunkOffsets({titlesAt}))),
                     Bytes().Atom("mdat", samples));
  std::vector<uint8_t> cut = file.data;
  cut.resize(cut.size() - 2);
  EXPECT_EQ(RunBytes(cut).Emitted(), Titles({"One"}));
  host::MemoryFile longer(cut.data(), static_cast<int64_t>(cut.size()));
  longer.MeasureMore(2);
  EXPECT_EQ(RunBytes(cut, {}, &longer).Emitted(), Titles({"One"}));
}

TEST(NeroList, TitlesInTheOrderOfTheirStarts) {
  const std::vector<EmitCase> cases = {
      {"Version0", InMovieUserData(NeroList(0, {{0, "Intro"}, {10000000, "Caf\xC3\xA9"}})),
       Concat({Titles({"Intro"}), TextLines(kChapter, kUnicode, {0x43, 0x61, 0x66, 0xE9})})},
      {"Version1", InMovieUserData(NeroList(1, {{0, "Intro"}, {10000000, "Two"}})),
       Titles({"Intro", "Two"})},
      {"StartsOutOfOrder",
       InMovieUserData(NeroList(1, {{30, "C"}, {10, "A"}, {20, "B1"}, {20, "B2"}, {0, ""}})),
       Titles({"", "A", "B1", "B2", "C"})},
      {"CountPastTheBox", InMovieUserData(NeroList(1, {{0, "One"}, {1, "Two"}}, 200)),
       Titles({"One", "Two"})},
      {"OtherVersion", InMovieUserData(NeroList(2, {{0, "One"}})), {}},
      {"FirstListOnly",
       InMovieUserData(Bytes().Append(NeroList(1, {{0, "One"}})).Append(NeroList(1, {{0, "X"}}))),
       Titles({"One"})},
  };
  RunCases(cases);

  // An entry whose title runs past the box ends the list.
  Bytes cut = NeroList(1, {{0, "One"}, {1, "Two"}});
  cut.data[3] -= 1;
  ExpectEmits(InMovieUserData(cut), Titles({"One"}));

  // Only the movie's own user data holds the list.
  Bytes inTrack;
  inTrack.Open("moov").Open("trak").Append(InUserData(NeroList(1, {{0, "One"}}))).Close().Close();
  ExpectEmits(inTrack, {});
}

TEST(Chapters, TheChapterTrackStandsInForTheNeroList) {
  const Bytes intro = Sample("Intro");
  const Bytes tables = OneChunk({static_cast<uint32_t>(intro.size())}, kDataAt);
  const Bytes nero = InUserData(NeroList(1, {{0, "Intro"}, {5, "Nero only"}}));
  // The same titles from both are one list, the track's.
  ExpectEmits(ChapterFile(intro, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, tables)).Append(nero)),
              Titles({"Intro"}));
  // A chapter track that gives no title (its samples lie past the data) leaves the Nero list.
  const Bytes lost = OneChunk({static_cast<uint32_t>(intro.size())}, 0x7FFFFFF0);
  ExpectEmits(ChapterFile(intro, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, lost)).Append(nero)),
              Titles({"Intro", "Nero only"}));
  // So does a reference to no text track.
  ExpectEmits(ChapterFile(intro, Bytes().Append(NamingTrack(1, {5})).Append(TextTrack(2, tables)).Append(nero)),
              Titles({"Intro", "Nero only"}));
}

TEST(Chapters, WhenTheyAreSent) {
  Bytes title;
  title.Open("\xA9nam").Append(TextRecord(0x15C7, "T")).Close();
  const Bytes nero = NeroList(1, {{0, "One"}});
  // After the movie's other properties, before the break that follows the movie: the next
  // top-level atom's properties come after them.
  Bytes file;
  file.Atom("moov", InUserData(Bytes().Append(nero).Append(title)));
  file.Atom("moov", InUserData(title));
  const Lines text = TextLines(0xbb, kUnicode, {0x54});
  ExpectEmits(file, Concat({text, Titles({"One"}), text}));

  // A stop asked at the break after the movie resumes at the next atom.
  host::DocumentOptions stopFirst;
  stopFirst.stopPattern = 1;
  EXPECT_EQ(RunBytes(file, stopFirst).Emitted(), Concat({text, Titles({"One"}), text}));

  // A walk that fails gives no chapters.
  Bytes failed;
  failed.Open("moov").Append(InUserData(nero)).Header(0, "free").Close();
  EXPECT_EQ(RunBytes(failed).Emitted(), Lines{"SOAbortFilter 9"});

  // Nor does a movie that claims more than the data holds, whatever the host measures.
  Bytes cut = InMovieUserData(nero);
  cut.data[3] += 4;
  EXPECT_EQ(RunBytes(cut).Emitted(), Lines{});
  host::MemoryFile longer(cut.data.data(), static_cast<int64_t>(cut.size()));
  longer.MeasureMore(4);
  EXPECT_EQ(RunBytes(cut.data, {}, &longer).Emitted(), Lines{});
}

// Titles lie where the tables place them, here after a second movie. A host that stops
// delivering at a title, while the atoms after the movie are still there, ends the document:
// going on would give the next movie's properties where the whole file has the titles left
// unread. A host that measures more than it holds is one such host, as the filter cannot tell
// it from one whose file shrank; only a title past the measured data is passed over.
TEST(Chapters, AHostThatStopsDeliveringAtATitleEndsTheDocument) {
  const Bytes one = Sample("One");
  const Bytes two = Sample("Two");
  const uint32_t size = static_cast<uint32_t>(one.size());
  Bytes title;
  title.Open("\xA9nam").Append(TextRecord(0x15C7, "T")).Close();
  Bytes next;
  // The free atom puts the titles past the reader's first buffer.
  next.Atom("moov", InUserData(title)).Open("free").Zeros(3000).Close();
  const auto movie = [&](uint32_t titlesAt) {
    return Bytes()
        .Append(NamingTrack(1, {2}))
        .Append(TextTrack(2, Bytes()
                                 .Append(SampleToChunk({{1, 2}}))
                                 .Append(SampleSizes({size, size}))
                                 .Append(ChunkOffsets({titlesAt}))));
  };
  const Bytes sized = ChapterFile(Bytes(), movie(0), next);
  const auto titlesAt = static_cast<uint32_t>(sized.size() + 8);
  const Bytes file = ChapterFile(
      Bytes(), movie(titlesAt), Bytes().Append(next).Atom("mdat", Bytes().Append(one).Append(two)));
  const Lines text = TextLines(0xbb, kUnicode, {0x54});
  EXPECT_EQ(RunBytes(file).Emitted(), Concat({Titles({"One", "Two"}), text}));

  // The file shrinks to end before the second title once the first buffer is read.
  host::MemoryFile shrinking(file.data.data(), static_cast<int64_t>(file.size()));
  shrinking.shrinkAfter = 1;
  shrinking.shrinkTo = titlesAt + size;
  EXPECT_EQ(RunBytes(file.data, {}, &shrinking).Emitted(), Titles({"One"}));

  // The file cut there: past the data the second title is passed over; within what the host
  // measures, it ends the document.
  std::vector<uint8_t> cut = file.data;
  cut.resize(titlesAt + size);
  EXPECT_EQ(RunBytes(cut).Emitted(), Concat({Titles({"One"}), text}));
  host::MemoryFile longer(cut.data(), static_cast<int64_t>(cut.size()));
  longer.MeasureMore(100);
  EXPECT_EQ(RunBytes(cut, {}, &longer).Emitted(), Titles({"One"}));
}

// A host that lists chapters takes each one's start, in units of 100 ns, from the instance
// when the chapter's property opens.
std::vector<int64_t> startsSeen;
FilterProc* watched = nullptr;
void KELMO_CDECL NoteStart(uint32_t tagClass, uint32_t id, const void*, uint32_t, uint32_t) {
  if (tagClass == kPropertyTag && id == kChapter) {
    startsSeen.push_back(watched->chapters.titleStart);
  }
}

std::vector<int64_t> ChapterStarts(const Bytes& bytes) {
  startsSeen.clear();
  host::MemoryFile file(bytes.data.data(), static_cast<int64_t>(bytes.size()));
  FilterProc* proc = VwAllocProc();
  watched = proc;
  LocalStream* reader = nullptr;
  VwLocalUp(&file.slots, &reader, proc);
  VwSetSoRtn(kSOOpenTag, reinterpret_cast<SORoutine>(&NoteStart), proc);
  HostOpenInfo info{};
  VwStreamOpen(reader, kFileIdMpeg4, nullptr, &info, proc);
  VwStreamSection(reader, proc);
  while (proc->saveData.moreToRead != 0) {
    VwStreamRead(reader, proc);
  }
  VwStreamClose(reader, proc);
  HostFile* back = nullptr;
  VwLocalDown(reader, &back);
  VwFreeProc(proc);
  return startsSeen;
}

TEST(Chapters, EachTitlesStartIsKeptWhileItIsEmitted) {
  const Bytes a = Sample("A");
  const Bytes b = Sample("B");
  const Bytes c = Sample("C");
  Bytes tables = TimeToSample({{1, 300}, {2, 450}});
  tables.Append(SampleToChunk({{1, 3}})).Append(SampleSizes(SizesOf({a, b, c})));
  tables.Append(ChunkOffsets({kDataAt}));
  const Bytes file = ChapterFile(Bytes().Append(a).Append(b).Append(c),
                                 Bytes().Append(NamingTrack(1, {2})).Append(
                                     TextTrack(2, tables, "text", "text", 600)));
  // 0, 300 and 750 units of 1/600 s.
  EXPECT_EQ(ChapterStarts(file), (std::vector<int64_t>{0, 5000000, 12500000}));
  EXPECT_EQ(ChapterStarts(InMovieUserData(NeroList(1, {{70, "Late"}, {20, "Early"}}))),
            (std::vector<int64_t>{20, 70}));
}

// A thousand chapters read about their titles' bytes and their tables, no more; and tables
// that name the same bytes again and again read no more titles than the data could hold.
TEST(Chapters, ReadsStayLinearInTheData) {
  Bytes samples;
  std::vector<uint32_t> sizes;
  Lines expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "Chapter " + std::to_string(i + 1);
    const Bytes sample = Sample(name);
    samples.Append(sample);
    sizes.push_back(static_cast<uint32_t>(sample.size()));
    const Lines one = Titles({name});
    expected.insert(expected.end(), one.begin(), one.end());
  }
  std::vector<uint64_t> chunks;
  uint64_t at = kDataAt;
  for (const uint32_t size : sizes) {
    chunks.push_back(at);
    at += size;
  }
  Bytes tables = TimeToSample({{1000, 600}});
  tables.Append(SampleToChunk({{1, 1}})).Append(SampleSizes(sizes)).Append(ChunkOffsets(chunks));
  const Bytes file =
      ChapterFile(samples, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, tables)));
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), expected);
  // The titles, the tables and the movie's other atoms are the whole file but its first 16
  // bytes: it is read about once, with a few buffers more for the batches' turns.
  EXPECT_LT(memory.bytesRead, file.size() + 16 * 2048);

  // Every chunk names the same sample: the titles read stop at the data's length.
  const Bytes same = Sample(std::string(200, 'x'));
  Bytes repeated = TimeToSample({});
  repeated.Append(SampleToChunk({{1, 1}}))
      .Append(SampleSizes(std::vector<uint32_t>(20000, static_cast<uint32_t>(same.size()))))
      .Append(ChunkOffsets(std::vector<uint64_t>(20000, kDataAt)));
  const Bytes hostile =
      ChapterFile(same, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, repeated)));
  const FilterRun hostileRun = RunBytes(hostile);
  int titles = 0;
  for (const std::string& line : hostileRun.Emitted()) {
    titles += line == "SOOpenTag a0010004 a7 a7" ? 1 : 0;
  }
  EXPECT_GT(titles, 0);
  EXPECT_LE(titles * static_cast<int64_t>(same.size()), static_cast<int64_t>(hostile.size()));

  // Where the titles stop does not hang on what the host measures: one that measures more
  // than it holds gives the same titles, and then the next movie's properties. So too for a
  // count of samples of one size that the data could not hold, one after another in a chunk
  // (those after the first run on through the movie's bytes).
  Bytes oneSize;
  oneSize.Append(SampleToChunk({{1, 0xFFFFFFFF}}))
      .Append(OneSampleSize(static_cast<uint32_t>(same.size()), 0xFFFFFFFF))
      .Append(ChunkOffsets({kDataAt}));
  Bytes title;
  title.Open("\xA9nam").Append(TextRecord(0x15C7, "T")).Close();
  const Lines text = TextLines(0xbb, kUnicode, {0x54});
  const Lines first = TextLines(kChapter, kUnicode, Codes(std::string(200, 'x')));
  for (const Bytes& followed :
       {Bytes(hostile).Atom("moov", InUserData(title)),
        ChapterFile(same, Bytes().Append(NamingTrack(1, {2})).Append(TextTrack(2, oneSize)),
                    Bytes().Atom("moov", InUserData(title)))}) {
    const Lines whole = RunBytes(followed).Emitted();
    ASSERT_GE(whole.size(), first.size() + text.size());
    EXPECT_EQ(Lines(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first.size())),
              first);
    EXPECT_EQ(Lines(whole.end() - static_cast<std::ptrdiff_t>(text.size()), whole.end()), text);
    for (const int64_t more : {int64_t{1} << 20, int64_t{1} << 40}) {
      host::MemoryFile longer(followed.data.data(), static_cast<int64_t>(followed.size()));
      longer.MeasureMore(more);
      EXPECT_EQ(RunBytes(followed.data, {}, &longer).Emitted(), whole) << more;
    }
  }
}

}  // namespace
}  // namespace kelmo::test
