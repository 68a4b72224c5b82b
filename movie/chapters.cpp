// The chapters of a movie: the chapter track that its tracks' references name, whose samples
// are the titles, or else the Nero chapter list of its user data. The walk of the "moov" notes
// where they lie; both are read after it.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "movie/movie.h"
#include "userdata/userdata.h"

namespace {

constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kDwordSize = 4;
// Media header: the time scale stands after the two times, of 32 or 64 bits by the version.
constexpr int64_t kTimeScaleAtVersion0 = 12;
constexpr int64_t kTimeScaleAtVersion1 = 20;
constexpr int64_t kEntryCountAt = 4;
// Sample tables: version and flags and the entry count open "stts", "stsc", "stco" and
// "co64"; "stsz" has one size for every sample before its count, then a size per sample.
constexpr int64_t kTableEntriesAt = 8;
constexpr int64_t kSizesCountAt = 8;
constexpr int64_t kSizesAt = 12;
constexpr int64_t kTimeEntrySize = 8;    // sample count, duration
constexpr int64_t kChunkRunEntrySize = 12;  // first chunk, samples per chunk, description
constexpr int64_t kSizeEntrySize = 4;
constexpr int64_t kOffsetEntrySize = 4;
constexpr int64_t kWideOffsetEntrySize = 8;
// A sample: a 16-bit length, then the text (possibly followed by atoms such as "encd").
constexpr int64_t kTitleLengthSize = 2;
constexpr int64_t kHundredNsPerSecond = 10000000;

constexpr uint32_t kTextEntries[] = {FourCC("text"), FourCC("tx3g")};

// The titles are read in batches: for a batch of samples each sample table is read in turn,
// from where the last batch left it, and then the titles themselves; so that one buffer
// serves every table and the titles, rather than the reader going from table to table for each
// sample. The batch lives on the stack of the reading, and no state is kept per chapter.
constexpr int kBatchSamples = 256;
struct SampleBatch {
  uint64_t start[kBatchSamples];  // in the track's time scale
  int64_t offset[kBatchSamples];  // -1 where the sample's chunk has no offset
  uint32_t size[kBatchSamples];
  uint32_t chunk[kBatchSamples];
};

bool Contains(const uint32_t* first, const uint32_t* last, uint32_t value) {
  return std::find(first, last, value) != last;
}

// The place of a track id among the references, kNoChapterRank for none.
uint32_t ReferenceRank(const MovieChapters& chapters, uint32_t trackId) {
  const uint32_t* first = chapters.references;
  const uint32_t* last = first + chapters.referenceCount;
  const uint32_t* found = std::find(first, last, trackId);
  return found != last ? static_cast<uint32_t>(found - first) : kNoChapterRank;
}

// A field at `at` of a version-dependent place: the first that is given for version 0 or 1.
template <typename Value>
bool ReadVersionedField(const AtomFields& fields, int64_t atVersion0, int64_t atVersion1,
                        Value* value) {
  uint32_t versionAndFlags = 0;
  if (!fields.Read(0, &versionAndFlags)) {
    return false;
  }
  const uint32_t version = versionAndFlags >> 24;
  if (version > 1) {
    return false;
  }
  return fields.Read(version == 0 ? atVersion0 : atVersion1, value);
}

// The start of a sample in units of 100 ns, from its time in the track's time scale.
int64_t HundredNs(uint64_t time, uint32_t timeScale) {
  if (timeScale == 0) {
    return 0;
  }
  constexpr auto kMostWhole = static_cast<uint64_t>(INT64_MAX / kHundredNsPerSecond);
  const uint64_t whole = time / timeScale;
  const uint64_t part = time % timeScale;
  if (whole >= kMostWhole) {
    return INT64_MAX;
  }
  return static_cast<int64_t>(whole * kHundredNsPerSecond +
                              part * kHundredNsPerSecond / timeScale);
}

// A field of a sample table: false where there is no table or it is too short for the field,
// and where the host does not deliver it (*ended is set then).
bool ReadTableField(LocalStream* stream, const AtomSpan& span, int64_t at, uint32_t* value,
                    bool* ended) {
  const int64_t field = AddPosition(span.body, at);
  if (span.end == 0 || !SpanWithin(field, kDwordSize, span.end)) {
    return false;
  }
  if (!ReadFieldAt(stream, field, span.end, value)) {
    *ended = true;
    return false;
  }
  return true;
}

// One sample table read from front to back: where its next entry is, its end, and how many of
// its entries are left (only those that lie within the atom).
struct TableCursor {
  int64_t next = 0;
  int64_t end = 0;
  uint64_t left = 0;

