# The portable Linux build: clang against a Debian 11 sysroot (glibc 2.31, GCC
# 10's libstdc++), so the library asks only for glibc symbol versions that
# every maintained distribution has (2.17 and older on x86-64). The sysroot is
# made and cached by cmake/fetch/sysroot.sh, run from here on first use.
#
# EMBERHOOK_TARGET_ARCH: x86_64 (default) or aarch64.

set(EMBERHOOK_TARGET_ARCH "x86_64" CACHE STRING "Target processor: x86_64 or aarch64")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EMBERHOOK_TARGET_ARCH EMBERHOOK_SYSROOT)

if(EMBERHOOK_TARGET_ARCH STREQUAL "x86_64")
    set(_debian_arch amd64)
elseif(EMBERHOOK_TARGET_ARCH STREQUAL "aarch64")
    set(_debian_arch arm64)
else()
    message(FATAL_ERROR "EMBERHOOK_TARGET_ARCH must be x86_64 or aarch64, not ${EMBERHOOK_TARGET_ARCH}")
endif()

if(NOT EMBERHOOK_SYSROOT)
    execute_process(
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../fetch/sysroot.sh" ${_debian_arch}
        OUTPUT_VARIABLE _sysroot OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "cmake/fetch/sysroot.sh ${_debian_arch} failed (see above)")
    endif()
    set(EMBERHOOK_SYSROOT "${_sysroot}" CACHE PATH "Debian 11 sysroot of the portable build")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${EMBERHOOK_TARGET_ARCH})
set(CMAKE_SYSROOT "${EMBERHOOK_SYSROOT}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${EMBERHOOK_TARGET_ARCH}-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET ${EMBERHOOK_TARGET_ARCH}-linux-gnu)
# lld links every target architecture; valgrind 3.19 reads DWARF 4, not
# clang 14's default DWARF 5.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")
# The sysroot lives in the user's download cache: its path stays out of the
# debug info, so every machine builds the same bytes.
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffile-prefix-map=${EMBERHOOK_SYSROOT}=/sysroot")

if(NOT EMBERHOOK_TARGET_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    find_program(_qemu qemu-${EMBERHOOK_TARGET_ARCH}-static)
    if(_qemu)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${_qemu};-L;${EMBERHOOK_SYSROOT}")
    endif()
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The newest glibc symbol version the library may need (checked by a test):
# 2.17 is as old as x86-64 JVMs go, and the first glibc for aarch64.
set(EMBERHOOK_MAX_GLIBC 2.17)
