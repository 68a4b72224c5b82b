// The metadata box and its item list, whose text values become properties.
#pragma once

#include <cstdint>

#include "frame/filter.h"

Status ReadMetaAtom(FilterProc* proc, int64_t end);
Status ReadItemList(FilterProc* proc, int64_t end);
