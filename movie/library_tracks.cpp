// The library's view of the movie: its duration, and per track its kind, codec, language,
// duration, sound rate and channels, video size and frame rate. Read from the small atoms
// only: of a sample table nothing past the first bytes of its sample sizes.
#include <cstring>
#include <string_view>

#include "movie/movie.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
// Movie header: after version and flags, the creation and modification times (4 or 8 bytes
// each), the time scale, then the duration (4 or 8 bytes).
constexpr int64_t kMovieScaleAtVersion0 = 12;
constexpr int64_t kMovieScaleAtVersion1 = 20;
// Media header: the same layout, then the packed language.
constexpr int64_t kMediaScaleAtVersion0 = 12;
constexpr int64_t kMediaScaleAtVersion1 = 20;
// A sample entry's body: a sound entry's 16.16 sample rate and a visual entry's width and
// height both stand 24 bytes in; version 2 of the QuickTime sound entry keeps a double at 32.
constexpr int64_t kEntryWordAt = 24;
constexpr int64_t kEntryVersionAt = 8;
constexpr int64_t kSoundRateDoubleAt = 32;
// Sample sizes: "stsz" has the common size before the count, "stz2" a field size there.
constexpr int64_t kSampleCountAt = 8;

constexpr uint32_t kTextHandler = FourCC("text");
constexpr uint32_t kSubtitleHandler = FourCC("subt");
constexpr uint32_t kClosedCaptionHandler = FourCC("clcp");
constexpr uint32_t kSubpictureHandler = FourCC("sbtl");
constexpr uint32_t kTimecodeHandler = FourCC("tmcd");

struct HandlerKind {
  uint32_t type;  // the handler
  std::string_view kind;
};
constexpr HandlerKind kHandlerKinds[] = {
    {kVideoHandler, "video"},        {kSoundHandler, "audio"},
    {kTextHandler, "text"},          {kSubtitleHandler, "subtitle"},
    {kSubpictureHandler, "subtitle"}, {kClosedCaptionHandler, "subtitle"},
    {kTimecodeHandler, "timecode"},
};
constexpr std::string_view kOtherKind = "other";

// A 64-bit field as two 32-bit ones; false when it does not lie whole within `end`.
bool ReadWideAt(LocalStream* stream, int64_t at, int64_t end, uint64_t* value) {
  uint32_t high = 0;
  uint32_t low = 0;
  if (!ReadFieldAt(stream, at, end, &high) ||
      !ReadFieldAt(stream, AddPosition(at, 4), end, &low)) {
    return false;
  }
  *value = uint64_t{high} << 32 | low;
  return true;
}

// A header's time scale and duration, from the version's layout; false when they do not lie
// within the atom.
bool ReadScaleAndLength(const AtomFields& fields, int64_t scaleAt0, int64_t scaleAt1,
                        uint32_t* scale, uint64_t* length, int64_t* after) {
  if (fields.held()) {
    // The same reads from the held atom, its bytes and size taken once.
    const uint8_t* bytes = fields.HeldAt(fields.body());
    const int64_t size = fields.end() - fields.body();
    if (size < 1 || bytes[0] > 1) {
      return false;
    }
    const bool wide = bytes[0] == 1;
    const int64_t scaleAt = wide ? scaleAt1 : scaleAt0;
    if (size - scaleAt < 4) {
      return false;
    }
    *scale = BigEndianField<uint32_t>(bytes + scaleAt);
    const int64_t lengthAt = scaleAt + 4;
    const int64_t lengthSize = wide ? 8 : 4;
    if (!wide && size - lengthAt < lengthSize) {
      return false;
    }
    *after = lengthAt + lengthSize;
    if (size - lengthAt < lengthSize) {
      return false;
    }
    *length = wide ? BigEndianField<uint64_t>(bytes + lengthAt)
                   : BigEndianField<uint32_t>(bytes + lengthAt);
    return true;
  }
  uint8_t version = 0;
  if (!fields.Read(0, &version) || version > 1) {
    return false;
  }
  const int64_t scaleAt = version == 0 ? scaleAt0 : scaleAt1;
  if (!fields.Read(scaleAt, scale)) {
    return false;
  }
  const int64_t lengthAt = scaleAt + 4;
  if (version == 0) {
    uint32_t narrow = 0;
    if (!fields.Read(lengthAt, &narrow)) {
      return false;
    }
    *length = narrow;
    *after = lengthAt + 4;
    return true;
  }
  *after = lengthAt + 8;
  return fields.Read(lengthAt, length);
}

void EmitMovieDuration(FilterProc* proc, uint64_t length) {
  LibraryWalk& library = proc->library;
  if (library.durationGiven != 0 || library.movieScale == 0 || length == 0) {
    return;
  }
  library.durationGiven = 1;
  EmitLibraryDuration(proc, kKeyDuration,
                      static_cast<double>(length) / static_cast<double>(library.movieScale));
}

