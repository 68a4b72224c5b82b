#include "host/driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "host/options/pomrix.h"
#include "host/output/render.h"
#include "tests/support/real_media.h"
#include "tests/support/run_filter.h"

namespace kelmo::test {
namespace {

using host::OutputCall;
using host::Property;

// A file of several top-level atoms around a movie with a creation date and two titles.
Bytes SeveralAtoms() {
  Bytes file;
  file.Open("ftyp").Code("isom").U32(0).Close();
  for (int i = 0; i < 8; ++i) {
    file.Open("free").Close();
  }
  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, "first")).Append(TextRecord(0, "second")).Close();
  file.Append(InMovieUserData(items));
  // These atoms follow the movie, so a read that stops among the titles leaves them unread and
  // makes fewer file calls than a full one.
  for (int i = 0; i < 8; ++i) {
    file.Open("free").Close();
  }
  return file;
}

// Each value but kNowhere names one callback of the sink. No callback passes kNowhere to Throw, so
// a sink built with it runs to the end and serves as the yardstick.
enum class ThrowFrom { kNowhere, kReceive, kReceiveChar, kBreakAnswer, kOpened };

// Records every call and, when told, throws as a caller's sink may when memory runs out.
class ThrowingSink final : public host::Recorder, public host::OpenObserver {
 public:
  explicit ThrowingSink(ThrowFrom from) : from_(from) {}
  void Receive(const OutputCall& call) override {
    // Throws before recording, so the open tag that set it off is missing from calls.
    Throw(ThrowFrom::kReceive, call.routine == kSOOpenTag);
    Recorder::Receive(call);
  }
  void ReceiveChar(uint32_t code, uint32_t user1, uint32_t user2) override {
    Throw(ThrowFrom::kReceiveChar, true);
    OutputSink::ReceiveChar(code, user1, user2);
  }
  uint32_t BreakAnswer() override {
    // Waits until at least nine calls are stored, so the exception comes in the middle of the
    // output and not at the first break.
    Throw(ThrowFrom::kBreakAnswer, calls.size() > 8);
    return 0;
  }
  void Opened(const host::DocumentResult& result) override {
    // Both fields are stored before the throw, so they can be read even when this callback fails.
    formatName = result.formatName.value_or("");
    callsWhenOpened = calls.size();
    Throw(ThrowFrom::kOpened, true);
  }
  std::string formatName;
  size_t callsWhenOpened = 0;

 private:
  void Throw(ThrowFrom from, bool now) {
    if (from == from_ && now) {
      throw std::bad_alloc();
    }
  }
  ThrowFrom from_;
};

struct ThrowCase {
  const char* name;
  ThrowFrom from;
};

// One full run gives the calls and file accesses to compare with. Each throwing run must then pass
// the exception on to the caller, having recorded and read less, and a further clean run must
// match the first call for call.
TEST(DriveDocument, ACallersExceptionLeavesTheFilterFirstAndIsThrownAfterTheClose) {
  const std::vector<uint8_t> bytes = SeveralAtoms().data;
  host::MemoryFile cleanFile(bytes.data(), static_cast<int64_t>(bytes.size()));
  ThrowingSink clean(ThrowFrom::kNowhere);
  host::DocumentOptions options;
  options.observer = &clean;
  const host::DocumentResult cleanResult =
      host::DriveDocument(Entries(), &cleanFile.slots, &clean, options);
  // The full run must really be full, or the smaller counts expected of the throwing runs would
  // show nothing.
  ASSERT_TRUE(cleanResult.ended);
  // The name also shows that Opened was called at all: callsWhenOpened starts at 0 and would read
  // 0 without it.
  EXPECT_EQ(clean.formatName, "MPEG-4 File");
  EXPECT_EQ(clean.callsWhenOpened, 0u);  // told before the filter's first call

  const ThrowCase cases[] = {
      {"FromACall", ThrowFrom::kReceive},
      {"FromACharacter", ThrowFrom::kReceiveChar},
      {"FromABreak", ThrowFrom::kBreakAnswer},
      {"FromTheOpenNotice", ThrowFrom::kOpened},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    ThrowingSink sink(c.from);
    // The options are shared by all runs, so the observer has to be pointed at the current sink
    // before each one; the sinks of the previous round no longer exist.
    options.observer = &sink;
    EXPECT_THROW(host::DriveDocument(Entries(), &file.slots, &sink, options), std::bad_alloc);
    // The read stopped at the next break instead of walking on to the end.
    EXPECT_LT(sink.calls.size(), clean.calls.size());
    EXPECT_LT(file.TotalCalls(), cleanFile.TotalCalls());
    // Nothing was left behind: the next document reads as the first did.
    host::MemoryFile again(bytes.data(), static_cast<int64_t>(bytes.size()));
    ThrowingSink after(ThrowFrom::kNowhere);
    options.observer = &after;
    host::DriveDocument(Entries(), &again.slots, &after, options);
    EXPECT_EQ(after.calls, clean.calls);
  }
}

