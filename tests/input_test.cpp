// The input layer: the buffered reader, its fills from the host, positioning, atom headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/platform_heap.h"
#include "host/file/host_files.h"
#include "host/options/pomrix.h"
#include "input/local_stream.h"
#include "tests/support/atom_builder.h"

namespace kelmo::test {
namespace {

using host::HostCall;
using host::MemoryFile;

// What a reader takes when the buffer option is unset or out of range. Tests with 3000 bytes of
// data rely on it: the data needs two fills, 2048 bytes and then 952.
constexpr int64_t kDefaultBuffer = 2048;

// Bytes that differ from their neighbours, so a byte read from the wrong place shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // The step of 31 separates neighbours, and i / 256 separates bytes a multiple of 256 apart,
    // which 31 alone would make equal: index 0 gives 7 and index 256 gives 8. The sequence repeats
    // after 65536 bytes.
    bytes[i] = static_cast<uint8_t>(i * 31 + 7 + i / 256);
  }
  return bytes;
}

// A reader created directly over a memory file.
struct Reader {
  explicit Reader(std::vector<uint8_t> bytes, bool wide = true)
      : data(std::move(bytes)),
        file(data.data(), static_cast<int64_t>(data.size()), wide),
        stream(LocalStreamCreate(&file.slots)) {}
  // The stream goes first, while the file and the bytes it reads through still exist; the members
  // are destroyed after this body. Creation can fail, hence the check for null.
  ~Reader() {
    if (stream != nullptr) {
      LocalStreamDestroy(stream);
    }
  }
  // A copy would leave the stream pointing at the other object's file slots, and both destructors
  // would destroy the same stream.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Sixteen signed bits keep the -1 for "no byte" apart from a data byte of 0xFF.
  int16_t Byte() { return LocalStreamReadByte(stream); }
  // Reads n bytes and tells whether they are the data's bytes from `from` on.
  bool ReadsData(int64_t from, int64_t n) {
    // Reading goes on from where the stream stands; `from` picks only the expected bytes and does
    // not seek, so the caller must already be there. The range must lie within the data. A -1
    // equals no data byte, so an early end gives false.
    for (int64_t i = 0; i < n; ++i) {
      if (Byte() != data[static_cast<size_t>(from + i)]) {
        return false;
      }
    }
    return true;
  }
  int64_t Tell() const { return LocalStreamTell(stream); }
  uint32_t Calls(HostCall kind) const { return file.Calls(kind); }

  // The order of these three members matters: the file takes its pointer from `data` after the
  // vector has been moved in, and the stream takes the address of the file's slots.
  std::vector<uint8_t> data;
  MemoryFile file;
  LocalStream* stream;
};

// The option is global, so it is cleared on both sides of each test. A size left behind, also by a
// test that an ASSERT ended early, would change the fill counts other tests expect.
class BufferSize : public ::testing::Test {
 protected:
  void SetUp() override { UTClearGlobalOption(kOptionBufferKilobytes); }
  void TearDown() override { UTClearGlobalOption(kOptionBufferKilobytes); }
};

