// The filter frame: entry table, instance record, routine registry, wrap, open, section, close
// and the information queries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/filter.h"
#include "frame/platform_heap.h"
#include "host/file/host_files.h"

namespace kelmo::test {
namespace {

using host::HostCall;
using host::MemoryFile;

// The typed routines below record their number × 100 + their tag, so two routines of one
// number can be told apart.
struct Received {
  // Strays leave their plain number, at most 141, and typed routines at least 1800, so the two
  // cannot be confused: 18 is Stray<18>, 1800 is TakeSectionKind<0>.
  int number;
  std::vector<uint32_t> args;  // the user words included, last
  bool operator==(const Received&) const = default;
};
// Global because the routines are plain functions with no object to write to. Instance empties it
// when built and when destroyed, so calls do not leak from one test into the next.
std::vector<Received> received;

// Registered under numbers the filter must not call here; it keeps only its number.
template <int N>
void KELMO_CDECL Stray() {
  received.push_back({N, {}});
}

// The parameters must match what the filter passes for this number: three values, then the two
// user words.
template <int Tag>
void KELMO_CDECL TakeSectionKind(uint32_t kind, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
  received.push_back({kSOSectionKind * 100 + Tag, {kind, a, b, u1, u2}});
}
// Each Tag makes a separate function with its own address, so a test can register <0>, then <1>,
// under one number and see which was called.
template <int Tag>
void KELMO_CDECL TakeCharSet(uint32_t charSet, uint32_t u1, uint32_t u2) {
  received.push_back({kSOCharSet * 100 + Tag, {charSet, u1, u2}});
}
template <int Tag>
void KELMO_CDECL TakeSectionInfo(uint32_t attribute, uint32_t value, uint32_t a, uint32_t b,
                                 uint32_t u1, uint32_t u2) {
  received.push_back({kSOSectionInfo * 100 + Tag, {attribute, value, a, b, u1, u2}});
}

// The registry takes one pointer type for all numbers, so the real signature is lost in this cast.
// Nothing checks that a routine is registered under the number its parameters belong to.
template <typename Fn>
SORoutine Routine(Fn fn) {
  return reinterpret_cast<SORoutine>(fn);
}

// Every accepted number, 1 to 118 and 121 to 141.
std::vector<int> AcceptedNumbers() {
  std::vector<int> numbers;
  for (int n = 1; n <= 141; ++n) {
    // Leaving out these two gives 139 numbers, as many as the record has routine slots.
    if (n != 119 && n != 120) {
      numbers.push_back(n);
    }
  }
  return numbers;
}

// The number is a template argument and must be a constant, so the table is built by expanding a
// sequence and not in a loop.
template <int... I>
std::array<SORoutine, sizeof...(I)> StrayTable(std::integer_sequence<int, I...>) {
  return {&Stray<I + 1>...};
}
// Stray<n> for n = 1 to 141, at index n - 1.
const std::array<SORoutine, 141> kStray = StrayTable(std::make_integer_sequence<int, 141>());

std::vector<SORoutine> Slots(const FilterProc* proc) {
  return {std::begin(proc->routines), std::end(proc->routines)};
}

// Takes in padding as well as fields, so a write anywhere in the record shows. Compare snapshots
// of the same record, since padding in two different ones need not agree.
std::vector<uint8_t> RecordBytes(const FilterProc* proc) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
  return {bytes, bytes + sizeof(FilterProc)};
}

// One instance over a memory file, taken down again at the end of the test.
struct Instance {
  // The default 100 bytes are the length that the close test reads back; with `wide` false the
  // host offers no 64-bit calls.
  explicit Instance(std::vector<uint8_t> bytes = std::vector<uint8_t>(100, 0x5A), bool wide = true)
      : data(std::move(bytes)), file(data.data(), static_cast<int64_t>(data.size()), wide) {
    received.clear();
    proc = VwAllocProc();
    // Needs the record first, because it puts the dummy in the record's slots. Register routines
    // after this, or they are lost.
    VwLocalUp(&file.slots, &reader, proc);
  }
  ~Instance() {
    HostFile* back = nullptr;
    // Reader first, then record, the reverse of the constructor.
    VwLocalDown(reader, &back);
    VwFreeProc(proc);
    received.clear();
  }
  // A copy would release the same reader and record a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Must stay declared before `file`, which takes this vector's address and size while the members
  // are initialised in order.
  std::vector<uint8_t> data;
  MemoryFile file;
  FilterProc* proc = nullptr;
  LocalStream* reader = nullptr;
};

VwEntry Entry(auto fn) { return reinterpret_cast<VwEntry>(fn); }
void KELMO_CDECL Sentinel() {}
// Neither null nor one of the filter's entries, so an untouched slot can be told from a cleared
// one and from a filled one.
const VwEntry kSentinel = Entry(&Sentinel);

// What one level must do to each group of slots. Slots from 34 on have no flag because they are
// cleared at any level.
struct LevelCase {
  uint16_t level;
  bool base;    // slots 0 to 17 written
  bool slot18;  // the no-op entry in slot 18
  bool clear19to22;
  bool clear23to33;
};

class EntryTable : public ::testing::TestWithParam<LevelCase> {};

TEST_P(EntryTable, WritesTheSlotsOfItsLevelAndLeavesTheRest) {
  const LevelCase c = GetParam();
  VwRtns table;
  for (VwEntry& slot : table.slot) {
    slot = kSentinel;
  }
  VwGetRtns(&table, c.level);

  // Slots 15 and 16 belong to the written group although they are null: from level 1 on they lose
  // the sentinel like their neighbours.
  const VwEntry base[18] = {Entry(&VwStreamOpen),
                            Entry(&VwStreamSection),
                            Entry(&VwStreamRead),
                            Entry(&VwDoSpecial),
                            Entry(&VwDoSpecial),
                            Entry(&VwGetInfo),
                            Entry(&VwGetData),
                            Entry(&VwSetData),
                            Entry(&VwLocalUp),
                            Entry(&VwLocalDown),
                            Entry(&VwAllocProc),
                            Entry(&VwFreeProc),
                            Entry(&VwSetUser),
                            Entry(&VwSetSoRtn),
                            Entry(&VwStreamClose),
                            nullptr,
                            nullptr,
                            Entry(&SODummy)};
  for (int i = 0; i < kEntryTableSlots; ++i) {
    VwEntry expected = kSentinel;
    if (i < 18) {
      expected = c.base ? base[i] : kSentinel;
    } else if (i == 18) {
      expected = c.slot18 ? Entry(&VwDoSpecial) : kSentinel;
    } else if (i <= 22) {
      expected = c.clear19to22 ? nullptr : kSentinel;
    } else if (i <= 33) {
      expected = c.clear23to33 ? nullptr : kSentinel;
    } else {
      // Cleared even at level 0, where slots 0 to 33 keep the sentinel.
      expected = nullptr;
    }
    EXPECT_EQ(table.slot[i], expected) << "slot " << i;
  }
}

// Each threshold is tried with the level just below it: 0 and 1, 18 and 19, 22 and 23, 29 and 30.
// Level 0xFFFF shows that the level is taken as unsigned; read as -1 it would fill nothing.
INSTANTIATE_TEST_SUITE_P(Levels, EntryTable,
                         ::testing::Values(LevelCase{0, false, false, false, false},
                                           LevelCase{1, true, false, false, false},
                                           LevelCase{18, true, false, false, false},
                                           LevelCase{19, true, true, false, false},
                                           LevelCase{22, true, true, false, false},
                                           LevelCase{23, true, true, true, false},
                                           LevelCase{29, true, true, true, false},
                                           LevelCase{30, true, true, true, true},
                                           LevelCase{0xFFFF, true, true, true, true}),
                         [](const auto& info) {
                           return "Level" + std::to_string(info.param.level);
                         });

TEST(InstanceRecord, NewRecordIsZeroExceptItsOwnAddress) {
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->selfRef, proc);
  FilterProc copy;
  // memcpy brings the padding along, so once selfRef is cleared the whole copy can be held against
  // zero bytes, routine slots included.
  std::memcpy(&copy, proc, sizeof copy);
  copy.selfRef = nullptr;
  const std::vector<uint8_t> zeros(sizeof copy, 0);
  EXPECT_EQ(std::memcmp(&copy, zeros.data(), sizeof copy), 0);
  VwFreeProc(proc);
}

