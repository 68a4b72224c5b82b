// The profile numbers worked out from the tracks, for a movie without a profile of its own:
// the largest channel count and bit rate of its sound tracks, the size of its largest video.
#include <algorithm>
#include <iterator>

#include "movie/movie.h"

namespace {

constexpr uint32_t kChannelCountProperty = 0xe0;
constexpr uint32_t kAudioBitRateProperty = 0xe1;
constexpr uint32_t kVideoWidthProperty = 0xcb;
constexpr uint32_t kVideoHeightProperty = 0xcc;

constexpr int64_t kDwordSize = 4;
constexpr int64_t kWordSize = 2;
constexpr int64_t kByteSize = 1;

// Track header: the width and height, 16.16 numbers, stand after this many body bytes.
constexpr int64_t kTrackSizeAtVersion0 = 76;
constexpr int64_t kTrackSizeAtVersion1 = 88;
constexpr uint32_t kFixedPointShift = 16;
// Handler reference: version and flags and the component type come before the handler type.
constexpr int64_t kHandlerTypeAt = 8;
// Sample description: version and flags, the entry count, then the entries.
constexpr int64_t kEntryCountAt = 4;
// A sample entry's body opens with six reserved bytes and its data reference index.
constexpr int64_t kSoundVersionAt = 8;
// Bit rate box: the decoding buffer's size, then the maximum bit rate.
constexpr int64_t kBitRateAt = 4;
// Stream descriptor box: its version and flags, then the descriptors.
constexpr int64_t kDescriptorsAt = 4;

// The forms of the QuickTime sound description (ISO audio entries are version 0's form):
// where the channel count stands and where the child atoms begin, from the entry's body.
struct SoundForm {
  uint16_t version;
  int64_t countAt;
  bool wideCount;  // a 32-bit count rather than a 16-bit one
  int64_t extensionsAt;
};
constexpr SoundForm kSoundForms[] = {
    {0, 16, false, 28},
    {1, 16, false, 44},
    {2, 40, true, 64},
};

// MPEG-4 descriptors: the elementary stream descriptor holds the decoder configuration,
// whose maximum bit rate follows its object type, stream type and 24-bit buffer size.
constexpr uint8_t kEsDescriptorTag = 3;
constexpr uint8_t kDecoderConfigTag = 4;
constexpr int64_t kDecoderBitRateAt = 5;
constexpr int kDescriptorSizeBytes = 4;
constexpr uint8_t kMoreSizeBytes = 0x80;
constexpr uint8_t kSizeBits = 0x7F;
// Elementary stream descriptor flags, each adding a field after the 16-bit id and the flags.
constexpr uint8_t kDependsOnStream = 0x80;
constexpr uint8_t kHasUrl = 0x40;
constexpr uint8_t kHasClockStream = 0x20;
constexpr int64_t kEsIdAndFlagsSize = 3;

void NoteBitRate(FilterProc* proc, uint32_t bitRate) {
  uint32_t& kept = proc->movieFeatures.track.maxBitRate;
  kept = std::max(kept, bitRate);
}

struct Descriptor {
  uint8_t tag;
  int64_t body;
  int64_t end;
};

// An MPEG-4 descriptor's tag and size (up to four bytes of seven bits); its end never lies
// past its parent's.
bool ReadDescriptorHeader(FilterProc* proc, int64_t at, int64_t parentEnd, Descriptor* out) {
  if (!ReadFieldAt(proc->stream, at, parentEnd, &out->tag)) {
    return false;
  }
  int64_t position = AddPosition(at, kByteSize);
  int64_t size = 0;
  for (int i = 0; i < kDescriptorSizeBytes; ++i) {
    uint8_t byte = 0;
    if (!ReadFieldAt(proc->stream, position, parentEnd, &byte)) {
      return false;
    }
    position = AddPosition(position, kByteSize);
    size = size << 7 | (byte & kSizeBits);
    if ((byte & kMoreSizeBytes) == 0) {
      break;
    }
  }
  out->body = position;
  out->end = BoundedEnd(AddPosition(position, size), parentEnd);
  return true;
}

// The decoder configuration's maximum bit rate, among the descriptors inside an elementary
// stream descriptor.
void ReadEsDescriptor(FilterProc* proc, const Descriptor& es) {
  uint8_t flags = 0;
  if (!ReadFieldAt(proc->stream, AddPosition(es.body, kEsIdAndFlagsSize - 1), es.end, &flags)) {
    return;
  }
  int64_t position = AddPosition(es.body, kEsIdAndFlagsSize);
  if ((flags & kDependsOnStream) != 0) {
    position = AddPosition(position, kWordSize);
  }
  if ((flags & kHasUrl) != 0) {
    uint8_t urlLength = 0;
    if (!ReadFieldAt(proc->stream, position, es.end, &urlLength)) {
      return;
    }
    position = AddPosition(position, kByteSize + urlLength);
  }
  if ((flags & kHasClockStream) != 0) {
    position = AddPosition(position, kWordSize);
  }
  Descriptor inner;
  while (position < es.end && ReadDescriptorHeader(proc, position, es.end, &inner)) {
    if (inner.tag == kDecoderConfigTag) {
      uint32_t bitRate = 0;
      if (ReadFieldAt(proc->stream, AddPosition(inner.body, kDecoderBitRateAt), inner.end,
                      &bitRate)) {
        NoteBitRate(proc, bitRate);
      }
      return;
    }
    position = inner.end;
  }
}

}  // namespace

