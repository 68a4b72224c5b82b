#include "cli/formats.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelmo::cli {
namespace {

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

// The number as printf's "%0*lld" gives it: its digits after any minus sign padded with zeros
// to `width` characters in all, written straight into the buffer.
void AppendPadded(int64_t value, int width, TextBuffer* out) {
  // Most are the fields of a time or a duration: two or three digits that fill their width.
  if (width == 2 && value >= 0 && value < 100) {
    out->Push(static_cast<char>('0' + value / 10));
    out->Push(static_cast<char>('0' + value % 10));
    return;
  }
  if (width == 3 && value >= 0 && value < 1000) {
    out->Push(static_cast<char>('0' + value / 100));
    out->Push(static_cast<char>('0' + value / 10 % 10));
    out->Push(static_cast<char>('0' + value % 10));
    return;
  }
  constexpr size_t kLongest = 24;
  out->Reserve(kLongest + static_cast<size_t>(width > 0 ? width : 0));
  char* at = out->End();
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
  at += length;
  out->Commit(static_cast<size_t>(at - out->End()));
}

void AppendDate(const host::CivilTime& time, char separator, TextBuffer* out) {
  AppendPadded(time.year, 4, out);
  out->Push('-');
  AppendPadded(time.month, 2, out);
  out->Push('-');
  AppendPadded(time.day, 2, out);
  out->Push(separator);
  AppendPadded(time.hour, 2, out);
  out->Push(':');
  AppendPadded(time.minute, 2, out);
  out->Push(':');
  AppendPadded(time.second, 2, out);
}

}  // namespace

void AppendJsonString(std::string_view text, TextBuffer* out) {
  out->Push('"');
  AppendJsonText(text, out);
  out->Push('"');
}

