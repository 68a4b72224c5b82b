// The resumable read loop over the file's top-level atoms.
#include "movie/movie.h"
#include "userdata/userdata.h"

namespace {

// The top-level atoms that are read; any other is passed by one seek.
constexpr ContainerRow kTopLevelChildren[] = {
    {FourCC("moov"), ReadMovieAtom},
    {FourCC("uuid"), ReadUuidAtom},
};

void ReportStatus(FilterProc* proc, Status status) {
  CallRoutine<kSOAbortFilter>(proc, static_cast<int32_t>(static_cast<int16_t>(status)));
}

// Handles top-level atoms from the reader's position until the data ends, a top-level atom
// of size 0 ends the document, a status fails, or the host asks to stop (its answer goes to
// *answer and the position after the last atom to *position).
Status WalkTopLevel(FilterProc* proc, uint16_t* answer, int64_t* position) {
  LocalStream* stream = proc->stream;
  int64_t at = LocalStreamTell(stream);
  for (;;) {
    AtomHeader atom;
    const int64_t start = at;
    Status status = ReadAtomHeaderAt(&atom, stream, start);
    // A header of which the host delivered nothing before the measured end ends the walk:
    // a host that measures more than it holds would otherwise be walked to its measured end
    // one seek at a time.
    const bool nothingDelivered = start < proc->streamLength && DeliveredUpTo(stream, start);
    if (status != kStatusDone || atom.size == 0 || nothingDelivered) {
      return status;
    }
    const ContainerRow* row = FindRow(kTopLevelChildren, atom.type);
    if (row != nullptr) {
      status = row->handler(proc, atom.end);
      at = LocalStreamTell(stream);
    } else {
      status = LocalStreamSeekSet(stream, atom.end, &at);
    }
    *position = at;
    if (*position >= proc->streamLength) {
      return status;
    }
    // The break is asked before the atom's status is looked at.
    *answer = AskBreak(proc, kBreakBetweenAtoms);
    if (*answer != 0 || status != kStatusDone) {
      return status;
    }
  }
}

}  // namespace

extern "C" KELMO_EXPORT uint16_t KELMO_CDECL VwStreamRead(LocalStream* /*reader*/,
                                                          FilterProc* proc) {
  FilterSaveData& state = proc->saveData;
  uint16_t answer = 0;
  int64_t position = state.resumePos;
  Status status = kStatusMissing;
  if (proc->stream != nullptr) {
    status = LocalStreamSeek(proc->stream, kSeekSet, state.resumePos);
    if (status == kStatusDone && state.moreToRead != 0) {
      status = WalkTopLevel(proc, &answer, &position);
    }
  }
  if (status != kStatusDone) {
    ReportStatus(proc, status);
  }
  if (answer != 0) {
    state.resumePos = position;
    return status;
  }
  state.moreToRead = 0;
  AskBreak(proc, kBreakEndOfDocument);
  return status;
}
