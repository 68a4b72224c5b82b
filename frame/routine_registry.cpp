// The registry of the host's output routines: one slot per routine number.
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

void ResetRoutines(FilterProc* proc) {
  for (SORoutine& slot : proc->routines) {
    slot = &SODummy;
  }
}
