# Cross-build for Windows x86-64 with MinGW-w64 (Debian's gcc-mingw-w64).
#
# The -posix compilers are required: only they provide std::thread and
# std::mutex. Programs built here are run through Wine
# (tests/windows/wine/wine-run.sh), which is how ctest runs the Windows test
# suite on Linux.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix that belongs to the build tree
# (tests/windows/wine/wine-prefix.sh prepares it ahead of the tests).
get_filename_component(_emberhook_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(EMBERHOOK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix the Windows test programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${_emberhook_root}/tests/windows/wine/wine-run.sh;${EMBERHOOK_WINEPREFIX}")

# Everything built here, the DLL and the test programs alike, carries its own
# C++ runtime and threads: no libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll needed next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
