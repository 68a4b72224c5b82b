// The library's interface for programs: documents opened from bytes or paths, identified, read
// whole, one property at a time or call by call, and what they say when they cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/document.h"
#include "host/driver/linked_filter.h"
#include "kelmo/kelmo.h"
#include "kelmo/kelmo_c.h"
#include "tests/support/real_media.h"
#include "tests/support/run_filter.h"

namespace kelmo::test {
namespace {

// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr int64_t kMacToUnixSeconds = 2082844800;

// The "mvhd" comes before the "udta", so the date is delivered before the title, and the expected
// lists rely on that order. A creation time of 0 would give no date at all, because the header's
// reader drops a day count of 0.0; 86400 gives exactly one day.
Bytes Movie(const std::string& brand, uint32_t createdMacSeconds, const std::string& title) {
  Bytes file;
  file.Atom("ftyp", Bytes().Code(brand).U32(0));
  file.Open("moov")
      .Atom("mvhd", Bytes().U32(0).U32(createdMacSeconds).U32(0).U32(600).U32(0))
      .Open("udta")
      .Atom("\xA9nam", TextRecord(0, title))
      .Close()
      .Close();
  return file;
}

// A property as one line: key, type and value ("title text Hi", "creation_date date 86400").
std::string Line(const kelmo_property& property) {
  std::string line = std::string(property.key) + " ";
  switch (property.type) {
    case KELMO_TEXT:
      return line + "text " + std::string(property.text, property.text_size);
    case KELMO_INTEGER:
      return line + "integer " + std::to_string(property.integer);
    case KELMO_DATE:
      return line + "date " +
             (property.has_time != 0 ? std::to_string(property.unix_seconds) : "none");
    case KELMO_DURATION:
    case KELMO_NUMBER:
      return line + "number " + std::to_string(property.number);
    case KELMO_FLAG:
      return line + "flag " + std::to_string(property.integer);
    case KELMO_LOCATION:
      return line + "location " + std::string(property.text, property.text_size);
    case KELMO_PICTURE:
      return line + "picture " + std::to_string(property.integer) + "@" +
             std::to_string(property.picture_offset);
  }
  return line + "?";
}

// The defaulted comparison covers every field, so one EXPECT_EQ on two outcomes checks the error,
// its words, the id, the format, the status and the properties in their order.
struct Outcome {
  int error = -1;
  std::string message;
  uint16_t fileId = 0;
  std::string format;  // "-" when the filter gave none
  int32_t status = 0;
  std::vector<std::string> properties;

  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so the
// message shows the fields in words.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "error " << o.error << " '" << o.message << "' id " << o.fileId << " format '" << o.format
      << "' status " << o.status;
  for (const std::string& p : o.properties) {
    *os << " | " << p;
  }
}

// Reads an opened document with kelmo_read and kelmo_next_property, keeping it open.
Outcome ReadKept(kelmo_document* document) {
  Outcome outcome;
  EXPECT_NE(document, nullptr);
  // The result is not looked at here because the error code is asked for after the properties have
  // been drained. Properties that came before a failure are therefore kept beside the error, as
  // the malformed atom case expects.
  kelmo_read(document);
  while (const kelmo_property* property = kelmo_next_property(document)) {
    outcome.properties.push_back(Line(*property));
  }
  outcome.error = kelmo_error_code(document);
  outcome.message = kelmo_error_message(document);
  outcome.fileId = kelmo_file_id(document);
  const char* format = kelmo_format_name(document);
  // A null name becomes "-", since a std::string must not be built from a null pointer.
  outcome.format = format != nullptr ? format : "-";
  outcome.status = kelmo_status(document);
  return outcome;
}

// The same, and closes the document.
Outcome ReadWhole(kelmo_document* document) {
  // The outcome owns copies of all its strings, so it stays usable after the document is closed.
  Outcome outcome = ReadKept(document);
  kelmo_close(document);
  return outcome;
}

Outcome ReadBytes(const Bytes& bytes, const kelmo_options* options = nullptr) {
  return ReadWhole(kelmo_open_memory(bytes.data.data(), bytes.size(), options));
}

TEST(Interface, DocumentsFromBytes) {
  Bytes badSize;
  // A zero-size child ends the movie's walk with status 9, after what came before it.
  badSize.Atom("ftyp", Bytes().Code("isom").U32(0))
      .Atom("moov",
            Bytes().Atom("udta", Bytes().Atom("\xA9nam", TextRecord(0, "a"))).Header(0, "free"));
  // The product is 3153600000, which fits 32 unsigned bits but not 32 signed ones, hence the
  // unsigned suffix on the first factor. Less the 2082844800 seconds between the epochs, the
  // expected Unix time is 1070755200.
  const uint32_t created = 3600u * 24 * 365 * 100;  // early 2003
  const std::string date = "creation_date date " + std::to_string(created - kMacToUnixSeconds);
  struct Case {
    const char* name;
    Bytes bytes;
    Outcome expected;
  };
  // Two-letter titles follow this one, so text left over from it would show in their outcomes.
  const std::string longTitle(3000, 'x');
  // Documents are read one after another, each after the last was closed: a long text first.
  const Case cases[] = {
      {"LongTitle",
       Movie("qt", created, longTitle),
       {KELMO_OK, "", 1705, "Quicktime File", 0, {date, "title text " + longTitle}}},
      {"QuickTimeBrand",
       Movie("qt", created, "Hi"),
       {KELMO_OK, "", 1705, "Quicktime File", 0, {date, "title text Hi"}}},
      {"Mpeg4Brand",
       Movie("isom", created, "Hi"),
       {KELMO_OK, "", 1724, "MPEG-4 File", 0, {date, "title text Hi"}}},
      {"QuickTimeFirstAtom",
       Bytes().Atom("moov", Bytes().Atom("udta", Bytes().Atom("\xA9nam", TextRecord(0, "x")))),
       {KELMO_OK, "", 1705, "Quicktime File", 0, {"title text x"}}},
      {"NotMedia",
       Bytes().Text("hello world, this is text"),
       {KELMO_ERROR_FORMAT, "not a QuickTime or MPEG-4 file", 0, "-", 0, {}}},
      {"NoBytes", Bytes(), {KELMO_ERROR_FORMAT, "not a QuickTime or MPEG-4 file", 0, "-", 0, {}}},
      {"MalformedAtomSize",
       badSize,
       {KELMO_ERROR_FILTER,
        "malformed atom size (status 9)",
        1724,
        "MPEG-4 File",
        9,
        {"title text a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBytes(c.bytes), c.expected);
  }
}

TEST(Interface, OptionsNameTheFileIdOrReadInPieces) {
  // Unidentifiable by its first bytes, but a movie all the same once its id is given.
  Bytes headless;
  // The leading atom is neither "ftyp" nor "moov", so identification fails, but the top-level walk
  // can pass over it and reach the movie.
  headless.Atom("junk", Bytes().Zeros(4)).Append(Movie("qt", 86400, "Hi"));
  // The braces zero every other option, so each of these structs departs from the defaults in one
  // field only.
  kelmo_options asMovie{};
  asMovie.file_id = 1705;
  const Outcome read = ReadBytes(headless, &asMovie);
  EXPECT_EQ(read.error, KELMO_OK);
  EXPECT_EQ(read.fileId, 1705);
  // The two are the creation date, one day after the base, and the title.
  EXPECT_EQ(read.properties.size(), 2u);
  // The same bytes without the id are refused, which shows that the option alone made the read
  // above possible.
  EXPECT_EQ(ReadBytes(headless).error, KELMO_ERROR_FORMAT);
  kelmo_options unknownId{};
  unknownId.file_id = 1706;
  // The given id wins over what the bytes say: this movie would be identified as 1705, yet 1706 is
  // reported and no format is named. Status 9 has its own words here, unlike the malformed atom
  // size that shares the number.
  EXPECT_EQ(ReadBytes(Movie("qt", 86400, "Hi"), &unknownId),
            (Outcome{KELMO_ERROR_FILTER, "unhandled file id (status 9)", 1706, "-", 9, {}}));

  for (const std::string& name : RealMediaNames()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadRealMedia(name);
    kelmo_options inPieces{};
    inPieces.read_in_pieces = 1;
    // Reading in pieces must change nothing that an outcome holds, including the order of the
    // properties, so the plain read of the same bytes serves as the expected value.
    EXPECT_EQ(ReadWhole(kelmo_open_memory(bytes.data(), bytes.size(), &inPieces)),
              ReadWhole(kelmo_open_memory(bytes.data(), bytes.size(), nullptr)));
  }
}

TEST(Interface, PathsReadAsTheirBytesAndSayWhyTheyCannotBeOpened) {
  for (const std::string& name : RealMediaNames()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadRealMedia(name);
    const std::string path = std::string(KELMO_TEST_DATA) + "/media/" + name;
    EXPECT_EQ(ReadWhole(kelmo_open(path.c_str(), nullptr)),
              ReadWhole(kelmo_open_memory(bytes.data(), bytes.size(), nullptr)));
    // The same calls of the host in the host's view. In the library's, the file on disk, whose
    // answer to the mode query does not change, is asked it only by the seeks that leave the
    // buffer, the bytes in memory by every seek; the same bytes are read.
    kelmo_options hostView{};
    hostView.host_view = 1;
    const kelmo_options* const views[] = {&hostView, nullptr};
    for (const kelmo_options* options : views) {
      kelmo_document* disk = kelmo_open(path.c_str(), options);
      kelmo_document* memory = kelmo_open_memory(bytes.data(), bytes.size(), options);
      ASSERT_EQ(kelmo_read(disk), KELMO_OK);
      ASSERT_EQ(kelmo_read(memory), KELMO_OK);
      if (options == &hostView) {
        EXPECT_EQ(kelmo_host_calls(disk), kelmo_host_calls(memory));
      } else {
        EXPECT_LT(kelmo_host_calls(disk), kelmo_host_calls(memory));
      }
      EXPECT_EQ(kelmo_bytes_read(disk), kelmo_bytes_read(memory));
      kelmo_close(disk);
      kelmo_close(memory);
    }
  }
  const std::string missing = std::string(KELMO_TEST_DATA) + "/no-such-file.mov";
  const Outcome cases[] = {
      ReadWhole(kelmo_open(missing.c_str(), nullptr)),
      ReadWhole(kelmo_open(KELMO_TEST_DATA, nullptr)),
  };
  EXPECT_EQ(cases[0], (Outcome{KELMO_ERROR_OPEN, "No such file or directory", 0, "-", 0, {}}));
  EXPECT_EQ(cases[1], (Outcome{KELMO_ERROR_OPEN, "Is a directory", 0, "-", 0, {}}));

  // A path with a NUL in it names no file, not the file named by the part before the NUL.
  const std::string real = std::string(KELMO_TEST_DATA) + "/media/" + RealMediaNames().front();
  const std::string withNul = real + std::string(1, '\0') + "x";
  bool called = false;
  for (const kelmo::Document& document :
       {kelmo::Read(withNul),
        kelmo::ReadEach(withNul, [&](const kelmo::Property&) { called = true; })}) {
    EXPECT_EQ(document.error, kelmo::Error::kCannotOpen);
    EXPECT_EQ(document.message, "embedded null byte");
    EXPECT_EQ(document.fileId, 0);
    EXPECT_TRUE(document.properties.empty());
  }
  EXPECT_FALSE(called);
  EXPECT_TRUE(kelmo::Read(real));
}

// A batch's reader hands each document on to the opening of its next file: what the document
// gives for that file is what a new one gives, whatever the file before it was.
TEST(Interface, ADocumentMadeAnewReadsItsNextFileAsANewOne) {
  const std::string media = std::string(KELMO_TEST_DATA) + "/media/";
  kelmo_options asMovie{};
  asMovie.file_id = 1705;
  kelmo_options unknownId{};
  unknownId.file_id = 1706;
  kelmo_options inPieces{};
  inPieces.read_in_pieces = 1;
  struct Case {
    std::string path;
    const kelmo_options* options;
  };
  std::vector<Case> cases;
  for (const std::string& name : RealMediaNames()) {
    cases.push_back({media + name, nullptr});
  }
  // The insertions go in rising order of position, so none shifts an earlier one and each index is
  // the entry's final place: media at 0, 2 and 4, failures at 1, 3, 5 and 7, options from 6 to 8.
  // At least three media names are needed, or the insertion at 5 would lie past the end.
  cases.insert(cases.begin() + 1, {media + "no-such-file.mov", nullptr});
  cases.insert(cases.begin() + 3, {media + "README.md", nullptr});  // not identified
  cases.insert(cases.begin() + 5, {std::string(KELMO_TEST_DATA), nullptr});
  cases.insert(cases.begin() + 6, {media + RealMediaNames().front(), &asMovie});
  cases.insert(cases.begin() + 7, {media + RealMediaNames().front(), &unknownId});
  cases.insert(cases.begin() + 8, {media + RealMediaNames().back(), &inPieces});
  // Null for the first file, so that one starts without an earlier document.
  kelmo_document* document = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The old document is handed over and the variable takes whatever comes back, so the loop
    // closes nothing and a single close after it is enough.
    document = api::OpenPath(c.path.c_str(), c.options, host::LinkedEntries(),
#if !defined(_WIN32)
                             nullptr,
#endif
                             document);
    // ReadKept leaves the document open for the next round, while the expected outcome comes from
    // a new document that ReadWhole closes.
    EXPECT_EQ(ReadKept(document), ReadWhole(kelmo_open(c.path.c_str(), c.options)));
  }
  kelmo_close(document);
}

TEST(Interface, CallsAreTheFiltersOwnAndStreamedPropertiesTheKeptOnes) {
  const Bytes movie = Movie("qt", 86400, "Hi");
  kelmo_options hostView{};
  hostView.host_view = 1;
  kelmo_document* document = kelmo_open_memory(movie.data.data(), movie.size(), &hostView);
  std::vector<std::string> lines;
  kelmo_read_calls(
      document,
      [](const kelmo_call* call, void* context) {
        host::OutputCall record;
        record.routine = call->routine;
        record.argCount = call->arg_count;
        record.nullArg = call->null_arg;
        std::copy(std::begin(call->args), std::end(call->args), std::begin(record.args));
        static_cast<std::vector<std::string>*>(context)->push_back(host::TraceLine(record));
      },
      &lines);
  EXPECT_EQ(kelmo_error_code(document), KELMO_OK);
  EXPECT_GT(kelmo_host_calls(document), 0u);
  EXPECT_EQ(kelmo_bytes_read(document), movie.size());
  kelmo_close(document);
  host::DocumentOptions options;
  options.fileId = 1705;
  EXPECT_EQ(lines, RunBytes(movie, options).trace);

  for (const std::string& name : RealMediaNames()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadRealMedia(name);
    std::vector<kelmo::Property> streamed;
    const kelmo::Document each = kelmo::ReadEach(
        bytes.data(), bytes.size(), [&](const kelmo::Property& p) { streamed.push_back(p); });
    const kelmo::Document whole = kelmo::Read(bytes.data(), bytes.size());
    EXPECT_TRUE(each.properties.empty());
    ASSERT_EQ(streamed.size(), whole.properties.size());
    for (size_t i = 0; i < streamed.size(); ++i) {
      EXPECT_EQ(streamed[i].key, whole.properties[i].key);
      EXPECT_EQ(streamed[i].text, whole.properties[i].text);
      EXPECT_EQ(streamed[i].date.time, whole.properties[i].date.time);
    }
    EXPECT_EQ(each.status, whole.status);
    EXPECT_EQ(each.format, whole.format);
  }
}

// What kelmo_read_stream gave: the open notice, then each call's part.
struct Stream {
  std::string formatWhenOpened;
  size_t propertiesWhenOpened = 0;
  std::vector<std::string> parts;
  // Runs level with parts: 1 says that more of the same property follows, 0 that this part is its
  // last.
  std::vector<int> continues;
  std::vector<std::string> texts;  // the parts of each property joined
};

TEST(Interface, StreamedTextsComeInPartsAfterTheOpenNotice) {
  constexpr size_t kPart = 1000;
  std::string value;
  // Lines are added until 5000 bytes are reached, which gives 5002. Each holds a two-byte
  // character, so a cut at a fixed byte count could fall inside one.
  for (int i = 0; value.size() < 5 * kPart; ++i) {
    value += "line " + std::to_string(i) + " \xC3\xA9\n";
  }
  Bytes items;
  items.Open("\xA9nam").Append(DataAtom(1, value)).Close();
  // The name is split into two literals because a hex escape takes in every hex digit after it,
  // and the A of ART is one. The title's name needs no split, as n is not a hex digit.
  items
      .Open(
          "\xA9"
          "ART")
      .Append(DataAtom(1, "short"))
      .Close();
  const Bytes movie = InItemList(items);
  kelmo_document* whole = kelmo_open_memory(movie.data.data(), movie.size(), nullptr);
  // The texts of an ordinary read are what the joined parts must equal later.
  ASSERT_EQ(kelmo_read(whole), KELMO_OK);
  std::vector<std::string> expected;
  while (const kelmo_property* property = kelmo_next_property(whole)) {
    expected.emplace_back(property->text, property->text_size);
  }
  kelmo_close(whole);

  Stream stream;
  kelmo_document* document = kelmo_open_memory(movie.data.data(), movie.size(), nullptr);
  const int error = kelmo_read_stream(
      document, kPart,
      [](const kelmo_document* opened, void* context) {
        Stream* s = static_cast<Stream*>(context);
        s->formatWhenOpened = kelmo_format_name(opened);
        s->propertiesWhenOpened = s->parts.size();
      },
      [](const kelmo_property* property, void* context) {
        Stream* s = static_cast<Stream*>(context);
        const std::string part(property->text, property->text_size);
        // A new text starts with the very first part and after each part marked 0. Marks of 1, 1,
        // 0, 0 would thus give two texts, the first joined from three parts.
        if (s->continues.empty() || s->continues.back() == 0) {
          s->texts.emplace_back();
        }
        s->texts.back() += part;
        s->parts.push_back(part);
        s->continues.push_back(property->continues);
      },
      &stream);
  kelmo_close(document);
  EXPECT_EQ(error, KELMO_OK);
  // The name is empty until the open notice sets it, so this check also proves that the notice
  // ran; the count of 0 below is the field's default as well.
  EXPECT_EQ(stream.formatWhenOpened, "Quicktime File");
  EXPECT_EQ(stream.propertiesWhenOpened, 0u);
  EXPECT_EQ(stream.texts, expected);
  // Besides showing that the title was split, this makes the index of the last part but one valid
  // further down.
  ASSERT_GT(stream.parts.size(), 5u);
  // The last two parts are left out, since the title's final part and the short text may be
  // smaller than the part size. Adding 2 to the index avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 2 < stream.parts.size(); ++i) {
    EXPECT_EQ(stream.continues[i], 1);
    EXPECT_GE(stream.parts[i].size(), kPart);
    // A part may run over to finish a character: a UTF-8 character has at most four bytes, so one
    // that begins after 999 bytes ends at 1003 at the latest.
    EXPECT_LE(stream.parts[i].size(), kPart + 3);
  }
  EXPECT_EQ(stream.continues[stream.parts.size() - 2], 0);  // the title's last part
  EXPECT_EQ(stream.parts.back(), "short");
  EXPECT_EQ(stream.continues.back(), 0);
}

TEST(Interface, CppDocumentCarriesDatesKeysLabelsAndStatusWords) {
  const Bytes movie = Movie("isom", 86400 * 2 + 43200, "Caf\xC3\xA9");
  const kelmo::Document document = kelmo::Read(movie.data.data(), movie.size());
  ASSERT_TRUE(document);
  EXPECT_EQ(document.statusText, "read cleanly (status 0)");
  const kelmo::Property* date = document.Find("creation_date");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->label, "creation date");
  EXPECT_EQ(date->type, kelmo::PropertyType::kDate);
  // 216000 seconds over 86400 is 2.5, a value that a double holds exactly.
  EXPECT_DOUBLE_EQ(date->date.days, 2.5);
  // The Julian day number of 1904-01-01, from which the days are counted; it does not vary with
  // the movie's date.
  EXPECT_EQ(date->date.baseJulianDay, 2416481u);
  ASSERT_TRUE(date->date.time.has_value());
  // The result is -2082628800, a time before 1970, so the count has to be signed all the way
  // through.
  EXPECT_EQ(date->date.time->time_since_epoch().count(), 86400 * 2 + 43200 - kMacToUnixSeconds);
  const kelmo::Property* title = document.Find("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->id, 0xbbu);
  // Macintosh Roman 0xC3 0xA9 are U+221A U+00A9, given as UTF-8.
  EXPECT_EQ(title->text, "Caf\xE2\x88\x9A\xC2\xA9");
  // A key that the document does not hold gives a null pointer, which is why the two finds above
  // are asserted before use.
  EXPECT_EQ(document.Find("artist"), nullptr);

  const kelmo::Document missing = kelmo::Read(std::string(KELMO_TEST_DATA) + "/none.mov");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, kelmo::Error::kCannotOpen);
  EXPECT_EQ(missing.message, "No such file or directory");
}

TEST(Interface, MemoryThatRunsOutIsAResultAndTheDocumentIsStillClosed) {
  const Bytes movie = Movie("qt", 86400, "Hi");
  size_t delivered = 0;
  // The movie gives two properties, so the throw comes with the title, after the date has been
  // delivered.
  const kelmo::Document document =
      kelmo::ReadEach(movie.data.data(), movie.size(), [&](const kelmo::Property&) {
        if (++delivered == 2) {
          throw std::bad_alloc();
        }
      });
  EXPECT_EQ(document.error, kelmo::Error::kOutOfMemory);
  EXPECT_EQ(document.message, "out of memory");
  EXPECT_EQ(delivered, 2u);  // nothing after the failure
  // The failure belongs to the callback, so the filter's own status stays 0.
  EXPECT_EQ(document.status, 0);
  // Any other exception from the callback comes back once the document is closed.
  EXPECT_THROW(kelmo::ReadEach(movie.data.data(), movie.size(),
                               [](const kelmo::Property&) { throw std::runtime_error("x"); }),
               std::runtime_error);

  // With every sink handle taken the filter's output would reach nobody: nothing is read.
  host::Recorder nobody;
  std::vector<uint32_t> taken;
  // A handle of 0 means that none is left and ends the loop. The others are kept, as each has to
  // be given back.
  while (const uint32_t handle = host::OpenSinkHandle(&nobody)) {
    taken.push_back(handle);
  }
  // The read happens while every handle is taken, but its outcome is compared only after they are
  // released, so later reads in the same process find handles again.
  const Outcome starved = ReadBytes(movie);
  for (const uint32_t handle : taken) {
    host::CloseSinkHandle(handle);
  }
  // The id is already known at this point because the file was identified first, while the format
  // name is still absent.
  EXPECT_EQ(
      starved,
      (Outcome{KELMO_ERROR_MEMORY, "the filter could not create its instance", 1705, "-", 0, {}}));
  // The same bytes read well once the handles are back, so the failed attempt left nothing behind
  // that blocks a new document.
  EXPECT_EQ(ReadBytes(movie).error, KELMO_OK);
}

// Every call refuses what it cannot take and says why: a document opened with bad arguments
// reads as one that could not be opened, a read with a missing callback reads nothing and
// leaves the document as good as before, and a null document answers as for memory that ran
// out.
TEST(Interface, BadArgumentsAreRefusedWithTheirReason) {
  const Bytes movie = Movie("qt", 86400, "Hi");
  const std::string path = std::string(KELMO_TEST_DATA) + "/media/" + RealMediaNames().front();
  kelmo_options reservedWord{};
  reservedWord.reserved[4] = 1;
  kelmo_options pieces{};
  pieces.read_in_pieces = 2;
  const std::string reserved = "a reserved word of the options is not zero";
  const std::string notAFlag = "read_in_pieces is neither 0 nor 1";
  struct OpenCase {
    const char* name;
    kelmo_document* document;
    std::string message;
  };
  std::vector<OpenCase> opens = {
      {"NoPath", kelmo_open(nullptr, nullptr), "no path"},
      {"PathWithAReservedWord", kelmo_open(path.c_str(), &reservedWord), reserved},
      {"PathReadInPiecesTwo", kelmo_open(path.c_str(), &pieces), notAFlag},
      {"NoDataForItsSize", kelmo_open_memory(nullptr, 10, nullptr), "no data for a size above 0"},
      {"BytesWithAReservedWord", kelmo_open_memory(movie.data.data(), movie.size(), &reservedWord),
       reserved},
      {"BytesReadInPiecesMinusOne",
       [&] {
         kelmo_options minusOne{};
         minusOne.read_in_pieces = -1;
         return kelmo_open_memory(movie.data.data(), movie.size(), &minusOne);
       }(),
       notAFlag},
  };
  if constexpr (sizeof(size_t) == 8) {
    opens.push_back({"SizePastAnyPosition", kelmo_open_memory(movie.data.data(), SIZE_MAX, nullptr),
                     "a size past the largest position"});
  }
  for (const OpenCase& c : opens) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.document, nullptr);
    EXPECT_EQ(kelmo_error_code(c.document), KELMO_ERROR_ARGUMENT);
    EXPECT_EQ(kelmo_error_message(c.document), c.message);
    EXPECT_EQ(ReadWhole(c.document), (Outcome{KELMO_ERROR_ARGUMENT, c.message, 0, "-", 0, {}}));
  }
  // No data and no size is an empty file, not a fault.
  EXPECT_EQ(ReadBytes(Bytes()).error, KELMO_ERROR_FORMAT);
  EXPECT_EQ(ReadWhole(kelmo_open_memory(nullptr, 0, nullptr)).error, KELMO_ERROR_FORMAT);

