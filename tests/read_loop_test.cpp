// The read loop over top-level atoms and the walk through "moov", "trak" and "mdia": breaks,
// stopping and resuming, statuses and their reports, and the bounds on crafted sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_filter.h"
#include "tests/support/trace_lines.h"

namespace kelmo::test {
namespace {

const Lines kSectionLines = {"SOSectionKind 9 0 0", "SOCharSet 80101", "SOSectionInfo 1b 4000 0 0"};
const std::string kBetweenAtoms = "SOEmitBreak b 0";
const std::string kEndOfDocument = "SOEmitBreak 2 0";

// A one-record Macintosh text item: a marker whose property shows where the walk went.
Bytes Title(std::string_view type, std::string_view text) {
  Bytes item;
  item.Atom(type, TextRecord(0, text));
  return item;
}
Bytes Title(std::string_view text) { return Title("\xA9nam", text); }

Lines TitleLines(uint32_t id, std::string_view text) {
  char open[64];
  std::snprintf(open, sizeof open, "SOOpenTag a0010004 %x %x", id, id);
  Lines lines = {open, "SOCharSet 30100"};
  for (const char c : text) {
    char emit[32];
    std::snprintf(emit, sizeof emit, "SOEmitChar %x",
                  static_cast<unsigned>(static_cast<uint8_t>(c)));
    lines.push_back(emit);
  }
  char close[64];
  std::snprintf(close, sizeof close, "SOCloseTag a0010004 %x", id);
  lines.push_back(close);
  return lines;
}
Lines TitleLines(std::string_view text) { return TitleLines(0xbb, text); }

// A version 0 movie header with a creation time, and the date property it gives.
Bytes MovieHeader(uint32_t seconds) {
  Bytes atom;
  atom.Open("mvhd").U32(0).U32(seconds).U32(0).U32(600).Close();
  return atom;
}

Bytes Movie(const Bytes& children) {
  Bytes atom;
  atom.Atom("moov", children);
  return atom;
}

Bytes Skipped(std::string_view type, size_t bodySize) {
  Bytes atom;
  atom.Open(type).Zeros(bodySize).Close();
  return atom;
}

// One document driven by hand through the entry points, so that a test can call VwStreamRead
// itself, look at the state between calls and register only some routines.
class Session {
 public:
  struct Options {
    bool registerBreak = true;
    bool withReader = true;
  };

