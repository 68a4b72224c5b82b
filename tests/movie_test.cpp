// The movie header's creation date and the profile's numbers, as the host sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_filter.h"
#include "tests/support/trace_lines.h"

namespace kelmo::test {
namespace {

// The tests build media files byte by byte, run the filter over them in memory and compare the
// emitted trace lines with expected ones. Small builders nest into each other: a bit-rate box or
// descriptor goes into a sound entry, that into a sample description, a track and at last the
// movie atom. Table-driven tests loop over named cases, while single tests also count host calls
// and bytes read. Dates and numbers share one running field id per document, so an expected id
// depends on what was emitted before it. Profile entries and track contents are two sources of the
// same numbers, and the later tests fix which one wins.
Bytes InMovie(const Bytes& children) {
  Bytes file;
  file.Atom("moov", children);
  return file;
}

// The version is the top byte of the first word, so 0x02000000 builds a version 2 header with this
// same layout. The time scale of 600 and the zero fields after the creation time are filler that
// the date must not depend on.
Bytes MovieHeaderV0(uint32_t versionAndFlags, uint32_t seconds) {
  Bytes atom;
  atom.Open("mvhd").U32(versionAndFlags).U32(seconds).U32(0).U32(600).U32(0).Close();
  return atom;
}

// Version 1 widens both times and the duration to 64 bits. The creation time is passed as two
// halves so that a case can set one without the other: high 1 and low 0 is 4294967296 seconds.
Bytes MovieHeaderV1(uint32_t high, uint32_t low) {
  Bytes atom;
  atom.Open("mvhd").U32(0x01000000).U32(high).U32(low).U64(0).U32(600).U64(0).Close();
  return atom;
}

struct DateCase {
  const char* name;
  Bytes movieHeader;
  std::optional<double> days;  // none: no property
};

// The expected value is the seconds divided by 86400, so 129600 gives 1.5 days. A time of zero
// counts as no date and yields no property, as does a version other than 0 or 1.
TEST(MovieHeader, CreationDate) {
  // Twelve bytes hold the atom header and the version word and nothing else. The next atom's size
  // is 86400 on purpose: a read past the end would give a believable date of 1.0 instead of going
  // unnoticed.
  Bytes shortHeader;
  // Version 0 with no room for the time: the next atom's size field is not taken for it.
  shortHeader.Header(12, "mvhd").U32(0).Header(86400, "free");
  // In the cases cut by the end, the header claims its full size but the bytes stop early. Two of
  // the four time bytes are not enough, whereas a header claiming 100 bytes still gives its date
  // because the time itself is complete.
  const DateCase cases[] = {
      {"Version0OneDay", MovieHeaderV0(0, 86400), 1.0},
      {"Version0DayAndAHalf", MovieHeaderV0(0, 129600), 1.5},
      {"Version0TimeIsUnsigned", MovieHeaderV0(0, 0xFFFFFFFF), 4294967295.0 / 86400.0},
      {"FlagsChangeNothing", MovieHeaderV0(0x00FFFFFF, 86400), 1.0},
      {"Version1LowHalf", MovieHeaderV1(0, 86400), 1.0},
      {"Version1HighHalf", MovieHeaderV1(1, 0), 4294967296.0 / 86400.0},
      {"Version1BothHalves", MovieHeaderV1(2, 86400), (8589934592.0 + 86400.0) / 86400.0},
      {"Version0TimeZero", MovieHeaderV0(0, 0), std::nullopt},
      {"Version1TimeZero", MovieHeaderV1(0, 0), std::nullopt},
      {"Version2", MovieHeaderV0(0x02000000, 86400), std::nullopt},
      {"Version255", MovieHeaderV0(0xFF000000, 86400), std::nullopt},
      {"TimeOutsideTheAtomIsNoDate", shortHeader, std::nullopt},
      // The file ends inside the header: a time it cuts short is no date.
      {"Version0TimeCutByTheEnd", Bytes().Header(20, "mvhd").U32(0).U16(1), std::nullopt},
      {"Version0NoTimeBeforeTheEnd", Bytes().Header(20, "mvhd").U32(0), std::nullopt},
      {"Version1TimeCutByTheEnd", Bytes().Header(28, "mvhd").U32(0x01000000).U32(0).U16(1),
       std::nullopt},
      {"Version0TimeWholeBeforeTheEnd", Bytes().Header(100, "mvhd").U32(0).U32(86400), 1.0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(InMovie(c.movieHeader));
    EXPECT_EQ(run.Emitted(), c.days.has_value() ? DateLines(0, *c.days) : Lines{});
    // A missing or unusable date must not abort the document, so this holds for the malformed
    // cases too.
    EXPECT_FALSE(run.result.abortStatus.has_value());
  }
}

TEST(MovieHeader, OneDayIsTheDoubleOneInTheFirstTwoWords) {
  // Written out once, so the sequence does not rest on the helper alone.
  const FilterRun run = RunBytes(InMovie(MovieHeaderV0(0, 86400)));
  // This has to stop the test on a mismatch, because the next line indexes element 17.
  ASSERT_EQ(run.Emitted().size(), 19u);
  // The double 1.0 has the bits 0x3FF0000000000000; the upper 32-bit word is printed first, then
  // the lower one.
  EXPECT_EQ(run.Emitted()[17], "SOFieldValue 4 0 0 3ff00000 0");
}

// Both headers have unread fields after the creation time. The second date appears only if the
// walk continues from the first atom's end, not from where reading stopped, and it then takes
// field id 1.
TEST(MovieHeader, RestOfTheHeaderIsSkippedAndTheWalkGoesOn) {
  Bytes children;
  children.Append(MovieHeaderV0(0, 86400)).Append(MovieHeaderV1(0, 2 * 86400));
  const FilterRun run = RunBytes(InMovie(children));
  EXPECT_EQ(run.Emitted(), Concat({DateLines(0, 1.0), DateLines(1, 2.0)}));
}

// The count is given apart from the entries so that a case can make the two disagree.
Bytes Profile(uint32_t versionAndFlags, uint32_t count, const Bytes& entries) {
  Bytes atom;
  atom.Open("prfl").U32(versionAndFlags).U32(count).Append(entries).Close();
  return atom;
}

// An entry is 16 bytes: a zero word, the part it describes, the feature code and the value. Four
// spaces as the part stand for the whole movie.
Bytes Entry(std::string_view part, std::string_view feature, uint32_t value) {
  Bytes entry;
  entry.U32(0).Code(part).Code(feature).U32(value);
  return entry;
}

Bytes Entries(std::initializer_list<Bytes> entries) {
  Bytes all;
  for (const Bytes& entry : entries) {
    all.Append(entry);
  }
  return all;
}

// One row of the table tests below, shared by the profile tests and the tests of numbers taken
// from tracks.
struct ProfileCase {
  const char* name;
  Bytes movie;  // the children of "moov"
  Lines expected;
};

TEST(Profile, FeaturesOfTheWholeMovie) {
  const std::string_view whole = "    ";
  // The part here is the number 1 instead of four spaces, so the entry describes a single track
  // and must give no property.
  Bytes track;
  track.U32(0).U32(1).Code("mabr").U32(128000);
  Bytes fakeEntry;
  // Bytes after the profile that look like an entry of the whole movie.
  fakeEntry.Open("free").Append(Entry(whole, "mabr", 5)).Close();

  // The video size packs two 16-bit numbers into one value: bytes 02 80 are 640 and 01 E0 are 480,
  // sent as two properties with consecutive ids. In the entry cut by the atom's end the value is
  // missing; reading on would take the size of the following "free" atom, 24, as a channel count.
  // An entry that gives nothing uses up no field id, so the channels after an unknown code still
  // get id 0.
  const ProfileCase cases[] = {
      {"ChannelCount", Profile(0, 1, Entry(whole, "achc", 2)), NumericLines(0xe0, 0, 2)},
      {"AudioBitRate", Profile(0, 1, Entry(whole, "mabr", 128000)), NumericLines(0xe1, 0, 128000)},
      {"VideoSizeIsTwoWords",
       Profile(0, 1, Bytes().U32(0).Code(whole).Code("mvsz").Raw({2, 0x80, 1, 0xE0})),
       Concat({NumericLines(0xcb, 0, 640), NumericLines(0xcc, 1, 480)})},
      {"TrackEntryGivesNothing", Profile(0, 1, track), {}},
      {"UnknownCodeThenChannels",
       Profile(0, 2, Entries({Entry(whole, "avvb", 7), Entry(whole, "achc", 6)})),
       NumericLines(0xe0, 0, 6)},
      {"TwoBitRatesTakeConsecutiveFields",
       Profile(0, 2, Entries({Entry(whole, "mabr", 1000), Entry(whole, "mabr", 2000)})),
       Concat({NumericLines(0xe1, 0, 1000), NumericLines(0xe1, 1, 2000)})},
      {"CodesMatchByteForByte", Profile(0, 1, Entry(whole, "ACHC", 2)), {}},
      {"Version1IsSkipped", Profile(0x01000000, 1, Entry(whole, "achc", 2)), {}},
      {"CountZero", Profile(0, 0, Entry(whole, "achc", 2)), {}},
      {"FlagsChangeNothing", Profile(0x00000003, 1, Entry(whole, "achc", 9)),
       NumericLines(0xe0, 0, 9)},
      {"CountPastTheAtomStopsThere",
       Bytes().Append(Profile(0, 2, Entry(whole, "achc", 2))).Append(fakeEntry),
       NumericLines(0xe0, 0, 2)},
      {"CountOfAllOnes",
       Bytes().Append(Profile(0, 0xFFFFFFFF, Entry(whole, "achc", 2))).Append(fakeEntry),
       NumericLines(0xe0, 0, 2)},
      {"EntryCutByTheAtomEnd",
       Bytes().Append(Profile(0, 1, Bytes().U32(0).Code(whole).Code("achc"))).Append(fakeEntry),
       {}},
      {"FieldIdsFollowTheDate",
       Bytes().Append(MovieHeaderV0(0, 86400)).Append(Profile(0, 1, Entry(whole, "achc", 2))),
       Concat({DateLines(0, 1.0), NumericLines(0xe0, 1, 2)})},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(InMovie(c.movie));
    EXPECT_EQ(run.Emitted(), c.expected);
    EXPECT_FALSE(run.result.abortStatus.has_value());
  }
}

// The entry loop has to be bounded by the bytes present, not by the count, first where the atom's
// size is honest and then where the sizes are inflated as well.
TEST(Profile, HugeCountAtTheEndOfTheFileCostsNothing) {
  // The profile is the file's last atom and claims four thousand million entries.
  Bytes file = InMovie(Profile(0, 0xFFFFFFFF, Entry("    ", "mabr", 64000)));
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), NumericLines(0xe1, 0, 64000));
  // One host call per claimed entry would mean over four thousand million calls; the low limit
  // shows that the loop ends with the data.
  EXPECT_LE(memory.TotalCalls(), 30u);