TEST(InstanceRecord, FailedAllocationGivesNone) {
  // The argument counts allocations: 1 fails the next one, 2 the one after it. 0 turns this off
  // again, which later tests depend on.
  PlatformHeapFailAllocation(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  PlatformHeapFailAllocation(0);
}

TEST(InstanceRecord, ReleaseGoesThroughSelfRefAndSkipsAnEmptyOne) {
  // A copy on the stack still frees the heap record it names; freeing the copy itself, or
  // leaking the record, shows under the sanitizers.
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  FilterProc copy;
  std::memcpy(&copy, proc, sizeof copy);
  // The heap record is gone after this, so `proc` must not be used or released again.
  VwFreeProc(&copy);

  FilterProc empty;
  std::memset(&empty, 0, sizeof empty);
  VwFreeProc(&empty);
}

TEST(InstanceRecord, UserWordsAreStored) {
  Instance doc;
  // Two different values with the top bit set, so swapped or narrowed words would show.
  VwSetUser(0x89ABCDEF, 0xFFFFFFFF, doc.proc);
  EXPECT_EQ(doc.proc->userWord1, 0x89ABCDEFu);
  EXPECT_EQ(doc.proc->userWord2, 0xFFFFFFFFu);
}

TEST(InstanceRecord, SaveDataIsTwentyFourLittleEndianBytes) {
  Instance doc;
  uint8_t in[24];
  // The bytes run from 0x80 to 0x97, all different, so a wrong offset or byte order shows. The
  // first four, 80 81 82 83, read little-endian as 0x83828180; bytes 8 to 15 form the one 64-bit
  // field.
  for (int i = 0; i < 24; ++i) {
    in[i] = static_cast<uint8_t>(0x80 + i);
  }
  // Taken before the restore to show that loading save data leaves the stream, its length and the
  // routines alone.
  const LocalStream* stream = doc.proc->stream;
  const int64_t length = doc.proc->streamLength;
  const std::vector<SORoutine> slots = Slots(doc.proc);
  VwSetData(in, doc.proc);
  EXPECT_EQ(doc.proc->saveData.moreToRead, 0x83828180u);
  EXPECT_EQ(doc.proc->saveData.reserved1, 0x87868584u);
  // The position is signed, and this pattern makes it negative; the cast lets it be compared as
  // plain bits.
  EXPECT_EQ(static_cast<uint64_t>(doc.proc->saveData.resumePos), 0x8F8E8D8C8B8A8988u);
  EXPECT_EQ(doc.proc->saveData.fieldTagCounter, 0x93929190u);
  EXPECT_EQ(doc.proc->saveData.reserved2, 0x97969594u);
  EXPECT_EQ(doc.proc->stream, stream);
  EXPECT_EQ(doc.proc->streamLength, length);
  EXPECT_EQ(Slots(doc.proc), slots);

  // Eight bytes longer than the block, so a write beyond byte 23 spoils the fill.
  uint8_t out[32];
  std::memset(out, 0xCC, sizeof out);
  VwGetData(out, doc.proc);
  EXPECT_EQ(std::memcmp(out, in, 24), 0);
  for (int i = 24; i < 32; ++i) {
    EXPECT_EQ(out[i], 0xCC) << "byte " << i << " written past the block";
  }
}

TEST(InstanceRecord, SaveDataAfterOpenAndAfterClose) {
  Instance doc;
  uint8_t junk[24];
  std::memset(junk, 0xEE, sizeof junk);
  // Junk goes in first so that the values seen after the open must have been written by it, not
  // left over from the new record.
  VwSetData(junk, doc.proc);
  HostOpenInfo info{};
  ASSERT_EQ(VwStreamOpen(doc.reader, kFileIdQuickTime, nullptr, &info, doc.proc), 0);

  uint8_t out[24];
  VwGetData(out, doc.proc);
  // moreToRead is 1, stored little-endian in the first byte; the other 23 bytes are zero.
  const uint8_t afterOpen[24] = {1};
  EXPECT_EQ(std::memcmp(out, afterOpen, 24), 0);

  VwSetUser(7, 8, doc.proc);
  VwSetSoRtn(kSOCharSet, kStray[kSOCharSet - 1], doc.proc);
  // The close clears the save data, the stream and its length, but user words and routines must
  // survive it; they are set just before so that a loss would show.
  const std::vector<SORoutine> slots = Slots(doc.proc);
  EXPECT_EQ(VwStreamClose(doc.reader, doc.proc), 0);
  VwGetData(out, doc.proc);
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(out, zeros, 24), 0);
  EXPECT_EQ(doc.proc->stream, nullptr);
  EXPECT_EQ(doc.proc->streamLength, 0);
  EXPECT_EQ(doc.proc->userWord1, 7u);
  EXPECT_EQ(doc.proc->userWord2, 8u);
  EXPECT_EQ(Slots(doc.proc), slots);
  // The reader outlives the close: it is still whole and still at the end of the stream.
  EXPECT_EQ(LocalStreamTell(doc.reader), 100);
  // The character-set number has a recording routine by now, so an empty list shows that the close
  // did not call it.
  EXPECT_TRUE(received.empty());
}

