// UTF-8 and UTF-16 decoding of Unicode text, one host character per emitted unit.
#include <bit>
#include <cstring>

#include "userdata/userdata.h"

namespace {

constexpr uint16_t kNoChar = 0xFFFF;
constexpr uint16_t kByteOrderMark = 0xFEFF;
constexpr int64_t kUnitSize = 2;

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

uint32_t ContinuationBits(LocalStream* stream) {
  return static_cast<uint8_t>(LocalStreamReadByte(stream)) & 0x3Fu;
}

// True when the bytes from `start` up to `next` were really read and lie inside the data:
// past the end the reader stops moving, so a cut unit or sequence shows in its position.
bool WhollyRead(const FilterProc* proc, int64_t next) {
  return next <= proc->streamLength && LocalStreamTell(proc->stream) == next;
}

}  // namespace

// UTF-16 code units after the mark. A high surrogate takes its partner with it; text items
// drop the pair, the copyright notice ends at it.
namespace {
void EmitUtf16RunLibrary(FilterProc* proc, int64_t position, int64_t to, InvalidChar invalid);
void EmitUtf8RunLibrary(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid);
}  // namespace

void EmitUtf16Run(FilterProc* proc, int64_t position, int64_t to, InvalidChar invalid,
                  TextDecoding decoding) {
  if (decoding == TextDecoding::kLibrary) {
    EmitUtf16RunLibrary(proc, position, to, invalid);
    return;
  }
  LocalStream* stream = proc->stream;
  while (position < to) {
    const uint16_t unit = LocalStreamReadWord(stream);
    position = AddPosition(position, kUnitSize);
    if (!WhollyRead(proc, position)) {
      return;
    }
    const bool surrogate = IsHighSurrogate(unit) || IsLowSurrogate(unit);
    if (surrogate || unit == 0 || unit == kNoChar) {
      if (invalid == InvalidChar::kStop) {
        return;
      }
      // The pair begins before the end, so it is read whole.
      if (IsHighSurrogate(unit)) {
        LocalStreamReadWord(stream);
        position = AddPosition(position, kUnitSize);
      }
      continue;
    }
    CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(unit));
  }
}

uint16_t DecodeUTF8Char(LocalStream* stream, uint16_t* bytesTaken) {
  // The end-of-data value -1 counts as the byte 0xFF.
  const auto lead = static_cast<uint8_t>(LocalStreamReadByte(stream));
  const int ones = std::countl_one(lead);
  switch (ones) {
    case 0:
      *bytesTaken = 1;
      return lead;
    case 2: {
      *bytesTaken = 2;
      const uint32_t value = (lead & 0x1Fu) << 6 | ContinuationBits(stream);
      return static_cast<uint16_t>(value);
    }
    case 3: {
      *bytesTaken = 3;
      uint32_t value = (lead & 0x0Fu) << 12;
      value |= ContinuationBits(stream) << 6;
      value |= ContinuationBits(stream);
      return static_cast<uint16_t>(value);
    }
    case 4:
    case 5:
    case 6:
      // Characters beyond 16 bits cannot be shown: their bytes are skipped unread.
      *bytesTaken = static_cast<uint16_t>(ones);
      LocalStreamSeek(stream, kSeekCurrent, ones - 1);
      return kNoChar;
    default:  // a stray continuation byte, 0xFE or 0xFF
      *bytesTaken = 1;
      return kNoChar;
  }
}

namespace {

// ASCII other than NUL that the buffer already holds, read from where the reader stands and
// before the run's end and the data's: each byte is one character, wholly read, so it needs
// none of the decoder's checks, and the reader moves past the bytes taken at once; the
// library's host takes them in one call. Gives the position after them.
int64_t EmitBufferedAscii(FilterProc* proc, int64_t position, int64_t end) {
  LocalStream* stream = proc->stream;
  if (LocalStreamTell(stream) != position || stream->bytesLeft <= 0) {
    return position;
  }
  const uint64_t room = static_cast<uint64_t>(end) - static_cast<uint64_t>(position);
  const auto buffered = static_cast<uint64_t>(stream->bytesLeft);
  const uint8_t* const first = stream->nextByte;
  const uint8_t* const last = first + (room < buffered ? room : buffered);
  const uint8_t* byte = first;
  // Eight bytes at a time while none is NUL or beyond ASCII, then byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  while (last - byte >= 8) {
    uint64_t word;
    std::memcpy(&word, byte, sizeof word);
    if ((((word - kOnes) & ~word) | word) & kHighs) {
      break;
    }
    byte += 8;
  }
  while (byte < last && static_cast<uint8_t>(*byte - 1u) < 0x7Fu) {
    ++byte;
  }
  const auto taken = static_cast<int32_t>(byte - first);
  if (proc->library.asciiRun != nullptr) {
    if (taken != 0) {
      proc->library.asciiRun(first, static_cast<uint32_t>(taken), proc->userWord1,
                             proc->userWord2);
    }
  } else {
    const BoundRoutine<kSOEmitChar> emitChar = BindRoutine<kSOEmitChar>(proc);
    for (const uint8_t* at = first; at < byte; ++at) {
      emitChar(static_cast<uint32_t>(*at));
    }
  }
  stream->nextByte = byte;
  stream->bytesLeft -= taken;
  return AddPosition(position, taken);
}

