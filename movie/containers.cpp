// The container walkers: one loop over a constant dispatch table per container.
#include "itemlist/itemlist.h"
#include "movie/movie.h"
#include "userdata/userdata.h"

namespace {

Status ReadSampleTableAtom(FilterProc* proc, int64_t end);
Status ReadWaveAtom(FilterProc* proc, int64_t end);
Status ReadTrackReferenceAtom(FilterProc* proc, int64_t end);

// Each table lists the children its container hands on; any other child is skipped unread.
// clang-format off
constexpr ContainerRow kMovieChildren[] = {
    {FourCC("trak"), ReadTrackAtom},
    {FourCC("mvhd"), ReadMovieHeaderAtom},
    {FourCC("prfl"), ReadProfileAtom},
    {FourCC("udta"), ReadMovieUserData},
    {FourCC("meta"), ReadMetaAtom},
    {FourCC("mvex"), ReadMovieExtendsAtom},
};
constexpr ContainerRow kTrackChildren[] = {
    {FourCC("tkhd"), ReadTrackHeaderAtom},
    {FourCC("tref"), ReadTrackReferenceAtom},
    {FourCC("mdia"), ReadMediaAtom},
    {FourCC("udta"), ReadUserData},
    {FourCC("meta"), ReadMetaAtom},
};
constexpr ContainerRow kTrackReferenceChildren[] = {
    {FourCC("chap"), ReadChapterReferenceAtom},
};
constexpr ContainerRow kMediaChildren[] = {
    {FourCC("mdhd"), ReadMediaHeaderAtom},
    {FourCC("hdlr"), ReadMediaHandlerAtom},
    {FourCC("minf"), ReadMediaInformationAtom},
    {FourCC("udta"), ReadUserData},
};
// Below the media the first sample description is read, for the profile numbers (a sound
// track's count, whichever order its handler and media information come in) and the chapters;
// the sample tables after it are passed over by one seek, but for a text track's, where the
// chapters are.
constexpr ContainerRow kMediaInformationChildren[] = {
    {FourCC("stbl"), ReadSampleTableAtom},
};
constexpr ContainerRow kSampleTableChildren[] = {
    {FourCC("stsd"), ReadSampleDescriptionAtom, PassesTheSampleTables},
    {FourCC("stts"), NoteTimeToSample},
    {FourCC("stsc"), NoteSampleToChunk},
    {FourCC("stsz"), NoteSampleSizes},
    {FourCC("stco"), NoteChunkOffsets},
    {FourCC("co64"), NoteWideChunkOffsets},
};
// The library's view reads a video track on to its sample count, for the frame rate: from a
// time-to-sample table of one entry, which follows the description, or else from the sample
// sizes; a text track's tables are walked on for its chapters, as in the host's view, and
// every other track's end with the description, as there.
constexpr ContainerRow kLibrarySampleTableChildren[] = {
    {FourCC("stsd"), ReadSampleDescriptionAtom, LibraryPassesTheSampleTables},
    {FourCC("stts"), ReadLibraryTimeToSample, LibraryHasTheSampleCount},
    {FourCC("stsc"), NoteSampleToChunk},
    {FourCC("stsz"), ReadLibrarySampleSizes, PassesTheSampleTables},
    {FourCC("stz2"), ReadLibraryCompactSizes, PassesTheSampleTables},
    {FourCC("stco"), NoteChunkOffsets},
    {FourCC("co64"), NoteWideChunkOffsets},
};
// A sound description's bit rate and its codec's channel count: its own "btrt", stream
// descriptor and codec configuration, or those that QuickTime keeps in a "wave" atom.
constexpr ContainerRow kSoundEntryChildren[] = {
    {FourCC("btrt"), ReadBitRateAtom},
    {FourCC("esds"), ReadStreamDescriptorAtom},
    {FourCC("dOps"), ReadOpusConfigAtom},
    {FourCC("alac"), ReadAlacConfigAtom},
    {FourCC("dac3"), ReadAc3ConfigAtom},
    {FourCC("dec3"), ReadEac3ConfigAtom},
    {FourCC("wave"), ReadWaveAtom},
};
constexpr ContainerRow kWaveChildren[] = {
    {FourCC("btrt"), ReadBitRateAtom},
    {FourCC("esds"), ReadStreamDescriptorAtom},
    {FourCC("dOps"), ReadOpusConfigAtom},
    {FourCC("alac"), ReadAlacConfigAtom},
    {FourCC("dac3"), ReadAc3ConfigAtom},
    {FourCC("dec3"), ReadEac3ConfigAtom},
};
// clang-format on

// What a child that cannot be walked does to its container's walk.
enum class BadChild {
  kFails,   // the movie's own containers: the walk gives its status, 9 for a zero size
  kEndsIt,  // the atoms walked for the profile numbers alone: the walk ends quietly
};

// `onChild`, when given, sees each child after its header is read. The walk keeps the
// reader's position itself from one child to the next where a skip stays in the buffer.
template <int N>
[[gnu::always_inline]] inline Status WalkContainer(FilterProc* proc, int64_t end, const ContainerRow (&children)[N],
                     BadChild bad = BadChild::kFails,
                     void (*onChild)(FilterProc*, int64_t) = nullptr,
                     bool (*goesOn)(const FilterProc*) = nullptr) {
  LocalStream* stream = proc->stream;
  int64_t position = LocalStreamTell(stream);
  while (position < end && position < proc->streamLength &&
         (goesOn == nullptr || goesOn(proc))) {
    AtomHeader child;
    Status status = kStatusDone;
    if (!ReadChildHeaderAt(&child, stream, position, end, HeaderForm::kAtom, &status)) {
      break;
    }
    if (status == kStatusDone && child.size == 0) {
      status = kStatusBadSize;
    }
    if (status != kStatusDone) {
      if (bad == BadChild::kFails) {
        return status;
      }
      break;
    }
    if (onChild != nullptr) {
      onChild(proc, end);
    }
    const ContainerRow* row = FindRow(children, child.type);
    if (row == nullptr) {
      status = LocalStreamSeekSet(stream, child.end, &position);
      if (status != kStatusDone) {
        return status;
      }
      continue;
    }
    status = row->handler(proc, child.end);
    if (status != kStatusDone) {
      return status;
    }
    if (row->last != nullptr && row->last(proc)) {
      break;
    }
    position = LocalStreamTell(stream);
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

Status ReadSampleTableAtom(FilterProc* proc, int64_t end) {
  if (InLibraryView(proc)) {
    BeginLibrarySampleTable(proc);
    return WalkContainer(proc, end, kLibrarySampleTableChildren, BadChild::kEndsIt, nullptr,
                         LibraryReadsTheNextTable);
  }
  return WalkContainer(proc, end, kSampleTableChildren, BadChild::kEndsIt);
}

Status ReadWaveAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kWaveChildren, BadChild::kEndsIt);
}

Status ReadTrackReferenceAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kTrackReferenceChildren, BadChild::kEndsIt);
}

}  // namespace

// The numbers from the tracks and then the chapters come after the movie's walk, when it
// ended well.
Status ReadMovieAtom(FilterProc* proc, int64_t end) {
  BeginMovieFeatures(proc, end);
  BeginChapters(proc);
  Status status = WalkContainer(proc, end, kMovieChildren, BadChild::kFails, NoteMovieEnd);
  if (status == kStatusDone) {
    status = EmitMovieFeatures(proc, end);
  }
  return status == kStatusDone ? EmitChapters(proc, end) : status;
}



Status ReadTrackAtom(FilterProc* proc, int64_t end) {
  BeginTrackFeatures(proc);
  BeginChapterTrack(proc);
  const bool library = InLibraryView(proc);
  if (library) {
    BeginLibraryTrack(proc);
  }
  const Status status = WalkContainer(proc, end, kTrackChildren);
  EndTrackFeatures(proc);
  EndChapterTrack(proc);
  if (library) {
    EndLibraryTrack(proc);
  }
  return status;
}

Status ReadMediaAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kMediaChildren);
}

Status ReadMediaInformationAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kMediaInformationChildren, BadChild::kEndsIt);
}

Status ReadSoundExtensions(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kSoundEntryChildren, BadChild::kEndsIt);
}