TEST(InstanceRecord, NoOpEntryGivesZero) { EXPECT_EQ(VwDoSpecial(), 0); }

TEST(RoutineRegistry, EveryAcceptedNumberHasASlotOfItsOwn) {
  Instance doc;
  for (const int n : AcceptedNumbers()) {
    VwSetSoRtn(static_cast<int16_t>(n), kStray[static_cast<size_t>(n - 1)], doc.proc);
  }
  const std::vector<SORoutine> slots = Slots(doc.proc);
  const std::set<SORoutine> distinct(slots.begin(), slots.end());
  // 139 routines went into 139 slots. If two numbers shared a slot, one routine would be
  // overwritten and fewer than 139 would be found.
  EXPECT_EQ(distinct.size(), 139u);
  EXPECT_EQ(distinct.count(&SODummy), 0u);
  EXPECT_EQ(distinct.count(kStray[118]), 0u);
  EXPECT_EQ(distinct.count(kStray[119]), 0u);
}

TEST(RoutineRegistry, NumbersOutsideTheRangeChangeNothing) {
  Instance doc;
  // Non-zero user words, so that a zero written over them by mistake would change the snapshot.
  VwSetUser(0x11111111, 0x22222222, doc.proc);
  const std::vector<uint8_t> before = RecordBytes(doc.proc);
  // Both neighbours of the range, the gap inside it, and the two ends of int16_t.
  for (const int n : {0, -1, 142, 119, 120, -32768, 32767}) {
    SCOPED_TRACE(n);
    VwSetSoRtn(static_cast<int16_t>(n), kStray[0], doc.proc);
    EXPECT_EQ(RecordBytes(doc.proc), before);
  }
  // Beside host routines, an empty routine under such a number puts no dummy anywhere.
  for (const int n : AcceptedNumbers()) {
    VwSetSoRtn(static_cast<int16_t>(n), kStray[static_cast<size_t>(n - 1)], doc.proc);
  }
  // A null routine is stored as the dummy, and before this step the slots already held the dummy,
  // so a wrongly accepted null would have gone unseen. With host routines in every slot it shows.
  const std::vector<uint8_t> registered = RecordBytes(doc.proc);
  for (const int n : {0, -1, 142, 119, 120}) {
    SCOPED_TRACE(n);
    VwSetSoRtn(static_cast<int16_t>(n), nullptr, doc.proc);
    EXPECT_EQ(RecordBytes(doc.proc), registered);
  }
}