// Keeps what a renderer in parts gives: every part, and each property's whole text.
class PartCollector final : public host::PropertySink {
 public:
  void OnTextPart(const Property& property) override {
    parts.push_back(property.text);
    // OnProperty brings only what is left after the parts, so the earlier pieces are kept here
    // until it comes. With parts of 4, "abcdefghi" arrives as "abcd", "efgh" and a final "i".
    pending += property.text;
  }
  void OnProperty(const Property& property) override {
    texts.push_back(pending + property.text);
    types.push_back(property.type);
    // Without this the next property's text would begin with this one's parts.
    pending.clear();
  }
  std::vector<std::string> parts;
  std::vector<std::string> texts;
  std::vector<host::PropertyType> types;
  std::string pending;
};

// argCount is both the next free index and the final count. The list must not be longer than the
// args array.
OutputCall Call(uint16_t routine, std::initializer_list<uint32_t> args) {
  OutputCall call;
  call.routine = routine;
  for (const uint32_t arg : args) {
    call.args[call.argCount++] = arg;
  }
  return call;
}

// The codes go in one at a time, as Macintosh bytes or UTF-16 units according to charSet; whole is
// the UTF-8 expected from them.
struct PartCase {
  const char* name;
  uint32_t charSet;
  std::vector<uint32_t> codes;
  std::string whole;
};