namespace {

// The bytes a JSON string holds as they are: ASCII from the space up, but the quote and the
// backslash.
bool IsJsonPlain(char c) {
  return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x80 && c != '"' &&
         c != '\\';
}

// Whether all eight bytes from `at` are plain in a JSON string, tested as one word.
bool IsJsonPlainWord(const char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
  const uint64_t backslashes = word ^ (kOnes * '\\');
  const uint64_t quotes = word ^ (kOnes * '"');
  const uint64_t backslash = (backslashes - kOnes) & ~backslashes;
  const uint64_t quote = (quotes - kOnes) & ~quotes;
  return ((below | backslash | quote | word) & kHighs) == 0;  // the high bits: not ASCII
}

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

namespace {

// Whether all eight bytes from `at` stand for themselves in a JSON string of valid UTF-8: none
// is a control character, a quote or a backslash. Tested as one word.
bool IsUtf8JsonPlainWord(const char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
  const uint64_t backslashes = word ^ (kOnes * '\\');
  const uint64_t quotes = word ^ (kOnes * '"');
  const uint64_t backslash = (backslashes - kOnes) & ~backslashes;
  const uint64_t quote = (quotes - kOnes) & ~quotes;
  return ((below | backslash | quote) & kHighs) == 0;
}

bool IsUtf8JsonPlain(char c) {
  return (static_cast<uint8_t>(c) >= 0x20 && c != '"' && c != '\\');
}

}  // namespace

// A text that is plain throughout is tested a word at a time, the last word ending with the
// text, and appended whole; otherwise runs of plain bytes are appended whole.
void AppendJsonUtf8(std::string_view text, TextBuffer* out) {
  constexpr size_t kWord = sizeof(uint64_t);
  size_t at = 0;
  if (text.size() >= kWord) {
    while (text.size() - at > kWord && IsUtf8JsonPlainWord(text.data() + at)) {
      at += kWord;
    }
    if (text.size() - at <= kWord && IsUtf8JsonPlainWord(text.data() + text.size() - kWord)) {
      out->Append(text);
      return;
    }
  }
  at = 0;
  while (at < text.size()) {
    size_t plain = at;
    while (text.size() - plain >= kWord && IsUtf8JsonPlainWord(text.data() + plain)) {
      plain += kWord;
    }
    while (plain < text.size() && IsUtf8JsonPlain(text[plain])) {
      ++plain;
    }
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

// Most texts are plain throughout: tested a word at a time, the last word ending with the text,
// and appended whole. Otherwise runs of plain bytes are found a word at a time and appended
// whole, and what lies between them a character at a time.
void AppendJsonText(std::string_view text, TextBuffer* out) {
  constexpr size_t kWord = sizeof(uint64_t);
  if (text.size() >= kWord) {
    size_t word = 0;
    while (text.size() - word > kWord && IsJsonPlainWord(text.data() + word)) {
      word += kWord;
    }
    if (text.size() - word <= kWord && IsJsonPlainWord(text.data() + text.size() - kWord)) {
      out->Append(text);
      return;
    }
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t plain = at;
    while (text.size() - plain >= kWord && IsJsonPlainWord(text.data() + plain)) {
      plain += kWord;
    }
    while (plain < text.size() && IsJsonPlain(text[plain])) {
      ++plain;
    }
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

// Printable ASCII other than the backslash: the bytes a terminal text shows as they are.
bool IsPlain(char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

// Whether all eight bytes from `at` are plain, tested as one word.
bool IsPlainWord(const char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
  const uint64_t above = (word + kOnes * 0x01) | word;   // some byte from 0x7F up
  const uint64_t quoted = word ^ (kOnes * '\\');
  const uint64_t backslash = (quoted - kOnes) & ~quoted;  // some byte is a backslash
  return ((below | above | backslash) & kHighs) == 0;
}

// Whether the whole text is plain: a word at a time, the last word ending with the text (it
// may take bytes already tested again); a text shorter than a word byte by byte.
bool IsPlainText(std::string_view text) {
  constexpr size_t kWord = sizeof(uint64_t);
  if (text.size() < kWord) {
    for (const char c : text) {
      if (!IsPlain(c)) {
        return false;
      }
    }
    return true;
  }
  for (size_t at = 0; text.size() - at > kWord; at += kWord) {
    if (!IsPlainWord(text.data() + at)) {
      return false;
    }
  }
  return IsPlainWord(text.data() + text.size() - kWord);
}

// Where the eight-byte words from `at` stop being plain: each word is tested whole, so a run
// of plain characters is passed a word at a time. The word that holds a byte of another kind
// is left to the byte loop.
size_t PlainWordsEnd(std::string_view text, size_t at) {
  while (text.size() - at >= sizeof(uint64_t) && IsPlainWord(text.data() + at)) {
    at += sizeof(uint64_t);
  }
  return at;
}

// A text with something to escape.
[[gnu::noinline]] void AppendEscapedText(std::string_view text, TextBuffer* out) {
  size_t at = 0;
  while (at < text.size()) {
    // Plain bytes stand for themselves: take the run in one append.
    size_t plain = PlainWordsEnd(text, at);
    while (plain < text.size() && IsPlain(text[plain])) {
      ++plain;
    }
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
  if (IsPlainText(text)) {
    out->Append(text);
    return;
  }
  AppendEscapedText(text, out);
}

void AppendIsoTime(const host::CivilTime& time, TextBuffer* out) {
  AppendDate(time, 'T', out);
  out->Push('Z');
}

void AppendPersonTime(const host::CivilTime& time, TextBuffer* out) {
  AppendDate(time, ' ', out);
  out->Append(" UTC");
}

namespace {

// A number's digits written straight into the buffer, in room for the longest form.
template <typename Number>
void AppendNumber(Number value, size_t longest, TextBuffer* out) {
  out->Reserve(longest);
  const std::to_chars_result result = std::to_chars(out->End(), out->End() + longest, value);
  out->Commit(static_cast<size_t>(result.ptr - out->End()));
}

constexpr size_t kLongestDouble = 32;
constexpr size_t kLongestInteger = 24;

}  // namespace

void AppendDouble(double value, TextBuffer* out) { AppendNumber(value, kLongestDouble, out); }

// Track numbers, channel counts and the like are mostly below 100: their digits are written
// in line.
void AppendUnsigned(uint64_t value, TextBuffer* out) {
  if (value < 10) {
    out->Push(static_cast<char>('0' + value));
  } else if (value < 100) {
    out->Push(static_cast<char>('0' + value / 10));
    out->Push(static_cast<char>('0' + value % 10));
  } else {
    AppendNumber(value, kLongestInteger, out);
  }
}

void AppendSigned(int64_t value, TextBuffer* out) { AppendNumber(value, kLongestInteger, out); }

void AppendShortDouble(double value, TextBuffer* out) {
  if (!std::isfinite(value)) {
    out->Append("null");
    return;
  }
  AppendDouble(value, out);
}

namespace {

// Whole milliseconds of a duration that can be shown; false for none.
bool Milliseconds(double seconds, uint64_t* out) {
  constexpr double kLongest = 1e15;  // seconds: far beyond any file's, within 64 bits as ms
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongest) {
    return false;
  }
  *out = static_cast<uint64_t>(std::llround(seconds * 1000.0));
  return true;
}

}  // namespace

void AppendSeconds(double seconds, TextBuffer* out) {
  uint64_t ms = 0;
  if (!Milliseconds(seconds, &ms)) {
    out->Append("null");
    return;
  }
  AppendUnsigned(ms / 1000, out);
  out->Push('.');
  AppendPadded(static_cast<int64_t>(ms % 1000), 3, out);
}

void AppendClockDuration(double seconds, TextBuffer* out) {
  uint64_t ms = 0;
  if (!Milliseconds(seconds, &ms)) {
    out->Append("(no duration)");
    return;
  }
  const uint64_t totalSeconds = ms / 1000;
  AppendUnsigned(totalSeconds / 3600, out);
  out->Push(':');
  AppendPadded(static_cast<int64_t>(totalSeconds / 60 % 60), 2, out);
  out->Push(':');
  AppendPadded(static_cast<int64_t>(totalSeconds % 60), 2, out);
  out->Push('.');
  AppendPadded(static_cast<int64_t>(ms % 1000), 3, out);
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
