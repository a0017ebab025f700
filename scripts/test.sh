#!/usr/bin/env bash
# Builds everything from scratch and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"

echo "== Linux build and tests (unit, library, end-to-end in real JVMs, memcheck, benchmark smoke)"
rm -rf build/ci
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

# The library that ships: clang against the Debian 11 sysroot, checked for its
# glibc floor and run in the JVMs of Debian 11, 12, 13 and sid (Java 8 to
# sid's newest). Their roots are made first: configuring only looks for them.
echo "== Portable release build, its unit tests and the end-to-end suite in Java 8 to the newest"
bash scripts/jvm-roots.sh x86_64 >/dev/null
rm -rf build/release
cmake --preset release
cmake --build --preset release
ctest --preset release

# The same library for ARM servers: cross-built against Debian 11's arm64
# sysroot; its unit tests and the end-to-end suite run in arm64 JVMs under qemu.
echo "== Linux aarch64 build, its unit tests and the end-to-end suite under qemu"
install_missing qemu-user-static
bash scripts/jvm-roots.sh aarch64 >/dev/null
rm -rf build/aarch64
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64

# The unit suite again under the sanitizers (clang); any report fails the run.
for preset in asan tsan; do
    echo "== Unit tests under the $preset preset"
    rm -rf "build/$preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

echo "== Fuzz targets, each for a bounded time under ASan and UBSan"
rm -rf build/fuzz
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

echo "== Windows DLL (MinGW-w64 cross-build) and its tests under Wine"
install_missing g++-mingw-w64-x86-64-posix googletest wine64 wine
sh scripts/wine-prefix.sh stop build/windows/wineprefix  # a server left from a previous run
rm -rf build/windows
cmake --preset windows
# A fresh Wine prefix takes seconds to create: made once, before any test
# program runs, and its wineserver is kept up until the tests are done.
trap 'sh scripts/wine-prefix.sh stop build/windows/wineprefix' EXIT
sh scripts/wine-prefix.sh start build/windows/wineprefix
cmake --build --preset windows
ctest --preset windows

# The release archives are reproducible: the current commit, cloned into two
# folders and released in each (builds, packing and the smoke test of every
# archive), must give byte-identical dist/ folders.
echo "== Release archives, built twice from two clones: byte for byte the same"
sh scripts/wine-prefix.sh stop build/windows/wineprefix
trap - EXIT
repro=$(mktemp -d)
trap 'rm -rf "$repro"' EXIT
for clone in one two-elsewhere; do
    git clone -q "$PWD" "$repro/$clone"
    git -C "$repro/$clone" checkout -q "$(git rev-parse HEAD)"
    bash "$repro/$clone/scripts/release.sh"
done
if ! diff -r "$repro/one/dist" "$repro/two-elsewhere/dist"; then
    rm -rf build/release-mismatch
    mkdir -p build/release-mismatch
    cp -r "$repro/one/dist" build/release-mismatch/one
    cp -r "$repro/two-elsewhere/dist" build/release-mismatch/two
    echo "FAILED: two release builds of $(git rev-parse --short HEAD) differ (above);" \
        "both are kept in build/release-mismatch/ for comparison." >&2
    exit 1
fi
echo "release archives reproducible: $(sed 's/  .*//' "$repro/one/dist/SHA256SUMS" | tr '\n' ' ')"