  // The same atom claiming far more than the file holds.
  Bytes claimed;
  // These headers are written without fitting their sizes to the content: the movie claims about 2
  // GB while the file has 40 bytes. No atom boundary can end the loop here, just the end of the
  // data, and the one complete entry is still sent.
  claimed.Header(0x7FFFFFF0, "moov")
      .Header(0x7FFFFF00, "prfl")
      .U32(0)
      .U32(0xFFFFFFFF)
      .Append(Entry("    ", "achc", 1));
  host::MemoryFile large(claimed.data.data(), static_cast<int64_t>(claimed.size()));
  const FilterRun claimedRun = RunBytes(claimed.data, {}, &large);
  EXPECT_EQ(claimedRun.Emitted(), NumericLines(0xe0, 0, 1));
  EXPECT_LE(large.TotalCalls(), 30u);
}

// A track header of either version with a size in whole pixels and a fraction.
Bytes TrackHeader(uint32_t version, uint32_t width, uint32_t height) {
  Bytes atom;
  // Version 1 has three 64-bit fields where version 0 has 32-bit ones, which moves the size 12
  // bytes further: 84 bytes of filler against 72.
  atom.Open("tkhd").U32(version << 24).Zeros(version == 1 ? 84 : 72);
  // Width and height are 16.16 fixed point. A width of 640 is stored as 640.5 and a height of 480
  // as 480.25, so the expected 640 and 480 show that the fraction is dropped, not rounded.
  atom.U32(width << 16 | 0x8000).U32(height << 16 | 0x4000).Close();
  return atom;
}

// The handler type is the third word of the body. It decides whether a track counts as sound, as
// video or not at all.
Bytes MediaHandler(std::string_view type) {
  Bytes atom;
  atom.Open("hdlr").U32(0).Code("mhlr").Code(type).Zeros(12).Close();
  return atom;
}

// A sound sample entry of version 0 or 1 with a channel count and child atoms.
Bytes SoundEntry(uint16_t version, uint16_t channels, const Bytes& children = {},
                 std::string_view type = "mp4a") {
  Bytes entry;
  entry.Open(type).Zeros(6).U16(1).U16(version).U16(0).U32(0).U16(channels).U16(16).U32(0);
  entry.U32(44100u << 16).Zeros(version == 1 ? 16 : 0).Append(children).Close();
  return entry;
}

// QuickTime's version 2 sound description: its 16-bit count is always 3, the real one follows.
Bytes SoundEntryV2(uint32_t channels, const Bytes& children = {}) {
  Bytes entry;
  entry.Open("lpcm").Zeros(6).U16(1).U16(2).U16(0).U32(0).U16(3).U16(16).U16(0xFFFE).U16(0);
  // The value 72 is the entry's length up to its children: 8 header bytes and 64 of fields. The
  // 64-bit word holds the bits of the double 48000.0, and the real channel count follows it.
  entry.U32(65536).U32(72).U64(0x40E7700000000000).U32(channels).U32(0x7F000000).U32(24);
  entry.U32(0).U32(0).U32(1).Append(children).Close();
  return entry;
}

// The count is a separate argument so that a test can claim zero entries while one is present.
Bytes SampleDescription(const Bytes& entries, uint32_t count = 1) {
  Bytes atom;
  atom.Open("stsd").U32(0).U32(count).Append(entries).Close();
  return atom;
}

// The average is half the maximum, so taking the wrong word would show: a box for 128000 also
// contains 64000.
Bytes BitRateBox(uint32_t maximum) {
  Bytes atom;
  atom.Open("btrt").U32(6144).U32(maximum).U32(maximum / 2).Close();
  return atom;
}

// An AudioSpecificConfig's fields up to the channel configuration, as bits: object types of
// 31 and over and frequency index 15 take their escapes.
Bytes AudioConfig(uint32_t objectType, uint32_t frequencyIndex, uint32_t channelConfig) {
  std::vector<bool> bits;
  const auto put = [&bits](uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      bits.push_back(((value >> i) & 1u) != 0);
    }
  };
  if (objectType >= 31) {
    put(31, 5);
    put(objectType - 32, 6);
  } else {
    put(objectType, 5);
  }
  put(frequencyIndex, 4);
  if (frequencyIndex == 15) {
    put(44100, 24);
  }
  put(channelConfig, 4);
  Bytes config;
  for (size_t at = 0; at < bits.size(); at += 8) {
    uint8_t byte = 0;
    for (size_t i = 0; i < 8; ++i) {
      byte = static_cast<uint8_t>(byte << 1 | (at + i < bits.size() && bits[at + i] ? 1 : 0));
    }
    config.U8(byte);
  }
  return config;
}

