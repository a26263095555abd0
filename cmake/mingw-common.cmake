# Cross-build for Windows with mingw-w64; the including file sets MINGW_ARCH
# (i686 or x86_64).
#
# VEMTRA_MINGW_THREADS names the thread model of the compilers and their C++
# runtime: posix (winpthreads; std::thread, which vemtra-make.exe and the
# tests use) or win32 (no thread library: the appliers, which have no threads,
# are built with it; see cmake/windows_appliers.cmake).
set(VEMTRA_MINGW_THREADS posix CACHE STRING "Thread model of the mingw-w64 compilers: posix or win32")
set_property(CACHE VEMTRA_MINGW_THREADS PROPERTY STRINGS posix win32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
set(CMAKE_C_COMPILER ${MINGW_ARCH}-w64-mingw32-gcc-${VEMTRA_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_ARCH}-w64-mingw32-g++-${VEMTRA_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
