# Cross build of the 32-bit Windows DLL with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KELMO_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model gives std::thread and std::mutex; winpthread is linked statically below.
find_program(CMAKE_C_COMPILER NAMES ${KELMO_MINGW_PREFIX}-gcc-posix ${KELMO_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KELMO_MINGW_PREFIX}-g++-posix ${KELMO_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KELMO_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${KELMO_MINGW_PREFIX}-gcc-ar-posix ${KELMO_MINGW_PREFIX}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${KELMO_MINGW_PREFIX}-gcc-ranlib-posix ${KELMO_MINGW_PREFIX}-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KELMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# SSE2 arithmetic: doubles are rounded once, as in the 64-bit build, so dates agree to the bit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Every program and DLL carries its runtime: libgcc, libstdc++ and winpthread linked in, so a
# module needs only system DLLs (and the DLLs of this project).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine, also when CMake or CTest runs them.
find_program(KELMO_WINE NAMES wine)
if(KELMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_WINE})
endif()
