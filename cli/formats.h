// The pieces of kelmo's renderings: JSON strings, texts for a terminal, dates, numbers.
#pragma once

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

// "YYYY-MM-DDThh:mm:ssZ" and "YYYY-MM-DD hh:mm:ss UTC"; a year past 9999 in full.
void AppendIsoTime(const host::CivilTime& time, TextBuffer* out);
void AppendPersonTime(const host::CivilTime& time, TextBuffer* out);

// The shortest decimal form that reads back to the same double.
void AppendDouble(double value, TextBuffer* out);
void AppendUnsigned(uint64_t value, TextBuffer* out);
void AppendSigned(int64_t value, TextBuffer* out);
// The same for the library's numbers, with "null" for one that is not finite.
void AppendShortDouble(double value, TextBuffer* out);

// A duration: seconds with three decimals ("12.345") for JSON, "H:MM:SS.mmm" for people; one
// that is not finite, or negative, is "null" and "(no duration)".
void AppendSeconds(double seconds, TextBuffer* out);
void AppendClockDuration(double seconds, TextBuffer* out);

}  // namespace kelmo::cli
