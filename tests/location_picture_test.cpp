// Where a clip was shot and the pictures of the item list, in the library's view: the ISO 6709
// texts and the 3GPP location box, each picture's format, size and place, and its bytes through
// the interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kelmo/kelmo.h"
#include "kelmo/kelmo_c.h"
#include "tests/support/library_run.h"
#include "userdata/userdata.h"  // the ISO 6709 parser

namespace kelmo::test {
namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  Bytes file;
  Lines expected;
};

// Each file's library lines, and that the host's view of it gives nothing of the library's.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibraryLines(c.file), c.expected);
    EXPECT_EQ(LibraryLines(c.file, true), Lines{});
  }
}

struct Iso6709Case {
  std::string_view text;
  bool parses;
  double latitude;
  double longitude;
  bool hasAltitude;
  double altitude;
};

TEST(Iso6709, DegreesMinutesAndSecondsWithAnAltitudeOrNot) {
  using namespace std::string_view_literals;
  const Iso6709Case cases[] = {
      {"+48.8577+002.2950/", true, 48.8577, 2.2950, false, 0},
      {"+48.8577+002.2950+035.000/", true, 48.8577, 2.2950, true, 35},
      {"-33.8568+151.2153-012.5/", true, -33.8568, 151.2153, true, -12.5},
      {"+27.1281+100.2508+000.000/", true, 27.1281, 100.2508, true, 0},
      {"+37.4219-122.0840", true, 37.4219, -122.0840, false, 0},          // no slash
      {"+4851.5-00217.25/", true, 48 + 51.5 / 60, -(2 + 17.25 / 60), false, 0},
      {"+485130+0021745.5/", true, 48 + 51 / 60.0 + 30 / 3600.0, 2 + 17 / 60.0 + 45.5 / 3600.0,
       false, 0},
      {"+48.8577+002.2950+35CRSWGS_84/", true, 48.8577, 2.2950, true, 35},
      {"+90+180/", true, 90, 180, false, 0},
      // Texts that are not ISO 6709 points, or points off the globe.
      {"", false, 0, 0, false, 0},
      {"48.8577+002.2950/", false, 0, 0, false, 0},        // no sign
      {"+48.8577/", false, 0, 0, false, 0},                // no longitude
      {"+48.8577+2.2950/", false, 0, 0, false, 0},         // a longitude of one digit
      {"+488.577+002.2950/", false, 0, 0, false, 0},       // a latitude of three digits
      {"+91.0+002.2950/", false, 0, 0, false, 0},          // beyond the pole
      {"+48.8577+181.0/", false, 0, 0, false, 0},          // beyond the date line
      {"+4861.0+00217.0/", false, 0, 0, false, 0},         // 61 minutes
      {"+485160+0021700/", false, 0, 0, false, 0},         // 60 seconds
      {"+48.8577+002.2950/x", false, 0, 0, false, 0},      // something after the slash
      {"+48.8577+002.2950 /", false, 0, 0, false, 0},
      {"+48.8577+002.2950+/", false, 0, 0, false, 0},      // an altitude with no digits
  };
  for (const Iso6709Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    double numbers[3] = {};
    bool hasAltitude = false;
    ASSERT_EQ(ParseIso6709(c.text.data(), static_cast<uint32_t>(c.text.size()), numbers,
                           &hasAltitude),
              c.parses);
    if (c.parses) {
      EXPECT_NEAR(numbers[0], c.latitude, 1e-9);
      EXPECT_NEAR(numbers[1], c.longitude, 1e-9);
      EXPECT_EQ(hasAltitude, c.hasAltitude);
      EXPECT_NEAR(numbers[2], c.altitude, 1e-9);
    }
  }
}

Bytes LocationItem(std::initializer_list<std::string_view> texts) {
  Bytes item;
  item.Open("\xA9xyz");
  for (const std::string_view text : texts) {
    item.Append(TextRecord(0x15C7, text));
  }
  item.Close();
  return item;
}