  explicit Session(const Bytes& bytes) : Session(bytes, Options{}) {}
  Session(const Bytes& bytes, Options options)
      : data_(bytes.data), file(data_.data(), static_cast<int64_t>(data_.size())) {
    const host::FilterEntries& entries = Entries();
    handle_ = host::OpenSinkHandle(&recorder);
    proc_ = entries.allocProc();
    entries.localUp(&file.slots, &reader_, proc_);
    for (const host::RoutineEntry& routine : host::HostRoutines()) {
      if (options.registerBreak || routine.number != kSOEmitBreak) {
        entries.setSoRtn(static_cast<int16_t>(routine.number), routine.routine, proc_);
      }
    }
    entries.setUser(handle_, 0, proc_);
    HostOpenInfo info;
    std::memset(&info, 0, sizeof info);
    openStatus = entries.streamOpen(options.withReader ? reader_ : nullptr, kFileIdMpeg4, nullptr,
                                    &info, proc_);
    entries.streamSection(reader_, proc_);
  }
  ~Session() {
    const host::FilterEntries& entries = Entries();
    entries.streamClose(reader_, proc_);
    HostFile* returned = nullptr;
    entries.localDown(reader_, &returned);
    entries.freeProc(proc_);
    host::CloseSinkHandle(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  uint16_t Read() { return Entries().streamRead(reader_, proc_); }
  FilterSaveData State() {
    FilterSaveData state;
    Entries().getData(&state, proc_);
    return state;
  }
  void SetState(const FilterSaveData& state) { Entries().setData(&state, proc_); }
  Lines Trace() const { return recorder.TraceLines(); }
  // The trace lines after the first `from`.
  Lines TraceFrom(size_t from) const {
    const Lines all = Trace();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }

 private:
  std::vector<uint8_t> data_;

 public:
  host::MemoryFile file;
  host::Recorder recorder;
  uint16_t openStatus = 0;

 private:
  uint32_t handle_ = 0;
  FilterProc* proc_ = nullptr;
  LocalStream* reader_ = nullptr;
};

Bytes XMoovY() {
  Bytes file;
  file.Append(Skipped("ftyp", 8))
      .Append(Movie(Bytes().Atom("udta", Title("abc"))))
      .Append(Skipped("free", 4));
  return file;
}

struct LoopCase {
  const char* name;
  Bytes bytes;
  Lines expected;  // the whole trace after the section calls
  uint16_t status;
};

TEST(ReadLoop, TopLevelWalkBreaksAndEnds) {
  Bytes fourByteAtomBeforeMovie;
  fourByteAtomBeforeMovie.U32(4).Append(Movie(MovieHeader(86400)));
  Bytes extendedSizeInsideItsHeader;
  // The atom at 12 takes the extended size's low word as its size and "free" as its type.
  extendedSizeInsideItsHeader.ExtendedHeader(12, "skip")
      .Code("free")
      .Zeros(4)
      .Append(Movie(MovieHeader(86400)));
  Bytes zeroSizeFirst;
  zeroSizeFirst.Header(0, "free").Append(Movie(MovieHeader(86400)));
  Bytes zeroSizeAfterAtom;
  zeroSizeAfterAtom.Append(Skipped("ftyp", 4)).Header(0, "mdat").Append(Movie(MovieHeader(86400)));
  Bytes zeroChildLast;
  zeroChildLast.Append(Movie(Bytes().Append(MovieHeader(86400)).Header(0, "free")));
  Bytes zeroChildThenSibling;
  zeroChildThenSibling.Append(Movie(Bytes().Header(0, "trak"))).Append(Skipped("free", 0));
  Bytes zeroExtendedSize;
  zeroExtendedSize.Append(Skipped("ftyp", 0)).ExtendedHeader(0, "moov").Append(MovieHeader(86400));
  Bytes beyondTheData;
  beyondTheData.Header(1000, "mdat").Zeros(8);
  Bytes tooShortForAHeader;
  tooShortForAHeader.Raw({0, 0, 0});
  Bytes empty;

  const LoopCase cases[] = {
      {"XMoovYGivesTwoBreaksBetweenAtoms", XMoovY(),
       Concat({{kBetweenAtoms}, TitleLines("abc"), {kBetweenAtoms, kEndOfDocument}}), 0},
      {"OneAtomGivesOnlyTheEndBreak", Movie(MovieHeader(86400)),
       Concat({DateLines(0, 1.0), {kEndOfDocument}}), 0},
      {"SizeBelowHeaderMovesOnToItsEnd", fourByteAtomBeforeMovie,
       Concat({{kBetweenAtoms}, DateLines(0, 1.0), {kEndOfDocument}}), 0},
      {"ExtendedSizeEndingInsideItsHeader", extendedSizeInsideItsHeader,
       Concat({{kBetweenAtoms, kBetweenAtoms}, DateLines(0, 1.0), {kEndOfDocument}}), 0},
      {"TopLevelZeroSizeEndsWithoutReport", zeroSizeFirst, {kEndOfDocument}, 0},
      {"TopLevelZeroSizeAfterAnAtom", zeroSizeAfterAtom, {kBetweenAtoms, kEndOfDocument}, 0},
      {"ZeroSizeChildInMovieIsReported", zeroChildLast,
       Concat({DateLines(0, 1.0), {"SOAbortFilter 9", kEndOfDocument}}), 9},
      {"BreakIsAskedBeforeTheFailureIsReported",
       zeroChildThenSibling,
       {kBetweenAtoms, "SOAbortFilter 9", kEndOfDocument},
       9},
      {"ZeroExtendedSizeIsReported",
       zeroExtendedSize,
       {kBetweenAtoms, "SOAbortFilter 9", kEndOfDocument},
       9},
      {"AtomBeyondTheDataEndsTheDocument", beyondTheData, {kEndOfDocument}, 0},
      {"TooShortForOneHeader", tooShortForAHeader, {kEndOfDocument}, 0},
      {"EmptyStream", empty, {kEndOfDocument}, 0},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = RunBytes(c.bytes);
    EXPECT_EQ(run.trace, Concat({kSectionLines, c.expected}));
    EXPECT_EQ(run.result.readStatus, c.status);
    EXPECT_EQ(run.result.readCalls, 1u);
    EXPECT_TRUE(run.result.ended);
  }
}

TEST(ReadLoop, SkippedAtomsAreNotRead) {
  // Y is a large media-data atom: one seek passes it, its body never reaches the reader.
  Bytes file = XMoovY();
  file.Append(Skipped("mdat", 256 * 1024));
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.Emitted(), TitleLines("abc"));
  EXPECT_EQ(memory.Calls(host::HostCall::kRead), 1u);
}

TEST(ReadLoop, RefusedSeekIsReportedAsMinusOne) {
  // The skip of an atom that runs past the data is refused by the host.
  Bytes file;
  file.Append(Skipped("ftyp", 4)).Header(4096, "mdat").Zeros(8);
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  // Seek 1 places the reader after the open measured the length, seek 2 goes to resumePos.
  memory.RefuseFrom(host::HostCall::kSeek, 3);
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.trace,
            Concat({kSectionLines, {kBetweenAtoms, "SOAbortFilter ffffffff", kEndOfDocument}}));
  EXPECT_EQ(run.result.readStatus, 0xFFFF);
  EXPECT_EQ(run.result.abortStatus, -1);
}

TEST(ReadLoop, RefusedFirstSeekReadsNothing) {
  const Bytes file = XMoovY();
  host::MemoryFile memory(file.data.data(), static_cast<int64_t>(file.size()));
  memory.RefuseNth(host::HostCall::kSeek, 2);  // the seek to resumePos
  const FilterRun run = RunBytes(file.data, {}, &memory);
  EXPECT_EQ(run.trace, Concat({kSectionLines, {"SOAbortFilter ffffffff", kEndOfDocument}}));
  EXPECT_EQ(run.result.readStatus, 0xFFFF);
  EXPECT_EQ(memory.Calls(host::HostCall::kRead), 0u);
}

TEST(ReadLoop, StopAtFirstBreakResumesAtTheMovie) {
  Session session(XMoovY());
  session.recorder.breakAnswers = {1};
  EXPECT_EQ(session.Read(), 0);
  EXPECT_EQ(session.Trace(), Concat({kSectionLines, {kBetweenAtoms}}));
  const FilterSaveData stopped = session.State();
  EXPECT_EQ(stopped.moreToRead, 1u);
  EXPECT_EQ(stopped.resumePos, 16);  // the start of "moov"

  const size_t before = session.Trace().size();
  EXPECT_EQ(session.Read(), 0);
  EXPECT_EQ(session.TraceFrom(before),
            Concat({TitleLines("abc"), {kBetweenAtoms, kEndOfDocument}}));
  EXPECT_EQ(session.State().moreToRead, 0u);
}

TEST(ReadLoop, OnlyTheLow16BitsOfTheBreakAnswerCount) {
  struct AnswerCase {
    uint32_t answer;
    bool stops;
  };
  for (const AnswerCase c : {AnswerCase{0x10000, false}, AnswerCase{0xFFFF0000, false},
                             AnswerCase{0x10001, true}, AnswerCase{0x8000, true}}) {
    SCOPED_TRACE(c.answer);
    Session session(XMoovY());
    session.recorder.laterAnswers = c.answer;
    session.Read();
    EXPECT_EQ(session.State().moreToRead, c.stops ? 1u : 0u);
    EXPECT_EQ(session.Trace().back(), c.stops ? kBetweenAtoms : kEndOfDocument);
  }
}

TEST(ReadLoop, UnregisteredBreakGoesOn) {
  Session session(XMoovY(), {.registerBreak = false});
  EXPECT_EQ(session.Read(), 0);
  EXPECT_EQ(session.State().moreToRead, 0u);
  EXPECT_EQ(session.Trace(), Concat({kSectionLines, TitleLines("abc")}));
}

TEST(ReadLoop, MissingReaderIsReported) {
  Session session(XMoovY(), {.withReader = false});
  EXPECT_EQ(session.openStatus, 18);
  EXPECT_EQ(session.Read(), 18);
  EXPECT_EQ(session.Trace(), Concat({kSectionLines, {"SOAbortFilter 12", kEndOfDocument}}));
  EXPECT_EQ(session.State().moreToRead, 0u);
  EXPECT_EQ(session.file.TotalCalls(), 0u);
}

TEST(ReadLoop, CallAfterTheEndEmitsTheEndBreakAgain) {
  Session session(XMoovY());
  EXPECT_EQ(session.Read(), 0);
  const size_t before = session.Trace().size();
  const uint32_t reads = session.file.Calls(host::HostCall::kRead);
  EXPECT_EQ(session.Read(), 0);
  EXPECT_EQ(session.TraceFrom(before), Lines{kEndOfDocument});
  EXPECT_EQ(session.file.Calls(host::HostCall::kRead), reads);
}

TEST(ReadLoop, CallAfterTheEndReportsARefusedSeek) {
  Session session(XMoovY());
  EXPECT_EQ(session.Read(), 0);
  const size_t before = session.Trace().size();
  // The last skip left the buffer, so the seek back to resumePos goes to the host.
  session.file.RefuseNth(host::HostCall::kSeek, session.file.Calls(host::HostCall::kSeek) + 1);
  EXPECT_EQ(session.Read(), 0xFFFF);
  EXPECT_EQ(session.TraceFrom(before), (Lines{"SOAbortFilter ffffffff", kEndOfDocument}));
  EXPECT_EQ(session.State().moreToRead, 0u);
}

TEST(ReadLoop, StopAtAFailureReportsItAndResumesWhereItLeftTheReader) {
  // The zero-size child ends the movie walk with 9; the stop at the break that follows keeps
  // the position just past that child, where the next call finds a "moov" at the top level.
  Bytes inner = Movie(MovieHeader(2 * 86400));
  Bytes file;
  file.Append(Movie(Bytes().Append(MovieHeader(86400)).Header(0, "free").Append(inner)))
      .Append(Skipped("free", 4));
  Session session(file);
  session.recorder.breakAnswers = {1};
  EXPECT_EQ(session.Read(), 9);
  EXPECT_EQ(session.Trace(),
            Concat({kSectionLines, DateLines(0, 1.0), {kBetweenAtoms, "SOAbortFilter 9"}}));
  EXPECT_EQ(session.State().moreToRead, 1u);
  EXPECT_EQ(session.State().resumePos, static_cast<int64_t>(8 + MovieHeader(0).size() + 8));

  const size_t before = session.Trace().size();
  EXPECT_EQ(session.Read(), 0);
  EXPECT_EQ(session.TraceFrom(before),
            Concat({DateLines(1, 2.0), {kBetweenAtoms, kEndOfDocument}}));
}

// The walk's documents for the comparisons of one read against a read stopped at breaks.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Documents() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> documents;
  Bytes twoMovies;
  twoMovies.Append(Skipped("ftyp", 8))
      .Append(Movie(MovieHeader(86400)))
      .Append(Skipped("free", 0))
      .Append(Movie(Bytes().Append(MovieHeader(3 * 86400)).Atom("udta", Title("xy"))))
      .Append(Skipped("mdat", 100));
  documents.emplace_back("XMoovY", XMoovY().data);
  documents.emplace_back("TwoMovies", twoMovies.data);
  documents.emplace_back("OneAtom", Movie(MovieHeader(86400)).data);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KELMO_TEST_DATA) + "/media")) {
    if (entry.path().extension() != ".md") {
      documents.emplace_back(entry.path().filename().string(),
                             ReadTestData("media/" + entry.path().filename().string()));
    }
  }
  return documents;
}