TEST_F(BufferSize, OptionGivesKilobytesAndOutOfRangeValuesGiveTheDefault) {
  struct Case {
    const char* name;
    bool set;
    uint32_t kilobytes;
    int64_t bytes;
  };
  // Values are kilobytes, so 2^22 of them are 2^32 bytes, which would be 0 in 32 bits; that value
  // must give the default and not an empty buffer. 16384, giving 16 MB, is the largest value here
  // that is taken as it stands.
  const Case cases[] = {
      {"Unset", false, 0, 2048},
      {"One", true, 1, 1024},
      {"Four", true, 4, 4096},
      {"SixtyFour", true, 64, 65536},
      {"SixteenMegabytes", true, 16384, 16 << 20},
      {"Zero", true, 0, 2048},
      {"TwoToThe22", true, 1u << 22, 2048},
      {"Largest", true, 0xFFFFFFFF, 2048},
  };
  // More than 64 KB, so the 65536-byte buffer still needs a second fill. Only the 16 MB buffer
  // takes all the data at once and skips the last check of the loop.
  constexpr int64_t kSize = 70000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) {
      UTSetGlobalOption(kOptionBufferKilobytes, c.kilobytes);
    } else {
      UTClearGlobalOption(kOptionBufferKilobytes);
    }
    // The option has to be set by now, since the buffer size is already settled when creation
    // returns.
    Reader reader(Pattern(kSize));
    ASSERT_NE(reader.stream, nullptr);
    EXPECT_EQ(reader.stream->bufferSize, c.bytes);
    EXPECT_EQ(reader.file.TotalCalls(), 0u);  // nothing is read at creation
    ASSERT_TRUE(reader.ReadsData(0, 1));
    // One host read of a whole buffer: the host now stands just past it.
    const int64_t first = std::min(c.bytes, kSize);
    EXPECT_EQ(reader.Calls(HostCall::kRead), 1u);
    EXPECT_EQ(reader.file.position, first);
    ASSERT_TRUE(reader.ReadsData(1, first - 1));
    EXPECT_EQ(reader.Calls(HostCall::kRead), 1u);
    if (first < kSize) {
      ASSERT_TRUE(reader.ReadsData(first, 1));
      // The second fill ends at two buffers or at the end of the data: 2048 for a 1024-byte
      // buffer, but 70000 and not 131072 for one of 65536.
      EXPECT_EQ(reader.file.position, std::min(2 * c.bytes, kSize));
    }
  }
}

TEST(ReaderCreation, FailedAllocationsGiveNone) {
  const std::vector<uint8_t> data(10, 0);
  for (const uint32_t failing : {1u, 2u}) {  // the record, then the buffer
    SCOPED_TRACE(failing);
    MemoryFile file(data.data(), 10);
    // The failure is ordered just before the creation and cancelled just after it, ahead of the
    // checks. In the second round the record already exists when the buffer fails, and the caller
    // must still get null, with the host untouched.
    PlatformHeapFailAllocation(failing);
    LocalStream* stream = LocalStreamCreate(&file.slots);
    PlatformHeapFailAllocation(0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(file.TotalCalls(), 0u);
  }
}

TEST(ReaderCreation, TeardownGivesBackTheHostFile) {
  const std::vector<uint8_t> data(10, 0);
  MemoryFile file(data.data(), 10);
  // A bare stream instead of a Reader, because the test destroys it itself to see the returned
  // pointer; Reader's destructor would destroy it a second time.
  LocalStream* stream = LocalStreamCreate(&file.slots);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->selfRef, stream);
  EXPECT_EQ(LocalStreamReadByte(stream), 0);
  EXPECT_EQ(LocalStreamDestroy(stream), &file.slots);
}

TEST(Reading, EmptyStreamYieldsMinusOneAndStaysAtZero) {
  Reader reader({});
  for (uint32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(reader.Byte(), -1);
    EXPECT_EQ(reader.Tell(), 0);
    EXPECT_EQ(reader.Calls(HostCall::kRead), i);  // every read tries the host again
  }
}

TEST(Reading, LastByteOfTheBufferDoesNotFill) {
  Reader reader(Pattern(3000));
  // Fills are lazy: taking byte 2047 empties the buffer but asks the host for nothing. The second
  // read comes only when byte 2048 is wanted.
  ASSERT_TRUE(reader.ReadsData(0, kDefaultBuffer));
  EXPECT_EQ(reader.Calls(HostCall::kRead), 1u);
  EXPECT_EQ(reader.Tell(), kDefaultBuffer);
  ASSERT_TRUE(reader.ReadsData(kDefaultBuffer, 1));
  EXPECT_EQ(reader.Calls(HostCall::kRead), 2u);
  // The host already stands where the second buffer begins.
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 0u);
  ASSERT_TRUE(reader.ReadsData(kDefaultBuffer + 1, 3000 - kDefaultBuffer - 1));
  EXPECT_EQ(reader.Byte(), -1);
  EXPECT_EQ(reader.Tell(), 3000);
}