TEST(PropertyRenderer, GivesLongTextsInPartsOfWholeCharacters) {
  constexpr size_t kPart = 4;
  // With parts of 4, MacintoshRoman is cut after 4 bytes (two of 2) and then after 6 (2 + 1 + 3).
  // In the surrogate case "abc" is one byte short and the pair adds four, so the first part has 7
  // bytes, the second pair makes a part of 4, and "z" is left for the end.
  const PartCase cases[] = {
      {"Ascii", kCharSetMacintosh, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, "abcdefghi"},
      {"MacintoshRoman",
       kCharSetMacintosh,
       {0x8E, 0x8E, 0x8E, 'x', 0xDB},
       "\xC3\xA9\xC3\xA9\xC3\xA9x\xE2\x82\xAC"},
      {"SurrogatePairsAcrossTheCut",
       kCharSetUnicode,
       {'a', 'b', 'c', 0xD83D, 0xDE00, 0xD83D, 0xDE00, 'z'},
       "abc\xF0\x9F\x98\x80\xF0\x9F\x98\x80z"},
      {"ShorterThanAPart", kCharSetUnicode, {'a', 'b'}, "ab"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    PartCollector collector;
    host::PropertyRenderer renderer(&collector, kPart);
    renderer.Receive(Call(kSOOpenTag, {kPropertyTag, 0xbb, 0xbb}));
    renderer.Receive(Call(kSOCharSet, {c.charSet}));
    for (const uint32_t code : c.codes) {
      renderer.ReceiveChar(code, 0, 0);
    }
    renderer.Receive(Call(kSOCloseTag, {kPropertyTag, 0xbb}));
    EXPECT_EQ(collector.texts, std::vector<std::string>{c.whole});
    for (const std::string& part : collector.parts) {
      // A part is still short of kPart before its last character, which takes at most four bytes
      // in UTF-8, so its size is at most kPart - 1 + 4.
      EXPECT_GE(part.size(), kPart);
      EXPECT_LT(part.size(), kPart + 4);                           // cut at the first chance
      EXPECT_NE(static_cast<uint8_t>(part.front()) & 0xC0, 0x80);  // begins a character
    }
    // Only a text that never reaches kPart bytes comes in one piece, such as the two bytes of
    // "ab".
    EXPECT_EQ(collector.parts.empty(), c.whole.size() < kPart);
  }
}

// Runs of ASCII longer than the renderer gathers at once, between other characters, whole or
// in parts longer than such a run.
TEST(PropertyRenderer, LongRunsOfAsciiKeepTheirPlace) {
  std::vector<uint32_t> codes;
  std::string whole;
  for (int i = 0; i < 150; ++i) {
    codes.push_back('a' + i % 26);
    whole.push_back(static_cast<char>('a' + i % 26));
  }
  codes.push_back(0x8E);
  whole += "\xC3\xA9";
  codes.insert(codes.end(), 70, 'b');
  whole.append(70, 'b');
  codes.push_back(0xDB);
  whole += "\xE2\x82\xAC";
  codes.push_back('c');
  whole.push_back('c');
  for (const size_t part : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(part);
    PartCollector collector;
    host::PropertyRenderer renderer(&collector, part);
    renderer.Receive(Call(kSOOpenTag, {kPropertyTag, 0xbb, 0xbb}));
    renderer.Receive(Call(kSOCharSet, {kCharSetMacintosh}));
    for (const uint32_t code : codes) {
      renderer.ReceiveChar(code, 0, 0);
    }
    renderer.Receive(Call(kSOCloseTag, {kPropertyTag, 0xbb}));
    EXPECT_EQ(collector.texts, std::vector<std::string>{whole});
    // A part size of 0 turns parts off. The whole is 150 + 2 + 70 + 3 + 1 = 226 bytes, and with
    // parts of 100 the cuts fall exactly at 100 and 200, neither inside a character, which gives
    // 226 / 100 = 2 parts and a rest of 26.
    EXPECT_EQ(collector.parts.size(), part == 0 ? 0u : whole.size() / part);
    for (const std::string& piece : collector.parts) {
      EXPECT_GE(piece.size(), part);
      EXPECT_LT(piece.size(), part + 4);
    }
  }
}

// A whole text of one-byte characters gives what the calls it stands for give, at every
// length up to past the window, with a byte of 0x80 or above anywhere in it or nowhere.
TEST(PropertyRenderer, AWholeTextGivesWhatItsCallsGive) {
  for (uint32_t length = 0; length <= 66; ++length) {
    for (uint32_t high = 0; high <= length; ++high) {
      SCOPED_TRACE(testing::Message() << length << " bytes, high at " << high);
      std::string text;
      for (uint32_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>(i == high ? 0xE9 : 'a' + i % 26));
      }
      LibraryRecord record{};
      record.call = LibraryCall::kWholeText;
      record.key = kKeyCodec;
      record.type = LibraryType::kText;
      record.text = text.data();
      record.textSize = length;
      PartCollector whole;
      host::PropertyRenderer wholeRenderer(&whole);
      wholeRenderer.ReceiveLibrary(record, 0, 0);
      wholeRenderer.ReceiveBreak(kBreakEndOfDocument, 0, 0, 0);

      PartCollector calls;
      host::PropertyRenderer callRenderer(&calls);
      LibraryRecord begins = record;
      begins.call = LibraryCall::kTextBegins;
      begins.text = nullptr;
      begins.textSize = 0;
      callRenderer.ReceiveLibrary(begins, 0, 0);
      callRenderer.Receive(Call(kSOCharSet, {kCharSetUnicode}));
      for (const char c : text) {
        callRenderer.ReceiveChar(static_cast<uint8_t>(c), 0, 0);
      }
      LibraryRecord ends = begins;
      ends.call = LibraryCall::kTextEnds;
      callRenderer.ReceiveLibrary(ends, 0, 0);
      callRenderer.ReceiveBreak(kBreakEndOfDocument, 0, 0, 0);
      EXPECT_EQ(whole.texts, calls.texts);
      EXPECT_EQ(whole.types, calls.types);
    }
  }
}

