// Writes seed inputs for the fuzzer: builder fixtures of every atom the filter reads, and the
// heads and movie atoms of the real files, each behind a few host behaviours.
//   kelmo_fuzz_seeds MEDIA_DIR OUT_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/atom_tree.h"
#include "fuzz/fuzz_document.h"
#include "tests/support/atom_builder.h"

// The formatter would split the adjacent literals ("\xA9" "ART") that spell QuickTime types.
// clang-format off
namespace {

using kelmo::test::Bytes;
using kelmo::test::DataAtom;
using kelmo::test::InItemList;
using kelmo::test::InMovieUserData;
using kelmo::test::TextRecord;

// Builds a list of named byte strings, then writes each one to OUT_DIR once per row of
// kBehaviours, the row's bytes first and the file bytes after them. Fixtures makes the hand-built
// part of the list, and AddRealFile appends one or more seeds for each media file found. The seeds
// stay in memory without their behaviour bytes until main's last loop, which also cuts them to
// kMaxFile.
constexpr size_t kMaxInput = 65536;
// What is left for file bytes once the behaviour prefix is counted, so that prefix and file
// together stay within kMaxInput.
constexpr size_t kMaxFile = kMaxInput - kelmo::fuzz::kBehaviourBytes;

// Behaviours every seed is written with: plain, 1 KB buffer and 32-bit slots, stop at every
// break with the state carried; a host that measures one byte more than it holds, one whose
// reads fail from the second on, short reads then nothing from the third, a file that keeps
// half its bytes after the first read, and reads that report 0xFFFFFFFF bytes.
constexpr uint8_t kBehaviours[][kelmo::fuzz::kBehaviourBytes] = {
    {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}, {0x09, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0x12, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF, 0x01, 0x00, 0x00},
    {0x00, 0x00, 0xFF, 0x08, 0x01, 0x00}, {0x01, 0x00, 0xFF, 0x10, 0x02, 0x06},
    {0x00, 0x00, 0xFF, 0x18, 0x00, 0x80}, {0x00, 0x00, 0xFF, 0x20, 0x00, 0xFF},
};

// One input before its behaviour bytes are added. The name is the stem of the output file, to
// which main appends the row number, so two seeds of the same name would write to the same files.
struct Seed {
  std::string name;
  std::vector<uint8_t> file;
};

std::vector<Seed> Fixtures() {
  std::vector<Seed> seeds;
  auto add = [&seeds](const std::string& name, const Bytes& bytes) {
    seeds.push_back({name, bytes.data});
  };

  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, "Mac title")).Append(TextRecord(0x800, "caf\xC3\xA9")).Close();
  items.Open("\xA9""ART").U16(6).U16(0x800).Raw({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D}).Close();
  items.Open("cprt").U32(0).U16(0x15C7).Text("(c) 2024").U8(0).Close();
  items.Open("cprt").U32(0).U16(0).Raw({0xFE, 0xFF, 0x00, 0x43, 0x00, 0x00}).Close();
  items.Open("\xA9""ed1").Append(TextRecord(0x7FF, "edit")).Close();
  add("user-data-text", InMovieUserData(items));

  Bytes movie;
  movie.Open("ftyp").Code("isom").U32(0).Code("isom").Close();
  movie.Open("moov");
  movie.Open("mvhd").U32(0).U32(86400).U32(0).Zeros(88).Close();
  movie.Open("mvhd").U32(0x01000000).U64(0x100000000ull).U64(0).Zeros(88).Close();
  movie.Open("prfl").U32(0).U32(4);
  movie.U32(0).Code("    ").Code("achc").U32(2);
  movie.U32(0).Code("    ").Code("mabr").U32(128000);
  movie.U32(0).Code("    ").Code("mvsz").Raw({0x02, 0x80, 0x01, 0xE0});
  movie.U32(0).U32(1).Code("mabr").U32(64000);
  movie.Close();
  movie.Open("trak").Open("mdia").Open("udta").Open("\xA9""cmt").Append(TextRecord(0, "media")).Close().Close().Close();
  movie.Open("udta").Open("\xA9""day").Append(TextRecord(0, "2024")).Close().Close().Close();
  movie.Close();
  movie.Open("mdat").Zeros(32).Close();
  add("movie-date-profile-tracks", movie);

  Bytes list;
  list.Open("\xA9nam").Append(DataAtom(1, "Title \xE6\x97\xA5")).Close();
  list.Open("desc").Append(DataAtom(1, "a description")).Close();
  list.Open("keyw").Append(DataAtom(1, "k")).Close();
  list.Open("trkn").Append(DataAtom(0, "\x00\x01\x00\x02")).Close();
  list.Open("\xA9too").Append(DataAtom(2, "utf16")).Close();
  list.Open("purd").Open("data").U32(1).Close().Close();
  add("item-list", InItemList(list));

  Bytes plainMeta;
  plainMeta.Open("moov").Open("udta").Open("meta");
  plainMeta.Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  plainMeta.Open("ilst").Open("\xA9""ART").Append(DataAtom(1, "artist")).Close().Close();
  plainMeta.Close().Close().Close();
  add("plain-meta", plainMeta);

  Bytes extended;
  extended.OpenExtended("moov").OpenExtended("udta").OpenExtended("meta").U32(0);
  extended.OpenExtended("ilst").Open("\xA9nam").Append(DataAtom(1, "x")).Close().Close();
  extended.Close().Close().Close();
  extended.ExtendedHeader(0x100000010ull, "mdat");
  add("extended-sizes", extended);

  // Keys metadata, 3GPP asset boxes, and tracks whose small atoms give the profile numbers.
  Bytes tracks;
  tracks.Open("moov");
  tracks.Open("trak").Open("tkhd").U32(0).Zeros(72).U32(640u << 16).U32(480u << 16).Close();
  tracks.Open("mdia").Open("hdlr").U32(0).U32(0).Code("vide").Zeros(12).Close().Close().Close();
  tracks.Open("trak").Open("tkhd").U32(0).Zeros(80).Close().Open("mdia");
  tracks.Open("hdlr").U32(0).U32(0).Code("soun").Zeros(12).Close().Open("minf").Open("stbl");
  tracks.Open("stsd").U32(0).U32(1).Open("mp4a").Zeros(6).U16(1).U16(1).U16(0).U32(0).U16(2);
  tracks.U16(16).U32(0).U32(44100u << 16).Zeros(16).Open("wave").Open("esds").U32(0);
  tracks.Raw({0x03, 0x15, 0x00, 0x01, 0x00, 0x04, 0x0D, 0x40, 0x15, 0x00, 0x18, 0x00});
  tracks.U32(128000).U32(128000).Raw({0x05, 0x02, 0x12, 0x10}).Close().Close();
  tracks.Open("btrt").U32(0).U32(96000).U32(96000).Close();
  tracks.Close().Close().Open("stts").U32(0).U32(0).Close().Close().Close().Close().Close();
  tracks.Open("meta").Open("hdlr").U32(0).U32(0).Code("mdta").Zeros(12).Close();
  tracks.Open("keys").U32(0).U32(3).U32(32).Code("mdta").Text("com.apple.quicktime.make");
  tracks.U32(13).Code("mdta").Text("model").U32(15).Code("mdta").Text("encoder").Close();
  tracks.Open("ilst").Open(std::string_view("\0\0\0\x01", 4)).Append(DataAtom(1, "Apple")).Close();
  tracks.Open(std::string_view("\0\0\0\x02", 4)).Open("data").U32(2).U32(0).Raw({0x00, 0x58, 0xD8, 0x3D, 0xDE, 0x00}).Close().Close();
  tracks.Open(std::string_view("\0\0\0\x03", 4)).Append(DataAtom(1, "Lavf")).Close().Close().Close();
  tracks.Open("udta").Open("titl").U32(0).U16(0x15C7).Text("title").U8(0).Close();
  tracks.Open("yrrc").U32(0).U16(2024).Close();
  tracks.Open("kywd").U32(0).U16(0x15C7).U8(2).U8(4).Text("sea").U8(0).U8(6);
  tracks.Raw({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}).Close().Close();
  tracks.Close();
  add("keys-assets-tracks", tracks);

  // Chapters: a chapter track named by a sound track's reference, its titles in the media data
  // before the movie (one in UTF-16 with an "encd" atom after it), and a Nero list.
  Bytes chapters;
  chapters.Open("ftyp").Code("M4B ").U32(0).Close().Open("mdat");
  chapters.U16(5).Text("Intro").U16(8).Raw({0xFE, 0xFF, 0x00, 0x45, 0x00, 0x6E, 0x00, 0x64});
  chapters.Open("encd").U32(0x100).Close().Close();
  chapters.Open("moov").Open("trak").Open("tkhd").U32(0).U32(0).U32(0).U32(1).Zeros(72).Close();
  chapters.Open("tref").Open("chap").U32(2).Close().Close();
  chapters.Open("mdia").Open("hdlr").U32(0).U32(0).Code("soun").Zeros(12).Close().Close().Close();
  chapters.Open("trak").Open("tkhd").U32(0).U32(0).U32(0).U32(2).Zeros(72).Close().Open("mdia");
  chapters.Open("mdhd").U32(0).U32(0).U32(0).U32(600).U32(0).U32(0).Close();
  chapters.Open("hdlr").U32(0).U32(0).Code("text").Zeros(12).Close().Open("minf").Open("stbl");
  chapters.Open("stsd").U32(0).U32(1).Open("text").Zeros(6).U16(1).Zeros(16).Close().Close();
  chapters.Open("stts").U32(0).U32(2).U32(1).U32(600).U32(1).U32(1200).Close();
  chapters.Open("stsc").U32(0).U32(1).U32(1).U32(2).U32(1).Close();
  chapters.Open("stsz").U32(0).U32(0).U32(2).U32(7).U32(22).Close();
  chapters.Open("stco").U32(0).U32(1).U32(24).Close();
  chapters.Close().Close().Close().Close();
  chapters.Open("udta").Open("chpl").U32(0x01000000).U32(0).U8(2).U64(0).U8(5).Text("Intro");
  chapters.U64(10000000).U8(3).Text("End").Close().Close().Close();
  add("chapters", chapters);

  Bytes odd;
  odd.Header(3, "free").Header(0, "skip");
  odd.Open("moov").Header(0, "trak").Close();
  add("odd-sizes", odd);

  // XMP: a packet in a top-level "uuid" box and one in the movie's user data, in the forms the
  // scanner tells apart.
  Bytes xmp;
  std::string packet = kelmo::fuzz::kXmpHead;
  for (const char* piece : kelmo::fuzz::kXmpPieces) {
    if (piece[0] == '<' && piece[1] != '/' && std::string_view(piece).size() > 20) {
      packet += piece;
    }
  }
  packet += kelmo::fuzz::kXmpTail;
  xmp.Open("uuid");
  for (const uint8_t b : kelmo::fuzz::kXmpUuid) {
    xmp.U8(b);
  }
  xmp.Text(packet).Close();
  xmp.Append(InMovieUserData(Bytes().Open("XMP_").Text(packet).Close()));
  add("xmp", xmp);

  // Locations and pictures: the location text item and a 3GPP location box in user data, an
  // item list's pictures of each kind of data type, and Apple's Keys location and place name.
  Bytes places;
  places.Open("\xA9xyz").Append(TextRecord(0x15C7, "+48.8577+002.2950+035.000/")).Close();
  places.Open("loci").U32(0).U16(0x15C7).Text("Paris").U8(0).U8(0).U32(0x00024B85);
  places.U32(0x0030DB92).U32(0x00230000).Text("earth").U8(0).U8(0).Close();
  places.Open("meta").U32(0).Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  places.Open("ilst").Open("covr").Append(DataAtom(13, "\xFF\xD8\xFF\xE0jpeg"));
  places.Append(DataAtom(0, "\x89PNG\r\n\x1A\npng")).Append(DataAtom(27, "BMbmp"));
  places.Append(DataAtom(1, "GIF89a")).Close();
  places.Open("\xA9xyz").Append(DataAtom(1, "-33.8568+151.2153/")).Close().Close().Close();
  Bytes keyed;
  keyed.Open("meta").Open("hdlr").U32(0).U32(0).Code("mdta").Zeros(12).Close();
  keyed.Open("keys").U32(0).U32(2).U32(44).Code("mdta").Text("com.apple.quicktime.location.ISO6709");
  keyed.U32(41).Code("mdta").Text("com.apple.quicktime.location.name").Close();
  keyed.Open("ilst").Open(std::string_view("\0\0\0\x01", 4)).Append(DataAtom(1, "+4851.5-00217.25/"));
  keyed.Close().Open(std::string_view("\0\0\0\x02", 4)).Append(DataAtom(1, "Lieu")).Close();
  keyed.Close().Close();
  Bytes located;
  located.Open("moov").Append(keyed).Open("udta").Append(places).Close().Close();
  add("locations-pictures", located);

  Bytes beyond;
  beyond.Open("moov").Header(0x7FFFFFF0, "udta").Open("\xA9nam").U16(0xFFFF).U16(0).Text("runs on").Close().Close();
  beyond.Open("wide").Close();
  add("beyond-parent", beyond);
  return seeds;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The caller must make sure that four bytes exist at the offset. The casts come before the shifts