TEST(Reading, ShortHostReadsAreUsedWhole) {
  Reader reader(Pattern(250));
  // The 250 bytes now arrive as 100, 100 and 50. A short read is not taken for the end of the
  // data, and each fill starts where the last one stopped, so no seek is needed.
  reader.file.readLimit = 100;
  ASSERT_TRUE(reader.ReadsData(0, 100));
  EXPECT_EQ(reader.Calls(HostCall::kRead), 1u);
  ASSERT_TRUE(reader.ReadsData(100, 1));
  EXPECT_EQ(reader.Calls(HostCall::kRead), 2u);
  ASSERT_TRUE(reader.ReadsData(101, 149));
  EXPECT_EQ(reader.Calls(HostCall::kRead), 3u);
  EXPECT_EQ(reader.Tell(), 250);
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 0u);
}

TEST(Reading, EndOfDataKeepsThePositionAndAsksTheHostEveryTime) {
  Reader reader(Pattern(5));
  ASSERT_TRUE(reader.ReadsData(0, 5));
  for (uint32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(reader.Byte(), -1);
    // Each missing byte is added in as -1, not masked to 0xFF: -1 * 256 - 1 is -257, or 0xFEFF in
    // 16 bits. The same sum over four bytes gives 0xFEFEFEFF.
    EXPECT_EQ(LocalStreamReadWord(reader.stream), 0xFEFF);
    EXPECT_EQ(LocalStreamReadDword(reader.stream), 0xFEFEFEFFu);
    EXPECT_EQ(reader.Tell(), 5);
  }
  // The one fill that got bytes, then one per byte asked for past the end.
  EXPECT_EQ(reader.Calls(HostCall::kRead), 1u + 4u * 7u);
}

TEST(Reading, RefusedHostReadIsTheEndOfDataUntilTheHostRelents) {
  // A refusing host leaves a count of its own; the reader takes none of it.
  Reader reader(Pattern(20));
  reader.file.RefuseNth(HostCall::kRead, 1);
  EXPECT_EQ(reader.Byte(), -1);
  EXPECT_EQ(reader.Tell(), 0);
  // The refusal is not remembered: the position stayed at 0, so the next byte simply tries the
  // fill again.
  ASSERT_TRUE(reader.ReadsData(0, 20));
  EXPECT_EQ(reader.Byte(), -1);
  EXPECT_EQ(reader.Tell(), 20);
}

TEST(Reading, RefusedSeekDuringAFillSkipsTheHostRead) {
  Reader reader(Pattern(3000));
  ASSERT_TRUE(reader.ReadsData(0, kDefaultBuffer));
  reader.file.position = 5;  // the host's file has been moved meanwhile
  // The fill finds the host at 5 instead of 2048 and must seek first. With that seek refused it
  // may not read, or the bytes at 5 would pass for those at 2048.
  reader.file.RefuseNth(HostCall::kSeek, 1);
  EXPECT_EQ(reader.Byte(), -1);
  EXPECT_EQ(reader.Calls(HostCall::kRead), 1u);
  EXPECT_EQ(reader.Tell(), kDefaultBuffer);
  // The position was kept, so asking again repeats the seek, this time granted, and delivers the
  // right byte.
  ASSERT_TRUE(reader.ReadsData(kDefaultBuffer, 1));
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 2u);
}

TEST(Reading, HostThatMovedIsPutBackBeforeTheRead) {
  Reader reader(Pattern(3000));
  ASSERT_TRUE(reader.ReadsData(0, kDefaultBuffer));
  reader.file.position = 17;
  ASSERT_TRUE(reader.ReadsData(kDefaultBuffer, 3000 - kDefaultBuffer));
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 1u);
}

TEST(Reading, RefusedTellCountsAsPositionZero) {
  // The tell's own result is not looked at; its preset value 0 is compared.
  Reader reader(Pattern(10));
  reader.file.RefuseNth(HostCall::kTell, 1);
  // The reader itself stands at 0, so the comparison finds no difference and the read goes ahead
  // without a seek.
  ASSERT_TRUE(reader.ReadsData(0, 10));
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 0u);
}