  // Opens the table whose count stands at `countAt` and whose entries of `entrySize` bytes
  // begin at `entriesAt`. False when the count cannot be read.
  bool Open(LocalStream* stream, const AtomSpan& span, int64_t countAt, int64_t entriesAt,
            int64_t entrySize, bool* ended) {
    uint32_t count = 0;
    if (!ReadTableField(stream, span, countAt, &count, ended)) {
      return false;
    }
    next = AddPosition(span.body, entriesAt);
    end = span.end;
    // A table without entries of its own (one sample size for all) is held to its count.
    if (entrySize == 0) {
      left = count;
      return true;
    }
    const int64_t room = end > next ? (end - next) / entrySize : 0;
    left = std::min<uint64_t>(count, static_cast<uint64_t>(room));
    return true;
  }

  // Sends the reader to the next entry; false (and no entries left) when it cannot go there.
  bool Resume(LocalStream* stream, bool* ended) {
    if (left != 0 && LocalStreamSeek(stream, kSeekSet, next) != kStatusDone) {
      left = 0;
      *ended = true;
    }
    return left != 0;
  }

  // The next entry's fields, from the reader's position. An entry lies within the atom, so
  // one that the host does not deliver means the data ended: *ended is set.
  template <typename... Values>
  bool Take(LocalStream* stream, bool* ended, Values*... values) {
    if (left == 0) {
      return false;
    }
    if (!(ReadFieldWithin(stream, end, values) && ...)) {
      left = 0;
      *ended = true;
      return false;
    }
    --left;
    next = LocalStreamTell(stream);
    return true;
  }
};

// The samples of a chapter track, in order, with their times, sizes and places.
class SampleReader {
 public:
  // `movieEnd` is the end of the movie, which lies whole within the data.
  SampleReader(FilterProc* proc, const ChapterTrack& track, int64_t movieEnd)
      : proc_(proc), track_(track), reach_(movieEnd) {}

  // Emits every title; gives how many were emitted. Where the host stopped delivering data
  // within the tables or the titles, what was emitted before stays and nothing more is read
  // (*ended is set), so that the output is a beginning of the whole file's.
  uint32_t EmitTitles(bool* ended) {
    uint32_t emitted = 0;
    if (OpenTables()) {
      SampleBatch batch;
      while (samplesLeft_ != 0 && !spentAll_ && !ended_) {
        const int count = static_cast<int>(std::min<uint64_t>(samplesLeft_, kBatchSamples));
        ReadTimes(&batch, count);
        const int sized = ReadSizes(&batch, count);
        const int placed = ReadChunks(&batch, sized);
        ReadOffsets(&batch, placed);
        samplesLeft_ = placed == count ? samplesLeft_ - static_cast<uint64_t>(count) : 0;
        for (int i = 0; i < placed && !spentAll_ && !ended_; ++i) {
          emitted += EmitSample(batch, i) ? 1 : 0;
        }
      }
    }
    *ended = ended_;
    return emitted;
  }

 private:
  bool OpenTables() {
    LocalStream* stream = proc_->stream;
    const AtomSpan& sizes = track_.sampleSizes;
    uint32_t sizeForAll = 0;
    if (!ReadTableField(stream, sizes, kVersionFlagsSize, &sizeForAll, &ended_) ||
        !sizes_.Open(stream, sizes, kSizesCountAt, kSizesAt,
                     sizeForAll == 0 ? kSizeEntrySize : 0, &ended_)) {
      return false;
    }
    sizeForAll_ = sizeForAll;
    if (sizeForAll != 0 && sizeForAll < kTitleLengthSize) {
      // Every sample of one size, too small to hold a title's length.
      sizes_.left = 0;
    }
    samplesLeft_ = sizes_.left;
    const int64_t offsetSize = track_.wideOffsets != 0 ? kWideOffsetEntrySize : kOffsetEntrySize;
    if (!runs_.Open(stream, track_.sampleToChunk, kEntryCountAt, kTableEntriesAt,
                    kChunkRunEntrySize, &ended_) ||
        !offsets_.Open(stream, track_.chunkOffsets, kEntryCountAt, kTableEntriesAt, offsetSize,
                       &ended_)) {
      return false;
    }
    offsetSize_ = offsetSize;
    chunkCount_ = offsets_.left;
    // Without times every chapter starts at 0.
    times_.Open(stream, track_.timeToSample, kEntryCountAt, kTableEntriesAt, kTimeEntrySize,
                &ended_);
    hasNextRun_ = runs_.Resume(stream, &ended_) && TakeRun(&nextFirstChunk_, &nextRunSamples_);
    return true;
  }

