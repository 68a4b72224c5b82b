// The read loop's walk through the movie's containers, the movie header and the profile.
#pragma once

#include <cstdint>

#include "frame/filter.h"

// A handler of a child atom: given its end, with the reader just past its header; leaves the
// reader at the end when it gives 0.
using AtomHandler = Status (*)(FilterProc* proc, int64_t end);

struct ContainerRow {
  uint32_t type;
  AtomHandler handler;
};

Status ReadMovieAtom(FilterProc* proc, int64_t end);
Status ReadTrackAtom(FilterProc* proc, int64_t end);
Status ReadMediaAtom(FilterProc* proc, int64_t end);
Status ReadMovieHeaderAtom(FilterProc* proc, int64_t end);
Status ReadProfileAtom(FilterProc* proc, int64_t end);

// The handler that a top-level atom of this type goes to, or none.
AtomHandler TopLevelHandler(uint32_t type);

void EmitNumericProperty(FilterProc* proc, uint32_t propertyId, uint32_t value);
void EmitDateProperty(FilterProc* proc, uint32_t propertyId, double days);