// An elementary stream descriptor box with the decoder configuration's maximum bit rate and
// its AudioSpecificConfig (two channels of AAC by default); its sizes in the four-byte form,
// the elementary stream's flags as given.
Bytes StreamDescriptor(uint32_t maximum, uint8_t flags = 0, uint8_t firstTag = 3,
                       const Bytes& audioConfig = AudioConfig(2, 4, 2), uint8_t objectType = 0x40) {
  Bytes fields;
  fields.U16(1).U8(flags);
  if ((flags & 0x80) != 0) {
    fields.U16(2);
  }
  if ((flags & 0x40) != 0) {
    fields.U8(3).Text("url");
  }
  if ((flags & 0x20) != 0) {
    fields.U16(4);
  }
  Bytes config;
  config.U8(objectType)
      .U8(0x15)
      .Raw({0x00, 0x18, 0x00})
      .U32(maximum)
      .U32(0)
      .U8(5)
      .U8(static_cast<uint8_t>(audioConfig.size()))
      .Append(audioConfig);
  Bytes atom;
  atom.Open("esds").U32(0).U8(firstTag).Raw({0x80, 0x80, 0x80});
  atom.U8(static_cast<uint8_t>(fields.size() + 6 + config.size())).Append(fields);
  atom.Raw({0x06, 0x01, 0x02}).U8(4).U8(static_cast<uint8_t>(config.size())).Append(config).Close();
  return atom;
}