  auto counted = [](const kelmo_property*, void* context) { ++*static_cast<int*>(context); };
  struct ReadCase {
    const char* name;
    int (*call)(kelmo_document*, void*);
    std::string message;
  };
  const ReadCase reads[] = {
      {"EachWithoutCallback",
       [](kelmo_document* d, void* context) { return kelmo_read_each(d, nullptr, context); },
       "no property callback"},
      {"StreamWithoutCallback",
       [](kelmo_document* d, void* context) {
         return kelmo_read_stream(d, 0, [](const kelmo_document*, void*) {}, nullptr, context);
       },
       "no property callback"},
      {"StreamWithNeither",
       [](kelmo_document* d, void* context) {
         return kelmo_read_stream(d, 16, nullptr, nullptr, context);
       },
       "no property callback"},
      {"CallsWithoutCallback",
       [](kelmo_document* d, void* context) { return kelmo_read_calls(d, nullptr, context); },
       "no call callback"},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.name);
    kelmo_document* document = kelmo_open_memory(movie.data.data(), movie.size(), nullptr);
    ASSERT_EQ(kelmo_read(document), KELMO_OK);
    int calls = 0;
    EXPECT_EQ(c.call(document, &calls), KELMO_ERROR_ARGUMENT);
    EXPECT_EQ(kelmo_error_code(document), KELMO_ERROR_ARGUMENT);
    EXPECT_EQ(kelmo_error_message(document), c.message);
    EXPECT_EQ(kelmo_next_property(document), nullptr);  // the earlier read's are gone
    EXPECT_EQ(calls, 0);
    // The document reads as before once it is asked rightly.
    EXPECT_EQ(kelmo_read_each(document, counted, &calls), KELMO_OK);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReadWhole(document), ReadBytes(movie));
  }

  // A null document, as kelmo_open gives when memory runs out.
  int calls = 0;
  EXPECT_EQ(kelmo_read(nullptr), KELMO_ERROR_MEMORY);
  EXPECT_EQ(kelmo_read_each(nullptr, counted, &calls), KELMO_ERROR_MEMORY);
  EXPECT_EQ(kelmo_read_stream(nullptr, 0, nullptr, counted, &calls), KELMO_ERROR_MEMORY);
  EXPECT_EQ(kelmo_read_calls(nullptr, [](const kelmo_call*, void*) {}, nullptr),
            KELMO_ERROR_MEMORY);
  EXPECT_EQ(kelmo_read_stream(nullptr, 0, nullptr, nullptr, nullptr), KELMO_ERROR_MEMORY);
  EXPECT_EQ(kelmo_next_property(nullptr), nullptr);
  EXPECT_EQ(kelmo_error_code(nullptr), KELMO_ERROR_MEMORY);
  EXPECT_STREQ(kelmo_error_message(nullptr), "out of memory");
  EXPECT_EQ(kelmo_cut(nullptr), KELMO_WHOLE);
  EXPECT_STREQ(kelmo_cut_message(nullptr), "");
  EXPECT_EQ(kelmo_file_id(nullptr), 0);
  EXPECT_EQ(kelmo_format_name(nullptr), nullptr);
  EXPECT_EQ(kelmo_status(nullptr), 0);
  EXPECT_EQ(kelmo_host_calls(nullptr), 0u);
  EXPECT_EQ(kelmo_bytes_read(nullptr), 0u);
  kelmo_close(nullptr);
  EXPECT_EQ(calls, 0);
}