  bool TakeRun(uint32_t* firstChunk, uint32_t* samplesPerChunk) {
    uint32_t description = 0;
    return runs_.Take(proc_->stream, &ended_, firstChunk, samplesPerChunk, &description);
  }

  // Each sample's start: the durations of the samples before it.
  void ReadTimes(SampleBatch* batch, int count) {
    LocalStream* stream = proc_->stream;
    times_.Resume(stream, &ended_);
    for (int i = 0; i < count; ++i) {
      batch->start[i] = time_;
      uint32_t samples = 0;
      uint32_t duration = 0;
      while (timeRunLeft_ == 0 && times_.Take(stream, &ended_, &samples, &duration)) {
        timeRunLeft_ = samples;
        duration_ = duration;
      }
      if (timeRunLeft_ != 0) {
        --timeRunLeft_;
        time_ += duration_;
      }
    }
  }

  // Each sample's size; gives how many samples have one.
  int ReadSizes(SampleBatch* batch, int count) {
    if (sizeForAll_ != 0) {
      std::fill(batch->size, batch->size + count, sizeForAll_);
      return count;
    }
    LocalStream* stream = proc_->stream;
    sizes_.Resume(stream, &ended_);
    for (int i = 0; i < count; ++i) {
      if (!sizes_.Take(stream, &ended_, &batch->size[i])) {
        return i;
      }
    }
    return count;
  }

  // Each sample's chunk, by the runs of chunks with as many samples each; gives how many
  // samples have a chunk among those the offsets list.
  int ReadChunks(SampleBatch* batch, int count) {
    runs_.Resume(proc_->stream, &ended_);
    for (int i = 0; i < count; ++i) {
      while (inChunkLeft_ == 0) {
        ++chunk_;
        while (hasNextRun_ && nextFirstChunk_ <= chunk_) {
          runSamples_ = nextRunSamples_;
          hasNextRun_ = TakeRun(&nextFirstChunk_, &nextRunSamples_);
        }
        if (chunk_ > chunkCount_) {
          return i;
        }
        if (runSamples_ == 0) {
          // Chunks without samples, up to the next run.
          if (!hasNextRun_) {
            return i;
          }
          chunk_ = nextFirstChunk_ - uint64_t{1};
          continue;
        }
        inChunkLeft_ = runSamples_;
      }
      --inChunkLeft_;
      batch->chunk[i] = static_cast<uint32_t>(chunk_);
    }
    return count;
  }

  // Each sample's place: its chunk's offset and the sizes of the samples before it in the
  // chunk.
  void ReadOffsets(SampleBatch* batch, int count) {
    LocalStream* stream = proc_->stream;
    for (int i = 0; i < count; ++i) {
      if (batch->chunk[i] != placedChunk_) {
        placedChunk_ = batch->chunk[i];
        const int64_t entry = AddPosition(
            offsets_.next, static_cast<int64_t>(placedChunk_ - 1) * offsetSize_);
        uint32_t high = 0;
        uint32_t low = 0;
        const bool read = offsetSize_ == kWideOffsetEntrySize
                              ? ReadFieldAt(stream, entry, offsets_.end, &high) &&
                                    ReadFieldWithin(stream, offsets_.end, &low)
                              : ReadFieldAt(stream, entry, offsets_.end, &low);
        // The entry lies within the atom, as its chunk is among those the atom holds.
        ended_ = ended_ || !read;
        const uint64_t offset = uint64_t{high} << 32 | low;
        running_ = read && offset <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(offset)
                                                                      : -1;
      }
      batch->offset[i] = running_;
      if (running_ >= 0) {
        running_ = AddPosition(running_, batch->size[i]);
        running_ = running_ >= 0 ? running_ : -1;
      }
    }
  }