TEST(PropertyRenderer, ATextGivenInPartsStaysAText) {
  PartCollector collector;
  host::PropertyRenderer renderer(&collector, 2);
  renderer.Receive(Call(kSOOpenTag, {kPropertyTag, 0xab, 0xab}));
  for (const uint32_t code : {'1', '9', '0', '4'}) {
    renderer.ReceiveChar(code, 0, 0);
  }
  // The date value comes when "19" and "04" have already been given out as text, so the property
  // can no longer become a date and keeps the type kText.
  renderer.Receive(Call(kSOFieldValue, {kValueDate, 0, 0, 0x3ff00000, 0}));
  renderer.Receive(Call(kSOCloseTag, {kPropertyTag, 0xab}));
  EXPECT_EQ(collector.texts, std::vector<std::string>{"1904"});
  EXPECT_EQ(collector.types, std::vector<host::PropertyType>{host::PropertyType::kText});
}

// Texts of every kind: runs of ASCII longer than the renderer gathers at once between other
// characters, Macintosh and UTF-16 text items, UTF-8 item-list values.
Bytes MixedTexts() {
  std::string longAscii(150, 'a');
  longAscii += "\x8E";
  longAscii.append(70, 'b');
  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, longAscii)).Close();
  // The text holds zero bytes, so its length is given: 2 for the byte order mark, 2 for "a", 4 for
  // the surrogate pair and 2 for "z". The literal is split before "a" because a hex escape would
  // take that letter as another digit.
  constexpr std::string_view kUtf16(
      "\xFE\xFF\x00"
      "a\xD8\x3D\xDE\x00\x00z",
      10);
  // Split for the same reason: "c" is a hex digit and would be read into the escape.
  items
      .Open(
          "\xA9"
          "cmt")
      .Append(TextRecord(0x800, kUtf16))
      .Close();
  Bytes values;
  values
      .Open(
          "\xA9"
          "ART")
      .Append(DataAtom(1, std::string(80, 'c') + "\xC3\xA9" + "d"))
      .Close();
  Bytes file = InMovieUserData(items);
  file.Append(InItemList(values));
  return file;
}

// The renderer behind the driver takes ASCII text straight from the routines; it gives what it
// gives when the recorded calls are handed to it one by one, whole or in parts.
TEST(PropertyRenderer, BehindTheDriverGivesWhatTheRecordedCallsGive) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"MixedTexts", MixedTexts().data}};
  for (const std::string& name : RealMediaNames()) {
    files.emplace_back(name, ReadRealMedia(name));
  }
  for (const auto& [name, bytes] : files) {
    // 0 gives whole texts; 3 is less than the longest UTF-8 character, so a single character can
    // fill a part.
    for (const size_t part : {size_t{0}, size_t{3}, size_t{64}, size_t{100}}) {
      SCOPED_TRACE(name + " in parts of " + std::to_string(part));
      host::MemoryFile recordedFile(bytes.data(), static_cast<int64_t>(bytes.size()));
      host::Recorder recorder;
      host::DriveDocument(Entries(), &recordedFile.slots, &recorder, {});
      PartCollector handed;
      host::PropertyRenderer byHand(&handed, part);
      for (const OutputCall& call : recorder.calls) {
        byHand.Receive(call);
      }

      host::MemoryFile drivenFile(bytes.data(), static_cast<int64_t>(bytes.size()));
      PartCollector driven;
      host::PropertyRenderer behindTheDriver(&driven, part);
      host::DriveDocument(Entries(), &drivenFile.slots, &behindTheDriver, {});
      EXPECT_EQ(driven.texts, handed.texts);
      // Equal parts mean that both ways cut at the same bytes, which equal texts alone would not
      // show.
      EXPECT_EQ(driven.parts, handed.parts);
      EXPECT_EQ(driven.types, handed.types);
    }
  }
}

