# Cross-compiling the Windows layer for x64 Windows with mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVRA_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOVRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine (tests, discovery).
find_program(TOVRA_WINE wine)
if(TOVRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRA_WINE})
endif()

# No runtime DLLs to ship next to the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
