// The host's output routines as the filter calls them: numbers, argument lists, tag classes,
// value kinds and character sets. Every routine receives the instance's two user words last.
#pragma once

#include <cstdint>

#include "frame/host_abi.h"

// A registered routine of any kind; it is called back through its own type below.
using SORoutine = void(KELMO_CDECL*)();

enum SORoutineNumber : uint16_t {
  kSOEmitChar = 1,
  kSOEmitCode = 2,
  kSOEmitBreak = 5,
  kSOSectionKind = 18,
  kSOAbortFilter = 20,
  kSOOpenTag = 49,
  kSOCloseTag = 50,
  kSOFieldRef = 61,
  kSOFieldValue = 62,
  kSOCharSet = 90,
  kSOSectionInfo = 99,
};

// Numbers 1 to 141 have a slot each, except 119 and 120.
inline constexpr int kFirstRoutineNumber = 1;
inline constexpr int kLastRoutineNumber = 141;
inline constexpr int kFirstGapNumber = 119;
inline constexpr int kLastGapNumber = 120;
inline constexpr int kRoutineSlotCount = 139;

using SOEmitCharFn = void(KELMO_CDECL*)(uint32_t charCode, uint32_t user1, uint32_t user2);
using SOEmitCodeFn = void(KELMO_CDECL*)(uint32_t displayCode, uint32_t user1, uint32_t user2);
using SOEmitBreakFn = uint32_t(KELMO_CDECL*)(uint32_t kind, uint32_t zero, uint32_t user1,
                                             uint32_t user2);
using SOSectionKindFn = void(KELMO_CDECL*)(uint32_t kind, uint32_t a, uint32_t b, uint32_t user1,
                                           uint32_t user2);
using SOAbortFilterFn = void(KELMO_CDECL*)(int32_t status, uint32_t user1, uint32_t user2);
using SOOpenTagFn = void(KELMO_CDECL*)(uint32_t tagClass, uint32_t tagId, const void* tagInfo,
                                       uint32_t user1, uint32_t user2);
using SOCloseTagFn = void(KELMO_CDECL*)(uint32_t tagClass, uint32_t tagId, uint32_t user1,
                                        uint32_t user2);
using SOFieldRefFn = void(KELMO_CDECL*)(uint32_t refKind, uint32_t zero, uint32_t fieldTagId,
                                        uint32_t user1, uint32_t user2);
using SOFieldValueFn = void(KELMO_CDECL*)(uint32_t valueKind, uint32_t zero, const void* value,
                                          uint32_t user1, uint32_t user2);
using SOCharSetFn = void(KELMO_CDECL*)(uint32_t charSet, uint32_t user1, uint32_t user2);
using SOSectionInfoFn = void(KELMO_CDECL*)(uint32_t attribute, uint32_t value, uint32_t a,
                                           uint32_t b, uint32_t user1, uint32_t user2);

// The routine type behind each number the filter calls.
template <uint16_t Number>
struct SORoutineType;
template <>
struct SORoutineType<kSOEmitChar> {
  using Fn = SOEmitCharFn;
};
template <>
struct SORoutineType<kSOEmitCode> {
  using Fn = SOEmitCodeFn;
};
template <>
struct SORoutineType<kSOEmitBreak> {
  using Fn = SOEmitBreakFn;
};
template <>
struct SORoutineType<kSOSectionKind> {
  using Fn = SOSectionKindFn;
};
template <>
struct SORoutineType<kSOAbortFilter> {
  using Fn = SOAbortFilterFn;
};
template <>
struct SORoutineType<kSOOpenTag> {
  using Fn = SOOpenTagFn;
};
template <>
struct SORoutineType<kSOCloseTag> {
  using Fn = SOCloseTagFn;
};
template <>
struct SORoutineType<kSOFieldRef> {
  using Fn = SOFieldRefFn;
};
template <>
struct SORoutineType<kSOFieldValue> {
  using Fn = SOFieldValueFn;
};
template <>
struct SORoutineType<kSOCharSet> {
  using Fn = SOCharSetFn;
};
template <>
struct SORoutineType<kSOSectionInfo> {
  using Fn = SOSectionInfoFn;
};

// Tag classes.
inline constexpr uint32_t kPropertyTag = 0xa0010004;
inline constexpr uint32_t kFieldTag = 0xa0100000;

// Break kinds.
inline constexpr uint32_t kBreakBetweenAtoms = 11;
inline constexpr uint32_t kBreakEndOfDocument = 2;

// Field reference kind and value kinds.
inline constexpr uint32_t kFieldRefKind = 2;
inline constexpr uint32_t kValueInteger = 1;
inline constexpr uint32_t kValueDate = 4;

// Display codes of the field formats.
inline constexpr uint32_t kNumericDisplayCode = 0x101;

// Character sets.
inline constexpr uint32_t kCharSetSectionDefault = 0x80101;
inline constexpr uint32_t kCharSetMacintosh = 0x30100;
inline constexpr uint32_t kCharSetUnicode = 0x14b00000;

// Section attributes: the section's kind, and the day from which date values count
// (Julian day 2416481 is 1904-01-01).
inline constexpr uint32_t kSectionKind = 9;
inline constexpr uint32_t kSectionAttribute = 27;
inline constexpr uint32_t kSectionAttributeValue = 0x4000;
inline constexpr uint32_t kDateBaseAttribute = 0x54;
inline constexpr uint32_t kDateBaseJulianDay = 2416481;

// Tag information handed over when a property tag opens; only the id is filled in.
struct SOTagInfo {
  uint32_t propertyId;
};

// Value record of a field: three 32-bit words. A date's double fills the first two.
struct SOValueRecord {
  uint32_t word[3];
};
