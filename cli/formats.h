// The pieces of kelmo's renderings: JSON strings, texts for a terminal, dates, numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/text_buffer.h"
#include "host/output/render.h"

namespace kelmo::cli {

// A JSON string with its quotes, escaped as RFC 8259 asks; bytes that are not UTF-8 become
// U+FFFD, so the result is valid JSON whatever the input.
void AppendJsonString(std::string_view text, TextBuffer* out);
// The same without the quotes, for a string given in parts that each end with a whole
// character.
void AppendJsonText(std::string_view text, TextBuffer* out);
// The same for a text that is valid UTF-8, as a property's text is: it is written as it is but
// for the quote, the backslash and the control characters.
void AppendJsonUtf8(std::string_view text, TextBuffer* out);

// A text inside the quotes of a CSV field: quotes doubled, bytes that are not UTF-8 as
// U+FFFD, everything else as it is.
void AppendCsvText(std::string_view text, TextBuffer* out);

// A text for a terminal: control characters, backslashes, the line and paragraph separators
// and the invisible and bidirectional format characters escaped (\n \t \r \\ \xHH \u202e),
// bytes that are not UTF-8 as \xHH.
void AppendDisplayText(std::string_view text, TextBuffer* out);

// Numbers, times and durations are written into room that the rendering has taken
// (TextBuffer::Room); each gives the end of what it wrote, at most kLongestNumber bytes, or
// kLongestTime for a time.
inline constexpr size_t kLongestNumber = 32;
inline constexpr size_t kLongestTime = 48;

// "YYYY-MM-DDThh:mm:ssZ" and "YYYY-MM-DD hh:mm:ss UTC"; a year past 9999 in full.
char* PutIsoTime(char* at, const host::CivilTime& time);
char* PutPersonTime(char* at, const host::CivilTime& time);

// The shortest decimal form that reads back to the same double.
char* PutDouble(char* at, double value);
// The same for the library's numbers, with "null" for one that is not finite.
char* PutShortDouble(char* at, double value);
char* PutSigned(char* at, int64_t value);
// Track numbers, channel counts and the like are mostly below 100: their digits are written in
// line.
char* PutLongUnsigned(char* at, uint64_t value);
inline char* PutUnsigned(char* at, uint64_t value) {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value < 100) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
  }
  return PutLongUnsigned(at, value);
}

// A duration: seconds with three decimals ("12.345") for JSON, "H:MM:SS.mmm" for people; one
// that is not finite, or negative, is "null" and "(no duration)".
char* PutSeconds(char* at, double seconds);
char* PutClockDuration(char* at, double seconds);

}  // namespace kelmo::cli
