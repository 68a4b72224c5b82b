// The buffered big-endian reader over the host's file, its positioning and atom headers.
#pragma once

#include <cstdint>

#include "frame/host_file.h"

// 16-bit statuses, passed upward unchanged.
using Status = uint16_t;
inline constexpr Status kStatusDone = 0;
inline constexpr Status kStatusHostRefused = 0xFFFF;  // a seek or tell the host refused
inline constexpr Status kStatusBadSize = 9;   // a malformed atom size, or an unknown file id
inline constexpr Status kStatusMissing = 18;  // a missing reader or record

// Four-character codes as big-endian integers: FourCC("moov"), and MarkedCode("nam") for the
// QuickTime types that open with the byte 0xA9.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
inline constexpr uint8_t kMarkByte = 0xA9;
constexpr uint32_t MarkedCode(const char (&code)[4]) {
  const char marked[5] = {static_cast<char>(kMarkByte), code[0], code[1], code[2], '\0'};
  return FourCC(marked);
}

struct LocalStream {
  int32_t bytesLeft;        // unread bytes in the buffer; negative once used up
  uint32_t bytesInBuffer;   // what the last fill delivered, 0 at the end of the data
  int64_t bufferPos;        // stream position of the buffer's first byte
  const uint8_t* nextByte;  // next unread byte, while bytesLeft is positive
  HostFile* hostFile;       // not owned
  LocalStream* selfRef;
  uint8_t* buffer;
  uint32_t bufferSize;
  // Set by the library's own host, whose answer to the mode query never changes: a seek asks
  // for the mode only when it goes to the host. 0 for every other host: every seek asks.
  uint32_t modeForHostSeeksOnly;
};

// Seek origins.
inline constexpr uint16_t kSeekSet = 0;
inline constexpr uint16_t kSeekCurrent = 1;
inline constexpr uint16_t kSeekEnd = 2;

// The values a read gives where the data has ended.
inline constexpr int16_t kEndOfDataByte = -1;

struct AtomHeader {
  uint32_t type;
  int64_t size;  // header included
  int64_t end;   // position just past the atom
};

inline constexpr int64_t kAtomHeaderSize = 8;
inline constexpr uint32_t kExtendedSizeMark = 1;

LocalStream* LocalStreamCreate(HostFile* file);
HostFile* LocalStreamDestroy(LocalStream* stream);
// The reader as LocalStreamCreate would make it over `file`, in its own record and buffer,
// when the option still sizes the buffer as it is; false, and nothing changed, otherwise.
bool LocalStreamRenew(LocalStream* stream, HostFile* file);
uint16_t LocalStreamFill(LocalStream* stream);

// The hot path: a decrement, a sign test and a step of the pointer.
inline int16_t LocalStreamReadByte(LocalStream* stream) {
  if (--stream->bytesLeft < 0) {
    return static_cast<int16_t>(LocalStreamFill(stream));
  }
  return *stream->nextByte++;
}

// Byte by byte, for values that reach past the buffer or the data.
uint16_t LocalStreamReadWordSlow(LocalStream* stream);
uint32_t LocalStreamReadDwordSlow(LocalStream* stream);

