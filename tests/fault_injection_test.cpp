// Every real file under hosts that misbehave or differ: each host call refused in turn, and
// the host behaviours that must not change the output (stops, buffer sizes, short reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_document.h"
#include "host/options/pomrix.h"
#include "tests/support/real_media.h"

namespace kelmo::test {
namespace {

using host::HostCall;
using host::OutputCall;

constexpr int32_t kReportedRefusal = -1;
constexpr int32_t kReportedBadSize = kStatusBadSize;

// Keeps every output call with the number of host calls of one kind made before it.
class StampedLog : public host::OutputSink {
 public:
  StampedLog(const host::MemoryFile* file, HostCall kind) : file_(file), kind_(kind) {}
  void Receive(const OutputCall& call) override {
    calls.push_back(call);
    stamps.push_back(file_->Calls(kind_));
  }
  std::vector<OutputCall> calls;
  std::vector<uint32_t> stamps;

 private:
  const host::MemoryFile* file_;
  HostCall kind_;
};

struct FaultRun {
  host::DocumentResult result;
  std::vector<OutputCall> calls;
  std::vector<uint32_t> stamps;  // calls of the refused kind made before each output call
  uint32_t callsOfKind[static_cast<int>(HostCall::kCount)] = {};
  int64_t hostCalls = 0;
};

// Runs the document with the n-th call of `kind` refused (n = 0: nothing refused); with
// `narrow`, every mode query is answered nonzero instead.
FaultRun RunRefusing(const std::vector<uint8_t>& bytes, HostCall kind, uint32_t n,
                     bool narrow = false) {
  host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (n != 0) {
    file.RefuseNth(kind, n);
  }
  if (narrow) {
    file.RefuseFrom(HostCall::kInfo, 1);
  }
  StampedLog log(&file, kind);
  FaultRun run;
  run.result = host::DriveDocument(Entries(), &file.slots, &log, {});
  run.calls = std::move(log.calls);
  run.stamps = std::move(log.stamps);
  for (int k = 0; k < static_cast<int>(HostCall::kCount); ++k) {
    run.callsOfKind[k] = file.calls[k];
  }
  run.hostCalls = file.TotalCalls();
  return run;
}

std::string Describe(const std::vector<OutputCall>& calls, size_t from) {
  std::string text;
  for (size_t i = from; i < calls.size() && i < from + 8; ++i) {
    text += host::TraceLine(calls[i]) + "\n";
  }
  return text;
}

// The calls made before the refused one are the clean run's first calls.
void ExpectCleanBeforeRefusal(const FaultRun& faulted, const FaultRun& clean, uint32_t n) {
  size_t before = 0;
  while (before < faulted.calls.size() && faulted.stamps[before] < n) {
    ++before;
  }
  ASSERT_LE(before, clean.calls.size());
  for (size_t i = 0; i < before; ++i) {
    ASSERT_EQ(faulted.calls[i], clean.calls[i]) << "call " << i << ":\n"
                                                << Describe(faulted.calls, i);
  }
}

size_t FirstAfterRefusal(const FaultRun& run, uint32_t n) {
  size_t i = 0;
  while (i < run.calls.size() && run.stamps[i] < n) {
    ++i;
  }
  return i;
}

const char* KindName(HostCall kind) {
  switch (kind) {
    case HostCall::kRead:
      return "read";
    case HostCall::kSeek:
      return "seek";
    case HostCall::kSeekFromEnd:
      return "seek from the end";
    case HostCall::kTell:
      return "tell";
    case HostCall::kInfo:
      return "query 24";
    case HostCall::kCount:
      break;
  }
  return "?";
}

class RefusedHostCall : public testing::TestWithParam<std::string> {};

TEST_P(RefusedHostCall, EachCallInTurn) {
  const std::vector<uint8_t> bytes = ReadRealMedia(GetParam());
  const FaultRun clean = RunRefusing(bytes, HostCall::kRead, 0);
  ASSERT_TRUE(clean.result.ended);
  // In the 32-bit mode, positions of 2^31 and beyond are refused; where the file never needs
  // them, a mode query answered nonzero changes nothing at all.
  const FaultRun narrow = RunRefusing(bytes, HostCall::kInfo, 0, true);
  const bool narrowChangesNothing =
      narrow.calls == clean.calls && narrow.result.abortStatus == clean.result.abortStatus;
  const int64_t bound = fuzz::HostCallBound(static_cast<int64_t>(bytes.size()));

  for (const HostCall kind : {HostCall::kSeekFromEnd, HostCall::kTell, HostCall::kInfo,
                              HostCall::kSeek, HostCall::kRead}) {
    const uint32_t count = clean.callsOfKind[static_cast<int>(kind)];
    ASSERT_GT(count, 0u) << KindName(kind);
    for (uint32_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(KindName(kind)) + " number " + std::to_string(n) + " refused");
      const FaultRun faulted = RunRefusing(bytes, kind, n);
      ExpectCleanBeforeRefusal(faulted, clean, n);
      EXPECT_LE(faulted.hostCalls, bound);
      const bool openMeasures = kind == HostCall::kSeekFromEnd ||
                                ((kind == HostCall::kTell || kind == HostCall::kSeek) && n == 1);
      if (openMeasures) {
        // The open measures the stream with a seek from the end, a tell, and a seek from the
        // start to where the tell stood: one refused, the open gives 0xFFFF and our host
        // reads nothing.
        EXPECT_EQ(faulted.result.openStatus, kStatusHostRefused);
        EXPECT_EQ(faulted.result.readCalls, 0u);
        EXPECT_TRUE(faulted.calls.empty());
      } else if (kind == HostCall::kTell || (kind == HostCall::kInfo && narrowChangesNothing)) {
        // A fill does not examine the tell's result: the preset 0 differs from where the
        // buffer begins, so the host is sought there and reads the same bytes. A 32-bit
        // call reaches the same positions as a 64-bit one.
        EXPECT_EQ(faulted.calls, clean.calls)
            << Describe(faulted.calls, FirstAfterRefusal(faulted, n));
        EXPECT_EQ(faulted.result.abortStatus, clean.result.abortStatus);
      } else if (kind == HostCall::kSeek || kind == HostCall::kInfo) {
        ASSERT_TRUE(faulted.result.ended);
        // A refused seek reaches the read loop through the walks, which emit nothing more
        // (the loop may still ask its break) and report -1 before the end of the document;
        // the text, copyright, metadata and item-list readers pass it over and go on.
        size_t i = FirstAfterRefusal(faulted, n);
        while (i < faulted.calls.size() && faulted.calls[i].routine == kSOEmitBreak &&
               faulted.calls[i].args[0] == kBreakBetweenAtoms) {
          ++i;
        }
        ASSERT_LT(i, faulted.calls.size());
        if (faulted.calls[i].routine == kSOAbortFilter &&
            faulted.result.abortStatus != clean.result.abortStatus) {
          EXPECT_EQ(static_cast<int32_t>(faulted.calls[i].args[0]), kReportedRefusal);
          EXPECT_EQ(faulted.calls.size(), i + 2) << Describe(faulted.calls, i);
        } else {
          EXPECT_EQ(faulted.result.abortStatus, clean.result.abortStatus)
              << Describe(faulted.calls, FirstAfterRefusal(faulted, n));
        }
      } else {
        // A refused read gives one end-of-data byte where the file's byte stood, and the
        // next read takes that byte after all: what follows is read from shifted bytes, and
        // can only be reported as a refused seek or a malformed size.
        ASSERT_TRUE(faulted.result.ended);
        if (faulted.result.abortStatus != clean.result.abortStatus) {
          ASSERT_TRUE(faulted.result.abortStatus.has_value());
          EXPECT_TRUE(*faulted.result.abortStatus == kReportedRefusal ||
                      *faulted.result.abortStatus == kReportedBadSize)
              << *faulted.result.abortStatus;
        }
      }
      if (HasFailure()) {
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, RefusedHostCall, testing::ValuesIn(RealMediaNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return TestNameOf(info.param);
                         });

// The output the host sees when nothing is refused, whatever it does between reads.
struct Behaviour {
  const char* name;
  uint32_t bufferKilobytes;  // option 112; 0 leaves it unset
  uint32_t readLimit;        // bytes per host read; 0 the whole request
  uint32_t stopPattern;
  bool carryState;
};

constexpr Behaviour kBehaviours[] = {
    {"StopAtEveryBreakCarryingTheState", 0, 0, 0xFFFFFFFF, true},
    {"StopAtEveryOtherBreak", 0, 0, 0xAAAAAAAA, false},
    {"BufferOf1KB", 1, 0, 0, false},
    {"BufferOf3KB", 3, 0, 0, false},
    {"BufferOf64KB", 64, 0, 0, false},
    {"ReadsOfOneByte", 0, 1, 0, false},
    {"ReadsOf7Bytes", 0, 7, 0, false},
    {"ReadsOf1000BytesStopping", 0, 1000, 0xFFFFFFFF, true},
};

std::vector<OutputCall> WithoutBreaks(const std::vector<OutputCall>& calls) {
  std::vector<OutputCall> kept;
  for (const OutputCall& call : calls) {
    if (call.routine != kSOEmitBreak || call.args[0] != kBreakBetweenAtoms) {
      kept.push_back(call);
    }
  }
  return kept;
}

class HostBehaviour : public testing::TestWithParam<std::string> {};

TEST_P(HostBehaviour, LeavesTheOutputAsItIs) {
  const std::vector<uint8_t> bytes = ReadRealMedia(GetParam());
  const FaultRun clean = RunRefusing(bytes, HostCall::kRead, 0);
  ASSERT_TRUE(clean.result.ended);
  const bool failed = clean.result.abortStatus.has_value();
  const auto breaksBetweenAtoms =
      static_cast<uint32_t>(clean.calls.size() - WithoutBreaks(clean.calls).size());
  for (const Behaviour& behaviour : kBehaviours) {
    SCOPED_TRACE(behaviour.name);
    // After a failure the read resumes where the failure left the reader, which a stop may
    // change; only documents read without one must come out the same.
    const bool stops = behaviour.stopPattern != 0;
    if (stops && failed) {
      continue;
    }
    if (behaviour.bufferKilobytes != 0) {
      UTSetGlobalOption(kOptionBufferKilobytes, behaviour.bufferKilobytes);
    }
    host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.readLimit = behaviour.readLimit;
    host::Recorder recorder;
    host::DocumentOptions options;
    options.stopPattern = behaviour.stopPattern;
    options.carryState = behaviour.carryState;
    const host::DocumentResult result =
        host::DriveDocument(Entries(), &file.slots, &recorder, options);
    UTClearGlobalOption(kOptionBufferKilobytes);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.abortStatus, clean.result.abortStatus);
    if (stops) {
      // One more read for every break the host answered with a stop.
      uint32_t stopsAsked = 0;
      for (uint32_t i = 0; i < breaksBetweenAtoms; ++i) {
        stopsAsked += (behaviour.stopPattern >> (i % 32)) & 1u;
      }
      EXPECT_EQ(result.readCalls, 1 + stopsAsked);
      EXPECT_EQ(WithoutBreaks(recorder.calls), WithoutBreaks(clean.calls));
    } else {
      EXPECT_EQ(recorder.calls, clean.calls);
    }
  }

  // The same bytes from the disk.
  host::DiskFile disk;
  std::string error;
  ASSERT_TRUE(disk.Open(std::string(KELMO_TEST_DATA) + "/media/" + GetParam(), &error)) << error;
  host::Recorder recorder;
  const host::DocumentResult result = host::DriveDocument(Entries(), &disk.slots, &recorder, {});
  EXPECT_EQ(result.abortStatus, clean.result.abortStatus);
  EXPECT_EQ(recorder.calls, clean.calls);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, HostBehaviour, testing::ValuesIn(RealMediaNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return TestNameOf(info.param);
                         });

}  // namespace
}  // namespace kelmo::test
