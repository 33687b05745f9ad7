# Cross-builds for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64); the binaries run under
# Wine (Debian: wine64), which the tests use as their emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TSP_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: the win32 one of GCC 12 has no std::thread.
set(CMAKE_C_COMPILER ${TSP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TSP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TSP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader outside PATH.
find_program(TSP_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(TSP_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TSP_WINE})
endif()