// The four characters of a code as text, its 0xA9 as "©"; characters that are not printable
// ASCII stop it.
uint32_t CodeText(uint32_t code, char (&text)[8]) {
  uint32_t size = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(code >> shift);
    if (byte == 0xA9) {
      text[size++] = '\xC2';
      text[size++] = '\xA9';
    } else if (byte >= 0x20 && byte < 0x7F) {
      text[size++] = static_cast<char>(byte);
    } else {
      break;
    }
  }
  while (size > 0 && text[size - 1] == ' ') {
    --size;  // "raw " is the codec "raw"
  }
  return size;
}

// The count after the first two words of "stsz" or "stz2"; the reader goes back to the body.
Status ReadSampleCount(FilterProc* proc, int64_t end) {
  uint32_t count = 0;
  LibraryTrack& track = proc->library.track;
  const int64_t body = LocalStreamTell(proc->stream);
  const AtomFields fields(proc->stream, body, end);
  if (fields.Read(kSampleCountAt, &count)) {
    track.sampleCount = count;
    track.hasSampleCount = 1;
  }
  return fields.held() ? kStatusDone : LocalStreamSeek(proc->stream, kSeekSet, body);
}

// Whether the time scale and the duration were read.
bool ReadMediaHeaderFields(FilterProc* proc, const AtomFields& fields) {
  LibraryTrack& track = proc->library.track;
  int64_t after = 0;
  if (!ReadScaleAndLength(fields, kMediaScaleAtVersion0, kMediaScaleAtVersion1,
                          &track.mediaScale, &track.mediaLength, &after)) {
    return false;
  }
  track.hasMediaHeader = 1;
  uint16_t language = 0;
  if (fields.Read(after, &language)) {
    track.language = LanguageOfTextItem(language);  // QuickTime keeps a Macintosh code here too
  }
  return true;
}

}  // namespace

void ReadMovieDuration(FilterProc* proc, int64_t body, int64_t end) {
  uint32_t scale = 0;
  uint64_t length = 0;
  int64_t after = 0;
  if (ReadScaleAndLength(AtomFields(proc->stream, body, end), kMovieScaleAtVersion0,
                         kMovieScaleAtVersion1, &scale, &length, &after)) {
    proc->library.movieScale = scale;
    proc->library.movieLength = length;
    EmitMovieDuration(proc, length);
  }
}