TEST(RoutineRegistry, FirstAndLastNumbersAreStored) {
  // The ends of the two accepted runs, on either side of the gap.
  for (const int n : {1, 118, 121, 141}) {
    SCOPED_TRACE(n);
    // A fresh instance for each number: its slots all hold the dummy, so exactly one may differ
    // afterwards.
    Instance doc;
    const std::vector<SORoutine> before = Slots(doc.proc);
    VwSetSoRtn(static_cast<int16_t>(n), kStray[static_cast<size_t>(n - 1)], doc.proc);
    const std::vector<SORoutine> after = Slots(doc.proc);
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        ++changed;
        EXPECT_EQ(after[i], kStray[static_cast<size_t>(n - 1)]);
      }
    }
    EXPECT_EQ(changed, 1);
  }
}

TEST(RoutineRegistry, LocalUpPutsTheDummyInEverySlot) {
  MemoryFile file(nullptr, 0);
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  // A new record has null in its slots, not the dummy, so no routine can be called through it
  // until VwLocalUp has run.
  for (const SORoutine slot : Slots(proc)) {
    EXPECT_EQ(slot, nullptr);
  }
  // Filled first so that the reset has to replace real registrations and not only nulls.
  for (const int n : AcceptedNumbers()) {
    VwSetSoRtn(static_cast<int16_t>(n), kStray[static_cast<size_t>(n - 1)], proc);
  }
  LocalStream* reader = nullptr;
  VwLocalUp(&file.slots, &reader, proc);
  EXPECT_EQ(Slots(proc), std::vector<SORoutine>(139, &SODummy));
  HostFile* back = nullptr;
  VwLocalDown(reader, &back);
  VwFreeProc(proc);
}

