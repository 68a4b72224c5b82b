#include "cli/formats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/plain_text.h"

namespace kelmo::cli {
namespace {

using namespace plain_text;

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr const char* kHexDigits = "0123456789abcdef";

// Decodes one UTF-8 sequence at text[*at]; a malformed one gives kNotUtf8 and moves one byte.
constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;
uint32_t NextCodePoint(std::string_view text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  int length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    ++*at;
    return kNotUtf8;
  }
  if (*at + static_cast<size_t>(length) > text.size()) {
    ++*at;
    return kNotUtf8;
  }
  for (int i = 1; i < length; ++i) {
    const uint8_t next = byte(*at + static_cast<size_t>(i));
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return kNotUtf8;
    }
    value = value << 6 | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return kNotUtf8;
  }
  *at += static_cast<size_t>(length);
  return value;
}

// Characters that change how a terminal shows the text around them without showing themselves:
// the line and paragraph separators, the Arabic letter mark, the zero-width characters and
// the directional marks, embeddings, overrides and isolates, the word joiner and the
// invisible operators, and the byte order mark.
struct CodeRange {
  uint32_t first;
  uint32_t last;
};
constexpr CodeRange kInvisibleFormats[] = {
    {0x061C, 0x061C}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2069}, {0xFEFF, 0xFEFF},
};

bool IsInvisibleFormat(uint32_t code) {
  for (const CodeRange& range : kInvisibleFormats) {
    if (code >= range.first && code <= range.last) {
      return true;
    }
  }
  return false;
}

void AppendHexByte(uint32_t value, TextBuffer* out) {
  out->Push(kHexDigits[value >> 4 & 0xF]);
  out->Push(kHexDigits[value & 0xF]);
}

// "00", "01", ... "99": the digits of a number are written two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The number as printf's "%0*lld" gives it: its digits after any minus sign padded with zeros
// to `width` characters in all.
[[gnu::always_inline]] inline char* PutPadded(char* at, int64_t value, int width) {
  // Most are the fields of a time or a duration: two or three digits that fill their width.
  if (width == 2 && value >= 0 && value < 100) {
    std::memcpy(at, &kDigitPairs[2 * value], 2);
    return at + 2;
  }
  if (width == 3 && value >= 0 && value < 1000) {
    at[0] = static_cast<char>('0' + value / 100);
    std::memcpy(at + 1, &kDigitPairs[2 * (value % 100)], 2);
    return at + 3;
  }
  constexpr size_t kLongest = 24;
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[kLongest];
  const std::to_chars_result result = std::to_chars(digits, digits + kLongest, magnitude);
  const auto length = static_cast<int>(result.ptr - digits);
  if (negative) {
    *at++ = '-';
  }
  for (int pad = width - length - (negative ? 1 : 0); pad > 0; --pad) {
    *at++ = '0';
  }
  std::memcpy(at, digits, static_cast<size_t>(length));
  return at + length;
}

char* PutDate(char* at, const host::CivilTime& time, char separator) {
  at = PutPadded(at, time.year, 4);
  *at++ = '-';
  at = PutPadded(at, time.month, 2);
  *at++ = '-';
  at = PutPadded(at, time.day, 2);
  *at++ = separator;
  at = PutPadded(at, time.hour, 2);
  *at++ = ':';
  at = PutPadded(at, time.minute, 2);
  *at++ = ':';
  return PutPadded(at, time.second, 2);
}

}  // namespace

void AppendJsonString(std::string_view text, TextBuffer* out) {
  out->Push('"');
  AppendJsonText(text, out);
  out->Push('"');
}