  // One sample's title: a length that lies within the sample, and the text after it. Every
  // sample takes its size from what the data is known to hold: the movie, the titles delivered
  // before it, and the length and text it places there itself. Samples one after another, or
  // apart, never take more; tables that point many times at the same bytes, or count more
  // samples of one size than there are, stop there, so that the reads stay linear in the data.
  // What is known to be held comes from the file's own positions, never from what the host
  // measures past it, so a host that measures more stops the titles where a plain one does.
  bool EmitSample(const SampleBatch& batch, int i) {
    const int64_t offset = batch.offset[i];
    const int64_t sampleEnd = AddPosition(offset, batch.size[i]);
    const int64_t text = AddPosition(offset, kTitleLengthSize);
    bool take = offset >= 0 && batch.size[i] >= kTitleLengthSize && text <= proc_->streamLength;
    uint16_t length = 0;
    if (take && !ReadFieldAt(proc_->stream, offset, sampleEnd, &length)) {
      ended_ = true;  // the length lies within the sample and the data: it was not delivered
      return false;
    }
    const int64_t textEnd = AddPosition(text, length);
    take = take && textEnd <= sampleEnd;  // not a length past the sample
    const int64_t known = take ? std::max(reach_, textEnd) : reach_;
    if (batch.size[i] > known - spent_) {
      spentAll_ = true;
      return false;
    }
    spent_ += batch.size[i];
    if (!take) {
      return false;
    }
    const TitleResult result = EmitChapterTitle(
        proc_, text, textEnd, HundredNs(batch.start[i], track_.timeScale), ChapterText::kMarkedUnicode);
    ended_ = result == TitleResult::kDataEnded;
    if (result != TitleResult::kEmitted) {
      return false;
    }
    reach_ = std::max(reach_, textEnd);
    return true;
  }