// The section's three calls show which routine each number reached, with the user words last.
class RoutineCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Strays go under every number before the typed routines replace three of them. A call the
    // filter should not make then leaves an entry, where the dummy would swallow it.
    for (const int n : AcceptedNumbers()) {
      VwSetSoRtn(static_cast<int16_t>(n), kStray[static_cast<size_t>(n - 1)], doc.proc);
    }
    VwSetSoRtn(kSOSectionKind, Routine(&TakeSectionKind<0>), doc.proc);
    VwSetSoRtn(kSOCharSet, Routine(&TakeCharSet<0>), doc.proc);
    VwSetSoRtn(kSOSectionInfo, Routine(&TakeSectionInfo<0>), doc.proc);
    VwSetUser(kWord1, kWord2, doc.proc);
    HostOpenInfo info{};
    ASSERT_EQ(VwStreamOpen(doc.reader, kFileIdMpeg4, nullptr, &info, doc.proc), 0);
    // Drops anything recorded during the open, so the tests see the section's calls alone.
    received.clear();
  }

  static constexpr uint32_t kWord1 = 0x89ABCDEF;
  static constexpr uint32_t kWord2 = 0x01234567;
  // Built before SetUp runs, and its VwLocalUp resets the slots, which is why the routines are
  // registered in SetUp.
  Instance doc;
};

TEST_F(RoutineCalls, SectionMakesThreeCallsAndReadsNothing) {
  const uint32_t hostCalls = doc.file.TotalCalls();
  // The reader is null on purpose: the section works without one, from the record.
  EXPECT_EQ(VwStreamSection(nullptr, doc.proc), 0);
  // 1800, 9000 and 9900 are numbers 18, 90 and 99 with tag 0. The values 9 and 0x80101 are the
  // same two that the open writes at the start of the host's record.
  EXPECT_EQ(received, (std::vector<Received>{{1800, {9, 0, 0, kWord1, kWord2}},
                                             {9000, {0x80101, kWord1, kWord2}},
                                             {9900, {27, 0x4000, 0, 0, kWord1, kWord2}}}));
  EXPECT_EQ(doc.file.TotalCalls(), hostCalls);
}

TEST_F(RoutineCalls, LaterRegistrationWinsAndEmptyRestoresTheDummy) {
  VwSetSoRtn(kSOCharSet, Routine(&TakeCharSet<1>), doc.proc);
  // Null stands for the dummy, which records nothing, so the third call disappears from the list
  // below.
  VwSetSoRtn(kSOSectionInfo, nullptr, doc.proc);
  VwStreamSection(doc.reader, doc.proc);
  EXPECT_EQ(received, (std::vector<Received>{{1800, {9, 0, 0, kWord1, kWord2}},
                                             {9001, {0x80101, kWord1, kWord2}}}));
  EXPECT_EQ(doc.proc->routines[RoutineSlot(kSOSectionInfo)], &SODummy);
}

TEST_F(RoutineCalls, RegistrationBeforeLocalUpIsReset) {
  LocalStream* second = nullptr;
  // Wraps the same host file again with the same record, which resets all that SetUp registered;
  // the section then reaches dummies only.
  VwLocalUp(&doc.file.slots, &second, doc.proc);
  VwStreamSection(doc.reader, doc.proc);
  EXPECT_TRUE(received.empty());
  HostFile* back = nullptr;
  // The second reader has to be taken down here, since Instance releases just the one it created.
  VwLocalDown(second, &back);
  EXPECT_EQ(back, &doc.file.slots);
}

TEST(Wrap, LocalDownGivesBackTheVeryHostFileWithoutCallingIt) {
  const std::vector<uint8_t> data(10, 1);
  MemoryFile file(data.data(), 10);
  FilterProc* proc = VwAllocProc();
  LocalStream* reader = nullptr;
  VwLocalUp(&file.slots, &reader, proc);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->hostFile, &file.slots);
  // Wrapping neither measures nor reads; the measuring belongs to the open.
  EXPECT_EQ(file.TotalCalls(), 0u);
  HostFile* back = nullptr;
  VwLocalDown(reader, &back);
  EXPECT_EQ(back, &file.slots);
  EXPECT_EQ(file.TotalCalls(), 0u);
  VwFreeProc(proc);
}

