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

Bytes InMovie(const Bytes& children) {
  Bytes file;
  file.Atom("moov", children);
  return file;
}

Bytes MovieHeaderV0(uint32_t versionAndFlags, uint32_t seconds) {
  Bytes atom;
  atom.Open("mvhd").U32(versionAndFlags).U32(seconds).U32(0).U32(600).U32(0).Close();
  return atom;
}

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

TEST(MovieHeader, CreationDate) {
  Bytes shortHeader;
  // Version 0 with no room for the time: the next atom's size field is not taken for it.
  shortHeader.Header(12, "mvhd").U32(0).Header(86400, "free");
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
    EXPECT_FALSE(run.result.abortStatus.has_value());
  }
}

TEST(MovieHeader, OneDayIsTheDoubleOneInTheFirstTwoWords) {
  // Written out once, so the sequence does not rest on the helper alone.
  const FilterRun run = RunBytes(InMovie(MovieHeaderV0(0, 86400)));
  ASSERT_EQ(run.Emitted().size(), 19u);
  EXPECT_EQ(run.Emitted()[17], "SOFieldValue 4 0 0 3ff00000 0");
}

TEST(MovieHeader, RestOfTheHeaderIsSkippedAndTheWalkGoesOn) {
  Bytes children;
  children.Append(MovieHeaderV0(0, 86400)).Append(MovieHeaderV1(0, 2 * 86400));
  const FilterRun run = RunBytes(InMovie(children));
  EXPECT_EQ(run.Emitted(), Concat({DateLines(0, 1.0), DateLines(1, 2.0)}));
}

Bytes Profile(uint32_t versionAndFlags, uint32_t count, const Bytes& entries) {
  Bytes atom;
  atom.Open("prfl").U32(versionAndFlags).U32(count).Append(entries).Close();
  return atom;
}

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

struct ProfileCase {
  const char* name;
  Bytes movie;  // the children of "moov"
  Lines expected;
};

TEST(Profile, FeaturesOfTheWholeMovie) {
  const std::string_view whole = "    ";
  Bytes track;
  track.U32(0).U32(1).Code("mabr").U32(128000);
  Bytes fakeEntry;
  // Bytes after the profile that look like an entry of the whole movie.
  fakeEntry.Open("free").Append(Entry(whole, "mabr", 5)).Close();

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

TEST(Profile, HugeCountAtTheEndOfTheFileCostsNothing) {
  // The profile is the file's last atom and claims four thousand million entries.
  Bytes file = InMovie(Profile(0, 0xFFFFFFFF, Entry("    ", "mabr", 64000)));
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), NumericLines(0xe1, 0, 64000));
  EXPECT_LE(memory.TotalCalls(), 30u);

  // The same atom claiming far more than the file holds.
  Bytes claimed;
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

}  // namespace
}  // namespace kelmo::test
