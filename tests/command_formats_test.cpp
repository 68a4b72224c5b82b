// The command's pieces of rendering against plain references: the plain-text tests that take
// sixteen or eight bytes at once, the numbers written without the library's formatting, and
// the buffer's room.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/formats.h"
#include "cli/plain_text.h"
#include "cli/text_buffer.h"

namespace kelmo::cli {
namespace {

bool JsonUtf8Byte(char c) { return static_cast<uint8_t>(c) >= 0x20 && c != '"' && c != '\\'; }
bool JsonByte(char c) { return JsonUtf8Byte(c) && static_cast<uint8_t>(c) < 0x80; }
bool DisplayByte(char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }
bool DisplayUtf8Byte(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return (DisplayByte(c) || byte >= 0x80) && byte != 0xC2 && byte != 0xD8 && byte != 0xE2 &&
         byte != 0xEF;
}

template <typename Test>
bool EveryByte(std::string_view text, Test test) {
  for (const char c : text) {
    if (!test(c)) {
      return false;
    }
  }
  return true;
}

// Every length up to 40 (the word and block edges, the short forms), with each kind of byte
// that needs an escape at every place, or none.
TEST(CommandFormats, PlainTextTestsAgreeWithTheBytes) {
  const char kOthers[] = {'\0',   '\x01', '\x1f', '"',    '\\',   '\x7f', '\x80',
                          '\xc2', '\xc3', '\xd8', '\xe2', '\xef', '\xff', ' '};
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      for (const char other : kOthers) {
        std::string text(size, 'q');
        if (at < size) {
          text[at] = other;
        }
        SCOPED_TRACE(testing::Message() << "size " << size << " at " << at << " byte "
                                        << static_cast<int>(static_cast<uint8_t>(other)));
        using namespace plain_text;
        EXPECT_EQ(IsPlainThroughout<JsonUtf8Plain>(text), EveryByte(text, JsonUtf8Byte));
        EXPECT_EQ(IsPlainThroughout<JsonPlain>(text), EveryByte(text, JsonByte));
        EXPECT_EQ(IsPlainThroughout<DisplayPlain>(text), EveryByte(text, DisplayByte));
        EXPECT_EQ(IsPlainThroughout<DisplayUtf8Plain>(text), EveryByte(text, DisplayUtf8Byte));
        // The copy made from the test's words: the text, or nothing when it needs an escape.
        char room[64];
        const char* end = PutIfPlain<JsonUtf8Plain>(room, text);
        EXPECT_EQ(end != nullptr, EveryByte(text, JsonUtf8Byte));
        if (end != nullptr) {
          EXPECT_EQ(std::string_view(room, static_cast<size_t>(end - room)), text);
        }
      }
    }
  }
}

std::string Written(char* (*put)(char*, double), double value) {
  char room[kLongestNumber];
  return std::string(room, put(room, value));
}

std::string ShortestForm(double value) {
  char digits[kLongestNumber];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The whole numbers written as integers read as the shortest form does, up to and past where
// the exponent form becomes shorter.
TEST(CommandFormats, DoublesAsTheShortestForm) {
  for (int whole = 0; whole <= 200000; ++whole) {
    ASSERT_EQ(Written(PutDouble, whole), ShortestForm(whole)) << whole;
  }
  for (const double value : {-0.0, -1.0, -9999.0, 0.5, 12.5, 29.97, 9999.999, 1e21, 1e-7, 1e300,
                             4294967296.0, std::nextafter(10000.0, 0.0)}) {
    EXPECT_EQ(Written(PutDouble, value), ShortestForm(value)) << value;
  }
  EXPECT_EQ(Written(PutShortDouble, std::nan("")), "null");
  EXPECT_EQ(Written(PutShortDouble, -HUGE_VAL), "null");
}

// Seconds with three decimals from llround's milliseconds.
std::string SecondsByLlround(double seconds) {
  const auto ms = static_cast<unsigned long long>(std::llround(seconds * 1000.0));
  char text[64];
  std::snprintf(text, sizeof text, "%llu.%03llu", ms / 1000, ms % 1000);
  return text;
}

// Durations round their milliseconds half away from zero, as llround does.
TEST(CommandFormats, DurationsRoundAsLlround) {
  const double kCases[] = {0.0,         -0.0,   0.0004999,     0.0005,
                           0.0015,      0.0025, 1.0005,        3.6,
                           3.583,       3.646,  59.9995,       1e15,
                           123456.7895, 2.5e-4, 1e12 + 0.0005, 0.49999999999999994 / 1000,
                           3599.9995};
  for (const double seconds : kCases) {
    EXPECT_EQ(Written(PutSeconds, seconds), SecondsByLlround(seconds)) << seconds;
  }
  for (int step = 0; step < 100000; ++step) {
    const double seconds = step * 0.0005 + step * 1e-9;
    ASSERT_EQ(Written(PutSeconds, seconds), SecondsByLlround(seconds)) << seconds;
  }
  EXPECT_EQ(Written(PutSeconds, -0.001), "null");
  EXPECT_EQ(Written(PutSeconds, 2e15), "null");
  EXPECT_EQ(Written(PutClockDuration, 3723.4567), "1:02:03.457");
  EXPECT_EQ(Written(PutClockDuration, std::nan("")), "(no duration)");
}

TEST(CommandFormats, IntegersInEveryLength) {
  for (uint64_t value = 1, step = 0; step < 20; ++step, value *= 10) {
    for (const uint64_t number : {value - 1, value, value + 7}) {
      char room[kLongestNumber];
      EXPECT_EQ(std::string(room, PutUnsigned(room, number)), std::to_string(number));
    }
  }
  char room[kLongestNumber];
  EXPECT_EQ(std::string(room, PutUnsigned(room, UINT64_MAX)), std::to_string(UINT64_MAX));
  EXPECT_EQ(std::string(room, PutSigned(room, INT64_MIN)), std::to_string(INT64_MIN));
  EXPECT_EQ(std::string(room, PutSigned(room, -12)), "-12");
}

// Pieces written into room taken once, across the growth of the buffer.
TEST(CommandFormats, RoomTakenOnceHoldsThePieces) {
  TextBuffer buffer;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    char* at = buffer.Room(64);
    at = Put(at, "{\"n\":");
    at = PutUnsigned(at, static_cast<uint64_t>(i));
    at = PutBytes(at, std::string_view("a text of thirty-three bytes long", 33));
    *at++ = '}';
    buffer.CommitTo(at);
    expected += "{\"n\":" + std::to_string(i) + "a text of thirty-three bytes long}";
  }
  EXPECT_EQ(buffer.View(), expected);
}

}  // namespace
}  // namespace kelmo::cli