struct ValueCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool dword;
  uint32_t expected;
};

TEST(Reading, WordsAndDoubleWordsAreBigEndianWithMinusOneForMissingBytes) {
  // Missing bytes borrow from the ones before them. One byte 0x12 read as a word is 0x1200 - 1 =
  // 0x11FF; 0x12 0x34 read as a double word is 0x12340000 - 0x100 - 1 = 0x1233FEFF. A real 0xFF
  // must not borrow, which the last row checks.
  const ValueCase cases[] = {
      {"WordWhole", {0x12, 0x34}, false, 0x1234},
      {"WordOneByte", {0x12}, false, 0x11FF},
      {"WordOneZeroByte", {0x00}, false, 0xFFFF},
      {"WordNothing", {}, false, 0xFEFF},
      {"DwordWhole", {0x12, 0x34, 0x56, 0x78}, true, 0x12345678},
      {"DwordThreeBytes", {0x12, 0x34, 0x56}, true, 0x123455FF},
      {"DwordTwoBytes", {0x12, 0x34}, true, 0x1233FEFF},
      {"DwordOneByte", {0x12}, true, 0x11FEFEFF},
      {"DwordNothing", {}, true, 0xFEFEFEFF},
      {"DwordHighBytes", {0xFF, 0xFE, 0x80, 0x01}, true, 0xFFFE8001},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(c.bytes);
    const uint32_t value =
        c.dword ? LocalStreamReadDword(reader.stream) : LocalStreamReadWord(reader.stream);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(reader.Tell(), static_cast<int64_t>(c.bytes.size()));
  }
}

TEST(Reading, ValuesAcrossABufferBoundary) {
  UTSetGlobalOption(kOptionBufferKilobytes, 1);
  Bytes bytes;
  // With a 1024-byte buffer the double word at 1022 has two bytes in the first fill and two in the
  // second. The word after it ends the data at 1028.
  bytes.Zeros(1022).U32(0xA1B2C3D4).U16(0xE5F6);
  Reader reader(bytes.data);
  // This test has no fixture to clear the option, so it does so as soon as the reader exists,
  // before an ASSERT could leave early.
  UTClearGlobalOption(kOptionBufferKilobytes);
  ASSERT_TRUE(reader.ReadsData(0, 1022));
  EXPECT_EQ(LocalStreamReadDword(reader.stream), 0xA1B2C3D4u);
  EXPECT_EQ(LocalStreamReadWord(reader.stream), 0xE5F6);
  EXPECT_EQ(reader.Tell(), 1028);
}

// The host slot is a plain function pointer and can carry no state, so what the watcher saw is
// kept in globals.
uint32_t lastQuery = 0;
const void* lastInfoArgument = nullptr;
uint32_t KELMO_CDECL WatchedInfo(HostFile* file, uint32_t query, void* argument) {
  lastQuery = query;
  lastInfoArgument = argument;
  // Valid only while the slots stand at the very start of MemoryFile. This function replaces the
  // file's own slot 5, so it also has to count the call.
  MemoryFile* memory = reinterpret_cast<MemoryFile*>(file);
  ++memory->slotCalls[5];
  // Zero grants the query and 1 refuses it; any query but 24 is refused.
  return memory->Refused(HostCall::kInfo) || query != 24 ? 1 : 0;
}