// Big-endian values; a value that lies whole in the buffer is taken from it in one step.
inline uint16_t LocalStreamReadWord(LocalStream* stream) {
  if (stream->bytesLeft < 2) {
    return LocalStreamReadWordSlow(stream);
  }
  const uint8_t* bytes = stream->nextByte;
  stream->nextByte += 2;
  stream->bytesLeft -= 2;
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// A big-endian double word from four bytes in memory.
inline uint32_t BigEndianDword(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

inline uint32_t LocalStreamReadDword(LocalStream* stream) {
  if (stream->bytesLeft < 4) {
    return LocalStreamReadDwordSlow(stream);
  }
  const uint8_t* bytes = stream->nextByte;
  stream->nextByte += 4;
  stream->bytesLeft -= 4;
  return BigEndianDword(bytes);
}

inline int64_t LocalStreamTell(const LocalStream* stream) {
  const uint32_t consumed = stream->bytesInBuffer - static_cast<uint32_t>(stream->bytesLeft);
  return static_cast<int64_t>(static_cast<uint64_t>(stream->bufferPos) + consumed);
}

// Position arithmetic that wraps instead of overflowing, for sizes read from the file.
constexpr int64_t AddPosition(int64_t position, int64_t delta) {
  return static_cast<int64_t>(static_cast<uint64_t>(position) + static_cast<uint64_t>(delta));
}

// Moves the reader onto `target` when the buffer holds it, and says whether it did.
inline bool SeekWithinBuffer(LocalStream* stream, int64_t target) {
  const int64_t bufferEnd = AddPosition(stream->bufferPos, stream->bytesInBuffer);
  if (stream->bufferPos <= target && target < bufferEnd) {
    const auto skip = static_cast<uint32_t>(target - stream->bufferPos);
    stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - skip);
    stream->nextByte = stream->buffer + skip;
    return true;
  }
  return false;
}

// The seek's host side: a target outside the buffer, or any seek from the end. `largeFile`
// is the answer to the mode query that the seek has already made.
Status LocalStreamSeekToHost(LocalStream* stream, int64_t target, bool largeFile);
Status LocalStreamSeekFromEnd(LocalStream* stream, int64_t offset, bool largeFile);

// Every seek asks the host for the mode first (for the library's own host, whose answer does not
// change, only a seek that goes to the host); a target inside the buffer then needs no other
// host call, so that case stays in line and the rest goes out of line.
inline Status LocalStreamSeek(LocalStream* stream, uint16_t origin, int64_t offset) {
  HostFile* file = stream->hostFile;
  if (stream->modeForHostSeeksOnly != 0 && origin != kSeekEnd) {
    const int64_t target =
        origin == kSeekCurrent ? AddPosition(LocalStreamTell(stream), offset) : offset;
    if (SeekWithinBuffer(stream, target)) {
      return kStatusDone;
    }
    return LocalStreamSeekToHost(stream, target,
                                 file->getInfo(file, kHostInfoLargeFile, nullptr) == 0);
  }
  const bool largeFile = file->getInfo(file, kHostInfoLargeFile, nullptr) == 0;
  if (origin == kSeekEnd) {
    return LocalStreamSeekFromEnd(stream, offset, largeFile);
  }
  const int64_t target =
      origin == kSeekCurrent ? AddPosition(LocalStreamTell(stream), offset) : offset;
  if (SeekWithinBuffer(stream, target)) {
    return kStatusDone;
  }
  return LocalStreamSeekToHost(stream, target, largeFile);
}

// LocalStreamSeek from the start, with the reader's position after it in *position: `target`
// itself where the buffer holds it, so a walk keeps its position without asking the reader.
inline Status LocalStreamSeekSet(LocalStream* stream, int64_t target, int64_t* position) {
  HostFile* file = stream->hostFile;
  bool largeFile = true;
  if (stream->modeForHostSeeksOnly == 0) {
    largeFile = file->getInfo(file, kHostInfoLargeFile, nullptr) == 0;
  }
  if (SeekWithinBuffer(stream, target)) {
    *position = target;
    return kStatusDone;
  }
  if (stream->modeForHostSeeksOnly != 0) {
    largeFile = file->getInfo(file, kHostInfoLargeFile, nullptr) == 0;
  }
  const Status status = LocalStreamSeekToHost(stream, target, largeFile);
  *position = LocalStreamTell(stream);
  return status;
}

// Sends the reader to `target` so that the next read fills the buffer from there, even where
// the buffer holds it now: for a span that must be seen whole in one fill.
inline Status LocalStreamRefillAt(LocalStream* stream, int64_t target) {
  HostFile* file = stream->hostFile;
  const bool largeFile = file->getInfo(file, kHostInfoLargeFile, nullptr) == 0;
  return LocalStreamSeekToHost(stream, target, largeFile);
}

// Whether the buffer holds every byte of [from, to).
inline bool BufferHolds(const LocalStream* stream, int64_t from, int64_t to) {
  return stream->bufferPos <= from && from <= to &&
         to - stream->bufferPos <= static_cast<int64_t>(stream->bytesInBuffer);
}

Status ReadAtomHeader(AtomHeader* header, LocalStream* stream);

// ReadAtomHeader with a header that the buffer holds whole, without an extended size, taken in
// line; `start` is the reader's position.
[[gnu::always_inline]] inline Status ReadAtomHeaderAt(AtomHeader* header, LocalStream* stream,
                                                      int64_t start) {
  if (stream->bytesLeft >= kAtomHeaderSize) {
    const uint8_t* bytes = stream->nextByte;
    const uint32_t size32 = BigEndianDword(bytes);
    if (size32 != kExtendedSizeMark) {
      header->type = BigEndianDword(bytes + sizeof(size32));
      header->size = size32;
      header->end = AddPosition(start, size32);
      stream->nextByte += kAtomHeaderSize;
      stream->bytesLeft -= static_cast<int32_t>(kAtomHeaderSize);
      return kStatusDone;
    }
  }
  AtomHeader slow{};
  const Status status = ReadAtomHeader(&slow, stream);
  *header = slow;
  return status;
}

// Whether `size` bytes from `at` lie within `end`.
constexpr bool SpanWithin(int64_t at, int64_t size, int64_t end) {
  return at <= end && end - at >= size;
}

// Whether `size` bytes from the reader's position lie within `end`.
inline bool FieldWithin(const LocalStream* stream, int64_t size, int64_t end) {
  return SpanWithin(LocalStreamTell(stream), size, end);
}

// Whether the reader stands at `next`: past the end of the data it stops moving, so a field
// that the host did not deliver shows in the position.
inline bool DeliveredUpTo(const LocalStream* stream, int64_t next) {
  return LocalStreamTell(stream) == next;
}

// Whether the host has delivered the byte before `end` into the buffer the reader holds now.
inline bool BufferReaches(const LocalStream* stream, int64_t end) {
  return stream->bytesInBuffer != 0 && stream->bufferPos < end &&
         end - stream->bufferPos <= static_cast<int64_t>(stream->bytesInBuffer);
}

// An atom ends at the smaller of its own end and its parent's.
constexpr int64_t BoundedEnd(int64_t end, int64_t parentEnd) {
  return end < parentEnd ? end : parentEnd;
}

// How a child's header is read: an atom's, with the 64-bit size after a size of 1, or a
// user-data item's, whose size of 1 is literal.
enum class HeaderForm : uint8_t { kAtom, kItem };

// The bound every walk below the top level keeps: a child's header is read only when all of it
// lies within its parent and the host delivers it, and the child's end is bounded by its
// parent's, so no reader takes another atom's bytes. False when the walk ends there; otherwise
// *status is the header's own status (9 for a malformed extended size).
bool ReadChildHeaderSlow(AtomHeader* child, LocalStream* stream, int64_t parentEnd,
                         HeaderForm form, Status* status);

// A header that the buffer holds whole, inside its parent and without an extended size, is
// taken straight from the buffer; every other case goes the byte-wise way. `start` is the
// reader's position, which a walk that keeps it passes in.
[[gnu::always_inline]] inline bool ReadChildHeaderAt(AtomHeader* child, LocalStream* stream,
                                                     int64_t start, int64_t parentEnd,
                                                     HeaderForm form, Status* status) {
  if (stream->bytesLeft >= kAtomHeaderSize && SpanWithin(start, kAtomHeaderSize, parentEnd)) {
    const uint8_t* bytes = stream->nextByte;
    const uint32_t size32 = BigEndianDword(bytes);
    if (form == HeaderForm::kItem || size32 != kExtendedSizeMark) {
      stream->nextByte += kAtomHeaderSize;
      stream->bytesLeft -= static_cast<int32_t>(kAtomHeaderSize);
      child->type = BigEndianDword(bytes + sizeof(size32));
      child->size = size32;
      child->end = BoundedEnd(AddPosition(start, size32), parentEnd);
      *status = kStatusDone;
      return true;
    }
  }
  // Through a copy, so that the caller's header and status can stay out of memory.
  AtomHeader slow{};
  Status slowStatus = kStatusDone;
  const bool read = ReadChildHeaderSlow(&slow, stream, parentEnd, form, &slowStatus);
  *child = slow;
  *status = slowStatus;
  return read;
}

inline bool ReadChildHeader(AtomHeader* child, LocalStream* stream, int64_t parentEnd,
                            HeaderForm form, Status* status) {
  return ReadChildHeaderAt(child, stream, LocalStreamTell(stream), parentEnd, form, status);
}

// A big-endian field of one, two or four bytes at the reader's position, taken only when it
// lies within `end` and the host really delivered it. One that the buffer holds whole is
// delivered by being there.
template <typename Value>
[[gnu::always_inline]] inline bool ReadFieldWithin(LocalStream* stream, int64_t end,
                                                   Value* value) {
  constexpr int64_t kWidth = sizeof(Value);
  static_assert(kWidth == 1 || kWidth == 2 || kWidth == 4);
  const int64_t start = LocalStreamTell(stream);
  if (!SpanWithin(start, kWidth, end)) {
    return false;
  }
  const bool buffered = stream->bytesLeft >= kWidth;
  if constexpr (kWidth == 4) {
    *value = LocalStreamReadDword(stream);
  } else if constexpr (kWidth == 2) {
    *value = LocalStreamReadWord(stream);
  } else {
    *value = static_cast<Value>(LocalStreamReadByte(stream));
  }
  return buffered || DeliveredUpTo(stream, AddPosition(start, kWidth));
}

// The same field at `at`, the reader sent there first. Where the seek asks no host (the
// library's own host) and the buffer holds the field, it is read from the buffer in line,
// leaving the reader where the seek and the read would.
template <typename Value>
[[gnu::always_inline]] inline bool ReadFieldAt(LocalStream* stream, int64_t at, int64_t end,
                                               Value* value) {
  constexpr int64_t kWidth = sizeof(Value);
  if (!SpanWithin(at, kWidth, end)) {
    return false;
  }
  if (stream->modeForHostSeeksOnly != 0 && BufferHolds(stream, at, AddPosition(at, kWidth))) {
    const auto skip = static_cast<uint32_t>(at - stream->bufferPos);
    const uint8_t* bytes = stream->buffer + skip;
    if constexpr (kWidth == 4) {
      *value = static_cast<Value>(BigEndianDword(bytes));
    } else if constexpr (kWidth == 2) {
      *value = static_cast<Value>(bytes[0] << 8 | bytes[1]);
    } else {
      *value = static_cast<Value>(bytes[0]);
    }
    stream->nextByte = bytes + kWidth;
    stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - skip - kWidth);
    return true;
  }
  return LocalStreamSeek(stream, kSeekSet, at) == kStatusDone &&
         ReadFieldWithin(stream, end, value);
}

