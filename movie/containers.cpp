// The container walkers: one loop over a constant dispatch table per container.
#include "movie/movie.h"
#include "userdata/userdata.h"

namespace {

// Each table lists the children its container hands on; any other child is skipped unread.
constexpr ContainerRow kTopLevelChildren[] = {
    {FourCC("moov"), ReadMovieAtom},
};
constexpr ContainerRow kMovieChildren[] = {
    {FourCC("trak"), ReadTrackAtom},
    {FourCC("mvhd"), ReadMovieHeaderAtom},
    {FourCC("prfl"), ReadProfileAtom},
    {FourCC("udta"), ReadUserData},
};
constexpr ContainerRow kTrackChildren[] = {
    {FourCC("mdia"), ReadMediaAtom},
    {FourCC("udta"), ReadUserData},
};
constexpr ContainerRow kMediaChildren[] = {
    {FourCC("udta"), ReadUserData},
};

template <int N>
Status WalkContainer(FilterProc* proc, int64_t end, const ContainerRow (&children)[N]) {
  LocalStream* stream = proc->stream;
  while (WalkGoesOn(proc, end)) {
    AtomHeader child;
    Status status = kStatusDone;
    if (!ReadChildHeader(&child, stream, end, HeaderForm::kAtom, &status)) {
      break;
    }
    if (status != kStatusDone) {
      return status;
    }
    if (child.size == 0) {
      return kStatusBadSize;
    }
    const ContainerRow* row = FindRow(children, child.type);
    status = row != nullptr ? row->handler(proc, child.end)
                            : LocalStreamSeek(stream, kSeekSet, child.end);
    if (status != kStatusDone) {
      return status;
    }
  }
  return LocalStreamSeek(stream, kSeekSet, end);
}

}  // namespace

Status ReadMovieAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kMovieChildren);
}

Status ReadTrackAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kTrackChildren);
}

Status ReadMediaAtom(FilterProc* proc, int64_t end) {
  return WalkContainer(proc, end, kMediaChildren);
}

AtomHandler TopLevelHandler(uint32_t type) {
  const ContainerRow* row = FindRow(kTopLevelChildren, type);
  return row != nullptr ? row->handler : nullptr;
}
