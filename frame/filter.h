// The filter's instance record, its entry table and the exported entry points.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "frame/host_abi.h"
#include "frame/host_file.h"
#include "frame/host_output.h"
#include "frame/library_view.h"
#include "input/local_stream.h"

static_assert(std::endian::native == std::endian::little,
              "the resumable state is copied in little-endian order");

// The resumable state that the host copies out and back between reads.
struct FilterSaveData {
  uint32_t moreToRead;
  uint32_t reserved1;
  int64_t resumePos;
  uint32_t fieldTagCounter;
  uint32_t reserved2;
};
static_assert(sizeof(FilterSaveData) == 24);
static_assert(offsetof(FilterSaveData, resumePos) == 8);
static_assert(offsetof(FilterSaveData, fieldTagCounter) == 16);

// What the small atoms of the track being walked say: its handler, its size in whole pixels
// from the track header, and its first sample description's type, channel count and bit rate.
struct TrackFeatures {
  uint32_t handlerType;
  uint32_t width;
  uint32_t height;
  uint32_t channelCount;
  uint32_t maxBitRate;
  uint32_t sampleEntryType;
};

// The profile numbers that the tracks of the "moov" being walked give, kept for the span of
// that one atom (never across reads: a "moov" is walked whole within one VwStreamRead).
struct MovieFeatures {
  uint32_t hasWholeMovieProfile;  // a profile entry of the movie as a whole was read
  uint32_t channelCount;          // the largest of the sound tracks
  uint32_t maxBitRate;            // the largest of the sound tracks
  uint32_t hasVideo;
  uint32_t videoWidth;  // of the video track with the largest area, the first on a tie
  uint32_t videoHeight;
  uint64_t videoArea;
  uint32_t endDelivered;  // a fill of the walk held the movie's last byte
  TrackFeatures track;
};

// Where an atom's body lies: from the first byte after its header up to its end; an end of 0
// where there is none.
struct AtomSpan {
  int64_t body;
  int64_t end;
};

// A text track of the movie as its walk notes it: its id, its handler, the type of its first
// sample description, its time scale and where its sample tables lie.
struct ChapterTrack {
  uint32_t trackId;
  uint32_t handlerType;
  uint32_t entryType;
  uint32_t timeScale;
  AtomSpan timeToSample;   // "stts"
  AtomSpan sampleToChunk;  // "stsc"
  AtomSpan sampleSizes;    // "stsz"
  AtomSpan chunkOffsets;   // "stco", or "co64" with wideOffsets
  uint32_t wideOffsets;
  uint32_t rank;  // the place of its id among the references, kNoChapterRank for none
};

// A movie names its chapter tracks by id; the first ids named are kept, in file order, and the
// first of them that is a text track gives the chapters (players show one list). A text track
// that comes before any reference naming it is kept aside until the walk's end, the first
// kEarlyTextTracksKept of them.
inline constexpr int kChapterReferencesKept = 16;
inline constexpr int kEarlyTextTracksKept = 4;
inline constexpr uint32_t kNoChapterRank = 0xFFFFFFFF;

// What the walk of one "moov" notes for its chapters, which are read after that walk.
struct MovieChapters {
  uint32_t inMovieUserData;  // the walk is in the movie's own "udta"
  uint32_t referenceCount;
  uint32_t references[kChapterReferencesKept];
  AtomSpan list;       // the first Nero chapter list of the movie's user data
  ChapterTrack track;  // the track being walked
  ChapterTrack chosen;
  uint32_t earlyCount;
  ChapterTrack early[kEarlyTextTracksKept];
  // The start of the chapter whose title is being emitted, in units of 100 ns, set before its
  // property opens: a host that lists chapters with their times takes it from here.
  int64_t titleStart;
};

struct FilterProc {
  LocalStream* stream;
  int64_t streamLength;
  FilterSaveData saveData;
  SORoutine routines[kRoutineSlotCount];
  uint32_t userWord1;
  uint32_t userWord2;
  FilterProc* selfRef;
  MovieFeatures movieFeatures;  // the walk's own working state, not part of the resumable state
  MovieChapters chapters;       // likewise
  LibraryWalk library;          // the library's view: its routine, set by the library's opener
};

