// The option store behind UTGetGlobalOption, as the host side sets it.
#pragma once

#include <cstdint>

#include "frame/host_utility.h"

// Sets a global option's 32-bit value; an option never set answers with a nonzero result.
extern "C" POMRIX_API void KELMO_CDECL UTSetGlobalOption(uint32_t option, uint32_t value);
extern "C" POMRIX_API void KELMO_CDECL UTClearGlobalOption(uint32_t option);