// A Keys box of the names and an item list whose items give each key's value as UTF-8 text.
Bytes KeysMovie(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  Bytes keys;
  keys.Open("keys").U32(0).U32(static_cast<uint32_t>(items.size()));
  Bytes list;
  list.Open("ilst");
  uint32_t index = 1;
  for (const auto& [name, value] : items) {
    keys.U32(static_cast<uint32_t>(8 + name.size())).Code("mdta").Text(name);
    const Bytes data = DataAtom(1, value);
    list.U32(static_cast<uint32_t>(8 + data.size())).U32(index++).Append(data);
  }
  keys.Close();
  list.Close();
  Bytes file;
  file.Open("moov").Open("meta");
  file.Open("hdlr").U32(0).U32(0).Code("mdta").Zeros(12).Close();
  file.Append(keys).Append(list).Close().Close();
  return file;
}

// A 3GPP location box: a language, the name's bytes as they stand, a role, longitude,
// latitude and altitude as 16.16 numbers, then the body's and the notes' bytes.
Bytes Loci(std::string_view name, int32_t longitude, int32_t latitude, int32_t altitude,
           std::string_view rest = std::string_view("earth\0\0", 7)) {
  Bytes box;
  box.Open("loci").U32(0).U16(0x15C7).Text(name).U8(1);
  box.U32(static_cast<uint32_t>(longitude)).U32(static_cast<uint32_t>(latitude));
  box.U32(static_cast<uint32_t>(altitude)).Text(rest).Close();
  return box;
}

constexpr int32_t Fixed(double value) { return static_cast<int32_t>(value * 65536); }

TEST(LibraryLocation, FromTheTextItemTheKeysTheItemListAndTheLocationBox) {
  using namespace std::string_view_literals;
  ExpectCases({
      {"a text item of ffmpeg's", InMovieUserData(LocationItem({"+48.8577+002.2950+035.000/"})),
       {"location 48.858,2.295,35.000 \"+48.8577+002.2950+035.000/\""}},
      {"two records: the first is the location",
       InMovieUserData(LocationItem({"-33.8568+151.2153/", "+48.8577+002.2950/"})),
       {"location -33.857,151.215 \"-33.8568+151.2153/\""}},
      {"a text that is no point", InMovieUserData(LocationItem({"somewhere"})), {}},
      {"a text with zero bytes after it",
       InMovieUserData(LocationItem({std::string_view("+01+002/\0\0", 10)})),
       {"location 1.000,2.000 \"+01+002/\""}},
      {"a record longer than its item",
       InMovieUserData(Bytes().Open("\xA9xyz").U16(40).U16(0).Text("+01+002/").Close()),
       {"location 1.000,2.000 \"+01+002/\""}},
      {"a record cut in its header", InMovieUserData(Bytes().Open("\xA9xyz").U16(8).Close()), {}},
      {"a text past the longest read: its beginning is not taken for the point",
       InMovieUserData(LocationItem({"+01+002+" + std::string(90, '0') + "/"})), {}},
      {"Apple's keys, with the place's name",
       KeysMovie({{"com.apple.quicktime.location.ISO6709", "+27.1281+100.2508+000.000/"},
                  {"com.apple.quicktime.location.name", "Lijiang"}}),
       {"location 27.128,100.251,0.000 \"+27.1281+100.2508+000.000/\"",
        "location_name \"Lijiang\""}},
      {"ffmpeg's plain key", KeysMovie({{"location", "+37.4219-122.0840/"}}),
       {"location 37.422,-122.084 \"+37.4219-122.0840/\""}},
      {"a key whose text is no point", KeysMovie({{"location", "here"}}), {}},
      {"an item-list item", InItemList(Bytes().Atom("\xA9xyz", DataAtom(1, "+10.5-020.25/"))),
       {"location 10.500,-20.250 \"+10.5-020.25/\""}},
      {"an item-list item of another data type",
       InItemList(Bytes().Atom("\xA9xyz", DataAtom(21, "+10.5-020.25/"))), {}},
      {"a location box with a name",
       InMovieUserData(Loci("Tour Eiffel\0"sv, Fixed(2.295), Fixed(48.8577), Fixed(35.5))),
       {"location 48.858,2.295,35.500 \"+48.85770+002.29500+35.500/\"",
        "location_name \"Tour Eiffel\" eng"}},
      {"a name in UTF-16, south and west, below the sea",
       InMovieUserData(Loci("\xFE\xFF\0L\0a\0\0"sv, Fixed(-70.25), Fixed(-33.5), Fixed(-10))),
       {"location -33.500,-70.250,-10.000 \"-33.50000-070.25000-10.000/\"",
        "location_name \"La\" eng"}},
      {"ffmpeg's: an empty name",
       InMovieUserData(Loci("\0"sv, 0x00024B85, 0x0030DB92, 0)),
       {"location 48.858,2.295,0.000 \"+48.85770+002.29500+0.000/\""}},
      {"cut before the body's string: the location stands",
       InMovieUserData(Loci("A\0"sv, Fixed(1), Fixed(2), 0, "")),
       {"location 2.000,1.000,0.000 \"+02.00000+001.00000+0.000/\"", "location_name \"A\" eng"}},
      {"an empty UTF-16 name gives no name",
       InMovieUserData(Loci("\xFE\xFF\0\0"sv, Fixed(1), Fixed(2), 0)),
       {"location 2.000,1.000,0.000 \"+02.00000+001.00000+0.000/\""}},
      {"cut in its coordinates",
       InMovieUserData(Bytes().Open("loci").U32(0).U16(0).Text("A"sv).U8(0).U8(0).U32(0).Close()),
       {}},
      {"cut in its name", InMovieUserData(Bytes().Open("loci").U32(0).U16(0).Text("Paris").Close()),
       {}},
      {"cut in a UTF-16 name",
       InMovieUserData(Bytes().Open("loci").U32(0).U16(0).Text("\xFE\xFF\0P\0"sv).Close()), {}},
      {"cut before its name", InMovieUserData(Bytes().Open("loci").U32(0).U8(0).Close()), {}},
      {"a latitude beyond the pole",
       InMovieUserData(Loci("\0"sv, Fixed(2), Fixed(91), 0)), {}},
  });
}