// An entry of the host's table, called back through its own type.
using VwEntry = void(KELMO_CDECL*)();
inline constexpr int kEntryTableSlots = 36;
struct VwRtns {
  VwEntry slot[kEntryTableSlots];
};

// The part of the host's open record that the filter writes.
inline constexpr int kFormatNameField = 33;
struct HostOpenInfo {
  uint32_t formatClass;
  uint32_t charSet;
  uint8_t hostData[8];
  char formatName[kFormatNameField];
};
static_assert(offsetof(HostOpenInfo, formatName) == 16);

// File ids of the three formats.
inline constexpr uint16_t kFileIdQuickTime = 1705;
inline constexpr uint16_t kFileIdMpeg4 = 1724;
inline constexpr uint16_t kFileIdMpeg7 = 1725;

struct FormatEntry {
  uint16_t fileId;
  uint8_t formatClass;
  char name[kFormatNameField];
};
inline constexpr int kFormatCount = 3;
extern const FormatEntry FormatTable[kFormatCount];

extern "C" {
KELMO_EXPORT void KELMO_CDECL VwGetRtns(VwRtns* table, uint16_t level);
KELMO_EXPORT FilterProc* KELMO_CDECL VwAllocProc();
KELMO_EXPORT void KELMO_CDECL VwFreeProc(FilterProc* proc);
KELMO_EXPORT void KELMO_CDECL VwSetUser(uint32_t word1, uint32_t word2, FilterProc* proc);
KELMO_EXPORT void KELMO_CDECL VwGetData(void* block, FilterProc* proc);
KELMO_EXPORT void KELMO_CDECL VwSetData(const void* block, FilterProc* proc);
KELMO_EXPORT uint16_t KELMO_CDECL VwDoSpecial();
KELMO_EXPORT void KELMO_CDECL VwSetSoRtn(int16_t number, SORoutine routine, FilterProc* proc);
KELMO_EXPORT void KELMO_CDECL SODummy();
KELMO_EXPORT void KELMO_CDECL VwLocalUp(HostFile* file, LocalStream** reader, FilterProc* proc);
KELMO_EXPORT void KELMO_CDECL VwLocalDown(LocalStream* reader, HostFile** file);
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamOpen(LocalStream* reader, uint16_t fileId, void* unused,
                                               HostOpenInfo* info, FilterProc* proc);
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamSection(LocalStream* reader, FilterProc* proc);
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamRead(LocalStream* reader, FilterProc* proc);
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamClose(LocalStream* reader, FilterProc* proc);
KELMO_EXPORT uint32_t KELMO_CDECL VwGetInfo(void* answer, uint16_t query);
}

// A walk goes on while the reader stands before its container's end and before the end of the
// data: past the data every header would read as the end-of-data value and match nothing.
inline bool WalkGoesOn(const FilterProc* proc, int64_t end) {
  const int64_t position = LocalStreamTell(proc->stream);
  return position < end && position < proc->streamLength;
}

// Fills every routine slot with SODummy.
void ResetRoutines(FilterProc* proc);

// For the library's own host, which reads document after document with one instance: the
// instance and its reader made anew over `file` for the next document, as VwAllocProc,
// VwLocalUp and the host's registering of its routines would leave them, in the memory they
// have; the routine slots keep what the same host registered for the document before. False,
// and nothing changed, when the reader's buffer is no longer of the size the option gives; the
// host then frees them and makes new ones through the entry points.
bool RenewInstance(FilterProc* proc, LocalStream* reader, HostFile* file);

constexpr int RoutineSlot(int number) {
  return number < kFirstGapNumber ? number - kFirstRoutineNumber : number - kFirstRoutineNumber - 2;
}

// An output routine taken from its slot together with the user words, so that a loop calling
// it once a character looks it up once. A slot holding SODummy is skipped, which is what
// calling it would do.
template <uint16_t Number>
struct BoundRoutine {
  SORoutine routine;
  uint32_t userWord1;
  uint32_t userWord2;

  template <typename... Args>
  void operator()(Args... args) const {
    if (routine != &SODummy) {
      reinterpret_cast<typename SORoutineType<Number>::Fn>(routine)(args..., userWord1, userWord2);
    }
  }
};

