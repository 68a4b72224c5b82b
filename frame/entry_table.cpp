// The entry table, the instance record's life and the small entry points around it.
#include <cstring>

#include "frame/filter.h"
#include "frame/platform_heap.h"

namespace {

// Gives routines of different signatures one pointer type so that they fit one table. A caller
// must cast an entry back to its real type before calling it.
template <typename Fn>
VwEntry Entry(Fn routine) {
  return reinterpret_cast<VwEntry>(routine);
}

// Slots 0 to 17, written for every level from 1; 15 and 16 stay empty.
const VwEntry kBaseEntries[] = {
    Entry(&VwStreamOpen),
    Entry(&VwStreamSection),
    Entry(&VwStreamRead),
    Entry(&VwDoSpecial),
    Entry(&VwDoSpecial),
    Entry(&VwGetInfo),
    Entry(&VwGetData),
    Entry(&VwSetData),
    Entry(&VwLocalUp),
    Entry(&VwLocalDown),
    Entry(&VwAllocProc),
    Entry(&VwFreeProc),
    Entry(&VwSetUser),
    Entry(&VwSetSoRtn),
    Entry(&VwStreamClose),
    nullptr,
    nullptr,
    Entry(&SODummy),
};

// Slots `first` to `last`, both included, get `entry` once the level reaches `minimumLevel`.
struct LevelRange {
  uint16_t minimumLevel;
  int first;
  int last;
  VwEntry entry;
};

// Slots that higher levels add: the no-op entry, or cleared.
const LevelRange kLevelRanges[] = {
    {19, 18, 18, Entry(&VwDoSpecial)},
    {23, 19, 22, nullptr},
    {30, 23, 33, nullptr},
};

}  // namespace

extern "C" {

// Slots that the level does not reach keep whatever the caller had in them. Level 20, for example,
// writes slots 0 to 18, leaves 19 to 33 alone and clears 34 and 35; level 0 only clears those last
// two.
KELMO_EXPORT void KELMO_CDECL VwGetRtns(VwRtns* table, uint16_t level) {
  table->slot[34] = nullptr;
  table->slot[35] = nullptr;
  if (level == 0) {
    return;
  }
  int slot = 0;
  for (const VwEntry entry : kBaseEntries) {
    table->slot[slot++] = entry;
  }
  for (const LevelRange& range : kLevelRanges) {
    if (level >= range.minimumLevel) {
      for (int i = range.first; i <= range.last; ++i) {
        table->slot[i] = range.entry;
      }
    }
  }
}

// Zeroing leaves the routine slots null, and CallRoutine skips SODummy but not null, so VwLocalUp
// must fill them before anything is emitted.
KELMO_EXPORT FilterProc* KELMO_CDECL VwAllocProc() {
  auto* proc = static_cast<FilterProc*>(PlatformHeapAlloc(sizeof(FilterProc)));
  if (proc == nullptr) {
    return nullptr;
  }
  std::memset(proc, 0, sizeof(FilterProc));
  proc->selfRef = proc;
  return proc;
}

// Frees through selfRef, which VwAllocProc set to the block itself; a record whose selfRef is null
// is left allocated. `proc` itself must not be null.
KELMO_EXPORT void KELMO_CDECL VwFreeProc(FilterProc* proc) {
  if (proc->selfRef != nullptr) {
    PlatformHeapFree(proc->selfRef);
  }
}

// BindRoutine copies both words, so a routine already bound goes on passing the old ones.
KELMO_EXPORT void KELMO_CDECL VwSetUser(uint32_t word1, uint32_t word2, FilterProc* proc) {
  proc->userWord1 = word1;
  proc->userWord2 = word2;
}

KELMO_EXPORT void KELMO_CDECL VwGetData(void* block, FilterProc* proc) {
  std::memcpy(block, &proc->saveData, sizeof(FilterSaveData));
}

// Replaces the whole resumable state, including the resume position and the field tag counter. The
// stream and its length lie outside the block and stay as they are.
KELMO_EXPORT void KELMO_CDECL VwSetData(const void* block, FilterProc* proc) {
  std::memcpy(&proc->saveData, block, sizeof(FilterSaveData));
}

KELMO_EXPORT uint16_t KELMO_CDECL VwDoSpecial() { return 0; }

// Its address also marks a slot with no registered routine: BoundRoutine and AskBreak compare
// against it and skip the call.
KELMO_EXPORT void KELMO_CDECL SODummy() {}

#if !defined(_WIN32)
// The export definition of the Windows build gives these names; on ELF they are true aliases.
KELMO_EXPORT void KELMO_CDECL VwStreamReadRecord() __attribute__((alias("SODummy")));
// An alias needs its target defined in the same translation unit, so these stay beside SODummy and
// VwDoSpecial.
KELMO_EXPORT void KELMO_CDECL VwGetSectionData() __attribute__((alias("SODummy")));
KELMO_EXPORT void KELMO_CDECL VwSetSectionData() __attribute__((alias("SODummy")));
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamSeek() __attribute__((alias("VwDoSpecial")));
KELMO_EXPORT uint16_t KELMO_CDECL VwStreamTell() __attribute__((alias("VwDoSpecial")));
#endif

}  // extern "C"
