// The reader's buffer, its fills from the host and its positioning.
#include "input/local_stream.h"

#include <cstdint>

#include "frame/host_utility.h"
#include "frame/platform_heap.h"

namespace {

constexpr uint32_t kDefaultBufferKilobytes = 2;
// From here on the buffer's byte count no longer fits in 32 bits.
constexpr uint32_t kBufferKilobytesLimit = 1u << 22;
constexpr uint32_t kOptionAreaBytes = 16;
constexpr int64_t kLargest32BitPosition = INT32_MAX;

uint32_t BufferKilobytes() {
  uint32_t area[kOptionAreaBytes / sizeof(uint32_t)] = {};
  uint32_t length = kOptionAreaBytes;
  if (UTGetGlobalOption(kOptionBufferKilobytes, area, &length) != 0) {
    return kDefaultBufferKilobytes;
  }
  if (area[0] == 0 || area[0] >= kBufferKilobytesLimit) {
    return kDefaultBufferKilobytes;
  }
  return area[0];
}

// The 64-bit slots are used when the host allows them and offers both; asked anew each time.
bool WideSlotsPresent(const HostFile* file, bool largeFile) {
  return largeFile && file->seek64 != nullptr && file->tell64 != nullptr;
}

bool UseWideSlots(HostFile* file) {
  return WideSlotsPresent(file, file->getInfo(file, kHostInfoLargeFile, nullptr) == 0);
}

// A position that the 32-bit slots can carry without wrapping.
bool FitsNarrowSlots(int64_t position) {
  return position >= 0 && position <= kLargest32BitPosition;
}

// Points an empty buffer at the start of `file`, as a reader made anew would stand.
void StartReading(LocalStream* stream, HostFile* file) {
  stream->bufferPos = 0;
  stream->bytesInBuffer = 0;
  stream->bytesLeft = 0;
  stream->nextByte = stream->buffer;
  stream->hostFile = file;
  stream->modeForHostSeeksOnly = 0;
}

}  // namespace

LocalStream* LocalStreamCreate(HostFile* file) {
  const uint32_t bufferSize = BufferKilobytes() * 1024;
  auto* stream = static_cast<LocalStream*>(PlatformHeapAlloc(sizeof(LocalStream)));
  if (stream == nullptr) {
    return nullptr;
  }
  stream->selfRef = stream;
  stream->buffer = static_cast<uint8_t*>(PlatformHeapAlloc(bufferSize));
  if (stream->buffer == nullptr) {
    PlatformHeapFree(stream);
    return nullptr;
  }
  stream->bufferSize = bufferSize;
  StartReading(stream, file);
  return stream;
}

bool LocalStreamRenew(LocalStream* stream, HostFile* file) {
  if (stream->buffer == nullptr || stream->bufferSize != BufferKilobytes() * 1024) {
    return false;
  }
  StartReading(stream, file);
  return true;
}

HostFile* LocalStreamDestroy(LocalStream* stream) {
  HostFile* file = stream->hostFile;
  if (stream->buffer != nullptr) {
    PlatformHeapFree(stream->buffer);
  }
  PlatformHeapFree(stream->selfRef);
  return file;
}

uint16_t LocalStreamFill(LocalStream* stream) {
  HostFile* file = stream->hostFile;
  const bool wide = UseWideSlots(file);
  stream->bufferPos = AddPosition(stream->bufferPos, stream->bytesInBuffer);

  // The host's own position is compared and corrected only when it is not where we read.
  bool positioned = false;
  if (wide) {
    int64_t hostPosition = 0;
    file->tell64(file, &hostPosition);
    positioned = hostPosition == stream->bufferPos ||
                 file->seek64(file, kHostSeekFromStart, stream->bufferPos) == 0;
  } else if (FitsNarrowSlots(stream->bufferPos)) {
    uint32_t hostPosition = 0;
    file->tell(file, &hostPosition);
    positioned = hostPosition == static_cast<uint32_t>(stream->bufferPos) ||
                 file->seek(file, kHostSeekFromStart, static_cast<int32_t>(stream->bufferPos)) == 0;
  }

  stream->bytesInBuffer = 0;
  if (positioned &&
      file->read(file, stream->buffer, stream->bufferSize, &stream->bytesInBuffer) != 0) {
    stream->bytesInBuffer = 0;
  }
  // A host that reports more than was asked for cannot have put it in the buffer.
  if (stream->bytesInBuffer > stream->bufferSize) {
    stream->bytesInBuffer = stream->bufferSize;
  }
  if (stream->bytesInBuffer == 0) {
    stream->bytesLeft = 0;
    return 0xFFFF;
  }
  stream->bytesLeft = static_cast<int32_t>(stream->bytesInBuffer - 1);
  stream->nextByte = stream->buffer + 1;
  return stream->buffer[0];
}

// A byte that could not be had counts as -1 at its place value.
uint16_t LocalStreamReadWordSlow(LocalStream* stream) {
  const auto high = static_cast<uint16_t>(LocalStreamReadByte(stream));
  const auto low = static_cast<uint16_t>(LocalStreamReadByte(stream));
  return static_cast<uint16_t>(high * 256u + low);
}

uint32_t LocalStreamReadDwordSlow(LocalStream* stream) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = value * 256u + static_cast<uint32_t>(static_cast<int32_t>(LocalStreamReadByte(stream)));
  }
  return value;
}