TEST(ReadLoop, StoppedReadsGiveTheSameOutputAsOneRead) {
  int compared = 0;
  for (const auto& [name, bytes] : Documents()) {
    SCOPED_TRACE(name);
    const FilterRun whole = RunBytes(bytes);
    ASSERT_TRUE(whole.result.ended);
    if (whole.result.abortStatus.has_value()) {
      continue;  // after a failure the read resumes where the failure left the reader
    }
    ++compared;
    for (const uint32_t pattern : {0xFFFFFFFFu, 0x55555555u, 0x2u}) {
      SCOPED_TRACE(pattern);
      const FilterRun stopped = RunBytes(bytes, {.stopPattern = pattern, .carryState = true});
      EXPECT_EQ(stopped.trace, whole.trace);
      EXPECT_EQ(stopped.result.readStatus, 0);
      EXPECT_FALSE(stopped.result.abortStatus.has_value());
    }
    // Stopping at every break takes one call per break of kind 11, plus the last one.
    const FilterRun everyBreak = RunBytes(bytes, {.stopPattern = 0xFFFFFFFF, .carryState = true});
    size_t breaks = 0;
    for (const std::string& line : whole.trace) {
      breaks += line == kBetweenAtoms ? 1 : 0;
    }
    EXPECT_EQ(everyBreak.result.readCalls, breaks + 1);
  }
  EXPECT_GT(compared, 3);  // the real files must not all have been passed over
}

