// Chapter titles: the Nero chapter list of the movie's user data, and the one way a chapter's
// title is emitted, whichever list it comes from.
#include <cstdint>

#include "userdata/userdata.h"

namespace {

constexpr uint32_t kChapterProperty = 0xa7;
constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kVersion1Extra = 4;  // version 1 has four more bytes before the count
constexpr int64_t kStartSize = 8;
constexpr int64_t kLengthSize = 1;
// The count is 8 bits wide, so a list holds no more than this many chapters.
constexpr int kMostListChapters = 255;

}  // namespace

void NoteChapterList(FilterProc* proc, int64_t end) {
  MovieChapters& chapters = proc->chapters;
  if (chapters.inMovieUserData != 0 && chapters.list.end == 0) {
    chapters.list = {LocalStreamTell(proc->stream), end};
  }
}

TitleResult EmitChapterTitle(FilterProc* proc, int64_t from, int64_t to, int64_t start,
                             ChapterText form) {
  LocalStream* stream = proc->stream;
  if (from < 0 || to < from || to > proc->streamLength) {
    return TitleResult::kNotInData;
  }
  // A title that the host does not deliver whole gives nothing. One that the buffer does not
  // hold is seen whole by a fill from its start (the fill that reading it takes anyway), or,
  // where that fill holds less of it, by its last byte.
  if (!BufferHolds(stream, from, to)) {
    bool seen = false;
    if (to - from <= static_cast<int64_t>(stream->bufferSize) &&
        LocalStreamRefillAt(stream, from) == kStatusDone) {
      LocalStreamReadByte(stream);
      seen = BufferHolds(stream, from, to);
    }
    uint8_t last = 0;
    if (!seen && !ReadFieldAt(stream, AddPosition(to, -1), to, &last)) {
      return TitleResult::kDataEnded;
    }
  }
  if (LocalStreamSeek(stream, kSeekSet, from) != kStatusDone) {
    return TitleResult::kDataEnded;
  }
  proc->chapters.titleStart = start;
  OpenPropertyTag(proc, kChapterProperty);
  const TextDecoding decoding = DecodingOf(proc);
  if (decoding == TextDecoding::kLibrary) {
    constexpr double kUnitsPerSecond = 1e7;
    AnnotateStart(proc, static_cast<double>(start) / kUnitsPerSecond);
  }
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  if (form == ChapterText::kMarkedUnicode) {
    EmitUnicodeText(proc, from, to, InvalidChar::kDrop, decoding);
  } else {
    EmitUtf8Run(proc, from, to, InvalidChar::kDrop, decoding);
  }
  ClosePropertyTag(proc, kChapterProperty);
  // A host that stopped delivering inside it leaves the reader short of its end.
  return LocalStreamTell(stream) >= to ? TitleResult::kEmitted : TitleResult::kDataEnded;
}

// The list: version and flags (version 1 with four more bytes), an 8-bit count, then entries
// of a 64-bit start in units of 100 ns, an 8-bit length and the UTF-8 title. The entries that
// lie whole within the box are taken, then emitted in the order of their start times (equal
// starts in file order).
void EmitChapterList(FilterProc* proc) {
  const AtomSpan list = proc->chapters.list;
  LocalStream* stream = proc->stream;
  uint32_t versionAndFlags = 0;
  if (list.end == 0 || !ReadFieldAt(stream, list.body, list.end, &versionAndFlags)) {
    return;
  }
  const uint32_t version = versionAndFlags >> 24;
  if (version > 1) {
    return;
  }
  int64_t position = AddPosition(list.body, kVersionFlagsSize + (version == 1 ? kVersion1Extra : 0));
  uint8_t count = 0;
  if (!ReadFieldAt(stream, position, list.end, &count)) {
    return;
  }
  position = AddPosition(position, kLengthSize);
  uint64_t starts[kMostListChapters];
  int64_t titles[kMostListChapters];
  uint8_t lengths[kMostListChapters];
  uint8_t order[kMostListChapters];
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    // An entry that does not lie within the box ends the list; one that lies there but that
    // the host does not deliver gives nothing of the list, whose order could not be known.
    if (!SpanWithin(position, kStartSize + kLengthSize, list.end)) {
      break;
    }
    uint32_t high = 0;
    uint32_t low = 0;
    uint8_t length = 0;
    if (!ReadFieldAt(stream, position, list.end, &high) ||
        !ReadFieldWithin(stream, list.end, &low) || !ReadFieldWithin(stream, list.end, &length)) {
      return;
    }
    const int64_t title = AddPosition(position, kStartSize + kLengthSize);
    if (!SpanWithin(title, length, list.end)) {
      break;
    }
    starts[taken] = uint64_t{high} << 32 | low;
    titles[taken] = title;
    lengths[taken] = length;
    // Insertion into the order by start time; a later equal start goes after.
    int place = taken;
    while (place > 0 && starts[order[place - 1]] > starts[taken]) {
      order[place] = order[place - 1];
      --place;
    }
    order[place] = static_cast<uint8_t>(taken);
    ++taken;
    position = AddPosition(title, length);
  }
  for (int i = 0; i < taken; ++i) {
    const int chapter = order[i];
    if (EmitChapterTitle(proc, titles[chapter], AddPosition(titles[chapter], lengths[chapter]),
                         static_cast<int64_t>(starts[chapter]),
                         ChapterText::kUtf8) == TitleResult::kDataEnded) {
      return;
    }
  }
}
