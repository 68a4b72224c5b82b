// The host's utility library (pomrix): global options by number.
#pragma once

#include <cstdint>

#include "frame/host_abi.h"

#if defined(_WIN32) && defined(KELMO_BUILDING_POMRIX)
#define POMRIX_API __declspec(dllexport)
#elif defined(_WIN32)
#define POMRIX_API __declspec(dllimport)
#else
#define POMRIX_API __attribute__((visibility("default")))
#endif

// Writes the option's value into result (at most *length bytes); 0 means success.
extern "C" POMRIX_API uint32_t KELMO_CDECL UTGetGlobalOption(uint32_t option, void* result,
                                                             uint32_t* length);

// The global option that gives the reader's buffer size in kilobytes.
inline constexpr uint32_t kOptionBufferKilobytes = 112;