// A movie whose user data holds `count` keywords of `size` bytes each, in as many keyword
// boxes as they need, then a title.
Bytes KeywordMovie(size_t count, size_t size = 1) {
  Bytes udta;
  for (size_t done = 0; done < count;) {
    const size_t inBox = std::min<size_t>(count - done, 255);
    udta.Open("kywd").U32(0).U16(0x15C7).U8(static_cast<uint8_t>(inBox));
    for (size_t i = 0; i < inBox; ++i) {
      udta.U8(static_cast<uint8_t>(size)).Text(std::string(size, 'k'));
    }
    udta.Close();
    done += inBox;
  }
  udta.Atom("\xA9nam", TextRecord(0, "end"));
  Bytes file;
  file.Atom("ftyp", Bytes().Code("qt  ").U32(0)).Open("moov").Atom("udta", udta).Close();
  return file;
}

// The properties kelmo_read_each gives, and what kelmo_read keeps of them under `options`.
struct Kept {
  Outcome outcome;
  int cut = 0;
  std::string cutMessage;
};
Kept ReadLimited(const Bytes& bytes, const kelmo_options& options) {
  Kept kept;
  kelmo_document* document = kelmo_open_memory(bytes.data.data(), bytes.size(), &options);
  kept.outcome = ReadKept(document);
  kept.cut = kelmo_cut(document);
  kept.cutMessage = kelmo_cut_message(document);
  kelmo_close(document);
  return kept;
}