TEST(Wrap, FailedCreationGivesAnEmptyReaderAndStillResetsTheSlots) {
  for (const uint32_t failing : {1u, 2u}) {  // the record, then the buffer
    SCOPED_TRACE(failing);
    MemoryFile file(nullptr, 0);
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwSetSoRtn(kSOCharSet, kStray[0], proc);
    // Any non-null value will do, and it is never followed: the null found afterwards must have
    // been written by VwLocalUp.
    LocalStream* reader = reinterpret_cast<LocalStream*>(&file);
    PlatformHeapFailAllocation(failing);
    VwLocalUp(&file.slots, &reader, proc);
    // Turned off before the checks so that the next round starts with working allocations.
    PlatformHeapFailAllocation(0);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(Slots(proc), std::vector<SORoutine>(139, &SODummy));

    // Starts non-null for the same reason. A null reader may be taken down, and gives back a null
    // host file.
    HostFile* back = &file.slots;
    VwLocalDown(reader, &back);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(file.TotalCalls(), 0u);
    VwFreeProc(proc);
  }
}

// The open record, with room after it to see that nothing is written past the name.
struct OpenRecord {
  OpenRecord() { std::memset(raw, 0xCC, sizeof raw); }
  HostOpenInfo* info() { return reinterpret_cast<HostOpenInfo*>(raw); }
  // Copies the word out, so any byte offset can be read whatever its alignment.
  uint32_t Word(int at) const {
    uint32_t word;
    std::memcpy(&word, raw + at, sizeof word);
    return word;
  }
  // Bytes from `from` on that differ from the fill.
  std::vector<int> Written(int from) const {
    std::vector<int> at;
    for (int i = from; i < static_cast<int>(sizeof raw); ++i) {
      // A byte written as 0xCC would go unnoticed, but the zeros and plain letters checked here
      // cannot be mistaken for the fill.
      if (raw[i] != 0xCC) {
        at.push_back(i);
      }
    }
    return at;
  }
  // The alignment lets these raw bytes be handed over as a HostOpenInfo.
  alignas(HostOpenInfo) uint8_t raw[sizeof(HostOpenInfo) + 16];
};

// One file id and the answer expected: status 0 with a name, or status 9 without one.
struct OpenCase {
  const char* name;
  uint16_t fileId;
  uint16_t status;
  const char* formatName;  // null: no name written
};

class StreamOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StreamOpen, SetsTheHeadMeasuresAndNamesTheFormat) {
  const OpenCase c = GetParam();
  Instance doc(std::vector<uint8_t>(5000, 0x11));
  uint8_t junk[24];
  std::memset(junk, 0xEE, sizeof junk);
  VwSetData(junk, doc.proc);
  OpenRecord record;
  int dummy = 0;
  EXPECT_EQ(VwStreamOpen(doc.reader, c.fileId, &dummy, record.info(), doc.proc), c.status);
  // These checks hold for the refused ids as well: status 9 still leaves the stream stored,
  // measured and with its save data reset.
  EXPECT_EQ(doc.proc->stream, doc.reader);
  EXPECT_EQ(doc.proc->streamLength, 5000);
  EXPECT_EQ(doc.proc->saveData.moreToRead, 1u);
  EXPECT_EQ(doc.proc->saveData.reserved1, 0u);
  EXPECT_EQ(doc.proc->saveData.resumePos, 0);
  EXPECT_EQ(doc.proc->saveData.fieldTagCounter, 0u);
  EXPECT_EQ(doc.proc->saveData.reserved2, 0u);
  // Measuring leaves the reader at the end of the stream, not at the start.
  EXPECT_EQ(LocalStreamTell(doc.reader), 5000);
  EXPECT_EQ(record.Word(0), 9u);
  EXPECT_EQ(record.Word(4), 0x80101u);
  if (c.formatName == nullptr) {
    EXPECT_EQ(record.Written(8), std::vector<int>{});
  } else {
    const int length = static_cast<int>(std::strlen(c.formatName));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.raw + 16)), c.formatName);
    std::vector<int> expected;
    // The name begins at byte 16 and its closing zero counts: "MPEG-4 File" has 11 characters and
    // fills bytes 16 to 27. Bytes 8 to 15 must keep the fill.
    for (int i = 16; i <= 16 + length; ++i) {
      expected.push_back(i);
    }
    EXPECT_EQ(record.Written(8), expected);
  }
  EXPECT_EQ(doc.file.Calls(HostCall::kRead), 0u);
}

