// Wrapping the host's file, opening, sectioning, closing, and the filter information queries.
#include <cstring>

#include "frame/filter.h"

// Carries a host's file through its life in the filter and answers questions about the filter
// itself. VwLocalUp turns the file into a reader and fills the routine slots with defaults,
// VwStreamOpen records that reader and its length in the FilterProc, and VwStreamSection announces
// the section through the registered routines. VwStreamClose clears what opening recorded, while
// VwLocalDown ends the reader and hands the file back. RenewInstance readies a used instance for
// another file without losing its routines. VwGetInfo needs no instance: it works from constant
// tables.
const FormatEntry FormatTable[kFormatCount] = {
    {kFileIdQuickTime, 9, "Quicktime File"},
    {kFileIdMpeg4, 9, "MPEG-4 File"},
    {kFileIdMpeg7, 9, "MPEG-7 File"},
};

namespace {

constexpr uint32_t kFormatClass = 9;

enum class AnswerKind { kWord, kDword, kFileIds, kBuildDate, kBuildTime };

// `value` counts only for kWord and kDword; the other kinds take their bytes from FormatTable or
// the build strings.
struct InfoAnswer {
  uint16_t query;
  AnswerKind kind;
  uint32_t value;
};

// The answers to the host's information queries, 1 to 13; any other query has none.
constexpr InfoAnswer kInfoAnswers[] = {
    {1, AnswerKind::kWord, sizeof(FilterSaveData)},
    {2, AnswerKind::kWord, 40},
    {3, AnswerKind::kWord, 0},
    {4, AnswerKind::kWord, 400},
    {5, AnswerKind::kWord, 440},
    {6, AnswerKind::kWord, kFormatCount},
    {7, AnswerKind::kFileIds, 0},
    {8, AnswerKind::kBuildDate, 0},
    {9, AnswerKind::kBuildTime, 0},
    {10, AnswerKind::kWord, 24},
    {11, AnswerKind::kWord, 0},
    {12, AnswerKind::kDword, 0x12345678},
    {13, AnswerKind::kDword, 0},
};

// "Mmm dd yyyy" and "hh:mm:ss", fixed when the library is built.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
// Eleven and eight characters plus the terminating null, which VwGetInfo copies too.
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9);

}  // namespace

bool RenewInstance(FilterProc* proc, LocalStream* reader, HostFile* file) {
  // The self-reference is tested first, so an instance that fails it leaves the reader untouched;
  // on either failure the instance keeps its contents.
  if (proc->selfRef != proc || !LocalStreamRenew(reader, file)) {
    return false;
  }
  // All zero as VwAllocProc leaves it, but for the routine slots, which hold what the host
  // registered, and the chapters' early text tracks, of which none is read past their count
  // (zero here) before the walk writes it.
  constexpr size_t kSlotsStart = offsetof(FilterProc, routines);
  constexpr size_t kSlotsEnd = kSlotsStart + sizeof proc->routines;
  constexpr size_t kEarlyStart = offsetof(FilterProc, chapters) + offsetof(MovieChapters, early);
  constexpr size_t kEarlyEnd = kEarlyStart + sizeof proc->chapters.early;
  // The lengths below are differences of unsigned offsets: were the members reordered, one could
  // wrap to a huge count.
  static_assert(kSlotsEnd <= kEarlyStart && kEarlyEnd <= sizeof(FilterProc));
  auto* const bytes = reinterpret_cast<unsigned char*>(proc);
  std::memset(bytes, 0, kSlotsStart);
  std::memset(bytes + kSlotsEnd, 0, kEarlyStart - kSlotsEnd);
  std::memset(bytes + kEarlyEnd, 0, sizeof(FilterProc) - kEarlyEnd);
  // The first memset may have wiped this mark, and the next renewal fails without it.
  proc->selfRef = proc;
  return true;
}

extern "C" {

KELMO_EXPORT void KELMO_CDECL VwLocalUp(HostFile* file, LocalStream** reader, FilterProc* proc) {
  *reader = LocalStreamCreate(file);
  // This overwrites every slot, so routines registered before this call are lost.
  ResetRoutines(proc);
}

KELMO_EXPORT void KELMO_CDECL VwLocalDown(LocalStream* reader, HostFile** file) {
  *file = reader != nullptr ? LocalStreamDestroy(reader) : nullptr;
}

KELMO_EXPORT uint16_t KELMO_CDECL VwStreamOpen(LocalStream* reader, uint16_t fileId,
                                               void* /*unused*/, HostOpenInfo* info,
                                               FilterProc* proc) {
  proc->stream = reader;
  proc->streamLength = 0;
  proc->saveData = FilterSaveData{};
  proc->saveData.moreToRead = 1;

  Status status = kStatusMissing;
  if (reader != nullptr) {
    // The length is the position after seeking to the end, and the reader is left there.
    status = LocalStreamSeek(reader, kSeekEnd, 0);
    proc->streamLength = LocalStreamTell(reader);
  }
  info->formatClass = kFormatClass;
  info->charSet = kCharSetSectionDefault;
  // Without a reader the class and character set are still filled in, but the name is not.
  if (reader == nullptr) {
    return status;
  }
  for (const FormatEntry& format : FormatTable) {
    if (format.fileId == fileId) {
      std::memcpy(info->formatName, format.name, std::strlen(format.name) + 1);
      return status;
    }
  }
  // An unlisted id gives this status whatever the seek returned.
  return kStatusBadSize;
}

KELMO_EXPORT uint16_t KELMO_CDECL VwStreamSection(LocalStream* /*reader*/, FilterProc* proc) {
  CallRoutine<kSOSectionKind>(proc, kSectionKind, 0u, 0u);
  CallRoutine<kSOCharSet>(proc, kCharSetSectionDefault);
  CallRoutine<kSOSectionInfo>(proc, kSectionAttribute, kSectionAttributeValue, 0u, 0u);
  return kStatusDone;
}

KELMO_EXPORT uint16_t KELMO_CDECL VwStreamClose(LocalStream* /*reader*/, FilterProc* proc) {
  proc->stream = nullptr;
  proc->streamLength = 0;
  proc->saveData = FilterSaveData{};
  return kStatusDone;
}

KELMO_EXPORT uint32_t KELMO_CDECL VwGetInfo(void* answer, uint16_t query) {
  for (const InfoAnswer& row : kInfoAnswers) {
    if (row.query != query) {
      continue;
    }
    auto* out = static_cast<uint8_t*>(answer);
    switch (row.kind) {
      case AnswerKind::kWord: {
        // Only two bytes are written, so 400 goes out as 0x0190 and the rest of the host's buffer
        // stays as it was.
        const auto word = static_cast<uint16_t>(row.value);
        std::memcpy(out, &word, sizeof word);
        break;
      }
      case AnswerKind::kDword:
        std::memcpy(out, &row.value, sizeof row.value);
        break;
      case AnswerKind::kFileIds:
        // The ids go out back to back in table order; query 6 gives their number, so the host can
        // size the buffer.
        for (const FormatEntry& format : FormatTable) {
          std::memcpy(out, &format.fileId, sizeof format.fileId);
          out += sizeof format.fileId;
        }
        break;
      case AnswerKind::kBuildDate:
        std::memcpy(out, kBuildDate, sizeof kBuildDate);
        break;
      case AnswerKind::kBuildTime:
        std::memcpy(out, kBuildTime, sizeof kBuildTime);
        break;
    }
    return 1;
  }
  // An unknown query leaves the answer buffer untouched.
  return 0;
}

}  // extern "C"