// An item list's picture item of "data" children.
Bytes Cover(std::initializer_list<Bytes> data) {
  Bytes item;
  item.Open("covr");
  for (const Bytes& child : data) {
    item.Append(child);
  }
  item.Close();
  return InItemList(item);
}

Bytes Data(uint32_t type, std::string_view bytes) { return DataAtom(type, bytes); }

// Where the picture's bytes begin in a file made by Cover: after the atoms around the item and
// the headers before the value.
size_t ValueOffset(const Bytes& file, std::string_view bytes) {
  const auto found =
      std::search(file.data.begin(), file.data.end(), bytes.begin(), bytes.end(),
                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  return static_cast<size_t>(found - file.data.begin());
}

TEST(LibraryPicture, EachDataGivesItsFormatSizeAndPlace) {
  using namespace std::string_view_literals;
  const std::string_view jpeg = "\xFF\xD8\xFF\xE0rest-of-a-jpeg"sv;
  const std::string_view png = "\x89PNG\r\n\x1A\n-and-more"sv;
  const std::string_view bmp = "BM-a-bitmap"sv;
  const std::string_view gif = "GIF89a-a-gif"sv;
  struct PictureCase {
    const char* name;
    Bytes data;
    std::string_view bytes;  // the value whose place the line gives
    const char* format;      // nullptr: no picture
  };
  const PictureCase cases[] = {
      {"JPEG by its type", Data(13, jpeg), jpeg, "jpeg"},
      {"PNG by its type", Data(14, png), png, "png"},
      {"BMP by its type", Data(27, bmp), bmp, "bmp"},
      {"GIF by its type", Data(12, gif), gif, "gif"},
      {"the type wins over the bytes", Data(13, png), png, "jpeg"},
      {"implicit type: JPEG bytes", Data(0, jpeg), jpeg, "jpeg"},
      {"implicit type: PNG bytes", Data(0, png), png, "png"},
      {"integer type: BMP bytes", Data(21, bmp), bmp, "bmp"},
      {"text type: GIF bytes, as exiftool writes a GIF", Data(1, gif), gif, "gif"},
      {"GIF87a", Data(0, "GIF87a..."sv), "GIF87a..."sv, "gif"},
      {"bytes of no known format", Data(0, "<picture>"sv), "<picture>"sv, "unknown"},
      {"a PNG signature cut short", Data(0, "\x89PN"sv), "\x89PN"sv, "unknown"},
      {"one byte", Data(0, "B"sv), "B"sv, "unknown"},
      {"no bytes", Data(13, ""), "", nullptr},
      {"a data atom cut before its locale", Bytes().Open("data").U32(13).U16(0).Close(), "",
       nullptr},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Cover({c.data});
    const Lines expected =
        c.format == nullptr
            ? Lines{}
            : Lines{std::string("picture ") + c.format + " " + std::to_string(c.bytes.size()) +
                    "@" + std::to_string(ValueOffset(file, c.bytes))};
    EXPECT_EQ(LibraryLines(file), expected);
    EXPECT_EQ(LibraryLines(file, true), Lines{});
  }
}

TEST(LibraryPicture, ItemsOfSeveralPicturesAndCutOnes) {
  using namespace std::string_view_literals;
  // Two pictures, then a name atom that ends the item's values.
  Bytes named;
  named.Open("covr").Append(Data(14, "\x89PNG\r\n\x1A\nAAAA"sv)).Append(Data(13, "\xFF\xD8\xFF" "B"sv));
  named.Atom("name", Bytes().U32(0).Text("cover")).Append(Data(13, "\xFF\xD8\xFF" "C"sv)).Close();
  const Bytes two = InItemList(named);
  EXPECT_EQ(LibraryLines(two),
            (Lines{"picture png 12@" + std::to_string(ValueOffset(two, "\x89PNG"sv)),
                   "picture jpeg 4@" + std::to_string(ValueOffset(two, "\xFF\xD8\xFF" "B"sv))}));

  // A data atom that claims more than its item holds gives nothing; the one before it stands.
  Bytes cut;
  cut.Open("covr").Append(Data(13, "\xFF\xD8\xFF" "D"sv)).Header(400, "data").U32(14).U32(0);
  cut.Text("\x89PNG").Close();
  const Bytes cutFile = InItemList(cut);
  EXPECT_EQ(LibraryLines(cutFile),
            Lines{"picture jpeg 4@" + std::to_string(ValueOffset(cutFile, "\xFF\xD8\xFF" "D"sv))});

  // A picture whose bytes run past the end of the data: the item and all around it claim them.
  Bytes open;
  open.Header(4000, "moov").Header(3992, "udta").Header(3984, "meta").U32(0);
  open.Header(3972, "ilst").Header(3964, "covr").Header(3956, "data").U32(13).U32(0);
  open.Text("\xFF\xD8\xFF");
  EXPECT_EQ(LibraryLines(open), Lines{});
}

// A picture's bytes through the C interface, from memory and from a path, and the C++ one.
TEST(LibraryPicture, TheInterfacesGiveThePicturesBytes) {
  for (const char* name : {"media/mutagen-covr-with-name.m4a", "media/exiftool-QuickTime.mov"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadTestData(name);
    kelmo_document* document = kelmo_open_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_EQ(kelmo_read(document), KELMO_OK);
    std::vector<kelmo_property> pictures;
    while (const kelmo_property* p = kelmo_next_property(document)) {
      if (p->type == KELMO_PICTURE) {
        pictures.push_back(*p);
      }
    }
    ASSERT_FALSE(pictures.empty());
    for (const kelmo_property& p : pictures) {
      std::vector<uint8_t> got(p.integer + 1, 0xEE);
      ASSERT_EQ(kelmo_picture(document, p.picture_index, got.data(), got.size()), p.integer);
      EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, bytes.begin() + p.picture_offset));
      EXPECT_EQ(got.back(), 0xEE);  // nothing past the picture
      // The size alone, and a buffer too small: its bytes only, the whole size given.
      EXPECT_EQ(kelmo_picture(document, p.picture_index, nullptr, 0), p.integer);
      uint8_t two[3] = {0xEE, 0xEE, 0xEE};
      EXPECT_EQ(kelmo_picture(document, p.picture_index, two, 2), p.integer);
      EXPECT_EQ(two[0], bytes[p.picture_offset]);
      EXPECT_EQ(two[2], 0xEE);
    }
    // No such picture, no document, and no buffer where one is needed.
    uint8_t one = 0;
    EXPECT_EQ(kelmo_picture(document, pictures.size(), &one, 1), 0u);
    EXPECT_EQ(kelmo_picture(nullptr, 0, &one, 1), 0u);
    EXPECT_EQ(kelmo_picture(document, 0, nullptr, 1), 0u);
    kelmo_close(document);

    // The C++ interface, reading from the path, keeps each picture's bytes when asked.
    kelmo::Options options;
    options.pictures = true;
    const kelmo::Document read = kelmo::Read(std::string(KELMO_TEST_DATA) + "/" + name, options);
    size_t seen = 0;
    for (const kelmo::Property& p : read.properties) {
      if (p.type == kelmo::PropertyType::kPicture) {
        ASSERT_TRUE(p.picture.bytes.has_value());
        EXPECT_EQ(p.picture.index, seen++);
        EXPECT_EQ(*p.picture.bytes, std::string(bytes.begin() + p.picture.offset,
                                                bytes.begin() + p.picture.offset + p.picture.size));
      }
    }
    EXPECT_EQ(seen, pictures.size());
  }
}