  FilterProc* proc_;
  const ChapterTrack& track_;
  TableCursor sizes_;
  TableCursor runs_;
  TableCursor offsets_;
  TableCursor times_;
  uint32_t sizeForAll_ = 0;
  uint64_t samplesLeft_ = 0;
  int64_t offsetSize_ = kOffsetEntrySize;
  uint64_t chunkCount_ = 0;
  // What the data is known to hold, and what the samples have taken of it.
  int64_t reach_;
  int64_t spent_ = 0;
  bool spentAll_ = false;
  // The times: the run being taken and the next sample's start.
  uint64_t time_ = 0;
  uint32_t timeRunLeft_ = 0;
  uint32_t duration_ = 0;
  // The chunks: the one being filled, its samples left, its run and the next run.
  uint64_t chunk_ = 0;
  uint32_t inChunkLeft_ = 0;
  uint32_t runSamples_ = 0;
  bool hasNextRun_ = false;
  uint32_t nextFirstChunk_ = 0;
  uint32_t nextRunSamples_ = 0;
  // The places: the chunk of the last sample placed, and where the next sample of it lies.
  uint32_t placedChunk_ = 0;
  int64_t running_ = -1;
  bool ended_ = false;
};

bool IsChapterTrack(const ChapterTrack& track) {
  return Contains(std::begin(kTextHandlers), std::end(kTextHandlers), track.handlerType) &&
         Contains(std::begin(kTextEntries), std::end(kTextEntries), track.entryType);
}

// Keeps the span of a sample table of the track being searched, the first one of its kind.
Status NoteSpan(FilterProc* proc, int64_t end, AtomSpan* span) {
  if (span->end == 0) {
    *span = {LocalStreamTell(proc->stream), end};
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

}  // namespace

// The reference ids and the early tracks are read only up to their counts, and the chosen
// track only once it has a rank, so what they hold of an earlier movie is never read.
namespace {

// A track with nothing noted, set field by field: a few stores in line where a cleared block
// would be a string instruction.
void ClearChapterTrack(ChapterTrack* track) {
  track->trackId = 0;
  track->handlerType = 0;
  track->entryType = 0;
  track->timeScale = 0;
  track->timeToSample = AtomSpan{0, 0};
  track->sampleToChunk = AtomSpan{0, 0};
  track->sampleSizes = AtomSpan{0, 0};
  track->chunkOffsets = AtomSpan{0, 0};
  track->wideOffsets = 0;
  track->rank = 0;
}

}  // namespace

void BeginChapters(FilterProc* proc) {
  MovieChapters& chapters = proc->chapters;
  chapters.inMovieUserData = 0;
  chapters.referenceCount = 0;
  chapters.list = AtomSpan{};
  ClearChapterTrack(&chapters.track);
  chapters.chosen.rank = kNoChapterRank;
  chapters.earlyCount = 0;
  chapters.titleStart = 0;
}

void BeginChapterTrack(FilterProc* proc) { ClearChapterTrack(&proc->chapters.track); }

// A text track goes to the chapters by the place of its id among the references: at once when
// a reference met before names it, else kept aside until the walk's end.
void EndChapterTrack(FilterProc* proc) {
  MovieChapters& chapters = proc->chapters;
  ChapterTrack& track = chapters.track;
  track.handlerType = proc->movieFeatures.track.handlerType;
  if (!IsChapterTrack(track)) {
    return;
  }
  track.rank = ReferenceRank(chapters, track.trackId);
  if (track.rank < chapters.chosen.rank) {
    chapters.chosen = track;
  } else if (track.rank == kNoChapterRank && chapters.earlyCount < kEarlyTextTracksKept) {
    chapters.early[chapters.earlyCount++] = track;
  }
}

Status ReadMovieUserData(FilterProc* proc, int64_t end) {
  proc->chapters.inMovieUserData = 1;
  const Status status = ReadUserData(proc, end);
  proc->chapters.inMovieUserData = 0;
  return status;
}

// A "chap" reference: track ids, 32 bits each, up to the atom's end.
Status ReadChapterReferenceAtom(FilterProc* proc, int64_t end) {
  MovieChapters& chapters = proc->chapters;
  LocalStream* stream = proc->stream;
  uint32_t trackId = 0;
  while (chapters.referenceCount < kChapterReferencesKept &&
         ReadFieldWithin(stream, end, &trackId)) {
    if (trackId != 0 && ReferenceRank(chapters, trackId) == kNoChapterRank) {
      chapters.references[chapters.referenceCount++] = trackId;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status NoteChapterTimeScale(FilterProc* proc, int64_t end) {
  uint32_t timeScale = 0;
  if (ReadVersionedField(AtomFields(proc->stream, LocalStreamTell(proc->stream), end),
                         kTimeScaleAtVersion0, kTimeScaleAtVersion1, &timeScale)) {
    proc->chapters.track.timeScale = timeScale;
  }
  return LocalStreamSeek(proc->stream, kSeekSet, end);
}

Status NoteTimeToSample(FilterProc* proc, int64_t end) {
  return NoteSpan(proc, end, &proc->chapters.track.timeToSample);
}

Status NoteSampleToChunk(FilterProc* proc, int64_t end) {
  return NoteSpan(proc, end, &proc->chapters.track.sampleToChunk);
}

Status NoteSampleSizes(FilterProc* proc, int64_t end) {
  return NoteSpan(proc, end, &proc->chapters.track.sampleSizes);
}

Status NoteChunkOffsets(FilterProc* proc, int64_t end) {
  ChapterTrack& track = proc->chapters.track;
  if (track.chunkOffsets.end == 0) {
    track.wideOffsets = 0;
  }
  return NoteSpan(proc, end, &track.chunkOffsets);
}

Status NoteWideChunkOffsets(FilterProc* proc, int64_t end) {
  ChapterTrack& track = proc->chapters.track;
  if (track.chunkOffsets.end == 0) {
    track.wideOffsets = 1;
  }
  return NoteSpan(proc, end, &track.chunkOffsets);
}

// After a walk of the "moov" that ended well and a movie that lies whole within the data: the
// chapter track's titles, or where it gives none the Nero list's. The reader then goes back to
// the movie's end, where the walk goes on.
Status EmitChapters(FilterProc* proc, int64_t end) {
  MovieChapters& chapters = proc->chapters;
  LocalStream* stream = proc->stream;
  for (uint32_t i = 0; i < chapters.earlyCount; ++i) {
    ChapterTrack& track = chapters.early[i];
    track.rank = ReferenceRank(chapters, track.trackId);
    if (track.rank < chapters.chosen.rank) {
      chapters.chosen = track;
    }
  }
  const bool fromTrack = chapters.chosen.rank != kNoChapterRank;
  if (!fromTrack && chapters.list.end == 0) {
    return kStatusDone;
  }
  if (!MovieWithinData(proc, end)) {
    return LocalStreamSeek(stream, kSeekSet, end);
  }
  bool ended = false;
  const uint32_t emitted =
      fromTrack ? SampleReader(proc, chapters.chosen, end).EmitTitles(&ended) : 0;
  if (ended) {
    // The host did not deliver a title or a table within the data it measured. The titles may
    // lie anywhere, so atoms after the movie may still be delivered; going on with them would
    // put their properties where the whole file has the titles left unread. The document ends:
    // the reader goes to the data's end, where the walk stops.
    return LocalStreamSeek(stream, kSeekSet, proc->streamLength);
  }
  if (emitted == 0) {
    EmitChapterList(proc);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}