// The bytes of [from, to) where the library's own host's buffer holds them all and a seek to
// `from` stays inside it (its seeks and reads inside the buffer ask nothing of the host); null
// for every other host and span.
inline const uint8_t* HeldBytes(const LocalStream* stream, int64_t from, int64_t to) {
  if (stream->modeForHostSeeksOnly == 0 || !BufferHolds(stream, from, to) ||
      from - stream->bufferPos >= static_cast<int64_t>(stream->bytesInBuffer)) {
    return nullptr;
  }
  return stream->buffer + static_cast<uint32_t>(from - stream->bufferPos);
}

// The bytes from `from` up to `to` where the library's own host's buffer holds them and `to`
// lies before the buffer's end, so that a seek to any position from `from` to `to` stays in the
// buffer; null for every other host and span.
inline const uint8_t* HeldBefore(const LocalStream* stream, int64_t from, int64_t to) {
  if (stream->modeForHostSeeksOnly == 0 || stream->bufferPos > from || from > to ||
      to - stream->bufferPos >= static_cast<int64_t>(stream->bytesInBuffer)) {
    return nullptr;
  }
  return stream->buffer + static_cast<uint32_t>(from - stream->bufferPos);
}

// Whether a seek to `target` stays in the buffer.
inline bool BufferHoldsByte(const LocalStream* stream, int64_t target) {
  return stream->bufferPos <= target &&
         target - stream->bufferPos < static_cast<int64_t>(stream->bytesInBuffer);
}