TEST(ReadLoop, StateCopiedIntoAFreshInstanceGoesOn) {
  // Two movies, each with a date: the second date's field id travels in the copied state.
  Bytes file;
  file.Append(Movie(MovieHeader(86400))).Append(Movie(MovieHeader(2 * 86400)));
  Session first(file);
  first.recorder.breakAnswers = {1};
  first.Read();
  const FilterSaveData state = first.State();
  EXPECT_EQ(state.fieldTagCounter, 1u);

  Session second(file);
  second.SetState(state);
  const size_t before = second.Trace().size();
  EXPECT_EQ(second.Read(), 0);
  EXPECT_EQ(second.TraceFrom(before), Concat({DateLines(1, 2.0), {kEndOfDocument}}));
}

TEST(ContainerWalk, TreeOfHandledChildren) {
  // Only the rows of the walk's tree are entered: a "udta" at the top level, an "mvhd" or a
  // "prfl" inside "trak", and an "mdia" directly inside "moov" are skipped.
  Bytes media;
  media
      .Atom("udta", Title("\xA9"
                          "alb",
                          "m"))
      .Append(MovieHeader(5 * 86400));
  Bytes track;
  Bytes profile;
  profile.U32(0).U32(1).U32(0).Code("    ").Code("achc").U32(2);
  track
      .Atom("udta", Title("\xA9"
                          "ART",
                          "t"))
      .Append(MovieHeader(4 * 86400))
      .Atom("prfl", profile)
      .Atom("mdia", media);
  Bytes lostMedia;
  lostMedia.Atom("udta", Title("\xA9"
                               "cmt",
                               "x"));
  Bytes movie;
  movie.Atom("udta", Title("a"))
      .Atom("trak", track)
      .Atom("mdia", lostMedia)
      .Append(MovieHeader(86400))
      .Atom("trak", Bytes().Atom("mdia", Bytes().Atom("udta", Title("\xA9"
                                                                    "day",
                                                                    "d"))));
  Bytes file;
  file.Atom("udta", Title("\xA9"
                          "cmt",
                          "top"))
      .Atom("moov", movie);
  const FilterRun run = RunBytes(file);
  EXPECT_EQ(run.Emitted(), Concat({TitleLines("a"), TitleLines(0xa5, "t"), TitleLines(0xa3, "m"),
                                   DateLines(0, 1.0), TitleLines(0xab, "d")}));
  EXPECT_FALSE(run.result.abortStatus.has_value());
}

