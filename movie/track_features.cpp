// The profile numbers worked out from the tracks, for a movie without a profile of its own:
// the largest channel count and bit rate of its sound tracks, the size of its largest video.
#include <algorithm>
#include <iterator>
#include <type_traits>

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
constexpr int64_t kTrackIdAtVersion0 = 12;
constexpr int64_t kTrackIdAtVersion1 = 20;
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
// The decoder configuration's object type says what its decoder-specific information holds:
// for MPEG-4 audio an AudioSpecificConfig, after the configuration's 13 bytes of fields.
constexpr uint8_t kDecoderSpecificInfoTag = 5;
constexpr uint8_t kMpeg4AudioObjectType = 0x40;
constexpr int64_t kDecoderConfigFieldsSize = 13;

// The AudioSpecificConfig's bit fields up to its channel configuration: an object type of 5
// bits (31 says 6 more follow), a frequency index of 4 bits (15 says a 24-bit frequency
// follows), then 4 bits of channel configuration. At most 43 bits, in 6 bytes.
constexpr int kObjectTypeBits = 5;
constexpr uint32_t kObjectTypeEscape = 31;
constexpr int kObjectTypeEscapeBits = 6;
constexpr int kFrequencyIndexBits = 4;
constexpr uint32_t kFrequencyEscape = 15;
constexpr int kFrequencyBits = 24;
constexpr int kChannelConfigBits = 4;
constexpr int kAudioConfigBytes = 6;
// Channel configurations 1 to 6 are that many channels and 7 is eight; the others (0: given
// elsewhere, 8 and above: reserved) say nothing here.
constexpr uint32_t kChannelsOfConfig[] = {0, 1, 2, 3, 4, 5, 6, 8};

// Opus: the version byte, then the output channel count.
constexpr int64_t kOpusChannelsAt = 1;
// ALAC: version and flags, then the configuration, whose channel count follows the frame
// length, the compatible version, the bit depth and three tuning bytes.
constexpr int64_t kAlacChannelsAt = 13;
// AC-3: 24 bits of fscod (2), bsid (5), bsmod (3), acmod (3), lfeon (1) and the rest. E-AC-3:
// the 16-bit data rate and substream count, then the first independent substream's fscod (2),
// bsid (5), a reserved bit, asvc (1), bsmod (3), acmod (3) and lfeon (1).
// Both read acmod and lfeon from the field that holds them: AC-3's first 16 bits, E-AC-3's
// substream's second byte.
constexpr int kAc3ModeShift = 3;
constexpr int kAc3LfeShift = 2;
constexpr int64_t kEac3ModeAt = 3;
constexpr int kEac3ModeShift = 1;
constexpr int kEac3LfeShift = 0;
constexpr uint32_t kCodingModeMask = 7;
// The full-range channels of each audio coding mode (0 is two independent mono channels).
constexpr uint32_t kChannelsOfCodingMode[] = {2, 1, 2, 3, 3, 4, 4, 5};

// The sample entry each channel-count box belongs to: a box counts only inside its own kind of
// entry, where it stands in for the entry's count.
struct ChannelBoxRow {
  uint32_t type;  // the box
  uint32_t sampleEntryType;
};
constexpr ChannelBoxRow kChannelBoxes[] = {
    {FourCC("esds"), FourCC("mp4a")}, {FourCC("dOps"), FourCC("Opus")},
    {FourCC("alac"), FourCC("alac")}, {FourCC("dac3"), FourCC("ac-3")},
    {FourCC("dec3"), FourCC("ec-3")},
};

void NoteBitRate(FilterProc* proc, uint32_t bitRate) {
  uint32_t& kept = proc->movieFeatures.track.maxBitRate;
  kept = std::max(kept, bitRate);
}

struct Descriptor {
  uint8_t tag;
  int64_t body;
  int64_t end;
};

// Where a stream descriptor box's bytes come from: the reader, sent to each field in turn, or
// the bytes that the library's host's buffer holds of the whole box. Every field read lies at
// or after the box's body and within a bound that is the box's end or lies inside it.
struct StreamBox {
  LocalStream* stream;