// The real files' pictures and locations, by the bytes exiftool and ffprobe see there.
TEST(LibraryPicture, RealFilesPicturesAndLocations) {
  struct RealCase {
    const char* name;
    Lines expected;  // the lines of pictures, locations and place names, in order
  };
  const RealCase cases[] = {
      {"media/mutagen-covr-with-name.m4a", {"picture png 79@3084", "picture jpeg 287@3179"}},
      {"media/taglib-covr-junk.m4a", {"picture png 79@3016", "picture jpeg 287@3111"}},
      // The data type says JPEG; the bytes are a placeholder text.
      {"media/exiftool-QuickTime.m4a", {"picture jpeg 19@5175", "picture jpeg 19@5210"}},
      {"media/exiftool-QuickTime.mov", {"picture jpeg 251@3262"}},
      {"media/nomexif-meta.mov",
       {"location 27.128,100.251,0.000 \"+27.1281+100.2508+000.000/\""}},
      // Written by ffmpeg and exiftool (tests/data/make-media.sh).
      {"media/kelmo-covr-gif.m4a", {"picture gif 828@794"}},
      {"media/kelmo-covr-bmp.m4a", {"picture bmp 70@794"}},
      {"media/kelmo-location.mov",
       {"location 48.858,2.295,35.000 \"+48.8577+002.2950+035.000/\""}},
      {"media/kelmo-location.mp4",
       {"location -33.857,151.215,0.000 \"-33.85680+151.21529+0.000/\"",
        "location -33.857,151.215,12.500 \"-33.8568+151.2153+12.500/\"",
        "location_name \"Sydney Opera House\""}},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lines found;
    for (const std::string& line : LibraryLines(ReadTestData(c.name))) {
      if (line.rfind("picture ", 0) == 0 || line.rfind("location", 0) == 0) {
        found.push_back(line);
      }
    }
    EXPECT_EQ(found, c.expected);
  }
}