Status ReadTrackHeaderAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  uint32_t versionAndFlags = 0;
  if (ReadFieldAt(proc->stream, body, end, &versionAndFlags)) {
    const uint32_t version = versionAndFlags >> 24;
    const int64_t sizeAt = version == 0   ? kTrackSizeAtVersion0
                           : version == 1 ? kTrackSizeAtVersion1
                                          : -1;
    uint32_t width = 0;
    uint32_t height = 0;
    if (sizeAt >= 0 && ReadFieldAt(proc->stream, AddPosition(body, sizeAt), end, &width) &&
        ReadFieldAt(proc->stream, AddPosition(body, sizeAt + kDwordSize), end, &height)) {
      proc->movieFeatures.track.width = width >> kFixedPointShift;
      proc->movieFeatures.track.height = height >> kFixedPointShift;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status ReadMediaHandlerAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  uint32_t handlerType = 0;
  if (ReadFieldAt(proc->stream, AddPosition(LocalStreamTell(stream), kHandlerTypeAt), end,
                  &handlerType)) {
    proc->movieFeatures.track.handlerType = handlerType;
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

// The first sample description of a track, read in the sound description's form: its channel
// count and the bit rate that its child atoms give, which count once the track's handler says
// it is a sound track.
Status ReadSampleDescriptionAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  uint32_t count = 0;
  AtomHeader entry;
  Status status = kStatusDone;
  if (!ReadFieldAt(proc->stream, AddPosition(body, kEntryCountAt), end, &count) || count == 0 ||
      !ReadChildHeader(&entry, stream, end, HeaderForm::kAtom, &status) || status != kStatusDone ||
      entry.size == 0) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  const int64_t entryBody = LocalStreamTell(stream);
  const int64_t entryEnd = entry.end;
  uint16_t version = 0;
  const SoundForm* form = nullptr;
  if (ReadFieldAt(proc->stream, AddPosition(entryBody, kSoundVersionAt), entryEnd, &version)) {
    for (const SoundForm& row : kSoundForms) {
      if (row.version == version) {
        form = &row;
      }
    }
  }
  if (form != nullptr) {
    const int64_t countAt = AddPosition(entryBody, form->countAt);
    uint32_t channels = 0;
    uint16_t narrow = 0;
    if (form->wideCount ? ReadFieldAt(proc->stream, countAt, entryEnd, &channels)
                        : ReadFieldAt(proc->stream, countAt, entryEnd, &narrow)) {
      proc->movieFeatures.track.channelCount = form->wideCount ? channels : narrow;
    }
    const int64_t extensions = AddPosition(entryBody, form->extensionsAt);
    if (extensions < entryEnd && LocalStreamSeek(stream, kSeekSet, extensions) == kStatusDone) {
      status = ReadSoundExtensions(proc, entryEnd);
      if (status != kStatusDone) {
        return status;
      }
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status ReadBitRateAtom(FilterProc* proc, int64_t end) {
  uint32_t bitRate = 0;
  if (ReadFieldAt(proc->stream, AddPosition(LocalStreamTell(proc->stream), kBitRateAt), end,
                  &bitRate)) {
    NoteBitRate(proc, bitRate);
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

Status ReadStreamDescriptorAtom(FilterProc* proc, int64_t end) {
  const int64_t descriptors = AddPosition(LocalStreamTell(proc->stream), kDescriptorsAt);
  Descriptor es;
  if (ReadDescriptorHeader(proc, descriptors, end, &es) && es.tag == kEsDescriptorTag) {
    ReadEsDescriptor(proc, es);
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

void BeginMovieFeatures(FilterProc* proc, int64_t end) {
  proc->movieFeatures = MovieFeatures{};
  NoteMovieEnd(proc, end);
}

void NoteMovieEnd(FilterProc* proc, int64_t end) {
  if (BufferReaches(proc->stream, end)) {
    proc->movieFeatures.endDelivered = 1;
  }
}

void BeginTrackFeatures(FilterProc* proc) { proc->movieFeatures.track = TrackFeatures{}; }

void EndTrackFeatures(FilterProc* proc) {
  MovieFeatures& movie = proc->movieFeatures;
  const TrackFeatures& track = movie.track;
  if (track.handlerType == kSoundHandler) {
    movie.channelCount = std::max(movie.channelCount, track.channelCount);
    movie.maxBitRate = std::max(movie.maxBitRate, track.maxBitRate);
  } else if (track.handlerType == kVideoHandler) {
    const uint64_t area = uint64_t{track.width} * track.height;
    if (movie.hasVideo == 0 || area > movie.videoArea) {
      movie.hasVideo = 1;
      movie.videoArea = area;
      movie.videoWidth = track.width;
      movie.videoHeight = track.height;
    }
  }
}

// Emitted only when the whole "moov" was really there, so that a file cut inside it gives a
// beginning of the whole file's output: a fill of the walk held its last byte, or that byte
// is read now to know.
Status EmitMovieFeatures(FilterProc* proc, int64_t end) {
  const MovieFeatures& movie = proc->movieFeatures;
  const struct {
    uint32_t propertyId;
    uint32_t value;
  } numbers[] = {
      {kChannelCountProperty, movie.channelCount},
      {kAudioBitRateProperty, movie.maxBitRate},
      {kVideoWidthProperty, movie.videoWidth},
      {kVideoHeightProperty, movie.videoHeight},
  };
  const bool any = std::any_of(std::begin(numbers), std::end(numbers),
                               [](const auto& number) { return number.value != 0; });
  if (movie.hasWholeMovieProfile != 0 || !any || end > proc->streamLength) {
    return kStatusDone;
  }
  uint8_t last = 0;
  if (movie.endDelivered == 0 &&
      !ReadFieldAt(proc->stream, AddPosition(end, -kByteSize), end, &last)) {
    return LocalStreamSeek(proc->stream, kSeekSet, end);
  }
  for (const auto& number : numbers) {
    if (number.value != 0) {
      EmitNumericProperty(proc, number.propertyId, number.value);
    }
  }
  return kStatusDone;
}