// The movie's fragment duration, for a movie whose header gives none: "mehd" in "mvex".
Status ReadMovieExtendsAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  if (!InLibraryView(proc)) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  while (WalkGoesOn(proc, end)) {
    AtomHeader child;
    Status status = kStatusDone;
    if (!ReadChildHeader(&child, stream, end, HeaderForm::kAtom, &status) ||
        status != kStatusDone || child.size == 0) {
      break;
    }
    if (child.type == FourCC("mehd")) {
      const int64_t body = LocalStreamTell(stream);
      uint8_t version = 0;
      uint64_t length = 0;
      uint32_t narrow = 0;
      if (ReadFieldAt(stream, body, child.end, &version)) {
        const int64_t at = AddPosition(body, kVersionFlagsSize);
        if (version == 1 ? ReadWideAt(stream, at, child.end, &length)
                         : ReadFieldAt(stream, at, child.end, &narrow)) {
          EmitMovieDuration(proc, version == 1 ? length : narrow);
        }
      }
      break;
    }
    if (LocalStreamSeek(stream, kSeekSet, child.end) != kStatusDone) {
      break;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

// The media header's time scale for the chapters; in the library's view also its duration
// and language, read first from the same body.
Status ReadMediaHeaderAtom(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  if (InLibraryView(proc)) {
    const int64_t body = LocalStreamTell(stream);
    const AtomFields fields(stream, body, end);
    const bool scaleRead = ReadMediaHeaderFields(proc, fields);
    // The reader goes to the end and back to the body; where the buffer holds the body and its
    // end, it has not moved, and neither seek would ask the host. There the chapters' time
    // scale, the same field of the same layout, is the one just read, and the reader is placed
    // at the end as the chapters' seek would place it.
    const bool heldToEnd = fields.held() && BufferHolds(stream, body, AddPosition(end, 1));
    if (heldToEnd && scaleRead) {
      proc->chapters.track.timeScale = proc->library.track.mediaScale;
      PlaceInBuffer(stream, end);
      return kStatusDone;
    }
    if (!heldToEnd) {
      LocalStreamSeek(stream, kSeekSet, end);
      const Status status = LocalStreamSeek(stream, kSeekSet, body);
      if (status != kStatusDone) {
        return status;
      }
    }
  }
  return NoteChapterTimeScale(proc, end);
}

bool LibraryPassesTheSampleTables(const FilterProc* proc) {
  return proc->movieFeatures.track.handlerType != kVideoHandler && PassesTheSampleTables(proc);
}

bool LibraryReadsTheNextTable(const FilterProc* proc) {
  if (!PassesTheSampleTables(proc)) {
    return true;
  }
  const int64_t from = proc->library.track.tableStart;
  return LocalStreamTell(proc->stream) - from <= kSampleTableReach;
}

void BeginLibrarySampleTable(FilterProc* proc) {
  proc->library.track.tableStart = LocalStreamTell(proc->stream);
}

bool LibraryHasTheSampleCount(const FilterProc* proc) {
  return proc->library.track.hasSampleCount != 0 && PassesTheSampleTables(proc);
}

// Version and flags, the entry count, then entries of a sample count and a duration: with one
// entry its count is the track's.
Status ReadLibraryTimeToSample(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  const AtomFields fields(stream, body, end);
  uint32_t entries = 0;
  uint32_t count = 0;
  if (fields.Read(kVersionFlagsSize, &entries) && entries == 1 &&
      fields.Read(kSampleCountAt, &count)) {
    proc->library.track.sampleCount = count;
    proc->library.track.hasSampleCount = 1;
  }
  // Reads from memory leave the reader on the body.
  const Status status = fields.held() ? kStatusDone : LocalStreamSeek(stream, kSeekSet, body);
  return status == kStatusDone ? NoteTimeToSample(proc, end) : status;
}

Status ReadLibrarySampleSizes(FilterProc* proc, int64_t end) {
  const Status status = ReadSampleCount(proc, end);
  return status == kStatusDone ? NoteSampleSizes(proc, end) : status;
}

Status ReadLibraryCompactSizes(FilterProc* proc, int64_t end) {
  const Status status = ReadSampleCount(proc, end);
  return status == kStatusDone ? LocalStreamSeek(proc->stream, kSeekSet, end) : status;
}

void NoteSampleEntry(FilterProc* proc, uint32_t type, const AtomFields& entry) {
  LibraryTrack& track = proc->library.track;
  track.codec = type;
  uint32_t word = 0;
  if (entry.Read(kEntryWordAt, &word)) {
    track.sampleRate = word >> 16;
    track.entryWidth = word >> 16;
    track.entryHeight = word & 0xFFFF;
  }
  uint16_t version = 0;
  uint64_t bits = 0;
  if (entry.Read(kEntryVersionAt, &version) && version == 2 &&
      entry.Read(kSoundRateDoubleAt, &bits)) {
    double rate = 0;
    std::memcpy(&rate, &bits, sizeof rate);
    track.sampleRate = rate >= 1 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
  }
}

void BeginLibraryTrack(FilterProc* proc) {
  LibraryWalk& library = proc->library;
  library.track = LibraryTrack{};
  library.track.number = ++library.tracks;
  LibraryRecord record = LibraryValue(0, LibraryType::kText);
  record.call = LibraryCall::kTrackBegins;
  record.track = library.track.number;
  CallLibrary(proc, record);
}

void EndLibraryTrack(FilterProc* proc) {
  const LibraryTrack& track = proc->library.track;
  const TrackFeatures& features = proc->movieFeatures.track;
  const HandlerKind* row = FindRow(kHandlerKinds, features.handlerType);
  const std::string_view kind = row != nullptr ? row->kind : kOtherKind;
  EmitLibraryAscii(proc, kKeyTrackKind, kind.data(), static_cast<uint32_t>(kind.size()));
  char text[8];
  if (track.codec != 0) {
    EmitLibraryAscii(proc, kKeyCodec, text, CodeText(track.codec, text));
  }
  if (track.language != 0) {
    const char letters[3] = {static_cast<char>(track.language >> 16),
                             static_cast<char>(track.language >> 8),
                             static_cast<char>(track.language)};
    EmitLibraryAscii(proc, kKeyLanguage, letters, 3);
  }
  const bool timed = track.hasMediaHeader != 0 && track.mediaScale != 0;
  const double seconds =
      timed ? static_cast<double>(track.mediaLength) / static_cast<double>(track.mediaScale) : 0;
  if (timed && track.mediaLength != 0) {
    EmitLibraryDuration(proc, kKeyDuration, seconds);
  }
  if (features.handlerType == kSoundHandler) {
    const uint32_t rate = track.sampleRate != 0 ? track.sampleRate : track.mediaScale;
    if (rate != 0) {
      EmitLibraryInteger(proc, kKeySampleRate, rate);
    }
    if (features.channelCount != 0) {
      EmitLibraryInteger(proc, kKeyChannels, features.channelCount);
    }
  } else if (features.handlerType == kVideoHandler) {
    const uint32_t width = track.entryWidth != 0 ? track.entryWidth : features.width;
    const uint32_t height = track.entryHeight != 0 ? track.entryHeight : features.height;
    if (width != 0 && height != 0) {
      EmitLibraryInteger(proc, kKeyWidth, width);
      EmitLibraryInteger(proc, kKeyHeight, height);
    }
    if (track.hasSampleCount != 0 && track.sampleCount != 0 && seconds > 0) {
      EmitLibraryNumber(proc, kKeyFrameRate, static_cast<double>(track.sampleCount) / seconds);
    }
  }
  LibraryRecord record = LibraryValue(0, LibraryType::kText);
  record.call = LibraryCall::kTrackEnds;
  record.track = track.number;
  CallLibrary(proc, record);
}