// The one sequence at `*position` that the buffered loop leaves, emitted unless it is one the
// run drops; moves `*position` past it. False where the run ends there.
bool EmitDecodedChar(FilterProc* proc, int64_t* position, InvalidChar invalid) {
  uint16_t taken = 0;
  const uint16_t value = DecodeUTF8Char(proc->stream, &taken);
  *position = AddPosition(*position, taken);
  if (!WhollyRead(proc, *position)) {
    return false;
  }
  if (value == 0 || value == kNoChar) {
    return invalid != InvalidChar::kStop;
  }
  CallRoutine<kSOEmitChar>(proc, static_cast<uint32_t>(value));
  return true;
}

}  // namespace

void EmitUtf8Run(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid,
                 TextDecoding decoding) {
  if (decoding == TextDecoding::kLibrary) {
    EmitUtf8RunLibrary(proc, from, to, invalid);
    return;
  }
  // Nothing is read from the end of the data on.
  const int64_t end = to < proc->streamLength ? to : proc->streamLength;
  int64_t position = from;
  while (position < end) {
    position = EmitBufferedAscii(proc, position, end);
    if (position >= end || !EmitDecodedChar(proc, &position, invalid)) {
      return;
    }
  }
}

void EmitUnicodeText(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid,
                     TextDecoding decoding) {
  LocalStream* stream = proc->stream;
  const int64_t at = LocalStreamTell(stream);
  if (!SpanWithin(at, kUnitSize, to)) {
    EmitUtf8Run(proc, from, to, invalid, decoding);  // no room for a mark
    return;
  }
  const int64_t afterMark = AddPosition(from, kUnitSize);
  // Where the library's host's buffer holds the first two bytes, they are looked at in memory:
  // the reader stays where the seek back to them would leave it.
  const uint8_t* held = at == from ? HeldBytes(stream, from, afterMark) : nullptr;
  if (held != nullptr) {
    if (BigEndianField<uint16_t>(held) == kByteOrderMark && afterMark <= proc->streamLength) {
      PlaceInBuffer(stream, afterMark);
      EmitUtf16Run(proc, afterMark, to, invalid, decoding);
      return;
    }
    // A text of ASCII alone that the buffer holds goes in one call, the reader left at its end.
    const int64_t end = to < proc->streamLength ? to : proc->streamLength;
    const uint8_t* text = HeldBytes(stream, from, end);
    if (text != nullptr &&
        EmitWholeAscii(proc, text, end - from, stream->bufferPos + stream->bytesInBuffer - from)) {
      PlaceInBuffer(stream, end);
      return;
    }
    EmitUtf8Run(proc, from, to, invalid, decoding);
    return;
  }
  const uint16_t first = LocalStreamReadWord(stream);
  if (first == kByteOrderMark && WhollyRead(proc, afterMark)) {
    EmitUtf16Run(proc, afterMark, to, invalid, decoding);
    return;
  }
  // Not a mark: the two bytes are text. Going back to `from` rather than two bytes back
  // also holds when the data ended inside them.
  LocalStreamSeek(stream, kSeekSet, from);
  EmitUtf8Run(proc, from, to, invalid, decoding);
}

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;

// A code point as the Unicode set's 16-bit units: one, or a surrogate pair.
void EmitCodePoint(const BoundRoutine<kSOEmitChar>& emitChar, uint32_t codePoint) {
  if (codePoint < 0x10000) {
    emitChar(codePoint);
    return;
  }
  const uint32_t offset = codePoint - 0x10000;
  emitChar(0xD800 + (offset >> 10));
  emitChar(0xDC00 + (offset & 0x3FF));
}