// A track of a handler type: its header, and its media with the sample description.
Bytes Track(std::string_view handler, const Bytes& header, const Bytes& sampleDescription = {}) {
  // Without a sample description the sample table has just its "stts" atom. That is enough for a
  // video track, whose size comes from the track header.
  Bytes track;
  track.Open("trak").Append(header).Open("mdia").Append(MediaHandler(handler));
  track.Open("minf").Open("smhd").U32(0).Close().Open("stbl").Append(sampleDescription);
  // The five closes end "stts", "stbl", "minf", "mdia" and "trak", innermost first.
  track.Open("stts").U32(0).U32(0).Close().Close().Close().Close().Close();
  return track;
}
Bytes SoundTrack(const Bytes& entry) {
  return Track("soun", TrackHeader(0, 0, 0), SampleDescription(entry));
}
Bytes VideoTrack(uint32_t width, uint32_t height) {
  return Track("vide", TrackHeader(0, width, height));
}

Bytes Tracks(std::initializer_list<Bytes> tracks) {
  Bytes all;
  for (const Bytes& track : tracks) {
    all.Append(track);
  }
  return all;
}

TEST(ProfileFromTracks, NumbersOfTheTracks) {
  Bytes wave;
  wave.Open("wave")
      .Open("frma")
      .Code("mp4a")
      .Close()
      .Append(StreamDescriptor(96000))
      .U32(8)
      .U32(0)
      .Close();
  Bytes titleInUserData;
  titleInUserData.Open("udta").Open("\xA9nam").U16(1).U16(0).Text("t").Close().Close();
  const ProfileCase cases[] = {
      {"SoundTrackChannels", SoundTrack(SoundEntry(0, 2)), NumericLines(0xe0, 0, 2)},
      {"BitRateBox", SoundTrack(SoundEntry(0, 1, BitRateBox(128000))),
       Concat({NumericLines(0xe0, 0, 1), NumericLines(0xe1, 1, 128000)})},
      {"StreamDescriptor", SoundTrack(SoundEntry(0, 2, StreamDescriptor(64000))),
       Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 64000)})},
      {"StreamDescriptorWithItsOptionalFields",
       SoundTrack(SoundEntry(0, 2, StreamDescriptor(64000, 0xE0))),
       Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 64000)})},
      {"StreamDescriptorInsideAWaveAtom", SoundTrack(SoundEntry(1, 1, wave)),
       Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 96000)})},
      {"LargestOfBitRateBoxAndDescriptor",
       SoundTrack(
           SoundEntry(0, 2, Bytes().Append(BitRateBox(1000)).Append(StreamDescriptor(3000)))),
       Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 3000)})},
      {"Version2Count", SoundTrack(SoundEntryV2(6, BitRateBox(2000))),
       Concat({NumericLines(0xe0, 0, 6), NumericLines(0xe1, 1, 2000)})},
      {"LargestOfTheSoundTracks",
       Tracks({SoundTrack(SoundEntry(0, 2, BitRateBox(128000))),
               SoundTrack(SoundEntry(0, 6, BitRateBox(64000)))}),
       Concat({NumericLines(0xe0, 0, 6), NumericLines(0xe1, 1, 128000)})},
      {"ZeroMaximumIsNoBitRate", SoundTrack(SoundEntry(0, 2, StreamDescriptor(0))),
       NumericLines(0xe0, 0, 2)},
      {"ZeroChannelsAreNotSent", SoundTrack(SoundEntry(0, 0, BitRateBox(500))),
       NumericLines(0xe1, 0, 500)},
      {"VideoSizeInWholePixels", VideoTrack(640, 480),
       Concat({NumericLines(0xcb, 0, 640), NumericLines(0xcc, 1, 480)})},
      {"TrackHeaderVersion1", Track("vide", TrackHeader(1, 1920, 1080)),
       Concat({NumericLines(0xcb, 0, 1920), NumericLines(0xcc, 1, 1080)})},
      {"LargestVideoAreaFirstOnATie",
       Tracks({VideoTrack(320, 240), VideoTrack(640, 360), VideoTrack(480, 480)}),
       Concat({NumericLines(0xcb, 0, 640), NumericLines(0xcc, 1, 360)})},
      {"VideoOfNoSize", VideoTrack(0, 0), {}},
      {"SoundAndVideoInTheirOrder",
       Tracks({VideoTrack(32, 32), SoundTrack(SoundEntry(0, 1, BitRateBox(9)))}),
       Concat({NumericLines(0xe0, 0, 1), NumericLines(0xe1, 1, 9), NumericLines(0xcb, 2, 32),
               NumericLines(0xcc, 3, 32)})},
      {"AfterTheMoviesOtherProperties",
       Bytes()
           .Append(MovieHeaderV0(0, 86400))
           .Append(SoundTrack(SoundEntry(0, 2)))
           .Append(titleInUserData),
       Concat({DateLines(0, 1.0), TextLines(0xbb, 0x30100, {0x74}), NumericLines(0xe0, 1, 2)})},
      {"OtherHandlersGiveNothing",
       Tracks({Track("text", TrackHeader(0, 640, 480), SampleDescription(SoundEntry(0, 2))),
               Track("soun", TrackHeader(0, 640, 480))}),
       {}},
      {"SoundTrackHeaderSizeIsNoVideo",
       Track("soun", TrackHeader(0, 640, 480), SampleDescription(SoundEntry(0, 2))),
       NumericLines(0xe0, 0, 2)},
      {"OnlyTheFirstSampleDescription",
       SoundTrack(Bytes().Append(SoundEntry(0, 2)).Append(SoundEntry(0, 8, BitRateBox(5)))),
       NumericLines(0xe0, 0, 2)},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(InMovie(c.movie));
    EXPECT_EQ(run.Emitted(), c.expected);
    EXPECT_FALSE(run.result.abortStatus.has_value());
  }
}