TEST(PositioningMode, ChosenAtEveryFillAndSeek) {
  struct Case {
    const char* name;
    bool refuseQuery;
    bool seek64;
    bool tell64;
    bool wide;
  };
  // The wide slots are used only when the query is granted and both of them exist. One missing
  // slot sends seeks and tells alike to the narrow pair.
  const Case cases[] = {
      {"HostAllowsWideSlots", false, true, true, true}, {"QueryRefused", true, true, true, false},
      {"NoWideSeek", false, false, true, false},        {"NoWideTell", false, true, false, false},
      {"NoWideSlots", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(Pattern(6000));
    HostFile& slots = reader.file.slots;
    slots.getInfo = &WatchedInfo;
    if (!c.seek64) {
      slots.seek64 = nullptr;
    }
    if (!c.tell64) {
      slots.tell64 = nullptr;
    }
    if (c.refuseQuery) {
      reader.file.RefuseFrom(HostCall::kInfo, 1);
    }
    // Set to something other than null, so that the null found later must have come from the
    // reader.
    lastInfoArgument = &reader;

    ASSERT_TRUE(reader.ReadsData(0, 10));                            // fill 1
    EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekSet, 3000), 0);    // seek 1, to the host
    ASSERT_TRUE(reader.ReadsData(3000, 10));                         // fill 2
    // Fill 2 began at 3000, so 3005 is still buffered. The mode is queried all the same.
    EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekCurrent, -5), 0);  // seek 2, in the buffer
    ASSERT_TRUE(reader.ReadsData(3005, 5));
    EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekEnd, -4), 0);  // seek 3, from the end
    ASSERT_TRUE(reader.ReadsData(5996, 4));                      // fill 3
    EXPECT_EQ(reader.Byte(), -1);                                // fill 4

    // Four fills and three seeks, one query each: the answer is not kept from one to the next.
    EXPECT_EQ(reader.file.slotCalls[5], 7u);
    EXPECT_EQ(lastQuery, 24u);
    EXPECT_EQ(lastInfoArgument, nullptr);
    // Slots 7 and 8 are the 64-bit seek and tell, 3 and 4 the 32-bit ones. A reader must not mix
    // the pairs.
    const uint32_t wideCalls = reader.file.slotCalls[7] + reader.file.slotCalls[8];
    const uint32_t narrowCalls = reader.file.slotCalls[3] + reader.file.slotCalls[4];
    if (c.wide) {
      EXPECT_GT(wideCalls, 0u);
      EXPECT_EQ(narrowCalls, 0u);
    } else {
      EXPECT_EQ(wideCalls, 0u);
      EXPECT_GT(narrowCalls, 0u);
    }
    EXPECT_EQ(reader.Calls(HostCall::kSeekFromEnd), 1u);
    EXPECT_EQ(reader.Calls(HostCall::kRead), 4u);
  }
}

struct SeekCase {
  const char* name;
  uint16_t origin;
  int64_t offset;
  int64_t position;    // where the reader stands afterwards
  uint32_t hostSeeks;  // seeks from the start that the seek itself made
  bool keepsBuffer;    // the next byte comes without a host read
};

class Seeking : public ::testing::TestWithParam<SeekCase> {};

