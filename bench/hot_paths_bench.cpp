// The filter's hot paths under Google Benchmark: the byte read, the atom walk of an in-memory
// file with no routine registered, and whole documents through the entry points (host driver,
// memory file, routines that deliver to a sink that does nothing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/filter.h"
#include "host/driver/driver.h"
#include "host/driver/linked_filter.h"
#include "host/file/host_files.h"
#include "host/options/pomrix.h"
#include "host/output/output.h"
#include "input/local_stream.h"
#include "tests/support/atom_builder.h"

// The formatter would split the adjacent literals ("\xA9" "ART") that spell QuickTime types.
// clang-format off
namespace {

using kelmo::test::Bytes;

// A movie with the shape of a real one: a file-type atom, a moov of two tracks whose sample
// tables the walk skips, a user-data atom of text items and an item list, and a media-data
// atom of a megabyte at the end.
std::vector<uint8_t> SyntheticMovie(int textItems, size_t sampleTableBytes) {
  Bytes file;
  file.Open("ftyp").Code("qt  ").U32(0x200).Code("qt  ").Close();
  file.Open("moov");
  file.Open("mvhd").U32(0).U32(0xD5A1E1C0).U32(0xD5A1E1C0).U32(600).U32(6000).Zeros(80).Close();
  for (int track = 0; track < 2; ++track) {
    file.Open("trak").Open("tkhd").U32(0).Zeros(84).Close();
    file.Open("edts").Open("elst").U32(0).U32(1).U32(6000).U32(0).U32(0x10000).Close().Close();
    file.Open("mdia").Open("mdhd").U32(0).Zeros(20).Close();
    file.Open("hdlr").U32(0).Code("mhlr").Code(track == 0 ? "vide" : "soun").Zeros(13).Close();
    file.Open("minf").Open("stbl").Open("stsz").Zeros(sampleTableBytes).Close().Close().Close();
    file.Open("udta").Open("\xA9" "nam").Append(kelmo::test::TextRecord(0, "Track name")).Close();
    file.Close().Close().Close();
  }
  file.Open("udta");
  for (int i = 0; i < textItems; ++i) {
    const char* types[] = {"\xA9" "nam", "\xA9" "ART", "\xA9" "alb", "\xA9" "cmt", "\xA9" "day"};
    file.Open(types[i % 5]).Append(kelmo::test::TextRecord(0, "A text item of forty characters.."));
    file.Close();
  }
  file.Open("meta").U32(0).Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  file.Open("ilst");
  for (int i = 0; i < textItems; ++i) {
    file.Open(i % 2 == 0 ? "\xA9" "nam" : "\xA9" "ART");
    file.Append(kelmo::test::DataAtom(1, "An item-list value")).Close();
  }
  file.Close().Close().Close().Close();
  file.Open("mdat").Zeros(1 << 20).Close();
  return file.data;
}

std::vector<uint8_t> ReadMedia(const std::string& name) {
  std::ifstream in(std::string(KELMO_MEDIA_DIR) + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing media file %s\n", name.c_str());
    std::abort();
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const kelmo::host::FilterEntries& Entries() { return kelmo::host::LinkedEntries(); }

class NullSink : public kelmo::host::OutputSink {
 public:
  void Receive(const kelmo::host::OutputCall&) override {}
};

// Reads every byte of a megabyte through the reader, one LocalStreamReadByte at a time, with
// the buffer size the argument gives in kilobytes.
void BM_ByteRead(benchmark::State& state) {
  const std::vector<uint8_t> data(1 << 20, 0x5A);
  UTSetGlobalOption(kOptionBufferKilobytes, static_cast<uint32_t>(state.range(0)));
  kelmo::host::MemoryFile file(data.data(), static_cast<int64_t>(data.size()));
  LocalStream* stream = LocalStreamCreate(&file.slots);
  UTClearGlobalOption(kOptionBufferKilobytes);
  for (auto _ : state) {
    LocalStreamSeek(stream, kSeekSet, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      sum += static_cast<uint32_t>(LocalStreamReadByte(stream));
    }
    benchmark::DoNotOptimize(sum);
  }
  LocalStreamDestroy(stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ByteRead)->Arg(2)->Arg(64);

// The same megabyte as 32-bit big-endian values.
void BM_DwordRead(benchmark::State& state) {
  const std::vector<uint8_t> data(1 << 20, 0x5A);
  kelmo::host::MemoryFile file(data.data(), static_cast<int64_t>(data.size()));
  LocalStream* stream = LocalStreamCreate(&file.slots);
  for (auto _ : state) {
    LocalStreamSeek(stream, kSeekSet, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size() / 4; ++i) {
      sum += LocalStreamReadDword(stream);
    }
    benchmark::DoNotOptimize(sum);
  }
  LocalStreamDestroy(stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DwordRead);

// The walk alone: the entry points called directly with no output routine registered, so
// every slot holds SODummy and the read loop runs to the end in one read call.
void WalkDocument(benchmark::State& state, const std::vector<uint8_t>& data, uint16_t fileId) {
  uint64_t hostCalls = 0;
  for (auto _ : state) {
    kelmo::host::MemoryFile file(data.data(), static_cast<int64_t>(data.size()));
    FilterProc* proc = VwAllocProc();
    LocalStream* reader = nullptr;
    VwLocalUp(&file.slots, &reader, proc);
    HostOpenInfo info{};
    if (VwStreamOpen(reader, fileId, nullptr, &info, proc) == kStatusDone) {
      VwStreamSection(reader, proc);
      for (int calls = 0; calls < 1000 && proc->saveData.moreToRead != 0; ++calls) {
        VwStreamRead(reader, proc);
      }
    }
    VwStreamClose(reader, proc);
    HostFile* returned = nullptr;
    VwLocalDown(reader, &returned);
    VwFreeProc(proc);
    hostCalls += file.TotalCalls();
  }
  state.counters["host_calls"] =
      benchmark::Counter(static_cast<double>(hostCalls), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A whole document through the host driver and the host's eleven routines.
void DriveDocument(benchmark::State& state, const std::vector<uint8_t>& data, uint16_t fileId) {
  NullSink sink;
  kelmo::host::DocumentOptions options;
  options.fileId = fileId;
  for (auto _ : state) {
    kelmo::host::MemoryFile file(data.data(), static_cast<int64_t>(data.size()));
    const kelmo::host::DocumentResult result =
        kelmo::host::DriveDocument(Entries(), &file.slots, &sink, options);
    if (!result.ended) {
      state.SkipWithError("the document did not end");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

struct MediaCase {
  const char* name;
  uint16_t fileId;
};
// Real files of the tests' data: a QuickTime movie, an iTunes item list, a camera file.
constexpr MediaCase kMedia[] = {
    {"exiftool-QuickTime.mov", kFileIdQuickTime},
    {"mutagen-has-tags.m4a", kFileIdMpeg4},
    {"nomexif-sony-a7-xavc.MP4", kFileIdMpeg4},
};

void Register() {
  static const std::vector<uint8_t> synthetic = SyntheticMovie(40, 64 * 1024);
  benchmark::RegisterBenchmark("BM_AtomWalk/synthetic", [](benchmark::State& state) {
    WalkDocument(state, synthetic, kFileIdQuickTime);
  });
  benchmark::RegisterBenchmark("BM_Document/synthetic", [](benchmark::State& state) {
    DriveDocument(state, synthetic, kFileIdQuickTime);
  });
  static std::deque<std::vector<uint8_t>> files;  // each lives for the run
  for (const MediaCase& media : kMedia) {
    const std::vector<uint8_t>* data = &files.emplace_back(ReadMedia(media.name));
    const uint16_t fileId = media.fileId;
    benchmark::RegisterBenchmark((std::string("BM_AtomWalk/") + media.name).c_str(),
                                 [data, fileId](benchmark::State& state) {
                                   WalkDocument(state, *data, fileId);
                                 });
    benchmark::RegisterBenchmark((std::string("BM_Document/") + media.name).c_str(),
                                 [data, fileId](benchmark::State& state) {
                                   DriveDocument(state, *data, fileId);
                                 });
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
// clang-format on