// One instance read file after file: each file gives the calls that a new instance gives it,
// whatever the file before it left, and a changed buffer size gets a new instance.
TEST(KeptInstance, ReadsEachFileAsANewOneWould) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"SeveralAtoms", SeveralAtoms().data}, {"MixedTexts", MixedTexts().data}};
  for (const std::string& name : RealMediaNames()) {
    files.emplace_back(name, ReadRealMedia(name));
  }
  host::KeptInstance keep;
  for (const uint32_t kilobytes : {0u, 2u, 1u}) {
    if (kilobytes != 0) {
      UTSetGlobalOption(kOptionBufferKilobytes, kilobytes);
    }
    for (const uint32_t stops : {0u, 0xFFFFFFFFu}) {
      for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name + ", buffer option " + std::to_string(kilobytes) +
                     (stops != 0 ? ", stopping at every break" : ""));
        host::DocumentOptions options;
        options.stopPattern = stops;
        options.carryState = stops != 0;
        host::MemoryFile newFile(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::Recorder fresh;
        const host::DocumentResult freshResult =
            host::DriveDocument(Entries(), &newFile.slots, &fresh, options);
        options.keep = &keep;
        host::MemoryFile keptFile(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::Recorder kept;
        const host::DocumentResult keptResult =
            host::DriveDocument(Entries(), &keptFile.slots, &kept, options);
        EXPECT_EQ(kept.calls, fresh.calls);
        EXPECT_EQ(keptResult.openStatus, freshResult.openStatus);
        EXPECT_EQ(keptResult.readCalls, freshResult.readCalls);
        EXPECT_EQ(keptFile.TotalCalls(), newFile.TotalCalls());
        ASSERT_NE(keep.proc, nullptr);
        EXPECT_EQ(keep.reader->bufferSize, (kilobytes != 0 ? kilobytes : 2) * 1024);
      }
    }
  }
  UTClearGlobalOption(kOptionBufferKilobytes);
  keep.Release(Entries());
  EXPECT_EQ(keep.proc, nullptr);
}

// Every property with every field that it carries, one line each, and the parts of its text.
class PropertyLines final : public host::PropertySink {
 public:
  void OnTextPart(const Property& property) override { lines.push_back("part " + property.text); }
  void OnProperty(const Property& property) override {
    lines.push_back(std::to_string(property.id) + " " +
                    std::to_string(static_cast<int>(property.type)) + " " + property.text + " " +
                    std::to_string(property.integer) + " " + std::to_string(property.days) + " " +
                    std::to_string(property.dateBase) + " " + std::to_string(property.track) +
                    " " + std::to_string(property.language) + " " + property.name + " " +
                    std::to_string(property.number[0]) + " " + std::to_string(property.offset));
  }
  std::vector<std::string> lines;
};