namespace {

// A control character, a quote or a backslash, escaped.
void AppendJsonEscape(char c, TextBuffer* out) {
  switch (c) {
    case '"':
      out->Append("\\\"");
      break;
    case '\\':
      out->Append("\\\\");
      break;
    case '\b':
      out->Append("\\b");
      break;
    case '\f':
      out->Append("\\f");
      break;
    case '\n':
      out->Append("\\n");
      break;
    case '\r':
      out->Append("\\r");
      break;
    case '\t':
      out->Append("\\t");
      break;
    default:
      out->Append("\\u00");
      AppendHexByte(static_cast<uint8_t>(c), out);
  }
}

// A character that a JSON string cannot hold as it is, or one of more than a byte.
void AppendJsonCharacter(std::string_view text, size_t* at, TextBuffer* out) {
  const size_t start = *at;
  const uint32_t code = NextCodePoint(text, at);
  if (code == kNotUtf8) {
    out->Append(kReplacement);
  } else if (code < 0x20 || code == '"' || code == '\\') {
    AppendJsonEscape(static_cast<char>(code), out);
  } else {
    out->Append(text.substr(start, *at - start));
  }
}

}  // namespace

// A text that is plain throughout is appended whole; otherwise runs of plain bytes are
// appended whole, and the bytes between them escaped.
void AppendJsonUtf8(std::string_view text, TextBuffer* out) {
  if (IsPlainThroughout<JsonUtf8Plain>(text)) {
    out->Append(text);
    return;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t plain = PlainEnd<JsonUtf8Plain>(text, at);
    if (plain != at) {
      out->Append(text.substr(at, plain - at));
      at = plain;
    }
    if (at < text.size()) {
      AppendJsonEscape(text[at], out);
      ++at;
    }
  }
}

// The same for a text that may not be UTF-8, whose characters are decoded between the runs.
void AppendJsonText(std::string_view text, TextBuffer* out) {
  if (IsPlainThroughout<JsonPlain>(text)) {
    out->Append(text);
    return;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t plain = PlainEnd<JsonPlain>(text, at);
    if (plain != at) {
      out->Append(text.substr(at, plain - at));
      at = plain;
    }
    if (at < text.size()) {
      AppendJsonCharacter(text, &at, out);
    }
  }
}

namespace {

// A text with something to escape.
[[gnu::noinline]] void AppendEscapedText(std::string_view text, TextBuffer* out) {
  size_t at = 0;
  while (at < text.size()) {
    // Plain bytes stand for themselves: take the run in one append.
    const size_t plain = PlainEnd<DisplayPlain>(text, at);
    if (plain != at) {
      out->Append(text.substr(at, plain - at));
      at = plain;
      continue;
    }
    const size_t start = at;
    const uint32_t code = NextCodePoint(text, &at);
    if (code == kNotUtf8) {
      out->Append("\\x");
      AppendHexByte(static_cast<uint8_t>(text[start]), out);
    } else if (code == '\\') {
      out->Append("\\\\");
    } else if (code == '\n') {
      out->Append("\\n");
    } else if (code == '\t') {
      out->Append("\\t");
    } else if (code == '\r') {
      out->Append("\\r");
    } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
      out->Append("\\x");
      AppendHexByte(code, out);
    } else if (IsInvisibleFormat(code)) {
      out->Append("\\u");
      AppendHexByte(code >> 8, out);
      AppendHexByte(code & 0xFF, out);
    } else {
      out->Append(text.substr(start, at - start));
    }
  }
}

}  // namespace

// Most texts are plain throughout: they are tested whole and appended as they are.
void AppendDisplayText(std::string_view text, TextBuffer* out) {
  if (IsPlainThroughout<DisplayPlain>(text)) {
    out->Append(text);
    return;
  }
  AppendEscapedText(text, out);
}

char* PutIsoTime(char* at, const host::CivilTime& time) {
  at = PutDate(at, time, 'T');
  *at = 'Z';
  return at + 1;
}

char* PutPersonTime(char* at, const host::CivilTime& time) {
  return Put(PutDate(at, time, ' '), " UTC");
}