// Puts the reader on `target`, which lies in the buffer or just past its last byte, as a read
// from the buffer ending there would leave it.
inline void PlaceInBuffer(LocalStream* stream, int64_t target) {
  const auto skip = static_cast<uint32_t>(target - stream->bufferPos);
  stream->nextByte = stream->buffer + skip;
  stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - skip);
}

// A big-endian field of 1, 2, 4 or 8 bytes from memory.
template <typename Value>
inline Value BigEndianField(const uint8_t* bytes) {
  constexpr int kWidth = sizeof(Value);
  static_assert(kWidth == 1 || kWidth == 2 || kWidth == 4 || kWidth == 8);
  if constexpr (kWidth == 8) {
    return static_cast<Value>(uint64_t{BigEndianDword(bytes)} << 32 | BigEndianDword(bytes + 4));
  } else if constexpr (kWidth == 4) {
    return static_cast<Value>(BigEndianDword(bytes));
  } else if constexpr (kWidth == 2) {
    return static_cast<Value>(bytes[0] << 8 | bytes[1]);
  } else {
    return static_cast<Value>(bytes[0]);
  }
}

// The fields of one atom, each taken at a position only when it lies within a bound (the atom's
// end, or a part's inside it), as ReadFieldAt takes them; an 8-byte field is two double words.
// Where the library's host's buffer holds the whole atom, a field inside it is read from memory
// and the reader does not move; otherwise the reader is sent to the field, with the host calls
// that makes. Either way a field gives the same value and answer, and the caller places the
// reader itself afterwards.
class AtomFields {
 public:
  AtomFields(LocalStream* stream, int64_t body, int64_t end)
      : stream_(stream), body_(body), end_(end), held_(HeldBytes(stream, body, end)) {}