// Lines of long texts as their start and length, so that a failure shows them short.
std::vector<std::string> Shortened(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.size() > 80) {
      line = line.substr(0, 40) + "... (" + std::to_string(line.size()) + " bytes)";
    }
  }
  return lines;
}

TEST(Interface, AKeptDocumentStopsAtItsLimitsAndSaysSo) {
  // A text kept from several parts, between two short ones.
  const std::string longText(200 * 1024, 'x');
  Bytes items;
  items.Open("\xA9" "ART").Append(DataAtom(1, "a")).Close();
  items.Open("\xA9" "nam").Append(DataAtom(1, longText)).Close();
  items.Open("\xA9" "alb").Append(DataAtom(1, "b")).Close();
  const Bytes longTitle = InItemList(items);
  const std::string artist = "artist text a";
  const std::string title = "title text " + longText;
  const std::string album = "album text b";
  auto keywords = [](size_t count, size_t size) {
    std::vector<std::string> lines(count, "keywords text " + std::string(size, 'k'));
    lines.push_back("title text end");
    return lines;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t maxProperties;
    uint32_t maxTextBytes;
    std::vector<std::string> kept;
    int cut;
    std::string cutMessage;
  };
  std::vector<std::string> tenKeywords = keywords(25, 1);
  tenKeywords.resize(10);
  std::vector<std::string> sevenKeywords = keywords(25, 3);
  sevenKeywords.resize(7);
  const Case cases[] = {
      {"AtTheMostProperties", KeywordMovie(25), 10, 0, tenKeywords, KELMO_CUT_PROPERTIES,
       "cut at 10 properties"},
      {"JustWithinTheMostProperties", KeywordMovie(25), 26, 0, keywords(25, 1), KELMO_WHOLE, ""},
      {"DefaultLimitsKeepAll", KeywordMovie(600), 0, 0, keywords(600, 1), KELMO_WHOLE, ""},
      // 21 bytes hold seven keywords of three; the eighth would pass them.
      {"AtTheMostText", KeywordMovie(25, 3), 0, 22, sevenKeywords, KELMO_CUT_TEXT,
       "cut at 22 bytes of text"},
      {"TextJustWithin", KeywordMovie(25, 3), 0, 78, keywords(25, 3), KELMO_WHOLE, ""},
      {"LongTextWhole", longTitle, 0, 0, {artist, title, album}, KELMO_WHOLE, ""},
      {"LongTextThatFitsExactly", longTitle, 0, static_cast<uint32_t>(longText.size() + 2),
       {artist, title, album}, KELMO_WHOLE, ""},
      // A text that does not fit whole is not kept in part, nor anything after it.
      {"LongTextPastTheMostText", longTitle, 0, 150 * 1024, {artist}, KELMO_CUT_TEXT,
       "cut at 153600 bytes of text"},
      {"ShortTextAfterTheLongOne", longTitle, 0, static_cast<uint32_t>(longText.size() + 1),
       {artist, title}, KELMO_CUT_TEXT, "cut at 204801 bytes of text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelmo_options options{};
    options.max_properties = c.maxProperties;
    options.max_text_bytes = c.maxTextBytes;
    const Kept kept = ReadLimited(c.bytes, options);
    EXPECT_EQ(kept.outcome.error, KELMO_OK);
    EXPECT_EQ(kept.outcome.status, 0);
    EXPECT_EQ(Shortened(kept.outcome.properties), Shortened(c.kept));
    EXPECT_EQ(kept.cut, c.cut);
    EXPECT_EQ(kept.cutMessage, c.cutMessage);

    // The calls that hand properties on keep none and give every one, whatever the limits.
    kelmo_document* document = kelmo_open_memory(c.bytes.data.data(), c.bytes.size(), &options);
    std::vector<std::string> each;
    EXPECT_EQ(kelmo_read_each(
                  document,
                  [](const kelmo_property* p, void* context) {
                    static_cast<std::vector<std::string>*>(context)->push_back(Line(*p));
                  },
                  &each),
              KELMO_OK);
    EXPECT_EQ(kelmo_cut(document), KELMO_WHOLE);
    size_t streamed = 0;
    EXPECT_EQ(kelmo_read_stream(
                  document, 0, nullptr,
                  [](const kelmo_property* p, void* context) {
                    *static_cast<size_t*>(context) += p->continues == 0 ? 1 : 0;
                  },
                  &streamed),
              KELMO_OK);
    kelmo_close(document);
    EXPECT_EQ(Shortened(each), Shortened(ReadBytes(c.bytes).properties));
    EXPECT_EQ(streamed, each.size());
    EXPECT_GE(each.size(), c.kept.size());

    // C++ Read keeps what kelmo_read keeps, and says it was cut.
    kelmo::Options cppOptions;
    cppOptions.maxProperties = c.maxProperties;
    cppOptions.maxTextBytes = c.maxTextBytes;
    const kelmo::Document read = kelmo::Read(c.bytes.data.data(), c.bytes.size(), cppOptions);
    EXPECT_TRUE(read);
    EXPECT_EQ(read.properties.size(), c.kept.size());
    EXPECT_EQ(read.cut, c.cut != KELMO_WHOLE);
    EXPECT_EQ(read.cutText, c.cutMessage);
    size_t cppEach = 0;
    const kelmo::Document eachRead = kelmo::ReadEach(
        c.bytes.data.data(), c.bytes.size(), [&](const kelmo::Property&) { ++cppEach; },
        cppOptions);
    EXPECT_FALSE(eachRead.cut);
    EXPECT_EQ(cppEach, each.size());
  }

  // The default limit of properties, and a document read again after a cut is whole again
  // when its options allow it.
  const Bytes many = KeywordMovie(KELMO_DEFAULT_MAX_PROPERTIES + 5);
  const Kept atDefault = ReadLimited(many, kelmo_options{});
  EXPECT_EQ(atDefault.outcome.properties.size(), KELMO_DEFAULT_MAX_PROPERTIES);
  EXPECT_EQ(atDefault.cut, KELMO_CUT_PROPERTIES);
  EXPECT_EQ(atDefault.cutMessage, "cut at 100000 properties");
  kelmo_options higher{};
  higher.max_properties = KELMO_DEFAULT_MAX_PROPERTIES + 10;
  const Kept whole = ReadLimited(many, higher);
  EXPECT_EQ(whole.outcome.properties.size(), KELMO_DEFAULT_MAX_PROPERTIES + 6);
  EXPECT_EQ(whole.cut, KELMO_WHOLE);
}

TEST(Interface, StatusWords) {
  // A number without words of its own, such as 77, still gives a text, and the number is part of
  // every one.
  const std::pair<int32_t, std::string> cases[] = {
      {0, "read cleanly (status 0)"},        {-1, "the host refused a seek or a tell (status -1)"},
      {9, "malformed atom size (status 9)"}, {18, "no reader (status 18)"},
      {77, "unknown status (status 77)"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(kelmo_status_text(status), text);
  }
  // Both sides are C strings, so their characters are compared and not their addresses.
  EXPECT_STREQ(kelmo_version(), KELMO_VERSION);
}

}  // namespace
}  // namespace kelmo::test