// The reader has read a word at 10: its 2048-byte buffer holds 0 to 2047, it stands at 12.
TEST_P(Seeking, ServesTargetsInTheBufferAndSendsTheRestToTheHost) {
  const SeekCase c = GetParam();
  Reader reader(Pattern(3000));
  ASSERT_TRUE(reader.ReadsData(0, 10));
  const uint16_t word = LocalStreamReadWord(reader.stream);
  ASSERT_EQ(reader.Tell(), 12);
  // Counted after the first fill, so the differences below belong to the seek and the read that
  // follows it.
  const uint32_t reads = reader.Calls(HostCall::kRead);
  const uint32_t seeks = reader.Calls(HostCall::kSeek);
  const uint32_t fromEnd = reader.Calls(HostCall::kSeekFromEnd);

  EXPECT_EQ(LocalStreamSeek(reader.stream, c.origin, c.offset), 0);
  EXPECT_EQ(reader.Tell(), c.position);
  // A seek from the end first sends the host there to learn the length, then treats the target
  // like any other. Offset -2990 gives 3000 - 2990 = 10, which is buffered, so no seek from the
  // start follows.
  EXPECT_EQ(reader.Calls(HostCall::kSeek) - seeks, c.hostSeeks);
  EXPECT_EQ(reader.Calls(HostCall::kSeekFromEnd) - fromEnd, c.origin == kSeekEnd ? 1u : 0u);
  if (c.position == 10) {
    EXPECT_EQ(LocalStreamReadWord(reader.stream), word);
  } else if (c.position < 3000) {
    EXPECT_TRUE(reader.ReadsData(c.position, 1));
  } else {
    EXPECT_EQ(reader.Byte(), -1);
    EXPECT_EQ(reader.Tell(), c.position);
  }
  // Covers the seek as well as the read after it: a seek reads nothing itself, and a target
  // outside the buffer costs one fill, even past the end of the data.
  EXPECT_EQ(reader.Calls(HostCall::kRead) - reads, c.keepsBuffer ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Seeking,
    ::testing::Values(SeekCase{"CurrentPosition", kSeekCurrent, 0, 12, 0, true},
                      SeekCase{"SameAbsolute", kSeekSet, 12, 12, 0, true},
                      SeekCase{"BackIntoTheReadPart", kSeekSet, 3, 3, 0, true},
                      SeekCase{"BufferStart", kSeekCurrent, -12, 0, 0, true},
                      SeekCase{"BackOverTheWord", kSeekCurrent, -2, 10, 0, true},
                      SeekCase{"LastByteOfTheBuffer", kSeekSet, 2047, 2047, 0, true},
                      SeekCase{"JustPastTheBuffer", kSeekSet, 2048, 2048, 1, false},
                      SeekCase{"ForwardPastTheBuffer", kSeekCurrent, 2500, 2512, 1, false},
                      SeekCase{"PastTheData", kSeekSet, 5000, 5000, 1, false},
                      SeekCase{"UnknownOriginIsFromTheStart", 7, 100, 100, 0, true},
                      SeekCase{"EndOfTheStream", kSeekEnd, 0, 3000, 1, false},
                      SeekCase{"FromTheEndIntoTheBuffer", kSeekEnd, -2990, 10, 0, true},
                      SeekCase{"FromTheEndPastTheBuffer", kSeekEnd, -100, 2900, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeekFailures, RefusedSeekFromTheEndLeavesTheReaderAsItWas) {
  struct Case {
    const char* name;
    bool wide;
    HostCall refused;
  };
  const Case cases[] = {
      {"WideSeek", true, HostCall::kSeekFromEnd},
      {"WideTell", true, HostCall::kTell},
      {"NarrowSeek", false, HostCall::kSeekFromEnd},
      {"NarrowTell", false, HostCall::kTell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(Pattern(3000), c.wide);
    ASSERT_TRUE(reader.ReadsData(0, 10));
    // Calls made by the first fill are already counted, so the refusals begin with the first such
    // call of the seek under test.
    reader.file.RefuseFrom(c.refused, reader.Calls(c.refused) + 1);
    const uint32_t reads = reader.Calls(HostCall::kRead);
    EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekEnd, 0), 0xFFFF);
    EXPECT_EQ(reader.Tell(), 10);
    EXPECT_EQ(reader.Calls(HostCall::kSeek), 0u);
    // Buffer and position both survive, as the length is learned before anything in the reader
    // changes; these bytes need no host read.
    EXPECT_TRUE(reader.ReadsData(10, 100));
    EXPECT_EQ(reader.Calls(HostCall::kRead), reads);
  }
}

TEST(SeekFailures, RefusedAbsoluteSeekStandsAtTheTargetWithAnEmptyBuffer) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    Reader reader(Pattern(3000), wide);
    ASSERT_TRUE(reader.ReadsData(0, 10));
    reader.file.RefuseNth(HostCall::kSeek, 1);
    // Unlike a refused seek from the end, this one does move the reader, so a caller that ignores
    // the status still gets no bytes from the old place.
    EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekSet, 2500), 0xFFFF);
    EXPECT_EQ(reader.Tell(), 2500);
    // The next fill finds the host elsewhere, seeks again and reads from the target.
    EXPECT_TRUE(reader.ReadsData(2500, 500));
    EXPECT_EQ(reader.Calls(HostCall::kRead), 2u);
    EXPECT_EQ(reader.Calls(HostCall::kSeek), 2u);
  }
}

