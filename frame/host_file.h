// The host's file object: nine pointer-sized slots, each called with the HostFile first.
// A host keeps its own data after the slots. Every result is 0 for success.
#pragma once

#include <cstdint>

#include "frame/host_abi.h"

struct HostFile;

using HFReadFn = uint32_t(KELMO_CDECL*)(HostFile* file, void* buffer, uint32_t count,
                                        uint32_t* delivered);
using HFSeekFn = uint32_t(KELMO_CDECL*)(HostFile* file, uint32_t origin, int32_t offset);
using HFTellFn = uint32_t(KELMO_CDECL*)(HostFile* file, uint32_t* position);
using HFGetInfoFn = uint32_t(KELMO_CDECL*)(HostFile* file, uint32_t query, void* unused);
using HFSeek64Fn = uint32_t(KELMO_CDECL*)(HostFile* file, uint32_t origin, int64_t offset);
using HFTell64Fn = uint32_t(KELMO_CDECL*)(HostFile* file, int64_t* position);
using HFUnusedFn = void*;

struct HostFile {
  HFUnusedFn slot0;     // never called
  HFReadFn read;        // slot 1
  HFUnusedFn slot2;     // never called
  HFSeekFn seek;        // slot 3
  HFTellFn tell;        // slot 4
  HFGetInfoFn getInfo;  // slot 5
  HFUnusedFn slot6;     // never called
  HFSeek64Fn seek64;    // slot 7, may be null
  HFTell64Fn tell64;    // slot 8, may be null
};

static_assert(sizeof(HostFile) == 9 * sizeof(void*));

// Seek origins the host's seek slots take.
inline constexpr uint32_t kHostSeekFromStart = 0;
inline constexpr uint32_t kHostSeekFromEnd = 2;

// The information query that allows the 64-bit slots when answered with 0.
inline constexpr uint32_t kHostInfoLargeFile = 24;
