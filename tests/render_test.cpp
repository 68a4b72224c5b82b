/*
 * Feeds hand-built output calls to a property renderer and compares the properties that come out,
 * written as one line of text per property, with expected lines. One test instead runs a small
 * movie through the real filter entries, so the same renderer is fed by the filter itself. The
 * remaining tests check the conversion of day counts to calendar time and the table of property
 * keys and labels. The renderer keeps state between calls, so the order of calls in a sequence is
 * part of what is tested.
 */
#include "host/output/render.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/output/labels.h"
#include "tests/support/run_filter.h"

namespace kelmo::test {
namespace {

using host::OutputCall;
using host::Property;
using host::PropertyType;

// nullArg is an argument index, and a negative one leaves the call's default alone. It can lie
// past the listed values: {kFieldTag, 0} with nullArg 2 marks the third argument null while
// argCount stays 2.
OutputCall Call(uint16_t routine, std::initializer_list<uint32_t> args, int nullArg = -1) {
  OutputCall call;
  call.routine = routine;
  for (const uint32_t arg : args) {
    call.args[call.argCount++] = arg;
  }
  if (nullArg >= 0) {
    call.nullArg = static_cast<uint8_t>(nullArg);
  }
  return call;
}

OutputCall Open(uint32_t id) { return Call(kSOOpenTag, {kPropertyTag, id, id}); }
OutputCall Close(uint32_t id) { return Call(kSOCloseTag, {kPropertyTag, id}); }
OutputCall CharSet(uint32_t set) { return Call(kSOCharSet, {set}); }
OutputCall Char(uint32_t code) { return Call(kSOEmitChar, {code}); }

// What a sink sees, one line per property: "id type value".
class Collector : public host::PropertySink {
 public:
  // The id prints in decimal, so 0xab appears as 171 in expected lines. A type without its own
  // case falls into the library form, so an unexpected type shows up as a mismatch instead of
  // vanishing.
  void OnProperty(const Property& p) override {
    std::string line = std::to_string(p.id) + " ";
    switch (p.type) {
      case PropertyType::kText:
        line += "text " + p.text;
        break;
      case PropertyType::kDate:
        line += "date " + std::to_string(p.days) + " base " + std::to_string(p.dateBase);
        break;
      case PropertyType::kInteger:
        line += "integer " + std::to_string(p.integer);
        break;
      default:
        line += "library " + std::to_string(p.number[0]) + " " + p.text;
        break;
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// One renderer takes the whole sequence, so a character set chosen in one property is still in
// force in the next. Nothing is flushed at the end: a property that is neither closed nor ended by
// an end-of-document break leaves no line.
std::vector<std::string> Render(const std::vector<OutputCall>& calls) {
  Collector collector;
  host::PropertyRenderer renderer(&collector);
  for (const OutputCall& call : calls) {
    renderer.Receive(call);
  }
  return collector.lines;
}

struct TextCase {
  const char* name;
  std::vector<OutputCall> calls;
  std::vector<std::string> expected;
};

TEST(PropertyRenderer, DecodesTextFromTheCharacterSetInForce) {
  // Expected text is UTF-8. Macintosh 0x8E and Windows-1252 0xE9 both give U+00E9, bytes C3 A9;
  // 0x81, unassigned in Windows-1252, comes out as U+0081. In the Unicode set 0x10041 is cut to
  // 0x0041, "A", and the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. What
  // cannot be decoded becomes U+FFFD, bytes EF BF BD. Some literals are split before "A" because a
  // hex escape would otherwise swallow that letter as another digit.
  const std::vector<TextCase> cases = {
      {"MacintoshRoman",
       {Open(1), CharSet(kCharSetMacintosh), Char(0x43), Char(0x8E), Char(0xDB), Char(0xF0),
        Char(0xFF), Close(1)},
       {"1 text C\xC3\xA9\xE2\x82\xAC\xEF\xA3\xBF\xCB\x87"}},
      {"SectionDefaultIsWindows1252",
       {Open(2), Char(0x80), Char(0x81), Char(0x9F), Char(0xE9), Close(2)},
       {"2 text \xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"}},
      {"UnknownSetIsWindows1252",
       {Open(2), CharSet(0x12345), Char(0x80), Close(2)},
       {"2 text \xE2\x82\xAC"}},
      {"UnicodeTakesTheLow16Bits",
       {Open(3), CharSet(kCharSetUnicode), Char(0x263A), Char(0x10041), Char(0x00), Close(3)},
       {std::string("3 text \xE2\x98\xBA"
                    "A") +
        '\0'}},
      {"SingleByteSetCannotHoldAWideCode",
       {Open(4), CharSet(kCharSetMacintosh), Char(0x263A), Close(4)},
       {"4 text \xEF\xBF\xBD"}},
      {"SetChosenByAnEarlierPropertyStaysInForce",
       {Open(5), CharSet(kCharSetMacintosh), Close(5), Open(6), Char(0x8E), Close(6)},
       {"5 text ", "6 text \xC3\xA9"}},
      {"SurrogatePairIsOneCharacter",
       {Open(7), CharSet(kCharSetUnicode), Char(0xD83D), Char(0xDE00), Close(7)},
       {"7 text \xF0\x9F\x98\x80"}},
      {"LoneHalvesAreReplaced",
       {Open(8), CharSet(kCharSetUnicode), Char(0xDE00), Char(0xD83D), Char(0x41), Char(0xD83D),
        Close(8)},
       {"8 text \xEF\xBF\xBD\xEF\xBF\xBD"
        "A\xEF\xBF\xBD"}},
      {"HighHalfBeforeACharacterSetChangeIsReplaced",
       {Open(9), CharSet(kCharSetUnicode), Char(0xD83D), CharSet(kCharSetUnicode), Char(0xDE00),
        Close(9)},
       {"9 text \xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"CharactersOutsideATagAreNotText",
       {Char(0x41), Open(10), Char(0x42), Close(10), Char(0x43)},
       {"10 text B"}},
      {"OpenTagAtTheEndOfTheDocumentIsDelivered",
       {Open(11), Char(0x41), Call(kSOEmitBreak, {kBreakEndOfDocument, 0})},
       {"11 text A"}},
      {"BreakBetweenAtomsDeliversNothing",
       {Open(12), Char(0x41), Call(kSOEmitBreak, {kBreakBetweenAtoms, 0})},
       {}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.calls), c.expected);
  }
}

// w0 and w1 are the low and high halves of the 64-bit value. The value record is the call at index
// 6, which the null-value test replaces by position, so inserting a call before it breaks that
// test.
std::vector<OutputCall> FieldProperty(uint32_t id, uint32_t kind, uint32_t w0, uint32_t w1) {
  return {Open(id),
          Call(kSOOpenTag, {kFieldTag, 0}, 2),
          Call(kSOEmitCode, {0x124}),
          Char(0x20),
          Call(kSOCloseTag, {kFieldTag, 0}),
          Call(kSOFieldRef, {kFieldRefKind, 0, 0}),
          Call(kSOFieldValue, {kind, 0, w0, w1, 0}),
          Close(id)};
}

TEST(PropertyRenderer, FieldValuesAreDatesOrIntegers) {
  const uint64_t oneAndAHalf = std::bit_cast<uint64_t>(1.5);
  // The base is announced before the property opens, and the sink receives it together with the
  // day count.
  std::vector<OutputCall> date = {Call(kSOSectionInfo, {kDateBaseAttribute, 2440588, 0, 0})};
  // The bits of 1.5 are 0x3FF8000000000000, so w0 is 0 and w1 is 0x3FF80000; swapped halves would
  // give a different number.
  for (const OutputCall& call : FieldProperty(0xab, kValueDate, static_cast<uint32_t>(oneAndAHalf),
                                              static_cast<uint32_t>(oneAndAHalf >> 32))) {
    date.push_back(call);
  }
  EXPECT_EQ(Render(date), (std::vector<std::string>{"171 date 1.500000 base 2440588"}));
  // The display format's space inside the field tag is not part of any value.
  EXPECT_EQ(Render(FieldProperty(0xe0, kValueInteger, 0xFFFFFFFF, 0)),
            (std::vector<std::string>{"224 integer 4294967295"}));
  // A null value record gives no value: the property stays text, with no characters.
  std::vector<OutputCall> nullValue = FieldProperty(0xe1, kValueInteger, 0, 0);
  // The replacement lists two arguments and marks the third, where w0 would stand, as null.
  nullValue[6] = Call(kSOFieldValue, {kValueInteger, 0}, 2);
  EXPECT_EQ(Render(nullValue), (std::vector<std::string>{"225 text "}));
}

// The first document stops with property 1 open and the Macintosh set in force. After Reset
// neither may survive: no line for property 1 appears, and 0x8E is read as Windows-1252, giving
// U+017D (C5 BD) where Macintosh would give U+00E9.
TEST(PropertyRenderer, ResetForgetsTheLastDocument) {
  Collector collector;
  host::PropertyRenderer renderer(&collector);
  for (const OutputCall& call : {Open(1), CharSet(kCharSetMacintosh), Char(0x41)}) {
    renderer.Receive(call);
  }
  renderer.Reset();
  for (const OutputCall& call : {Open(2), Char(0x8E), Close(2)}) {
    renderer.Receive(call);
  }
  EXPECT_EQ(collector.lines, (std::vector<std::string>{"2 text \xC5\xBD"}));
}

TEST(PropertyRenderer, ReadsWhatTheFilterEmits) {
  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, "Caf\x8E")).Close();
  Collector collector;
  host::PropertyRenderer renderer(&collector);
  // The named vector keeps the pointer handed to MemoryFile valid until DriveDocument returns.
  const std::vector<uint8_t> bytes = InMovieUserData(items).data;
  host::MemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
  host::DriveDocument(Entries(), &file.slots, &renderer, {});
  EXPECT_EQ(collector.lines, (std::vector<std::string>{"187 text Caf\xC3\xA9"}));
}

struct DateCase {
  const char* name;
  double days;
  uint32_t base;
  int64_t year;
  int month, day, hour, minute, second;
};

TEST(CivilTime, CountsDaysFromTheAnnouncedBase) {
  // Day 59 is 31 + 28 days after 1 January, hence 29 February in a leap year. For 2000 that is 96
  // * 365 + 24 leap days + 59 = 35123; in 2100, which has no leap day, the same offset falls on 1
  // March. One day less 0.4 seconds is 86399.6 seconds, which rounds to 86400 and must carry into
  // the date.
  const DateCase cases[] = {
      {"Base", 0, kDateBaseJulianDay, 1904, 1, 1, 0, 0, 0},
      {"Noon", 0.5, kDateBaseJulianDay, 1904, 1, 1, 12, 0, 0},
      {"LeapDayOf1904", 59, kDateBaseJulianDay, 1904, 2, 29, 0, 0, 0},
      {"RoundsDownBelowHalfASecond", 1.4 / 86400, kDateBaseJulianDay, 1904, 1, 1, 0, 0, 1},
      {"RoundsUpFromHalfASecond", 1.6 / 86400, kDateBaseJulianDay, 1904, 1, 1, 0, 0, 2},
      {"RoundsIntoTheNextDay", 1 - 0.4 / 86400, kDateBaseJulianDay, 1904, 1, 2, 0, 0, 0},
      {"BeforeTheBase", -1, kDateBaseJulianDay, 1903, 12, 31, 0, 0, 0},
      {"UnixBase", 0, 2440588, 1970, 1, 1, 0, 0, 0},
      {"LeapDayOf2000", 35123, kDateBaseJulianDay, 2000, 2, 29, 0, 0, 0},
      {"CenturyWithoutLeapDay", 71648, kDateBaseJulianDay, 2100, 3, 1, 0, 0, 0},
      {"YearTenThousand", 2957004, kDateBaseJulianDay, 10000, 1, 1, 0, 0, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::CivilTime time;
    // A refusal ends the whole test here, later rows included, since the fields would then hold no
    // result to compare.
    ASSERT_TRUE(host::CivilTimeFromDays(c.days, c.base, &time));
    EXPECT_EQ(std::vector<int64_t>(
                  {time.year, time.month, time.day, time.hour, time.minute, time.second}),
              std::vector<int64_t>({c.year, c.month, c.day, c.hour, c.minute, c.second}));
  }
}

TEST(CivilTime, RefusesWhatIsNoTime) {
  host::CivilTime time;
  // 2e15 days is about 1.7e20 seconds, beyond the range of a 64-bit count.
  for (const double days : {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -1e300, 2e15}) {
    EXPECT_FALSE(host::CivilTimeFromDays(days, kDateBaseJulianDay, &time)) << days;
  }
  // The largest 64-bit second count the movie header can hold is still a time.
  EXPECT_TRUE(host::CivilTimeFromDays(18446744073709551615.0 / 86400, kDateBaseJulianDay, &time));
  // 2^64 seconds are about 2.1e14 days, or some 584.5 billion years, so the year needs a 64-bit
  // field.
  EXPECT_GT(time.year, 584000000000);
}

TEST(PropertyLabels, EveryEmittedIdHasOneSnakeCaseKey) {
  // The list comes to 3 + 40 + 9 = 52 ids; 0xcd and 0xce are left out. A new host property has to
  // be added here as well as to the table.
  std::vector<uint32_t> emitted = {0xcb, 0xcc, 0xcf};
  for (uint32_t id = 0xa3; id <= 0xca; ++id) emitted.push_back(id);
  for (uint32_t id = 0xe0; id <= 0xe8; ++id) emitted.push_back(id);
  for (const uint32_t id : emitted) {
    EXPECT_NE(host::FindPropertyLabel(id), nullptr) << std::hex << id;
  }
  // The host's rows, then the library's, each with a library key's number.
  size_t hostRows = 0;
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    if (row.library) {
      EXPECT_GE(row.id, kKeyDuration);
      EXPECT_LT(row.id, kLibraryKeyEnd);
    } else {
      ++hostRows;
    }
  }
  // The lookups above catch a missing row; the equal count catches a host row whose id is not in
  // the list.
  EXPECT_EQ(hostRows, emitted.size());
  std::set<std::string> keys;
  const std::regex snakeCase("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    EXPECT_TRUE(std::regex_match(row.key, snakeCase)) << row.key;
    // The set spans host and library rows, so a key may not repeat across the two groups either.
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_LE(std::string(row.label).size(), host::WidestPropertyLabel());
  }
  std::string text;
  // Both calls write to the same string to show that they append and do not overwrite.
  host::AppendPropertyKey(0xbb, &text);
  host::AppendPropertyLabel(0xab, &text);
  EXPECT_EQ(text, "titlecreation date");
}

TEST(PropertyLabels, AnUnknownIdIsNamedByItsNumber) {
  std::string key;
  std::string label;
  host::AppendPropertyKey(0x1f3, &key);
  host::AppendPropertyLabel(0x1f3, &label);
  EXPECT_EQ(key, "property_1f3");
  EXPECT_EQ(label, "0x1f3");
  key.clear();
  // 0xcd lies in the gap between the known ids 0xcc and 0xcf, so a neighbouring row must not be
  // taken for it.
  host::AppendPropertyKey(0xcd, &key);
  EXPECT_EQ(key, "property_cd");
}

}  // namespace
}  // namespace kelmo::test