// With only the 32-bit slots, positions outside 0 to 2^31 - 1 are refused, never wrapped: a
// wrapped position would read the data's first bytes again.
TEST(NarrowPositions, OutOfRangeTargetsAreRefusedWithoutWrapping) {
  struct Case {
    const char* name;
    uint16_t origin;
    int64_t offset;
    int64_t position;
    uint16_t status;
  };
  // All cases start at 10. Cut to 32 bits, 2^32 + 5 would become 5, and the relative 2^32 - 10
  // would land on 0, both inside the data. 2^31 - 1 is accepted although the data has only 100
  // bytes.
  const Case cases[] = {
      {"LargestNarrowPosition", kSeekSet, INT32_MAX, INT32_MAX, 0},
      {"TwoToThe31", kSeekSet, int64_t{1} << 31, int64_t{1} << 31, 0xFFFF},
      {"TwoToThe32", kSeekSet, int64_t{1} << 32, int64_t{1} << 32, 0xFFFF},
      {"TwoToThe32Plus5", kSeekSet, (int64_t{1} << 32) + 5, (int64_t{1} << 32) + 5, 0xFFFF},
      {"Negative", kSeekSet, -1, -1, 0xFFFF},
      {"RelativeWrap", kSeekCurrent, (int64_t{1} << 32) - 10, (int64_t{1} << 32), 0xFFFF},
      {"RelativeBeforeTheStart", kSeekCurrent, -11, -1, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(Pattern(100), false);
    ASSERT_TRUE(reader.ReadsData(0, 10));
    const uint32_t narrowSeeks = reader.file.slotCalls[3];
    EXPECT_EQ(LocalStreamSeek(reader.stream, c.origin, c.offset), c.status);
    EXPECT_EQ(reader.Tell(), c.position);
    // An out-of-range target is turned down before the host's seek slot is called.
    EXPECT_EQ(reader.file.slotCalls[3] - narrowSeeks, c.status == 0 ? 1u : 0u);
    // The fill has to refuse the position too; any value but -1 would be a byte from a wrapped
    // position.
    EXPECT_EQ(reader.Byte(), -1);
    EXPECT_EQ(reader.Tell(), c.position);
  }
}

TEST(NarrowPositions, LengthBeyondTheNarrowRangeIsTakenUnsignedAndRefused) {
  Reader reader(Pattern(100), false);
  // Above 2^31 - 1 but within 32 bits: read as signed it would be -1294967296. The length is
  // learned correctly, and only the move to it is refused, so the reader stands there with a
  // failure status.
  reader.file.claimedSize = 3000000000;
  EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekEnd, 0), 0xFFFF);
  EXPECT_EQ(reader.Tell(), 3000000000);
  EXPECT_EQ(reader.Calls(HostCall::kSeek), 0u);
  EXPECT_EQ(reader.Byte(), -1);
}

TEST(WidePositions, LengthBeyondFourGigabytesIsMeasured) {
  Reader reader(Pattern(100));
  // The low 32 bits are 5, so a length cut short would put the reader at 5, where the next read
  // would find a byte.
  reader.file.claimedSize = (int64_t{1} << 32) + 5;
  EXPECT_EQ(LocalStreamSeek(reader.stream, kSeekEnd, 0), 0);
  EXPECT_EQ(reader.Tell(), (int64_t{1} << 32) + 5);
  EXPECT_EQ(reader.Byte(), -1);
}

struct HeaderCase {
  const char* name;
  Bytes bytes;  // placed at stream position 4
  uint16_t status;
  uint32_t type;
  int64_t size;
  int64_t end;
  int64_t after;  // where the reader stands afterwards
};