// A box of its own around a body.
Bytes Box(std::string_view type, const Bytes& body) { return Bytes().Atom(type, body); }

// The codec's configuration gives the channel count, in its own kind of sample entry, and the
// entry's count stays where the configuration gives none or does not hold it whole.
TEST(ProfileFromTracks, ChannelCountOfTheCodecConfiguration) {
  const auto aac = [](const Bytes& audioConfig, uint8_t objectType = 0x40) {
    return SoundTrack(SoundEntry(0, 2, StreamDescriptor(0, 0, 3, audioConfig, objectType)));
  };
  // Opus: version, output channels, pre-skip, input rate, gain, mapping family.
  const auto opus = [](uint8_t channels) {
    return Box("dOps", Bytes().U8(0).U8(channels).U16(312).U32(48000).U16(0).U8(0));
  };
  // ALAC: version and flags, frame length, version, bit depth, three tuning bytes, channels,
  // the maximum run, frame size, bit rate and sample rate.
  const auto alac = [](uint8_t channels) {
    return Box("alac", Bytes()
                           .U32(0)
                           .U32(4096)
                           .U8(0)
                           .U8(16)
                           .Raw({40, 10, 14})
                           .U8(channels)
                           .U16(255)
                           .U32(0)
                           .U32(0)
                           .U32(44100));
  };
  // AC-3: fscod, bsid, bsmod, acmod, lfeon, the bit rate code and reserved bits, 24 in all.
  const auto ac3 = [](uint32_t acmod, uint32_t lfe) {
    const uint32_t bits = 1u << 22 | 8u << 17 | acmod << 11 | lfe << 10 | 15u << 5;
    return Box("dac3",
               Bytes().U8(static_cast<uint8_t>(bits >> 16)).U16(static_cast<uint16_t>(bits)));
  };
  // E-AC-3: data rate and the count of further independent substreams, then per substream
  // fscod, bsid, a reserved bit, asvc, bsmod, acmod, lfeon, reserved bits, no dependents.
  const auto eac3 = [](std::initializer_list<std::pair<uint32_t, uint32_t>> substreams) {
    Bytes body;
    body.U16(static_cast<uint16_t>(192 << 3 | (substreams.size() - 1)));
    for (const auto& [acmod, lfe] : substreams) {
      body.U8(1 << 6 | 16 << 1).U8(static_cast<uint8_t>(acmod << 1 | lfe)).U8(0);
    }
    return Box("dec3", body);
  };
  const auto in = [](std::string_view type, uint16_t channels, const Bytes& box) {
    return SoundTrack(SoundEntry(0, channels, box, type));
  };
  Bytes waveOpus;
  waveOpus.Open("wave").Open("frma").Code("Opus").Close().Append(opus(6)).Close();
  const ProfileCase cases[] = {
      {"AacMonoInATwoChannelEntry", aac(AudioConfig(2, 4, 1)), NumericLines(0xe0, 0, 1)},
      {"AacSixChannels", aac(AudioConfig(2, 3, 6)), NumericLines(0xe0, 0, 6)},
      {"AacConfigurationSevenIsEight", aac(AudioConfig(2, 4, 7)), NumericLines(0xe0, 0, 8)},
      {"AacConfigurationZeroKeepsTheEntrys", aac(AudioConfig(2, 4, 0)), NumericLines(0xe0, 0, 2)},
      {"AacConfigurationEightKeepsTheEntrys", aac(AudioConfig(2, 4, 8)), NumericLines(0xe0, 0, 2)},
      {"AacConfigurationFifteenKeepsTheEntrys", aac(AudioConfig(2, 4, 15)),
       NumericLines(0xe0, 0, 2)},
      {"ObjectTypeEscape", aac(AudioConfig(42, 4, 1)), NumericLines(0xe0, 0, 1)},
      {"FrequencyEscape", aac(AudioConfig(2, 15, 5)), NumericLines(0xe0, 0, 5)},
      {"BothEscapes", aac(AudioConfig(36, 15, 3)), NumericLines(0xe0, 0, 3)},
      {"NotMpeg4Audio", aac(AudioConfig(2, 4, 1), 0x6B), NumericLines(0xe0, 0, 2)},
      {"StreamDescriptorOfAnotherEntry",
       in("enca", 2, StreamDescriptor(0, 0, 3, AudioConfig(2, 4, 1))), NumericLines(0xe0, 0, 2)},
      {"OpusOutputChannels", in("Opus", 2, opus(6)), NumericLines(0xe0, 0, 6)},
      {"OpusInsideAWaveAtom", SoundTrack(SoundEntry(1, 2, waveOpus, "Opus")),
       NumericLines(0xe0, 0, 6)},
      {"OpusZeroKeepsTheEntrys", in("Opus", 2, opus(0)), NumericLines(0xe0, 0, 2)},
      {"OpusCut", in("Opus", 2, Box("dOps", Bytes().U8(0))), NumericLines(0xe0, 0, 2)},
      {"AlacChannels", in("alac", 2, alac(1)), NumericLines(0xe0, 0, 1)},
      {"AlacCutBeforeItsChannels", in("alac", 2, Box("alac", Bytes().U32(0).U32(4096).U32(0))),
       NumericLines(0xe0, 0, 2)},
      {"Ac3FiveOneIsSix", in("ac-3", 2, ac3(7, 1)), NumericLines(0xe0, 0, 6)},
      {"Ac3Mono", in("ac-3", 2, ac3(1, 0)), NumericLines(0xe0, 0, 1)},
      {"Ac3DualMonoIsTwo", in("ac-3", 6, ac3(0, 0)), NumericLines(0xe0, 0, 2)},
      {"Ac3Cut", in("ac-3", 2, Box("dac3", Bytes().U8(0x50))), NumericLines(0xe0, 0, 2)},
      {"Eac3FirstIndependentSubstream", in("ec-3", 2, eac3({{2, 1}, {7, 1}})),
       NumericLines(0xe0, 0, 3)},
      {"Eac3CutBeforeItsSubstream", in("ec-3", 2, Box("dec3", Bytes().U16(0).U8(0x40))),
       NumericLines(0xe0, 0, 2)},
      {"BoxOfAnotherCodecCountsNot", in("mp4a", 2, ac3(7, 1)), NumericLines(0xe0, 0, 2)},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(InMovie(c.movie));
    EXPECT_EQ(run.Emitted(), c.expected);
  }

  // An AudioSpecificConfig with both escapes takes 43 bits: cut after any byte before its
  // sixth, by its descriptor's size or by the end of its box, it keeps the entry's count.
  const Bytes full = AudioConfig(36, 15, 1);
  ASSERT_EQ(full.size(), 6u);
  for (size_t kept = 0; kept <= full.size(); ++kept) {
    SCOPED_TRACE(kept);
    Bytes config;
    config.data.assign(full.data.begin(), full.data.begin() + static_cast<ptrdiff_t>(kept));
    const uint32_t expected = kept == full.size() ? 1 : 2;
    EXPECT_EQ(RunBytes(InMovie(aac(config))).Emitted(), NumericLines(0xe0, 0, expected));
    Bytes box = StreamDescriptor(0, 0, 3, full);
    box.data.resize(box.size() - full.size() + kept);
    box.data[3] = static_cast<uint8_t>(box.size());
    EXPECT_EQ(RunBytes(InMovie(SoundTrack(SoundEntry(0, 2, box)))).Emitted(),
              NumericLines(0xe0, 0, expected));
  }
}