// because a byte of 0x80 or more, promoted to int, would reach the sign bit.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The head of the file, and its top-level movie atom when that fits.
void AddRealFile(const std::filesystem::path& path, std::vector<Seed>* seeds) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::string name = path.filename().string();
  seeds->push_back({name + "-head", {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(bytes.size(), kMaxFile))}});
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = BigEndian32(bytes, at);
    // Size 1 means that the real size is in the 64 bits after the type. With fewer than 16 bytes
    // left it stays 1, and the check below ends the walk.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = static_cast<uint64_t>(BigEndian32(bytes, at + 8)) << 32 | BigEndian32(bytes, at + 12);
    }
    // A size under 8 would stall the walk or step inside a header. Size 0 also stops here, as does
    // an atom that the file cuts short.
    if (size < 8 || at + size > bytes.size()) {
      break;
    }
    // A movie atom at offset 0 that fits is already whole in the head seed.
    if (BigEndian32(bytes, at + 4) == FourCC("moov") && size <= kMaxFile && at != 0) {
      seeds->push_back({name + "-moov", {bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size)}});
    }
    at += size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelmo_fuzz_seeds MEDIA_DIR OUT_DIR\n");
    return 2;
  }
  std::vector<Seed> seeds = Fixtures();
  std::vector<std::filesystem::path> media;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      media.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the order of the seeds repeatable.
  std::sort(media.begin(), media.end());
  for (const auto& path : media) {
    AddRealFile(path, &seeds);
  }
  const std::filesystem::path out(argv[2]);
  std::filesystem::create_directories(out);
  int written = 0;
  for (const Seed& seed : seeds) {
    for (size_t b = 0; b < std::size(kBehaviours); ++b) {
      std::ofstream file(out / (seed.name + "-" + std::to_string(b)), std::ios::binary);
      file.write(reinterpret_cast<const char*>(kBehaviours[b]), sizeof kBehaviours[b]);
      // Fixtures are not cut when they are built, so the limit is applied here to all seeds.
      file.write(reinterpret_cast<const char*>(seed.file.data()),
                 static_cast<std::streamsize>(std::min(seed.file.size(), kMaxFile)));
      ++written;
    }
  }
  std::printf("%d seeds in %s\n", written, argv[2]);
  return 0;
}
// clang-format on