namespace kelmo::test {
namespace {

// The host's view is one word of the options' reserved room: the record keeps its size, and
// a record of zeros reads in the library's view.
static_assert(sizeof(kelmo_options) == 40);

TEST(Interface, TheLibrarysViewAddsWhatTheHostsViewLeavesOut) {
  Bytes file = Movie("isom", 86400, "Hi");
  file.Open("moov")
      .Atom("mvhd", Bytes().U32(0).U32(0).U32(0).U32(1000).U32(1500).Zeros(80))
      .Open("trak")
      .Open("mdia")
      .Atom("hdlr", Bytes().U32(0).U32(0).Code("soun").Zeros(12))
      .Close()
      .Close()
      .Close();
  kelmo_options host{};
  host.host_view = 1;
  EXPECT_EQ(ReadBytes(file, &host).properties,
            (std::vector<std::string>{"creation_date date " + std::to_string(86400 - kMacToUnixSeconds),
                                      "title text Hi"}));
  kelmo_document* document = kelmo_open_memory(file.data.data(), file.size(), nullptr);
  ASSERT_EQ(kelmo_read(document), KELMO_OK);
  std::vector<std::string> library;
  while (const kelmo_property* p = kelmo_next_property(document)) {
    library.push_back(Line(*p) + " id " + std::to_string(p->id) + " track " +
                      std::to_string(p->track) + " label " + p->label);
  }
  kelmo_close(document);
  EXPECT_EQ(library, (std::vector<std::string>{
                         "creation_date date " + std::to_string(86400 - kMacToUnixSeconds) +
                             " id 171 track 0 label creation date",
                         "title text Hi id 187 track 0 label title",
                         "duration number 1.500000 id 0 track 0 label duration",
                         "kind text audio id 0 track 1 label kind",
                     }));
}

}  // namespace
}  // namespace kelmo::test