// The library's UTF-16: a high surrogate with its low half is one character; a half alone is
// U+FFFD; a NUL is dropped, or ends a text that ends at one.
void EmitUtf16RunLibrary(FilterProc* proc, int64_t position, int64_t to, InvalidChar invalid) {
  LocalStream* stream = proc->stream;
  const BoundRoutine<kSOEmitChar> emitChar = BindRoutine<kSOEmitChar>(proc);
  while (position < to) {
    const uint16_t unit = LocalStreamReadWord(stream);
    position = AddPosition(position, kUnitSize);
    if (!WhollyRead(proc, position)) {
      return;
    }
    if (unit == 0) {
      if (invalid == InvalidChar::kStop) {
        return;
      }
      continue;
    }
    if (unit == kNoChar) {
      continue;
    }
    if (IsHighSurrogate(unit) && position < to) {
      const uint16_t low = LocalStreamReadWord(stream);
      const int64_t next = AddPosition(position, kUnitSize);
      if (WhollyRead(proc, next) && IsLowSurrogate(low)) {
        emitChar(unit);
        emitChar(low);
        position = next;
        continue;
      }
      // Not its partner: the unit after it is read again on its own.
      if (LocalStreamSeek(stream, kSeekSet, position) != kStatusDone) {
        return;
      }
    }
    emitChar(IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacementChar : unit);
  }
}

// The range a continuation byte must lie in after each lead: the shortest form only, no
// surrogates, nothing past U+10FFFF.
struct SequenceForm {
  int length;
  uint32_t bits;
  uint8_t secondLow;
  uint8_t secondHigh;
};
SequenceForm FormOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu, 0x80, 0xBF};
  if (lead == 0xE0) return {3, lead & 0x0Fu, 0xA0, 0xBF};
  if (lead == 0xED) return {3, lead & 0x0Fu, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, lead & 0x0Fu, 0x80, 0xBF};
  if (lead == 0xF0) return {4, lead & 0x07u, 0x90, 0xBF};
  if (lead == 0xF4) return {4, lead & 0x07u, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, lead & 0x07u, 0x80, 0xBF};
  return {0, 0, 0, 0};
}

// The library's UTF-8: every well-formed sequence is its character; a malformed one gives one
// U+FFFD for its longest valid beginning (a lead without its continuation bytes, a stray
// continuation byte, an overlong form), and the byte that broke it is read again.
void EmitUtf8RunLibrary(FilterProc* proc, int64_t from, int64_t to, InvalidChar invalid) {
  LocalStream* stream = proc->stream;
  const int64_t end = to < proc->streamLength ? to : proc->streamLength;
  const BoundRoutine<kSOEmitChar> emitChar = BindRoutine<kSOEmitChar>(proc);
  int64_t position = from;
  while (position < end) {
    position = EmitBufferedAscii(proc, position, end);
    if (position >= end) {
      return;
    }
    const auto lead = static_cast<uint8_t>(LocalStreamReadByte(stream));
    position = AddPosition(position, 1);
    if (!WhollyRead(proc, position)) {
      return;
    }
    if (lead < 0x80) {
      if (lead == 0 && invalid == InvalidChar::kStop) {
        return;
      }
      if (lead != 0) {
        emitChar(lead);
      }
      continue;
    }
    const SequenceForm form = FormOf(lead);
    uint32_t value = form.bits;
    int taken = 1;
    while (taken < form.length && position < end) {
      const auto next = static_cast<uint8_t>(LocalStreamReadByte(stream));
      const uint8_t low = taken == 1 ? form.secondLow : 0x80;
      const uint8_t high = taken == 1 ? form.secondHigh : 0xBF;
      if (!WhollyRead(proc, AddPosition(position, 1))) {
        return;
      }
      if (next < low || next > high) {
        // Not a continuation here: it begins the next sequence.
        if (LocalStreamSeek(stream, kSeekSet, position) != kStatusDone) {
          return;
        }
        break;
      }
      position = AddPosition(position, 1);
      value = value << 6 | (next & 0x3Fu);
      ++taken;
    }
    if (form.length == 0 || taken < form.length) {
      emitChar(kReplacementChar);
      continue;
    }
    if (value != kNoChar) {
      EmitCodePoint(emitChar, value);
    }
  }
}

}  // namespace