Status LocalStreamSeekFromEnd(LocalStream* stream, int64_t offset, bool largeFile) {
  HostFile* file = stream->hostFile;
  int64_t target = 0;
  if (WideSlotsPresent(file, largeFile)) {
    if (file->seek64(file, kHostSeekFromEnd, offset) != 0 || file->tell64(file, &target) != 0) {
      return kStatusHostRefused;
    }
  } else {
    uint32_t hostPosition = 0;
    if (offset < INT32_MIN || offset > INT32_MAX ||
        file->seek(file, kHostSeekFromEnd, static_cast<int32_t>(offset)) != 0 ||
        file->tell(file, &hostPosition) != 0) {
      return kStatusHostRefused;
    }
    target = hostPosition;
  }
  if (SeekWithinBuffer(stream, target)) {
    return kStatusDone;
  }
  return LocalStreamSeekToHost(stream, target, largeFile);
}

Status LocalStreamSeekToHost(LocalStream* stream, int64_t target, bool largeFile) {
  HostFile* file = stream->hostFile;
  stream->bytesInBuffer = 0;
  stream->bytesLeft = 0;
  stream->bufferPos = target;
  if (WideSlotsPresent(file, largeFile)) {
    return file->seek64(file, kHostSeekFromStart, target) == 0 ? kStatusDone : kStatusHostRefused;
  }
  // A position the 32-bit slots cannot carry is refused, never wrapped.
  if (!FitsNarrowSlots(target)) {
    return kStatusHostRefused;
  }
  return file->seek(file, kHostSeekFromStart, static_cast<int32_t>(target)) == 0
             ? kStatusDone
             : kStatusHostRefused;
}

namespace {

// The extended size after a size of 1, with the atom's start.
Status ReadExtendedSize(AtomHeader* header, LocalStream* stream, int64_t start) {
  const uint64_t high = LocalStreamReadDword(stream);
  const uint64_t low = LocalStreamReadDword(stream);
  const uint64_t extended = high << 32 | low;
  // A size of 0, or one that would make the atom end before it starts (a negative size,
  // or an end past the largest position), is malformed: no walk may move backwards.
  const uint64_t room =
      static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(start < 0 ? 0 : start);
  if (extended == 0 || extended > room) {
    header->size = 0;
    return kStatusBadSize;
  }
  header->size = static_cast<int64_t>(extended);
  return kStatusDone;
}

// A header's size and type where the buffer does not hold both whole: the first byte's read
// fills a used-up buffer, and the other seven then come from the buffer in one step where it
// holds them; otherwise byte by byte, as the double words' reads take them.
[[gnu::always_inline]] inline void ReadHeaderWords(LocalStream* stream, uint32_t* size32,
                                                 uint32_t* type) {
  const auto first = static_cast<uint32_t>(static_cast<int32_t>(LocalStreamReadByte(stream)));
  if (stream->bytesLeft >= kAtomHeaderSize - 1) {
    const uint8_t* bytes = stream->nextByte - 1;
    *size32 = BigEndianDword(bytes);
    *type = BigEndianDword(bytes + sizeof(uint32_t));
    stream->nextByte += kAtomHeaderSize - 1;
    stream->bytesLeft -= static_cast<int32_t>(kAtomHeaderSize - 1);
    return;
  }
  uint32_t size = first;
  for (int i = 1; i < 4; ++i) {
    size = size * 256u + static_cast<uint32_t>(static_cast<int32_t>(LocalStreamReadByte(stream)));
  }
  *size32 = size;
  *type = LocalStreamReadDword(stream);
}

constexpr int64_t kExtendedHeaderSize = 2 * kAtomHeaderSize;

}  // namespace

Status ReadAtomHeader(AtomHeader* header, LocalStream* stream) {
  if (header == nullptr || stream == nullptr) {
    return kStatusMissing;
  }
  const int64_t start = LocalStreamTell(stream);
  uint32_t size32 = 0;
  // A header that the buffer holds whole is taken from it in one step.
  if (stream->bytesLeft >= kAtomHeaderSize) {
    size32 = BigEndianDword(stream->nextByte);
    header->type = BigEndianDword(stream->nextByte + sizeof(size32));
    stream->nextByte += kAtomHeaderSize;
    stream->bytesLeft -= static_cast<int32_t>(kAtomHeaderSize);
  } else {
    ReadHeaderWords(stream, &size32, &header->type);
  }
  header->size = size32;
  const Status status =
      size32 == kExtendedSizeMark ? ReadExtendedSize(header, stream, start) : kStatusDone;
  header->end = AddPosition(start, header->size);
  return status;
}

bool ReadChildHeaderSlow(AtomHeader* child, LocalStream* stream, int64_t parentEnd,
                         HeaderForm form, Status* status) {
  *status = kStatusDone;
  const int64_t start = LocalStreamTell(stream);
  if (!FieldWithin(stream, kAtomHeaderSize, parentEnd)) {
    return false;
  }
  uint32_t size32 = 0;
  ReadHeaderWords(stream, &size32, &child->type);
  child->size = size32;
  if (!DeliveredUpTo(stream, AddPosition(start, kAtomHeaderSize))) {
    return false;
  }
  if (form == HeaderForm::kAtom && size32 == kExtendedSizeMark) {
    if (!FieldWithin(stream, kAtomHeaderSize, parentEnd)) {
      return false;
    }
    *status = ReadExtendedSize(child, stream, start);
    if (!DeliveredUpTo(stream, AddPosition(start, kExtendedHeaderSize))) {
      return false;
    }
  }
  child->end = BoundedEnd(AddPosition(start, child->size), parentEnd);
  return true;
}