TEST(AtomHeaders, SizesAndEnds) {
  const uint32_t kFree = FourCC("free");
  // Four missing bytes read as a double word. It turns up as a type or a size whenever the data
  // ends inside a header.
  const uint32_t kEndOfData = 0xFEFEFEFF;
  // Headers start at 4, so `end` is 4 + size, and the reader stops at 12, or at 20 when a size
  // field of 1 announces a 64-bit size. Status 9 with size 0 and end 4 answers an extended size
  // that is zero, above INT64_MAX, or whose end would be: INT64_MAX - 4 just fits, INT64_MAX - 3
  // does not. A cut header can still give status 0: with nothing left, size and type are both
  // 0xFEFEFEFF.
  const HeaderCase cases[] = {
      {"Plain", Bytes().Header(24, "free"), 0, kFree, 24, 28, 12},
      {"SizeZeroHasNoMeaningHere", Bytes().Header(0, "free"), 0, kFree, 0, 4, 12},
      {"SizeSmallerThanAHeader", Bytes().Header(7, "free"), 0, kFree, 7, 11, 12},
      {"LargestNarrowSize", Bytes().Header(0xFFFFFFFF, "free"), 0, kFree, 0xFFFFFFFF,
       4 + int64_t{0xFFFFFFFF}, 12},
      {"Extended16", Bytes().ExtendedHeader(16, "free"), 0, kFree, 16, 20, 20},
      {"ExtendedLarge", Bytes().ExtendedHeader(uint64_t{1} << 40, "free"), 0, kFree,
       int64_t{1} << 40, 4 + (int64_t{1} << 40), 20},
      {"ExtendedZero", Bytes().ExtendedHeader(0, "free"), 9, kFree, 0, 4, 20},
      {"ExtendedTwoToThe63", Bytes().ExtendedHeader(uint64_t{1} << 63, "free"), 9, kFree, 0, 4, 20},
      {"ExtendedAllOnes", Bytes().ExtendedHeader(~uint64_t{0}, "free"), 9, kFree, 0, 4, 20},
      {"ExtendedEndPastLargestPosition",
       Bytes().ExtendedHeader(static_cast<uint64_t>(INT64_MAX) - 3, "free"), 9, kFree, 0, 4, 20},
      {"ExtendedEndAtLargestPosition",
       Bytes().ExtendedHeader(static_cast<uint64_t>(INT64_MAX) - 4, "free"), 0, kFree,
       INT64_MAX - 4, INT64_MAX, 20},
      {"TypeCutShort", Bytes().U32(16).Raw({'f', 'r'}), 0, 0x6671FEFF, 16, 20, 12},
      {"NothingLeft", Bytes(), 0, kEndOfData, kEndOfData, 4 + int64_t{kEndOfData}, 4},
      {"ExtendedSizeMissing", Bytes().U32(1).Code("free"), 9, kFree, 0, 4, 20},
      {"ExtendedLowHalfMissing", Bytes().U32(1).Code("free").U32(0), 0, kFree, kEndOfData,
       4 + int64_t{kEndOfData}, 20},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    // Four filler bytes put the header off the start, so a mix-up of size and end, or a read from
    // position 0, shows.
    bytes.U32(0xAAAAAAAA).Append(c.bytes);
    Reader reader(bytes.data);
    ASSERT_EQ(LocalStreamSeek(reader.stream, kSeekSet, 4), 0);
    AtomHeader header{};
    EXPECT_EQ(ReadAtomHeader(&header, reader.stream), c.status);
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(header.size, c.size);
    EXPECT_EQ(header.end, c.end);
    // Past the data the position stays at the length.
    EXPECT_EQ(reader.Tell(), std::min<int64_t>(c.after, static_cast<int64_t>(bytes.size())));
  }
}

TEST(AtomHeaders, MissingRecordOrReaderGives18AndReadsNothing) {
  Bytes bytes;
  bytes.Header(8, "free");
  Reader reader(bytes.data);
  EXPECT_EQ(ReadAtomHeader(nullptr, reader.stream), 18);
  // Filled with sevens so that any write to the record would show; a failed call must leave it as
  // it was.
  AtomHeader header{7, 7, 7};
  EXPECT_EQ(ReadAtomHeader(&header, nullptr), 18);
  EXPECT_EQ(header.type, 7u);
  EXPECT_EQ(header.size, 7);
  EXPECT_EQ(header.end, 7);
  // Holds for both calls: the first had a working reader, yet with no record to fill it must not
  // use up any bytes.
  EXPECT_EQ(reader.file.TotalCalls(), 0u);
  EXPECT_EQ(reader.Tell(), 0);
}

}  // namespace
}  // namespace kelmo::test
