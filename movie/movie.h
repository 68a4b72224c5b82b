// The read loop's walk through the movie's containers, the movie header, the profile and the
// profile numbers that the tracks give.
#pragma once

#include <cstdint>

#include "frame/filter.h"

// A handler of a child atom: given its end, with the reader just past its header; leaves the
// reader at the end when it gives 0.
using AtomHandler = Status (*)(FilterProc* proc, int64_t end);

inline constexpr uint32_t kSoundHandler = FourCC("soun");
inline constexpr uint32_t kVideoHandler = FourCC("vide");

// Whether, after a child, nothing more of its container is needed.
using WalkEnds = bool (*)(const FilterProc* proc);

struct ContainerRow {
  uint32_t type;
  AtomHandler handler;
  WalkEnds last = nullptr;  // when it says so, the walk passes the rest by one seek
};

Status ReadMovieAtom(FilterProc* proc, int64_t end);
Status ReadTrackAtom(FilterProc* proc, int64_t end);
Status ReadMediaAtom(FilterProc* proc, int64_t end);
Status ReadMovieHeaderAtom(FilterProc* proc, int64_t end);
Status ReadProfileAtom(FilterProc* proc, int64_t end);

// The small atoms of a track that its profile numbers come from.
Status ReadTrackHeaderAtom(FilterProc* proc, int64_t end);
Status ReadMediaHandlerAtom(FilterProc* proc, int64_t end);
Status ReadMediaInformationAtom(FilterProc* proc, int64_t end);
Status ReadSampleDescriptionAtom(FilterProc* proc, int64_t end);
Status ReadBitRateAtom(FilterProc* proc, int64_t end);
Status ReadStreamDescriptorAtom(FilterProc* proc, int64_t end);
// The channel counts of the Opus, ALAC, AC-3 and E-AC-3 configuration boxes.
Status ReadOpusConfigAtom(FilterProc* proc, int64_t end);
Status ReadAlacConfigAtom(FilterProc* proc, int64_t end);
Status ReadAc3ConfigAtom(FilterProc* proc, int64_t end);
Status ReadEac3ConfigAtom(FilterProc* proc, int64_t end);

// The child atoms of a sound sample description, from the reader's position up to `end`.
Status ReadSoundExtensions(FilterProc* proc, int64_t end);

// The profile numbers of one "moov": forgotten as its walk begins, each track's folded in as
// the track's walk ends, emitted after the walk when it ended well. NoteMovieEnd looks, as the
// walk reads each child's header, whether the buffer holds the movie's last byte.
void BeginMovieFeatures(FilterProc* proc, int64_t end);
void NoteMovieEnd(FilterProc* proc, int64_t end);
void BeginTrackFeatures(FilterProc* proc);
void EndTrackFeatures(FilterProc* proc);
Status EmitMovieFeatures(FilterProc* proc, int64_t end);

// Whether the whole "moov" ending at `end` lies within the data: a fill of its walk held its
// last byte, or that byte is read now to know.
bool MovieWithinData(FilterProc* proc, int64_t end);

// Chapters. The walk of a "moov" notes the chapter track ids that its tracks' references name
// ("tref"/"chap"), the Nero chapter list of the movie's own user data, and of each track its
// id and first sample description's type (with the profile numbers' reads of the same atoms),
// its time scale and, for a text track, where its sample tables lie; after a walk
// that ended well, EmitChapters reads the titles and puts the reader back at the movie's end, or at
// the data's end where the host did not deliver them.
void BeginChapters(FilterProc* proc);
void BeginChapterTrack(FilterProc* proc);
void EndChapterTrack(FilterProc* proc);
Status EmitChapters(FilterProc* proc, int64_t end);
// The handler types of text tracks, which may hold the chapters.
inline constexpr uint32_t kTextHandlers[] = {FourCC("text"), FourCC("sbtl")};
// A text track's sample tables are walked past its description; any other's are not.
inline bool PassesTheSampleTables(const FilterProc* proc) {
  const uint32_t handler = proc->movieFeatures.track.handlerType;
  for (const uint32_t text : kTextHandlers) {
    if (handler == text) {
      return false;
    }
  }
  return true;
}
Status ReadMovieUserData(FilterProc* proc, int64_t end);
Status ReadChapterReferenceAtom(FilterProc* proc, int64_t end);
Status NoteChapterTimeScale(FilterProc* proc, int64_t end);
Status NoteTimeToSample(FilterProc* proc, int64_t end);
Status NoteSampleToChunk(FilterProc* proc, int64_t end);
Status NoteSampleSizes(FilterProc* proc, int64_t end);
Status NoteChunkOffsets(FilterProc* proc, int64_t end);
Status NoteWideChunkOffsets(FilterProc* proc, int64_t end);
// The library's view of the movie and its tracks. In the host's view the handlers below do
// what the host's walk does there: "mvex" is passed by one seek, "mdhd" gives the chapters
// their time scale.
void ReadMovieDuration(FilterProc* proc, int64_t body, int64_t end);
Status ReadMovieExtendsAtom(FilterProc* proc, int64_t end);
Status ReadMediaHeaderAtom(FilterProc* proc, int64_t end);
// Whether the library's view passes a track's sample tables after its description (a track
// that is neither video nor text), or after its time-to-sample table (which gave its count).
bool LibraryPassesTheSampleTables(const FilterProc* proc);
bool LibraryHasTheSampleCount(const FilterProc* proc);
// Whether the library's view reads the next child of a sample table: always for a text track,
// as the host's view does; for another only while it begins within kSampleTableReach bytes of
// the table's start, so that a movie's large tables (the sync samples, the composition offsets)
// cost no reads of their own: the sample sizes behind them give no count then.
inline constexpr int64_t kSampleTableReach = 4096;
bool LibraryReadsTheNextTable(const FilterProc* proc);
void BeginLibrarySampleTable(FilterProc* proc);
// The count of a time-to-sample table of one entry (the chapters note its span too).
Status ReadLibraryTimeToSample(FilterProc* proc, int64_t end);
// The sample count of "stsz" (whose span the chapters note too) and of "stz2".
Status ReadLibrarySampleSizes(FilterProc* proc, int64_t end);
Status ReadLibraryCompactSizes(FilterProc* proc, int64_t end);
// The first sample entry's type and the fields of its body that the track's kind gives meaning.
void NoteSampleEntry(FilterProc* proc, uint32_t type, const AtomFields& entry);
// Around a track's walk: the track's number to the properties inside it, and its details at
// its end.
void BeginLibraryTrack(FilterProc* proc);
void EndLibraryTrack(FilterProc* proc);

void EmitNumericProperty(FilterProc* proc, uint32_t propertyId, uint32_t value);
void EmitDateProperty(FilterProc* proc, uint32_t propertyId, double days);
