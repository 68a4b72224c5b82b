// The registry of the host's output routines: one slot per routine number.
#include <array>
#include <cstring>

#include "frame/filter.h"

extern "C" {

KELMO_EXPORT void KELMO_CDECL VwSetSoRtn(int16_t number, SORoutine routine, FilterProc* proc) {
  if (routine == nullptr) {
    routine = &SODummy;
  }
  if (number < kFirstRoutineNumber || number > kLastRoutineNumber) {
    return;
  }
  if (number >= kFirstGapNumber && number <= kLastGapNumber) {
    return;
  }
  proc->routines[RoutineSlot(number)] = routine;
}

}  // extern "C"

namespace {

// Every slot holding SODummy, copied over the instance's slots in one go.
constexpr auto kDummySlots = [] {
  std::array<SORoutine, kRoutineSlotCount> slots{};
  slots.fill(&SODummy);
  return slots;
}();
static_assert(sizeof kDummySlots == sizeof FilterProc::routines);

}  // namespace

void ResetRoutines(FilterProc* proc) {
  std::memcpy(proc->routines, kDummySlots.data(), sizeof proc->routines);
}