  template <typename Value>
  bool ReadAt(int64_t at, int64_t bound, Value* value) const {
    return ReadFieldAt(stream, at, bound, value);
  }
  // Up to `most` bytes from `at` that lie within `bound`, read in turn; how many were had.
  int ReadBytes(int64_t at, int64_t bound, uint8_t* bytes, int most) const {
    if (!ReadFieldAt(stream, at, bound, &bytes[0])) {
      return 0;
    }
    int count = 1;
    while (count < most && ReadFieldWithin(stream, bound, &bytes[count])) {
      ++count;
    }
    return count;
  }
};

struct HeldBox {
  const uint8_t* bytes;  // the box's body
  int64_t body;

  template <typename Value>
  bool ReadAt(int64_t at, int64_t bound, Value* value) const {
    if (!SpanWithin(at, sizeof(Value), bound)) {
      return false;
    }
    *value = BigEndianField<Value>(bytes + (at - body));
    return true;
  }
  int ReadBytes(int64_t at, int64_t bound, uint8_t* out, int most) const {
    int count = 0;
    while (count < most && SpanWithin(AddPosition(at, count), kByteSize, bound)) {
      out[count] = bytes[at - body + count];
      ++count;
    }
    return count;
  }
};

// An MPEG-4 descriptor's tag and size (up to four bytes of seven bits); its end never lies
// past its parent's.
template <typename Box>
[[gnu::always_inline]] inline bool ReadDescriptorHeader(const Box& box, int64_t at,
                                                        int64_t parentEnd, Descriptor* out) {
  // Held bytes of which the tag and the longest size lie within the parent need no bound check
  // each.
  if constexpr (std::is_same_v<Box, HeldBox>) {
    if (SpanWithin(at, kByteSize + kDescriptorSizeBytes, parentEnd)) {
      const uint8_t* bytes = box.bytes + (at - box.body);
      out->tag = bytes[0];
      int64_t position = AddPosition(at, kByteSize);
      int64_t size = 0;
      for (int i = 1; i <= kDescriptorSizeBytes; ++i) {
        position = AddPosition(position, kByteSize);
        size = size << 7 | (bytes[i] & kSizeBits);
        if ((bytes[i] & kMoreSizeBytes) == 0) {
          break;
        }
      }
      out->body = position;
      out->end = BoundedEnd(AddPosition(position, size), parentEnd);
      return true;
    }
  }
  if (!box.ReadAt(at, parentEnd, &out->tag)) {
    return false;
  }
  int64_t position = AddPosition(at, kByteSize);
  int64_t size = 0;
  for (int i = 0; i < kDescriptorSizeBytes; ++i) {
    uint8_t byte = 0;
    if (!box.ReadAt(position, parentEnd, &byte)) {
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

// A box's channel count takes the place of the sample entry's, when the box belongs to that
// kind of entry and gives a count.
void NoteBoxChannels(FilterProc* proc, uint32_t boxType, uint32_t channels) {
  TrackFeatures& track = proc->movieFeatures.track;
  const ChannelBoxRow* row = FindRow(kChannelBoxes, boxType);
  if (row != nullptr && row->sampleEntryType == track.sampleEntryType && channels != 0) {
    track.channelCount = channels;
  }
}

// Bits taken from the front of a few bytes, as many as the bytes hold, the first byte's high
// bit first.
struct BitReader {
  uint64_t bits;  // the bytes from the top down
  int bitCount;
  int bitAt;

  bool Take(int width, uint32_t* value) {
    if (bitCount - bitAt < width) {
      return false;
    }
    *value = static_cast<uint32_t>((bits << bitAt) >> (64 - width));
    bitAt += width;
    return true;
  }
};

// The channel count an AudioSpecificConfig gives, or 0 when its configuration says none or
// does not lie whole within its descriptor.
template <typename Box>
uint32_t AudioConfigChannels(const Box& box, const Descriptor& info) {
  uint8_t bytes[kAudioConfigBytes] = {};
  BitReader bits{};
  const int count = box.ReadBytes(info.body, info.end, bytes, kAudioConfigBytes);
  for (int i = 0; i < count; ++i) {
    bits.bits |= uint64_t{bytes[i]} << (56 - 8 * i);
  }
  bits.bitCount = 8 * count;
  uint32_t objectType = 0;
  uint32_t frequencyIndex = 0;
  uint32_t skipped = 0;
  uint32_t config = 0;
  if (!bits.Take(kObjectTypeBits, &objectType) ||
      (objectType == kObjectTypeEscape && !bits.Take(kObjectTypeEscapeBits, &skipped)) ||
      !bits.Take(kFrequencyIndexBits, &frequencyIndex) ||
      (frequencyIndex == kFrequencyEscape && !bits.Take(kFrequencyBits, &skipped)) ||
      !bits.Take(kChannelConfigBits, &config) || config >= std::size(kChannelsOfConfig)) {
    return 0;
  }
  return kChannelsOfConfig[config];
}

// The decoder configuration: its maximum bit rate, and for MPEG-4 audio the channel count of
// the AudioSpecificConfig among the descriptors after its fields.
template <typename Box>
void ReadDecoderConfig(FilterProc* proc, const Box& box, const Descriptor& config) {
  uint32_t bitRate = 0;
  if (box.ReadAt(AddPosition(config.body, kDecoderBitRateAt), config.end, &bitRate)) {
    NoteBitRate(proc, bitRate);
  }
  uint8_t objectType = 0;
  if (!box.ReadAt(config.body, config.end, &objectType) ||
      objectType != kMpeg4AudioObjectType) {
    return;
  }
  int64_t position = AddPosition(config.body, kDecoderConfigFieldsSize);
  Descriptor inner;
  while (position < config.end && ReadDescriptorHeader(box, position, config.end, &inner)) {
    if (inner.tag == kDecoderSpecificInfoTag) {
      NoteBoxChannels(proc, FourCC("esds"), AudioConfigChannels(box, inner));
      return;
    }
    position = inner.end;
  }
}

// The channels of an AC-3 audio coding mode and its low-frequency effects bit.
uint32_t CodingModeChannels(uint32_t fields, int modeShift, int lfeShift) {
  return kChannelsOfCodingMode[(fields >> modeShift) & kCodingModeMask] +
         ((fields >> lfeShift) & 1u);
}

// The decoder configuration, among the descriptors inside an elementary stream descriptor.
template <typename Box>
void ReadEsDescriptor(FilterProc* proc, const Box& box, const Descriptor& es) {
  uint8_t flags = 0;
  if (!box.ReadAt(AddPosition(es.body, kEsIdAndFlagsSize - 1), es.end, &flags)) {
    return;
  }
  int64_t position = AddPosition(es.body, kEsIdAndFlagsSize);
  if ((flags & kDependsOnStream) != 0) {
    position = AddPosition(position, kWordSize);
  }
  if ((flags & kHasUrl) != 0) {
    uint8_t urlLength = 0;
    if (!box.ReadAt(position, es.end, &urlLength)) {
      return;
    }
    position = AddPosition(position, kByteSize + urlLength);
  }
  if ((flags & kHasClockStream) != 0) {
    position = AddPosition(position, kWordSize);
  }
  Descriptor inner;
  while (position < es.end && ReadDescriptorHeader(box, position, es.end, &inner)) {
    if (inner.tag == kDecoderConfigTag) {
      ReadDecoderConfig(proc, box, inner);
      return;
    }
    position = inner.end;
  }
}

// The box's descriptors from its version and flags on, up to its end.
template <typename Box>
void ReadStreamDescriptors(FilterProc* proc, const Box& box, int64_t body, int64_t end) {
  Descriptor es;
  if (ReadDescriptorHeader(box, AddPosition(body, kDescriptorsAt), end, &es) &&
      es.tag == kEsDescriptorTag) {
    ReadEsDescriptor(proc, box, es);
  }
}

}  // namespace

Status ReadTrackHeaderAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const AtomFields fields(stream, LocalStreamTell(stream), end);
  uint32_t versionAndFlags = 0;
  if (fields.Read(0, &versionAndFlags)) {
    const uint32_t version = versionAndFlags >> 24;
    const int64_t sizeAt = version == 0   ? kTrackSizeAtVersion0
                           : version == 1 ? kTrackSizeAtVersion1
                                          : -1;
    // The track's id, after the two times, for the chapters.
    uint32_t trackId = 0;
    if (sizeAt >= 0 &&
        fields.Read(version == 0 ? kTrackIdAtVersion0 : kTrackIdAtVersion1, &trackId)) {
      proc->chapters.track.trackId = trackId;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (sizeAt >= 0 && fields.Read(sizeAt, &width) && fields.Read(sizeAt + kDwordSize, &height)) {
      proc->movieFeatures.track.width = width >> kFixedPointShift;
      proc->movieFeatures.track.height = height >> kFixedPointShift;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status ReadMediaHandlerAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const AtomFields fields(stream, LocalStreamTell(stream), end);
  uint32_t handlerType = 0;
  if (fields.Read(kHandlerTypeAt, &handlerType)) {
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
  const AtomFields fields(stream, body, end);
  uint32_t count = 0;
  AtomHeader entry;
  Status status = kStatusDone;
  if (!fields.Read(kEntryCountAt, &count) || count == 0) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  if (fields.held()) {
    PlaceInBuffer(stream, AddPosition(body, kEntryCountAt + kDwordSize));  // where the read leaves it
  }
  if (!ReadChildHeader(&entry, stream, end, HeaderForm::kAtom, &status) || status != kStatusDone ||
      entry.size == 0) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  proc->chapters.track.entryType = entry.type;  // a chapter track's is "text" or "tx3g"
  const AtomFields entryFields(stream, LocalStreamTell(stream), entry.end);
  proc->movieFeatures.track.sampleEntryType = entry.type;
  if (InLibraryView(proc)) {
    NoteSampleEntry(proc, entry.type, entryFields);
  }
  uint16_t version = 0;
  const SoundForm* form = nullptr;
  if (entryFields.Read(kSoundVersionAt, &version)) {
    for (const SoundForm& row : kSoundForms) {
      if (row.version == version) {
        form = &row;
      }
    }
  }
  if (form != nullptr) {
    uint32_t channels = 0;
    uint16_t narrow = 0;
    if (form->wideCount ? entryFields.Read(form->countAt, &channels)
                        : entryFields.Read(form->countAt, &narrow)) {
      proc->movieFeatures.track.channelCount = form->wideCount ? channels : narrow;
    }
    const int64_t extensions = AddPosition(entryFields.body(), form->extensionsAt);
    if (extensions < entry.end && LocalStreamSeek(stream, kSeekSet, extensions) == kStatusDone) {
      status = ReadSoundExtensions(proc, entry.end);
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
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  if (const uint8_t* held = HeldBytes(stream, body, end)) {
    ReadStreamDescriptors(proc, HeldBox{held, body}, body, end);
  } else {
    ReadStreamDescriptors(proc, StreamBox{stream}, body, end);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status ReadOpusConfigAtom(FilterProc* proc, int64_t end) {
  uint8_t channels = 0;
  if (ReadFieldAt(proc->stream, AddPosition(LocalStreamTell(proc->stream), kOpusChannelsAt), end,
                  &channels)) {
    NoteBoxChannels(proc, FourCC("dOps"), channels);
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

Status ReadAlacConfigAtom(FilterProc* proc, int64_t end) {
  uint8_t channels = 0;
  if (ReadFieldAt(proc->stream, AddPosition(LocalStreamTell(proc->stream), kAlacChannelsAt), end,
                  &channels)) {
    NoteBoxChannels(proc, FourCC("alac"), channels);
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

Status ReadAc3ConfigAtom(FilterProc* proc, int64_t end) {
  uint16_t fields = 0;
  if (ReadFieldAt(proc->stream, LocalStreamTell(proc->stream), end, &fields)) {
    NoteBoxChannels(proc, FourCC("dac3"), CodingModeChannels(fields, kAc3ModeShift, kAc3LfeShift));
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

Status ReadEac3ConfigAtom(FilterProc* proc, int64_t end) {
  uint8_t fields = 0;
  if (ReadFieldAt(proc->stream, AddPosition(LocalStreamTell(proc->stream), kEac3ModeAt), end,
                  &fields)) {
    NoteBoxChannels(proc, FourCC("dec3"),
                    CodingModeChannels(fields, kEac3ModeShift, kEac3LfeShift));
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

bool MovieWithinData(FilterProc* proc, int64_t end) {
  uint8_t last = 0;
  return end <= proc->streamLength &&
         (proc->movieFeatures.endDelivered != 0 ||
          ReadFieldAt(proc->stream, AddPosition(end, -kByteSize), end, &last));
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
  if (!MovieWithinData(proc, end)) {
    return LocalStreamSeek(proc->stream, kSeekSet, end);
  }
  for (const auto& number : numbers) {
    if (number.value != 0) {
      EmitNumericProperty(proc, number.propertyId, number.value);
    }
  }
  return kStatusDone;
}
