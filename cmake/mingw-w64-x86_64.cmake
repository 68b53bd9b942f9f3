# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKAR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELKAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 warns wrongly of overlapping copies in inlined std::string code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# Programs that run on a bare Windows: no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine where it is installed.
find_program(VELKAR_WINE wine)
if(VELKAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKAR_WINE})
endif()