char* PutDouble(char* at, double value) {
  // A whole number below 10 000 has no shorter form than its digits (the shortest exponent
  // form, "1e+04", takes five characters): written as an integer. Not -0, which keeps its sign.
  constexpr double kWholeBelow = 10000;
  if (value >= 0 && value < kWholeBelow && !std::signbit(value)) {
    const auto whole = static_cast<uint32_t>(value);
    if (static_cast<double>(whole) == value) {
      return PutUnsigned(at, whole);
    }
  }
  return std::to_chars(at, at + kLongestNumber, value).ptr;
}

// Below 100 000 (sample rates, bit rates, sizes of a few kilobytes) the digits are written from
// the last, two at a time, once their count is known; larger numbers by to_chars.
char* PutLongUnsigned(char* at, uint64_t value) {
  constexpr uint64_t kShortBelow = 100000;
  if (value >= kShortBelow) {
    return std::to_chars(at, at + kLongestNumber, value).ptr;
  }
  auto rest = static_cast<uint32_t>(value);
  char* const end = at + (rest < 10 ? 1 : rest < 100 ? 2 : rest < 1000 ? 3 : rest < 10000 ? 4 : 5);
  char* digits = end;
  while (rest >= 100) {
    digits -= 2;
    std::memcpy(digits, &kDigitPairs[2 * (rest % 100)], 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(digits - 2, &kDigitPairs[2 * rest], 2);
  } else {
    digits[-1] = static_cast<char>('0' + rest);
  }
  return end;
}

char* PutSigned(char* at, int64_t value) {
  if (value >= 0) {
    return PutUnsigned(at, static_cast<uint64_t>(value));
  }
  return std::to_chars(at, at + kLongestNumber, value).ptr;
}

char* PutShortDouble(char* at, double value) {
  if (!std::isfinite(value)) {
    return Put(at, "null");
  }
  return PutDouble(at, value);
}

namespace {

// Whole milliseconds of a duration that can be shown, rounded half away from zero as llround
// does; false for none. The scaled value is below 2^63 and not negative, so its whole part is
// exact as an integer and its fraction exact as a double.
bool Milliseconds(double seconds, uint64_t* out) {
  constexpr double kLongest = 1e15;  // seconds: far beyond any file's, within 64 bits as ms
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongest) {
    return false;
  }
  const double scaled = seconds * 1000.0;
  const auto whole = static_cast<int64_t>(scaled);
  *out = static_cast<uint64_t>(whole) + (scaled - static_cast<double>(whole) >= 0.5 ? 1 : 0);
  return true;
}

}  // namespace

char* PutSeconds(char* at, double seconds) {
  uint64_t ms = 0;
  if (!Milliseconds(seconds, &ms)) {
    return Put(at, "null");
  }
  at = PutUnsigned(at, ms / 1000);
  *at++ = '.';
  return PutPadded(at, static_cast<int64_t>(ms % 1000), 3);
}

char* PutClockDuration(char* at, double seconds) {
  uint64_t ms = 0;
  if (!Milliseconds(seconds, &ms)) {
    return Put(at, "(no duration)");
  }
  const uint64_t totalSeconds = ms / 1000;
  at = PutUnsigned(at, totalSeconds / 3600);
  *at++ = ':';
  at = PutPadded(at, static_cast<int64_t>(totalSeconds / 60 % 60), 2);
  *at++ = ':';
  at = PutPadded(at, static_cast<int64_t>(totalSeconds % 60), 2);
  *at++ = '.';
  return PutPadded(at, static_cast<int64_t>(ms % 1000), 3);
}

}  // namespace kelmo::cli

namespace kelmo::cli {

void AppendCsvText(std::string_view text, TextBuffer* out) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    const uint32_t code = NextCodePoint(text, &at);
    if (code == kNotUtf8) {
      out->Append(kReplacement);
    } else if (code == '"') {
      out->Append("\"\"");
    } else {
      out->Append(text.substr(start, at - start));
    }
  }
}

}  // namespace kelmo::cli