template <uint16_t Number>
inline BoundRoutine<Number> BindRoutine(const FilterProc* proc) {
  return {proc->routines[RoutineSlot(Number)], proc->userWord1, proc->userWord2};
}

// The one way the filter calls an output routine: by number, with the user words last.
template <uint16_t Number, typename... Args>
inline void CallRoutine(FilterProc* proc, Args... args) {
  BindRoutine<Number>(proc)(args...);
}

// The break asks the host whether to go on; an unregistered break answers 0, go on.
inline uint16_t AskBreak(FilterProc* proc, uint32_t kind) {
  const SORoutine routine = proc->routines[RoutineSlot(kSOEmitBreak)];
  if (routine == &SODummy) {
    return 0;
  }
  return static_cast<uint16_t>(
      reinterpret_cast<SOEmitBreakFn>(routine)(kind, 0, proc->userWord1, proc->userWord2));
}

// Opens a property tag with the tag information the host expects.
inline void OpenPropertyTag(FilterProc* proc, uint32_t propertyId) {
  const SOTagInfo info{propertyId};
  CallRoutine<kSOOpenTag>(proc, kPropertyTag, propertyId, static_cast<const void*>(&info));
}

inline void ClosePropertyTag(FilterProc* proc, uint32_t propertyId) {
  CallRoutine<kSOCloseTag>(proc, kPropertyTag, propertyId);
}

// Whether the walk is read in the library's view: asked once per item, never per character.
inline bool InLibraryView(const FilterProc* proc) { return proc->library.routine != nullptr; }

// Characters of one byte each: where the library's host takes runs, each run of bytes from 1
// to 0x7F in one call, any other byte on its own; otherwise a call a character.
void EmitByteChars(FilterProc* proc, const uint8_t* chars, uint32_t count);

inline void CallLibrary(const FilterProc* proc, const LibraryRecord& record) {
  proc->library.routine(&record, proc->userWord1, proc->userWord2);
}

// The library's records of the common kinds; each is called in the library's view only.
// A kValue record of `key` and `type` with every other field zero, set field by field: a few
// stores in line where a cleared block would be a string instruction a call.
inline LibraryRecord LibraryValue(uint16_t key, LibraryType type) {
  LibraryRecord record;
  record.call = LibraryCall::kValue;
  record.key = key;
  record.track = 0;
  record.name = nullptr;
  record.nameSize = 0;
  record.type = type;
  record.format = PictureFormat::kUnknown;
  record.language = 0;
  record.flags = 0;
  record.integer = 0;
  record.number[0] = 0;
  record.number[1] = 0;
  record.number[2] = 0;
  record.offset = 0;
  record.text = nullptr;
  record.textSize = 0;
  return record;
}
void EmitLibraryInteger(FilterProc* proc, uint16_t key, uint64_t value);
void EmitLibraryFlag(FilterProc* proc, uint16_t key, bool value);
void EmitLibraryDuration(FilterProc* proc, uint16_t key, double seconds);
void EmitLibraryNumber(FilterProc* proc, uint16_t key, double value);
// A text property of the library's: kTextBegins; the caller names the character set, emits
// its characters and ends it with EndLibraryText.
void BeginLibraryText(FilterProc* proc, uint16_t key, const uint8_t* name = nullptr,
                      uint32_t nameSize = 0);
void EndLibraryText(FilterProc* proc);
// A whole text property of ASCII characters.
void EmitLibraryAscii(FilterProc* proc, uint16_t key, const char* text, uint32_t size);
// The language of the text property that is open now.
void AnnotateLanguage(FilterProc* proc, uint32_t language);
// The start time of the property that is open now, in seconds.
void AnnotateStart(FilterProc* proc, double seconds);

// Three-letter codes, the first letter in the high byte: from a language code of a QuickTime
// text item (a Macintosh code below 0x400, else packed ISO 639-2), and from packed ISO 639-2
// (three 5-bit letters). 0 where the code gives no language.
uint32_t LanguageOfTextItem(uint16_t code);
uint32_t LanguageOfPackedCode(uint16_t code);