// Numbers gathered from tracks are held until the movie has been walked, because a profile for the
// whole movie may still follow and replace them.
TEST(ProfileFromTracks, WhenTheyAreSent) {
  const std::string_view whole = "    ";
  const Bytes sound = SoundTrack(SoundEntry(0, 2));
  // The sample description comes before the handler here, so the channel count is met while the
  // track's type is still unknown. It has to be kept until the handler shows that this is a sound
  // track.
  Bytes handlerLast;
  handlerLast.Open("trak").Append(TrackHeader(0, 0, 0)).Open("mdia").Open("minf").Open("stbl");
  handlerLast.Append(SampleDescription(SoundEntry(0, 2)))
      .Close()
      .Close()
      .Append(MediaHandler("soun"));
  handlerLast.Close().Close();
  // One entry for the whole movie is enough to suppress the track numbers, even if its code gives
  // no property itself, as with "avvb". An entry for a single track or a count of zero leaves them
  // in place.
  const ProfileCase cases[] = {
      {"WholeMovieProfileStandsIn",
       Bytes().Append(sound).Append(Profile(0, 1, Entry(whole, "avvb", 7))),
       {}},
      {"WholeMovieProfileBeforeTheTracks",
       Bytes().Append(Profile(0, 1, Entry(whole, "achc", 1))).Append(sound),
       NumericLines(0xe0, 0, 1)},
      {"TrackProfileEntryDoesNotStandIn",
       Bytes().Append(Profile(0, 1, Bytes().U32(0).U32(1).Code("achc").U32(1))).Append(sound),
       NumericLines(0xe0, 0, 2)},
      {"EmptyProfileDoesNotStandIn", Bytes().Append(Profile(0, 0, Bytes())).Append(sound),
       NumericLines(0xe0, 0, 2)},
      {"HandlerAfterTheSampleDescription", handlerLast, NumericLines(0xe0, 0, 2)},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(InMovie(c.movie));
    EXPECT_EQ(run.Emitted(), c.expected);
  }

  // A walk that fails gives what came before the failure and no numbers.
  const FilterRun failed = RunBytes(InMovie(Bytes().Append(sound).Header(0, "free")));
  // The track's two channels had already been read by then, but the abort line is the whole
  // output.
  EXPECT_EQ(failed.Emitted(), Lines{"SOAbortFilter 9"});

  // A movie that claims more than the data holds is cut: its numbers could differ from the
  // whole file's, so none are sent, whatever length the host measures.
  Bytes cut = InMovie(sound);
  // This is the low byte of the movie's big-endian size. It goes from 244 to 248, so no carry into
  // the next byte is needed.
  cut.data[3] += 4;
  EXPECT_EQ(RunBytes(cut).Emitted(), Lines{});
  host::MemoryFile longer(cut.data.data(), static_cast<int64_t>(cut.size()));
  // The measured length now agrees with the movie's claim although four bytes cannot be read. The
  // movie must count as cut because of the missing data.
  longer.claimedSize = static_cast<int64_t>(cut.size()) + 4;
  EXPECT_EQ(RunBytes(cut.data, {}, &longer).Emitted(), Lines{});
}