// The three accepted ids are the ones query 7 lists below; 1706 lies right beside one of them.
INSTANTIATE_TEST_SUITE_P(FileIds, StreamOpen,
                         ::testing::Values(OpenCase{"QuickTime", 1705, 0, "Quicktime File"},
                                           OpenCase{"Mpeg4", 1724, 0, "MPEG-4 File"},
                                           OpenCase{"Mpeg7", 1725, 0, "MPEG-7 File"},
                                           OpenCase{"NextToQuickTime", 1706, 9, nullptr},
                                           OpenCase{"Zero", 0, 9, nullptr},
                                           OpenCase{"Largest", 0xFFFF, 9, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamOpenEdges, EmptyStreamOpensWithLengthZero) {
  Instance doc(std::vector<uint8_t>{});
  HostOpenInfo info{};
  EXPECT_EQ(VwStreamOpen(doc.reader, kFileIdMpeg4, nullptr, &info, doc.proc), 0);
  // A refused measurement also leaves length 0; the status, 0 here and 0xFFFF there, tells the two
  // apart.
  EXPECT_EQ(doc.proc->streamLength, 0);
}

TEST(StreamOpenEdges, NarrowHostIsMeasuredThroughThe32BitSlots) {
  // A host without the 64-bit calls; the length must come out the same through the narrow ones.
  Instance doc(std::vector<uint8_t>(777, 0), false);
  HostOpenInfo info{};
  EXPECT_EQ(VwStreamOpen(doc.reader, kFileIdMpeg7, nullptr, &info, doc.proc), 0);
  EXPECT_EQ(doc.proc->streamLength, 777);
  EXPECT_GT(doc.file.slotCalls[3], 0u);
}

TEST(StreamOpenEdges, RefusedMeasurementGivesFFFFAndStillNamesTheFormat) {
  // The open seeks to the end and then asks for the position; refusing either must end in the same
  // state.
  for (const HostCall refused : {HostCall::kSeekFromEnd, HostCall::kTell}) {
    SCOPED_TRACE(static_cast<int>(refused));
    Instance doc(std::vector<uint8_t>(300, 0));
    doc.file.RefuseNth(refused, 1);
    OpenRecord record;
    // The status is the one sign of failure in what the host gets back: both words and the name
    // are filled in as on success, so a host must look at it first.
    EXPECT_EQ(VwStreamOpen(doc.reader, kFileIdMpeg4, nullptr, record.info(), doc.proc), 0xFFFF);
    EXPECT_EQ(doc.proc->streamLength, 0);
    EXPECT_EQ(doc.proc->saveData.moreToRead, 1u);
    EXPECT_EQ(record.Word(0), 9u);
    EXPECT_EQ(record.Word(4), 0x80101u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.raw + 16)), "MPEG-4 File");
  }
}

TEST(StreamOpenEdges, EmptyReaderGives18AndWritesOnlyTheTwoWords) {
  Instance doc;
  OpenRecord record;
  uint8_t junk[24];
  std::memset(junk, 0xEE, sizeof junk);
  VwSetData(junk, doc.proc);
  EXPECT_EQ(VwStreamOpen(nullptr, kFileIdMpeg4, nullptr, record.info(), doc.proc), 18);
  EXPECT_EQ(doc.proc->stream, nullptr);
  EXPECT_EQ(doc.proc->streamLength, 0);
  uint8_t out[24];
  VwGetData(out, doc.proc);
  const uint8_t afterOpen[24] = {1};
  EXPECT_EQ(std::memcmp(out, afterOpen, 24), 0);
  EXPECT_EQ(record.Word(0), 9u);
  EXPECT_EQ(record.Word(4), 0x80101u);
  // The id is an accepted one, so the absent name is due to the null reader.
  EXPECT_EQ(record.Written(8), std::vector<int>{});
  EXPECT_EQ(doc.file.TotalCalls(), 0u);
}

