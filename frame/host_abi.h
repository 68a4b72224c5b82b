// Calling convention and symbol visibility across the library's boundary.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define KELMO_CDECL __cdecl
#else
#define KELMO_CDECL
#endif

// Marks the filter's exported entry points. The ELF build hides everything else by default.
#if defined(_WIN32)
#define KELMO_EXPORT
#else
#define KELMO_EXPORT __attribute__((visibility("default")))
#endif