TEST(ProfileFromTracks, SampleTablesArePassedByOneSeek) {
  // A sound track whose sample tables after the description take a megabyte, then a video
  // track: two buffers are read, one at the movie's start and one at the second track.
  Bytes tables;
  // The two tables put more than a megabyte between the channel count and the second track, far
  // more than one buffer holds.
  tables.Open("stsz").Zeros(512 * 1024).Close().Open("stco").Zeros(512 * 1024).Close();
  Bytes file;
  file.Open("moov")
      .Open("trak")
      .Append(TrackHeader(0, 0, 0))
      .Open("mdia")
      .Append(MediaHandler("soun"));
  file.Open("minf").Open("stbl").Append(SampleDescription(SoundEntry(0, 2))).Append(tables);
  file.Close().Close().Close().Close().Append(VideoTrack(64, 48)).Close();
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), Concat({NumericLines(0xe0, 0, 2), NumericLines(0xcb, 1, 64),
                                   NumericLines(0xcc, 2, 48)}));
  // The limit is strict because the second fill is a short one: the file ends with the video
  // track, soon after that read starts.
  EXPECT_LT(memory.bytesRead, 2u * 2048);
}

// A movie at the end of the file, read whole by the fill that holds its header: its last byte
// is known to be there without reading it again, and a movie cut one byte short still gives
// no numbers.
TEST(ProfileFromTracks, AMovieAFillHeldWholeIsNotReadAgain) {
  Bytes file;
  // The 64 KiB atom keeps the movie out of the first fill, so a second one must fetch it.
  file.Open("ftyp").Code("qt  ").U32(0).Close().Open("mdat").Zeros(64 * 1024).Close();
  file.Open("moov").Append(SoundTrack(SoundEntry(0, 2))).Close();
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(RunBytes(file.data, {}, &memory).Emitted(), NumericLines(0xe0, 0, 2));
  // Two reads: the fill at the start and the one at the movie.
  EXPECT_EQ(memory.Calls(host::HostCall::kRead), 2u);
  // Taking off the 64 KiB body, the 16-byte "ftyp" and the 8-byte "mdat" header leaves the movie's
  // own size. A separate check of the last byte would raise both this sum and the number of reads.
  EXPECT_EQ(memory.bytesRead, 2048u + (file.size() - 64 * 1024 - 16 - 8));

  std::vector<uint8_t> cut = file.data;
  // The lost byte belongs to the trailing "stts" atom and not to the channel count, so it is the
  // incomplete movie that holds the number back, not a missing field.
  cut.pop_back();
  host::MemoryFile shorter(cut.data(), static_cast<int64_t>(cut.size()));
  shorter.claimedSize = static_cast<int64_t>(file.size());
  EXPECT_EQ(RunBytes(cut, {}, &shorter).Emitted(), Lines{});
}