  template <typename Value>
  [[gnu::always_inline]] bool ReadAt(int64_t at, int64_t bound, Value* value) const {
    constexpr int64_t kWidth = sizeof(Value);
    if (held_ != nullptr && at >= body_ && SpanWithin(at, kWidth, bound) &&
        SpanWithin(at, kWidth, end_)) {
      *value = BigEndianField<Value>(held_ + (at - body_));
      return true;
    }
    if constexpr (kWidth == 8) {
      uint32_t high = 0;
      uint32_t low = 0;
      if (!ReadFieldAt(stream_, at, bound, &high) ||
          !ReadFieldAt(stream_, AddPosition(at, 4), bound, &low)) {
        return false;
      }
      *value = static_cast<Value>(uint64_t{high} << 32 | low);
      return true;
    } else {
      return ReadFieldAt(stream_, at, bound, value);
    }
  }

  // A field `offset` bytes into the body, within the atom's end.
  template <typename Value>
  [[gnu::always_inline]] bool Read(int64_t offset, Value* value) const {
    if (held_ != nullptr && offset >= 0) {
      if (end_ - body_ - offset < static_cast<int64_t>(sizeof(Value))) {
        return false;  // as ReadFieldAt refuses it, without moving the reader
      }
      *value = BigEndianField<Value>(held_ + offset);
      return true;
    }
    return ReadAt(AddPosition(body_, offset), end_, value);
  }

  bool held() const { return held_ != nullptr; }
  // The held byte at `at`, which lies in the atom.
  const uint8_t* HeldAt(int64_t at) const { return held_ + (at - body_); }
  int64_t body() const { return body_; }
  int64_t end() const { return end_; }
  LocalStream* stream() const { return stream_; }

 private:
  LocalStream* stream_;
  int64_t body_;
  int64_t end_;
  const uint8_t* held_;
};

// The one lookup of a four-character code in a constant table of rows with a `type` column.
template <typename Row, int N>
constexpr const Row* FindRow(const Row (&rows)[N], uint32_t type) {
  for (const Row& row : rows) {
    if (row.type == type) {
      return &row;
    }
  }
  return nullptr;
}
