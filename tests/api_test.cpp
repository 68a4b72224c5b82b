// The library's interface for programs: documents opened from bytes or paths, identified, read
// whole, one property at a time or call by call, and what they say when they cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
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
  // Text is taken with its stated size, so a NUL inside it would not cut the line short. A date
  // without a Unix time reads "none", and a type outside the three cases ends in "?".
  std::string line = std::string(property.key) + " ";
  switch (property.type) {
    case KELMO_TEXT:
      return line + "text " + std::string(property.text, property.text_size);
    case KELMO_INTEGER:
      return line + "integer " + std::to_string(property.integer);
    case KELMO_DATE:
      return line + "date " +
             (property.has_time != 0 ? std::to_string(property.unix_seconds) : "none");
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
  }
  const std::string missing = std::string(KELMO_TEST_DATA) + "/no-such-file.mov";
  // A path that cannot be opened still gives a document that carries the error, so ReadWhole can
  // question it and close it like any other.
  const Outcome cases[] = {
      ReadWhole(kelmo_open(missing.c_str(), nullptr)),
      ReadWhole(kelmo_open(KELMO_TEST_DATA, nullptr)),
  };
  EXPECT_EQ(cases[0], (Outcome{KELMO_ERROR_OPEN, "No such file or directory", 0, "-", 0, {}}));
  EXPECT_EQ(cases[1], (Outcome{KELMO_ERROR_OPEN, "Is a directory", 0, "-", 0, {}}));

  // A path with a NUL in it names no file, not the file named by the part before the NUL.
  const std::string real = std::string(KELMO_TEST_DATA) + "/media/" + RealMediaNames().front();
  // The NUL is added as a counted one-character string, because a literal appended as a C string
  // would end at it and leave the path unchanged.
  const std::string withNul = real + std::string(1, '\0') + "x";
  bool called = false;
  // Both calls finish while the list is built, before the first pass of the loop, so the
  // callback's flag is settled by the time it is checked below.
  for (const kelmo::Document& document :
       {kelmo::Read(withNul),
        kelmo::ReadEach(withNul, [&](const kelmo::Property&) { called = true; })}) {
    EXPECT_EQ(document.error, kelmo::Error::kCannotOpen);
    EXPECT_EQ(document.message, "embedded null byte");
    EXPECT_EQ(document.fileId, 0);
    EXPECT_TRUE(document.properties.empty());
  }
  EXPECT_FALSE(called);
  // The path without the NUL does read, so the refusals above come from the NUL and not from the
  // file.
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
  kelmo_document* document = kelmo_open_memory(movie.data.data(), movie.size(), nullptr);
  std::vector<std::string> lines;
  // The C interface takes a plain function pointer, so the lambda captures nothing and reaches the
  // list of lines through the context pointer.
  kelmo_read_calls(
      document,
      [](const kelmo_call* call, void* context) {
        // The call is copied into the host's own record so that both sides of the later comparison
        // are worded by the same TraceLine.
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
  // Equality is asked for, so a byte counted twice fails as surely as one left out.
  EXPECT_EQ(kelmo_bytes_read(document), movie.size());
  kelmo_close(document);
  host::DocumentOptions options;
  // This is the id that the "qt" brand is identified as, so the direct run handles the movie as
  // the same kind of file.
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
    // The loop below indexes both lists by one counter, so unequal lengths must end the test here.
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