namespace kelmo::test {
namespace {

// A picture's bytes come on request, read where the property says they lie, from bytes in
// memory and from a file alike; the filter itself passed them by a seek.
TEST(Interface, PicturesGiveTheirBytesOnRequest) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg-bytes";
  const std::string png = "\x89PNG\r\n\x1a\npng";
  Bytes covr;
  covr.Open("covr");
  covr.Open("data").U32(13).U32(0).Text(jpeg).Close();
  covr.Open("data").U32(0).U32(0).Text(png).Close();
  covr.Close();
  const Bytes file = InItemList(covr);

  kelmo_document* document = kelmo_open_memory(file.data.data(), file.size(), nullptr);
  ASSERT_EQ(kelmo_read(document), KELMO_OK);
  std::vector<std::string> formats;
  while (const kelmo_property* p = kelmo_next_property(document)) {
    if (p->type == KELMO_PICTURE) {
      formats.push_back(std::to_string(p->picture_format) + " " + std::to_string(p->integer) +
                        " #" + std::to_string(p->picture_index));
    }
  }
  EXPECT_EQ(formats, (std::vector<std::string>{"1 14 #0", "2 11 #1"}));
  std::string got(64, '\0');
  EXPECT_EQ(kelmo_picture(document, 0, got.data(), got.size()), jpeg.size());
  EXPECT_EQ(got.substr(0, jpeg.size()), jpeg);
  EXPECT_EQ(kelmo_picture(document, 1, nullptr, 0), png.size());  // its size alone
  char three[3];
  EXPECT_EQ(kelmo_picture(document, 1, three, sizeof three), png.size());
  EXPECT_EQ(std::string(three, 3), png.substr(0, 3));
  EXPECT_EQ(kelmo_picture(document, 2, got.data(), got.size()), 0u);
  EXPECT_EQ(kelmo_picture(nullptr, 0, got.data(), got.size()), 0u);
  kelmo_close(document);

