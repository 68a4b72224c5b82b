// Which bytes of a text stand for themselves in each of the command's renderings, tested
// sixteen bytes at a time where the processor has SSE2 and eight at a time elsewhere; and the
// copy of a short text that needs no escape, made from the words its test loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/text_buffer.h"

namespace kelmo::cli::plain_text {

// Tests of the bytes of a text a word at a time: whether some byte of the word lies below `n`,
// or equals `c`; kHighs marks whether some byte has its high bit (is not ASCII).
template <typename Word>
inline constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
template <typename Word>
inline constexpr Word kHighs = kOnes<Word> * 0x80;

template <typename Word>
inline Word LoadWord(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
template <typename Word>
inline Word BytesBelow(Word word, uint8_t n) {
  return (word - kOnes<Word> * n) & ~word;
}
template <typename Word>
inline Word BytesEqual(Word word, char c) {
  const Word differences = word ^ (kOnes<Word> * static_cast<uint8_t>(c));
  const Word borrowed = differences - kOnes<Word>;
  return borrowed & ~differences;
}

// The bytes that stand for themselves in a JSON string of any bytes: ASCII from the space up,
// but the quote and the backslash. Each kind of plain byte is tested one byte at a time
// (Byte), a word of eight at a time (Words) and, where the processor has SSE2, sixteen at a
// time (Escapes: the bytes that are not plain marked in the result).
struct JsonPlain {
  static bool Byte(char c) {
    return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x80 && c != '"' &&
           c != '\\';
  }
  static bool Words(uint64_t word) {
    return ((BytesBelow(word, 0x20) | BytesEqual(word, '"') | BytesEqual(word, '\\') | word) &
            kHighs<uint64_t>) == 0;
  }
#if defined(__SSE2__)
  static __m128i Escapes(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    return _mm_or_si128(_mm_or_si128(control, bytes),  // the high bit: not ASCII
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  }
#endif
};

// In a JSON string of valid UTF-8: every byte but the control characters, the quote and the
// backslash.
struct JsonUtf8Plain {
  static bool Byte(char c) { return static_cast<uint8_t>(c) >= 0x20 && c != '"' && c != '\\'; }
  static bool Words(uint64_t word) {
    return ((BytesBelow(word, 0x20) | BytesEqual(word, '"') | BytesEqual(word, '\\')) &
            kHighs<uint64_t>) == 0;
  }
#if defined(__SSE2__)
  static __m128i Escapes(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  }
#endif
};

// In a text for a terminal: printable ASCII other than the backslash.
struct DisplayPlain {
  static bool Byte(char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }
  static bool Words(uint64_t word) {
    const uint64_t fromDelete = (word + kOnes<uint64_t>) | word;  // some byte from 0x7F up
    return ((BytesBelow(word, 0x20) | fromDelete | BytesEqual(word, '\\')) & kHighs<uint64_t>) == 0;
  }
#if defined(__SSE2__)
  static __m128i Escapes(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i fromDelete = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x7F)), bytes);
    return _mm_or_si128(_mm_or_si128(control, fromDelete),
                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  }
#endif
};

// In a text for a terminal that is valid UTF-8: printable ASCII but the backslash, and the bytes
// of other characters but the lead bytes of those that may need an escape (C2 for the C1
// controls; D8, E2 and EF for the invisible format characters). A text with one of those
// goes the long way, which decides.
struct DisplayUtf8Plain {
  static bool Byte(char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && byte != 0x7F && c != '\\' && byte != 0xC2 && byte != 0xD8 &&
           byte != 0xE2 && byte != 0xEF;
  }
  static bool Words(uint64_t word) {
    return ((BytesBelow(word, 0x20) | BytesEqual(word, '\x7f') | BytesEqual(word, '\\') |
             BytesEqual(word, '\xc2') | BytesEqual(word, '\xd8') | BytesEqual(word, '\xe2') |
             BytesEqual(word, '\xef')) &
            kHighs<uint64_t>) == 0;
  }
#if defined(__SSE2__)
  static __m128i Escapes(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const auto equal = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(control, equal('\x7f')),
                                     _mm_or_si128(equal('\\'), equal('\xc2'))),
                        _mm_or_si128(equal('\xd8'), _mm_or_si128(equal('\xe2'), equal('\xef'))));
  }
#endif
};

// Whether the sixteen bytes of two words are all plain.
template <typename Plain>
inline bool IsPlainPair(uint64_t low, uint64_t high) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  return _mm_movemask_epi8(Plain::Escapes(bytes)) == 0;
#else
  return Plain::Words(low) && Plain::Words(high);
#endif
}