TEST(ProfileFromTracks, MalformedSampleDescriptions) {
  Bytes shortEntry;
  shortEntry.Open("mp4a").Zeros(6).U16(1).U16(0).U16(0).U32(0).Close();  // ends before the count
  // Up to its bit-rate box this entry is laid out like version 0, with 2 where the channel count
  // would be. Both numbers must still be ignored, since the fields of an unknown version cannot be
  // relied on.
  Bytes version3;
  version3.Open("mp4a")
      .Zeros(6)
      .U16(1)
      .U16(3)
      .U16(0)
      .U32(0)
      .U16(2)
      .Zeros(10)
      .Append(BitRateBox(8))
      .Close();
  // The box ends while the length still has its continuation bit set, so the descriptor's size is
  // never complete.
  Bytes cutDescriptor;
  cutDescriptor.Open("esds").U32(0).Raw({0x03, 0x80, 0x80}).Close();
  // The descriptor starts with tag 5 where 3 is expected, so its 4000 is not used although the
  // rest is built as usual.
  Bytes otherDescriptor = StreamDescriptor(4000, 0, 5);
  // Six bytes of content hold the buffer size and just the first half of the maximum.
  Bytes bitRateCut;
  bitRateCut.Open("btrt").U32(0).U16(1).Close();
  Bytes descriptorPastItsBox = StreamDescriptor(4000);
  descriptorPastItsBox.data[descriptorPastItsBox.size() - 6] =
      0xFF;  // the configuration claims more
  // Damage costs as little as possible: a bad bit-rate box or descriptor loses its own number
  // while the channel count is still sent. A zero-size child in the sample table gives no lines at
  // all, unlike one directly in the movie, which aborts with 9. The short track header ends
  // exactly where the width would begin, so it has no size.
  const std::vector<EmitCase> cases = {
      {"EntryCountZero",
       InMovie(Track("soun", TrackHeader(0, 0, 0), SampleDescription(SoundEntry(0, 2), 0))),
       {}},
      {"EntryTooShortForTheCount", InMovie(SoundTrack(shortEntry)), {}},
      {"UnknownVersion", InMovie(SoundTrack(version3)), {}},
      {"DescriptorCut", InMovie(SoundTrack(SoundEntry(0, 2, cutDescriptor))),
       NumericLines(0xe0, 0, 2)},
      {"FirstDescriptorNotTheStreams", InMovie(SoundTrack(SoundEntry(0, 2, otherDescriptor))),
       NumericLines(0xe0, 0, 2)},
      {"BitRateOutsideItsBox", InMovie(SoundTrack(SoundEntry(0, 2, bitRateCut))),
       NumericLines(0xe0, 0, 2)},
      {"ConfigurationClaimingMoreEndsAtItsParent",
       InMovie(SoundTrack(SoundEntry(0, 2, descriptorPastItsBox))),
       Concat({NumericLines(0xe0, 0, 2), NumericLines(0xe1, 1, 4000)})},
      {"ZeroSizeChildInTheSampleTableEndsItQuietly",
       InMovie(Track("soun", TrackHeader(0, 0, 0),
                     Bytes().Header(0, "stts").Append(SampleDescription(SoundEntry(0, 2))))),
       {}},
      {"TrackHeaderTooShort", InMovie(Track("vide", Bytes().Header(84, "tkhd").Zeros(76))), {}},
  };
  for (const EmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument grows with the input, 64 plus 16 for each byte, so the allowance follows
    // the real length of the data and not the sizes it claims.
    ExpectEmits(c.bytes, c.expected, static_cast<int64_t>(64 + 16 * c.bytes.size()));
  }
}

}  // namespace
}  // namespace kelmo::test