  const std::string path = testing::TempDir() + "/kelmo-pictures.m4a";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data.data()),
              static_cast<std::streamsize>(file.size()));
  }
  kelmo::Options options;
  options.pictures = true;
  const kelmo::Document read = kelmo::Read(path, options);
  std::vector<std::string> bytes;
  for (const kelmo::Property& p : read.properties) {
    if (p.type == kelmo::PropertyType::kPicture) {
      ASSERT_TRUE(p.picture.bytes.has_value());
      bytes.push_back(*p.picture.bytes);
    }
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{jpeg, png}));
  // Without the option the properties say where the bytes lie, and hold none.
  const kelmo::Document plain = kelmo::Read(path);
  ASSERT_EQ(plain.properties.size(), 2u);
  EXPECT_FALSE(plain.properties[1].picture.bytes.has_value());
  EXPECT_EQ(plain.properties[1].picture.format, kelmo::PictureFormat::kPng);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kelmo::test

namespace kelmo::test {
namespace {

// Every field of a property record, for comparing two.
std::string AllFields(const kelmo_property& p) {
  char line[512];
  std::snprintf(line, sizeof line,
                "id %u key %s label %s type %d text_size %zu integer %llu days %a base %u "
                "has_time %d unix %lld continues %d track %u language %02x%02x%02x%02x "
                "number %a latitude %a longitude %a altitude %a has_altitude %d format %d "
                "offset %llu index %zu has_start %d start %a",
                p.id, p.key, p.label, static_cast<int>(p.type), p.text_size,
                static_cast<unsigned long long>(p.integer), p.days, p.base_julian_day, p.has_time,
                static_cast<long long>(p.unix_seconds), p.continues, p.track,
                static_cast<uint8_t>(p.language[0]), static_cast<uint8_t>(p.language[1]),
                static_cast<uint8_t>(p.language[2]), static_cast<uint8_t>(p.language[3]), p.number,
                p.latitude, p.longitude, p.altitude, p.has_altitude,
                static_cast<int>(p.picture_format),
                static_cast<unsigned long long>(p.picture_offset), p.picture_index, p.has_start,
                p.start);
  return std::string(line) + " text " + std::string(p.text, p.text_size);
}

// The record with only the fields that its type fills and those every property has; the rest
// zero, as the interface says.
kelmo_property OwnFields(const kelmo_property& p) {
  kelmo_property own{};
  own.id = p.id;
  own.key = p.key;
  own.label = p.label;
  own.type = p.type;
  own.text = p.text;
  own.continues = p.continues;
  own.track = p.track;
  std::copy(std::begin(p.language), std::end(p.language), std::begin(own.language));
  own.has_start = p.has_start;
  own.start = p.start;
  switch (p.type) {
    case KELMO_TEXT:
      own.text_size = p.text_size;
      break;
    case KELMO_DATE:
      own.days = p.days;
      own.base_julian_day = p.base_julian_day;
      own.has_time = p.has_time;
      own.unix_seconds = p.unix_seconds;
      break;
    case KELMO_INTEGER:
    case KELMO_FLAG:
      own.integer = p.integer;
      break;
    case KELMO_DURATION:
    case KELMO_NUMBER:
      own.number = p.number;
      break;
    case KELMO_LOCATION:
      own.text_size = p.text_size;
      own.latitude = p.latitude;
      own.longitude = p.longitude;
      own.altitude = p.altitude;
      own.has_altitude = p.has_altitude;
      break;
    case KELMO_PICTURE:
      own.integer = p.integer;
      own.picture_format = p.picture_format;
      own.picture_offset = p.picture_offset;
      own.picture_index = p.picture_index;
      break;
  }
  return own;
}

// A document hands every property in the same record; what one property of a type filled
// never shows in the next one of another type, streamed (in short parts too) or kept.
TEST(Interface, EachPropertyRecordHoldsItsOwnFieldsAlone) {
  std::vector<std::string> paths;
  for (const std::string& name : RealMediaNames()) {
    paths.push_back(std::string(KELMO_TEST_DATA) + "/media/" + name);
  }
  for (const std::string& name : SampleNames()) {
    paths.push_back(std::string(KELMO_TEST_DATA) + "/../../" + name);
  }
  size_t types = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    struct Seen {
      std::vector<std::string> faults;
      size_t types = 0;
    } seen;
    const auto check = [](const kelmo_property* p, void* context) {
      auto* s = static_cast<Seen*>(context);
      s->types |= size_t{1} << p->type;
      if (AllFields(*p) != AllFields(OwnFields(*p))) {
        s->faults.push_back(AllFields(*p));
      }
    };
    for (const size_t part : {size_t{0}, size_t{5}}) {
      kelmo_document* document = kelmo_open(path.c_str(), nullptr);
      EXPECT_EQ(kelmo_read_stream(document, part, nullptr, check, &seen), KELMO_OK);
      kelmo_close(document);
    }
    kelmo_document* document = kelmo_open(path.c_str(), nullptr);
    ASSERT_EQ(kelmo_read(document), KELMO_OK);
    while (const kelmo_property* p = kelmo_next_property(document)) {
      check(p, &seen);
    }
    kelmo_close(document);
    EXPECT_EQ(seen.faults, std::vector<std::string>{});
    types |= seen.types;
  }
  // The files give every type but a location's, which kept and streamed records also carry.
  EXPECT_EQ(types | size_t{1} << KELMO_LOCATION, size_t{0xFF});
}

// In the library's view our renderer takes a whole text, a whole value and a host's integer
// property as one record each, which the document describes itself for a callback; without
// them it is given the calls they stand for. Both give the same records, for every sample and
// real file, streamed whole and in short parts, read each at once, and kept.
TEST(Interface, WholeRecordsGiveWhatTheirCallsGive) {
  std::vector<std::string> paths;
  for (const std::string& name : RealMediaNames()) {
    paths.push_back(std::string(KELMO_TEST_DATA) + "/media/" + name);
  }
  for (const std::string& name : SampleNames()) {
    paths.push_back(std::string(KELMO_TEST_DATA) + "/../../" + name);
  }
  const auto take = [](const kelmo_property* p, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(AllFields(*p));
  };
  size_t compared = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<std::string> records[2];
    for (const bool whole : {false, true}) {
      std::vector<std::string>& got = records[whole];
      for (const size_t part : {size_t{0}, size_t{4}, size_t{100}}) {
        kelmo_document* document = kelmo_open(path.c_str(), nullptr);
        api::SetWholeRecords(document, whole);
        EXPECT_EQ(kelmo_read_stream(document, part, nullptr, take, &got), KELMO_OK);
        kelmo_close(document);
      }
      kelmo_document* document = kelmo_open(path.c_str(), nullptr);
      api::SetWholeRecords(document, whole);
      std::vector<std::string> each;
      EXPECT_EQ(kelmo_read_each(document, take, &each), KELMO_OK);
      ASSERT_EQ(kelmo_read(document), KELMO_OK);
      std::vector<std::string> kept;
      while (const kelmo_property* p = kelmo_next_property(document)) {
        take(p, &kept);
      }
      kelmo_close(document);
      // A callback is given what the document keeps: the records it describes itself are
      // the properties it keeps, described as those are.
      EXPECT_EQ(each, kept);
      got.insert(got.end(), each.begin(), each.end());
      got.insert(got.end(), kept.begin(), kept.end());
    }
    compared += records[0].size();
    EXPECT_EQ(records[1], records[0]);
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace kelmo::test
