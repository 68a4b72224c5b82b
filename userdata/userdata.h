// User-data atoms: the dispatcher, text items with their decoding, and the copyright notice.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/filter.h"

Status ReadUserData(FilterProc* proc, int64_t end);
void ReadTextItem(FilterProc* proc, uint32_t propertyId, int64_t end);
// A QuickTime text item's record: a length and a language code, then the text. Codes from
// kFirstUnicodeLanguage on mark Unicode records; below it they are Macintosh codes.
inline constexpr int64_t kTextRecordHeaderSize = 4;
inline constexpr uint16_t kFirstUnicodeLanguage = 0x800;
// The copyright notice, and the 3GPP asset texts of the same layout, with their property id.
void ReadCopyright(FilterProc* proc, uint32_t propertyId, int64_t end);
// The 3GPP recording year, as decimal digits.
void ReadRecordingYear(FilterProc* proc, uint32_t propertyId, int64_t end);
// The 3GPP keywords, one property each.
void ReadKeywords(FilterProc* proc, uint32_t propertyId, int64_t end);

// An XMP packet from the reader's position up to `end`: the properties its XMP names give.
void ReadXmpPacket(FilterProc* proc, int64_t end);
// A top-level "uuid" box: its XMP packet, when its identifier is XMP's.
Status ReadUuidAtom(FilterProc* proc, int64_t end);

// One UTF-8 sequence as a 16-bit value (0xFFFF: nothing to emit) and the bytes it took.
uint16_t DecodeUTF8Char(LocalStream* stream, uint16_t* bytesTaken);

// What a text run does with a character it cannot emit (0, 0xFFFF, a surrogate).
enum class InvalidChar {
  kDrop,  // drop it and go on
  kStop,  // the text ends there
};

// How Unicode text is decoded. The host's view takes one 16-bit unit per character and drops
// what does not fit (or ends the text there); the library's view keeps the characters beyond
// U+FFFF as surrogate pairs and gives U+FFFD for a malformed sequence, ending a text only at a
// NUL where the host's would end it.
enum class TextDecoding : uint8_t { kHost, kLibrary };

inline TextDecoding DecodingOf(const FilterProc* proc) {
  return InLibraryView(proc) ? TextDecoding::kLibrary : TextDecoding::kHost;
}

// Emits the UTF-8 text from the reader's position `from` up to `to`. A sequence that begins
// before `to` is read in full; reading stops where the data ends.
void EmitUtf8Run(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid,
                 TextDecoding decoding = TextDecoding::kHost);

// Emits UTF-16 big-endian code units from the reader's position `from` up to `to`.
void EmitUtf16Run(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid,
                  TextDecoding decoding = TextDecoding::kHost);

// Whether the `count` bytes in memory (at least one) are all ASCII other than NUL; `readable`
// bytes from `bytes` may be read. Eight bytes at a time; the last eight of a text of eight or
// more overlap the word before, and a shorter text is one word with the bytes past it masked
// off where eight may be read.
inline bool IsWholeAscii(const uint8_t* bytes, int64_t count, int64_t readable) {
  if (count <= 0 || count > INT32_MAX) {
    return false;
  }
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const auto notAscii = [](const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return (((word - kOnes) & ~word) | word) & kHighs;
  };
  if (count >= 8) {
    const uint8_t* const lastWord = bytes + count - 8;
    for (const uint8_t* at = bytes; at < lastWord; at += 8) {
      if (notAscii(at) != 0) {
        return false;
      }
    }
    return notAscii(lastWord) == 0;
  }
  if (readable >= 8) {
    return (notAscii(bytes) & ((uint64_t{1} << (8 * count)) - 1)) == 0;
  }
  for (int64_t i = 0; i < count; ++i) {
    if (static_cast<uint8_t>(bytes[i] - 1u) >= 0x7Fu) {
      return false;
    }
  }
  return true;
}

// Where the library's host takes runs of ASCII and the `count` bytes in memory are all ASCII
// other than NUL, gives them to it in one call, as the library's UTF-8 run over the same bytes
// would; false, with nothing emitted, otherwise.
inline bool EmitWholeAscii(const FilterProc* proc, const uint8_t* bytes, int64_t count,
                           int64_t readable) {
  if (proc->library.asciiRun == nullptr || !IsWholeAscii(bytes, count, readable)) {
    return false;
  }
  proc->library.asciiRun(bytes, static_cast<uint32_t>(count), proc->userWord1, proc->userWord2);
  return true;
}

// Emits Unicode text from `from` up to `to`: UTF-16 after a big-endian mark, else UTF-8.
void EmitUnicodeText(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid,
                     TextDecoding decoding = TextDecoding::kHost);

// Locations, in the library's view. ParseIso6709 reads "+DD.DD+DDD.DD[+AAA.A][CRS...][/]"
// (degrees also as DM or DMS, minutes and seconds below 60) into latitude, longitude and
// altitude, and nothing else: false for a text that goes on after it; EmitLocation gives the text as a
// location under `key` (and the file's own name, for a named key) when it parses.
inline constexpr uint32_t kShortText = 64;
bool ParseIso6709(const char* text, uint32_t size, double (&numbers)[3], bool* hasAltitude);
void EmitLocation(FilterProc* proc, uint16_t key, const uint8_t* name, uint32_t nameSize,
                  const char* text, uint32_t size);
// Up to kShortText bytes of text from `from`, ending at `to` or a zero byte; gives the count,
// or 0 for a text longer than that.
uint32_t ReadShortText(LocalStream* stream, int64_t from, int64_t to, char (&text)[kShortText]);
// "\xA9xyz" of user data, and the 3GPP "loci" box.
void ReadLocationItem(FilterProc* proc, int64_t end);
void ReadLocationBox(FilterProc* proc, int64_t end);

// A text property of a user-data item: the host's, or in the library's view the text dates
// (the host's creation date from a text item) under the library's key for them.
inline constexpr uint32_t kItemDateProperty = 0xab;
inline void OpenItemText(FilterProc* proc, uint32_t propertyId, bool library) {
  if (library && propertyId == kItemDateProperty) {
    BeginLibraryText(proc, kKeyDate);
  } else {
    OpenPropertyTag(proc, propertyId);
  }
}
inline void CloseItemText(FilterProc* proc, uint32_t propertyId, bool library) {
  if (library && propertyId == kItemDateProperty) {
    EndLibraryText(proc);
  } else {
    ClosePropertyTag(proc, propertyId);
  }
}

// Chapter titles. NoteChapterList keeps where the first Nero chapter list of the movie's own
// user data lies (the item reader's position is its body); EmitChapterList emits its titles
// after the movie's walk.
void NoteChapterList(FilterProc* proc, int64_t end);
void EmitChapterList(FilterProc* proc);

// How a chapter's text is written: UTF-8, or UTF-16 after a big-endian mark and else UTF-8.
enum class ChapterText : uint8_t { kUtf8, kMarkedUnicode };

// What became of a chapter's title.
enum class TitleResult : uint8_t {
  kEmitted,
  kNotInData,  // it does not lie within the data: it gives nothing, the next one is read
  kDataEnded,  // the host did not deliver it, or not all of it: no further title is read
};

// Emits the title [from, to) of a chapter that starts at `start` (100 ns units) as property
// 0xa7, in Unicode, when the host delivers it whole.
TitleResult EmitChapterTitle(FilterProc* proc, int64_t from, int64_t to, int64_t start,
                             ChapterText form);