TEST(ContainerWalk, ChildPastItsContainerEndsAtTheContainer) {
  // The "free" inside "trak" claims to run far into the movie header that follows the track.
  Bytes track;
  track.Header(200, "free");
  Bytes file;
  file.Append(
      Movie(Bytes().Atom("trak", track).Append(MovieHeader(86400)).Atom("udta", Title("z"))));
  const FilterRun run = RunBytes(file);
  EXPECT_EQ(run.Emitted(), Concat({DateLines(0, 1.0), TitleLines("z")}));
  EXPECT_FALSE(run.result.abortStatus.has_value());
}

TEST(ContainerWalk, ChildFailureTravelsUpFromTheMedia) {
  // A zero-size child deep in the tree ends every walk above it; what came before stays.
  Bytes file;
  file.Append(Movie(Bytes()
                        .Atom("udta", Title("a"))
                        .Atom("trak", Bytes().Atom("mdia", Bytes().Header(0, "minf")))
                        .Atom("udta", Title("b"))));
  const FilterRun run = RunBytes(file);
  // The reader stays inside the movie, so the break between atoms is still asked.
  EXPECT_EQ(
      run.trace,
      Concat({kSectionLines, TitleLines("a"), {kBetweenAtoms, "SOAbortFilter 9", kEndOfDocument}}));
  EXPECT_EQ(run.result.readStatus, 9);
}

struct BoundCase {
  const char* name;
  Bytes bytes;
  Lines expected;
};

TEST(ReadLoopBounds, CraftedSizesCostFewHostCalls) {
  // Sizes that claim far more than the file holds: the walks stop at the end of the data.
  Bytes hugeMovie;
  hugeMovie.ExtendedHeader(uint64_t{1} << 62, "moov").Append(MovieHeader(86400));
  Bytes hugeMovie32;
  hugeMovie32.Header(0xFFFFFFFF, "moov").Atom("trak", Bytes().Header(0x7FFFFFFF, "mdia"));
  Bytes hugeTrack;
  hugeTrack.ExtendedHeader(uint64_t{1} << 62, "moov")
      .ExtendedHeader(uint64_t{1} << 61, "trak")
      .ExtendedHeader(uint64_t{1} << 60, "mdia")
      .Header(8, "free");
  const BoundCase cases[] = {
      {"MovieOf2To62BytesIn40", hugeMovie, DateLines(0, 1.0)},
      {"MovieOf4GBWithALongTrack", hugeMovie32, {}},
      {"NestedHugeContainers", hugeTrack, {}},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEmits(c.bytes, c.expected, 40);
  }
  EXPECT_EQ(hugeMovie.size(), 40u);
}

}  // namespace
}  // namespace kelmo::test