// The library's records come on top of the host's calls: with them taken out, the trace of a
// file with pictures and locations is the host's own, call for call.
TEST(LibraryPicture, TheHostsCallsStayAsTheyWere) {
  using namespace std::string_view_literals;
  Bytes places;
  places.Append(LocationItem({"+48.8577+002.2950/"})).Atom("\xA9nam", TextRecord(0x15C7, "Paris"));
  places.Append(Loci("Tour\0"sv, Fixed(2.295), Fixed(48.8577), 0));
  std::vector<std::vector<uint8_t>> files = {
      ReadTestData("media/mutagen-covr-with-name.m4a"),
      ReadTestData("media/taglib-covr-junk.m4a"),
      InMovieUserData(places).data,
      KeysMovie({{"com.apple.quicktime.location.ISO6709", "+27.1281+100.2508+000.000/"},
                 {"com.apple.quicktime.title", "Lijiang"},
                 {"com.apple.quicktime.location.name", "Lijiang"}})
          .data,
  };
  for (const std::vector<uint8_t>& bytes : files) {
    SCOPED_TRACE(&bytes - files.data());
    const LibraryRun host = RunLibraryView(bytes, false);
    const LibraryRun library = RunLibraryView(bytes, true);
    Lines kept;
    bool inLibraryText = false;
    size_t records = 0;
    for (const std::string& line : library.trace) {
      if (line.rfind("Library ", 0) == 0) {
        const char call = line[8];  // the record's call: 3 a text begins, 4 it ends
        inLibraryText = call == '3' || (inLibraryText && call != '4');
        ++records;
        continue;
      }
      if (!inLibraryText) {
        kept.push_back(line);
      }
    }
    EXPECT_EQ(kept, host.trace);
    EXPECT_GT(records, 1u);
  }
}

}  // namespace
}  // namespace kelmo::test