// Whether every byte of the text is plain, sixteen bytes at a time: the last sixteen end with
// the text (they may test bytes again); a shorter text as its first and last eight or four
// bytes, or the first, middle and last of three or fewer, the rest of the sixteen filled with a
// byte that is plain.
template <typename Plain>
[[gnu::always_inline]] inline bool IsPlainThroughout(std::string_view text) {
  constexpr uint64_t kPlainWord = kOnes<uint64_t> * 'a';
  const char* bytes = text.data();
  const size_t size = text.size();
  constexpr size_t kWord = sizeof(uint64_t);
  if (size > 2 * kWord) {
    for (size_t at = 0; size - at > 2 * kWord; at += 2 * kWord) {
      if (!IsPlainPair<Plain>(LoadWord<uint64_t>(bytes + at),
                              LoadWord<uint64_t>(bytes + at + kWord))) {
        return false;
      }
    }
    return IsPlainPair<Plain>(LoadWord<uint64_t>(bytes + size - 2 * kWord),
                              LoadWord<uint64_t>(bytes + size - kWord));
  }
  if (size >= kWord) {
    return IsPlainPair<Plain>(LoadWord<uint64_t>(bytes), LoadWord<uint64_t>(bytes + size - kWord));
  }
  if (size >= sizeof(uint32_t)) {
    const uint64_t word = LoadWord<uint32_t>(bytes) |
                          uint64_t{LoadWord<uint32_t>(bytes + size - sizeof(uint32_t))} << 32;
    return IsPlainPair<Plain>(word, kPlainWord);
  }
  if (size == 0) {
    return true;
  }
  const uint64_t word = (kPlainWord << 24) | uint64_t{static_cast<uint8_t>(bytes[0])} |
                        uint64_t{static_cast<uint8_t>(bytes[size / 2])} << 8 |
                        uint64_t{static_cast<uint8_t>(bytes[size - 1])} << 16;
  return IsPlainPair<Plain>(word, kPlainWord);
}

// Where the plain bytes from `at` end: eight at a time while whole words are plain, then byte by
// byte.
template <typename Plain>
inline size_t PlainEnd(std::string_view text, size_t at) {
  while (text.size() - at >= sizeof(uint64_t) &&
         Plain::Words(LoadWord<uint64_t>(text.data() + at))) {
    at += sizeof(uint64_t);
  }
  while (at < text.size() && Plain::Byte(text[at])) {
    ++at;
  }
  return at;
}

template <typename Word>
inline void StoreWord(char* at, Word word) {
  std::memcpy(at, &word, sizeof word);
}

// Copies the text to `at` when every byte of it is plain and gives the end of the copy; null
// when some byte is not (the room may then hold bytes of the text past where it counts). A text
// of sixteen bytes or fewer is stored from the words its test loaded.
template <typename Plain>
[[gnu::always_inline]] inline char* PutIfPlain(char* at, std::string_view text) {
  constexpr uint64_t kPlainWord = kOnes<uint64_t> * 'a';
  constexpr size_t kWord = sizeof(uint64_t);
  const char* bytes = text.data();
  const size_t size = text.size();
  if (size > 2 * kWord) {
    return IsPlainThroughout<Plain>(text) ? PutBytes(at, text) : nullptr;
  }
  if (size >= kWord) {
    const auto first = LoadWord<uint64_t>(bytes);
    const auto last = LoadWord<uint64_t>(bytes + size - kWord);
    if (!IsPlainPair<Plain>(first, last)) {
      return nullptr;
    }
    StoreWord(at, first);
    StoreWord(at + size - kWord, last);
    return at + size;
  }
  if (size >= sizeof(uint32_t)) {
    const auto first = LoadWord<uint32_t>(bytes);
    const auto last = LoadWord<uint32_t>(bytes + size - sizeof(uint32_t));
    if (!IsPlainPair<Plain>(first | uint64_t{last} << 32, kPlainWord)) {
      return nullptr;
    }
    StoreWord(at, first);
    StoreWord(at + size - sizeof(uint32_t), last);
    return at + size;
  }
  if (size == 0) {
    return at;
  }
  const char middle = bytes[size / 2];
  const char end = bytes[size - 1];
  const uint64_t word = (kPlainWord << 24) | uint64_t{static_cast<uint8_t>(bytes[0])} |
                        uint64_t{static_cast<uint8_t>(middle)} << 8 |
                        uint64_t{static_cast<uint8_t>(end)} << 16;
  if (!IsPlainPair<Plain>(word, kPlainWord)) {
    return nullptr;
  }
  at[0] = bytes[0];
  at[size / 2] = middle;
  at[size - 1] = end;
  return at + size;
}

}  // namespace kelmo::cli::plain_text