// In the library's view our own filter's ASCII text comes to our routines a run at a time, and
// a whole text or a host's integer property to our renderer as one record; otherwise a call a
// character and the calls each record stands for. Both give the same properties, for every
// sample and real file and for long texts that fill the renderer's window again and again.
TEST(CharacterRuns, GiveWhatACallACharacterGives) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"MixedTexts", MixedTexts().data}};
  Bytes items;
  for (const size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{5000}}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>(0x20 + i % 0x5F));
    }
    items.Open("\xA9" "cmt").Append(TextRecord(0x15C7, text + "\xC3\xA9" + text)).Close();
  }
  files.emplace_back("LongTexts", InMovieUserData(items).data);
  std::vector<std::string> names = RealMediaNames();
  const std::vector<std::string> samples = SampleNames();
  names.insert(names.end(), samples.begin(), samples.end());
  for (const std::string& name : names) {
    files.emplace_back(name, ReadMediaOrSample(name));
  }
  size_t compared = 0;
  for (const auto& [name, bytes] : files) {
    for (const size_t part : {size_t{0}, size_t{4}, size_t{100}}) {
      SCOPED_TRACE(name + " in parts of " + std::to_string(part));
      PropertyLines lines[2];
      std::vector<OutputCall> calls[2];
      for (const bool runs : {false, true}) {
        host::DocumentOptions options;
        options.libraryView = true;
        options.characterRuns = runs;
        options.wholeRecords = runs;
        host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::PropertyRenderer renderer(&lines[runs], part);
        host::DriveDocument(Entries(), &file.slots, &renderer, options);
        host::MemoryFile recordedFile(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::Recorder recorder;
        host::DriveDocument(Entries(), &recordedFile.slots, &recorder, options);
        calls[runs] = recorder.calls;
      }
      compared += lines[0].lines.size();
      EXPECT_EQ(lines[1].lines, lines[0].lines);
      // A sink with no window for the characters is given each one as its own call.
      EXPECT_EQ(calls[1], calls[0]);
    }
  }
  EXPECT_GT(compared, 300u);
}

// In the library's view on a file whose mode does not change, the walk reads the atoms that
// the buffer holds whole from memory; otherwise it sends the reader to each field. Both give
// the same properties and output calls, read the same bytes and make the same seeks, tells and
// reads, for every sample and real file and for buffers that end in other places in them.
TEST(HeldAtoms, GiveWhatTheReadsFieldByFieldGive) {
  std::vector<std::string> names = RealMediaNames();
  const std::vector<std::string> samples = SampleNames();
  names.insert(names.end(), samples.begin(), samples.end());
  size_t compared = 0;
  for (const uint32_t kilobytes : {1u, 2u, 3u}) {
    UTSetGlobalOption(kOptionBufferKilobytes, kilobytes);
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " with a buffer of " + std::to_string(kilobytes) + " KB");
      const std::vector<uint8_t> bytes = ReadMediaOrSample(name);
      PropertyLines lines[2];
      std::vector<OutputCall> calls[2];
      uint64_t bytesRead[2] = {};
      uint32_t hostCalls[2][static_cast<int>(host::HostCall::kCount)] = {};
      for (const bool steady : {false, true}) {
        host::DocumentOptions options;
        options.libraryView = true;
        options.steadyMode = steady;
        host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::PropertyRenderer renderer(&lines[steady], 0);
        host::DriveDocument(Entries(), &file.slots, &renderer, options);
        bytesRead[steady] = file.bytesRead;
        std::copy(std::begin(file.calls), std::end(file.calls), std::begin(hostCalls[steady]));
        host::MemoryFile recordedFile(bytes.data(), static_cast<int64_t>(bytes.size()));
        host::Recorder recorder;
        host::DriveDocument(Entries(), &recordedFile.slots, &recorder, options);
        calls[steady] = recorder.calls;
      }
      compared += lines[0].lines.size();
      EXPECT_EQ(lines[1].lines, lines[0].lines);
      EXPECT_EQ(calls[1], calls[0]);
      EXPECT_EQ(bytesRead[1], bytesRead[0]);
      for (const host::HostCall kind : {host::HostCall::kRead, host::HostCall::kSeek,
                                        host::HostCall::kSeekFromEnd, host::HostCall::kTell}) {
        EXPECT_EQ(hostCalls[1][static_cast<int>(kind)], hostCalls[0][static_cast<int>(kind)]);
      }
      // Only the mode queries of seeks that the buffer holds are left out.
      EXPECT_LE(hostCalls[1][static_cast<int>(host::HostCall::kInfo)],
                hostCalls[0][static_cast<int>(host::HostCall::kInfo)]);
    }
  }
  UTClearGlobalOption(kOptionBufferKilobytes);
  EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace kelmo::test