struct InfoCase {
  uint16_t query;
  std::vector<uint8_t> answer;  // the bytes written; empty: the query is not answered
};

TEST(FilterInfo, AnswersQueriesOneToThirteenAndWritesNothingElse) {
  // Numbers are little-endian: query 4 gives 0x0190, or 400, query 5 gives 0x01B8, or 440, and
  // query 7 the ids 1705, 1724 and 1725. Queries 8 and 9 are missing because their answers change
  // with the build; they have tests of their own.
  const InfoCase cases[] = {
      {0, {}},
      {1, {24, 0}},
      {2, {40, 0}},
      {3, {0, 0}},
      {4, {0x90, 0x01}},
      {5, {0xB8, 0x01}},
      {6, {3, 0}},
      {7, {0xA9, 0x06, 0xBC, 0x06, 0xBD, 0x06}},
      {10, {24, 0}},
      {11, {0, 0}},
      {12, {0x78, 0x56, 0x34, 0x12}},
      {13, {0, 0, 0, 0}},
      {14, {}},
      {0x8000, {}},
      {0xFFFF, {}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.query);
    uint8_t area[32];
    std::memset(area, 0xCC, sizeof area);
    EXPECT_EQ(VwGetInfo(area, c.query), c.answer.empty() ? 0u : 1u);
    std::vector<uint8_t> expected = c.answer;
    // Padding with the fill lets one comparison check both the answer and the bytes after it. For
    // an unanswered query all 32 bytes must still be 0xCC.
    expected.resize(sizeof area, 0xCC);
    EXPECT_EQ(std::vector<uint8_t>(area, area + sizeof area), expected);
  }
}

// Independent of the locale, and defined for negative char values, which std::isdigit is not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Both characters must already be known to be digits: "07" gives 7, but a blank would give
// nonsense.
int TwoDigits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

TEST(FilterInfo, BuildDateIsMonthDayYearWithABlankBeforeAOneDigitDay) {
  char area[24];
  std::memset(area, '#', sizeof area);
  ASSERT_EQ(VwGetInfo(area, 8), 1u);
  // Three letters, a blank, two places for the day, a blank and four digits make 11 characters,
  // the form __DATE__ has.
  const std::string date(area, 11);
  SCOPED_TRACE(date);
  const std::string month = date.substr(0, 3);
  const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_EQ(months.count(month), 1u);
  EXPECT_EQ(date[3], ' ');
  ASSERT_TRUE(IsDigit(date[5]));
  if (date[4] == ' ') {
    EXPECT_NE(date[5], '0');  // days 1 to 9 take a blank, not a zero
  } else {
    ASSERT_TRUE(IsDigit(date[4]));
    const int day = TwoDigits(&date[4]);
    EXPECT_GE(day, 10);
    EXPECT_LE(day, 31);
  }
  EXPECT_EQ(date[6], ' ');
  for (int i = 7; i < 11; ++i) {
    EXPECT_TRUE(IsDigit(date[static_cast<size_t>(i)])) << i;
  }
  // With the closing zero the answer takes 12 bytes; what follows must keep its '#'.
  EXPECT_EQ(area[11], '\0');
  for (size_t i = 12; i < sizeof area; ++i) {
    EXPECT_EQ(area[i], '#') << i;
  }
}

TEST(FilterInfo, BuildTimeIsHoursMinutesSeconds) {
  char area[24];
  std::memset(area, '#', sizeof area);
  ASSERT_EQ(VwGetInfo(area, 9), 1u);
  const std::string time(area, 8);
  SCOPED_TRACE(time);
  for (const int at : {0, 1, 3, 4, 6, 7}) {
    // Fatal on failure, because TwoDigits below relies on these six being digits.
    ASSERT_TRUE(IsDigit(time[static_cast<size_t>(at)])) << at;
  }
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_LE(TwoDigits(&time[0]), 23);
  EXPECT_LE(TwoDigits(&time[3]), 59);
  // 60 leaves room for a leap second, as the C library's tm_sec does.
  EXPECT_LE(TwoDigits(&time[6]), 60);
  // Eight characters and the closing zero: nine bytes written, the rest untouched.
  EXPECT_EQ(area[8], '\0');
  for (size_t i = 9; i < sizeof area; ++i) {
    EXPECT_EQ(area[i], '#') << i;
  }
}

}  // namespace
}  // namespace kelmo::test
