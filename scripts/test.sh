#!/usr/bin/env bash
# Builds everything from scratch and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# part TITLE: when a part starts, and how long the one before took; a whole
# run's time depends on the machine, so each part's is printed.
part_start=""
part() {
    part_end
    echo "== [$(date -u +%H:%M:%S)] $*"
    part_start=$SECONDS
}
part_end() {
    [ -n "$part_start" ] || return 0
    local took=$((SECONDS - part_start))
    echo "-- $((took / 60)) min $((took % 60)) s"
    part_start=""
}

part "Installing what this machine lacks (apt)"
install_missing "${LINUX_PACKAGES[@]}" "${SUITE_PACKAGES[@]}" "${WINDOWS_JVM_PACKAGES[@]}"

# The Windows Java runtimes download while the Linux parts build; the windows
# part waits for them. One that cannot be had skips its cases, saying why.
mkdir -p build
bash scripts/windows-jvms.sh >build/windows-jvms.log 2>&1 &
windows_jvms=$!

# workflow PRESET: the preset's workflow (CMakePresets.json): configure, build,
# test. CMake 3.25 reports success for a step killed by a signal, so the
# tests must also have reached the end of their log.
workflow() {
    cmake --workflow --preset "$1"
    grep -qs '^End testing' "build/$1/Testing/Temporary/LastTest.log" ||
        { echo "FAILED: the $1 tests did not run to their end" >&2; exit 1; }
}
# run PRESET: its workflow in a fresh build tree.
run() {
    rm -rf "build/$1"
    workflow "$1"
}

part "Linux build and tests (unit, library, end-to-end in real JVMs, memcheck, benchmark smoke)"
run ci

# The library that ships: clang against the Debian 11 sysroot, checked for its
# glibc floor and run in the JVMs of Debian 11, 12, 13 and sid (Java 8 to
# sid's newest), and under musl 1.2.3 and 1.2.5. Their roots and musl's
# packages are made first: configuring only looks for them.
part "Portable release build, its unit tests and the end-to-end suite in Java 8 to the newest"
bash scripts/jvm-roots.sh x86_64 >/dev/null
bash tests/musl/musl-roots.sh x86_64 >/dev/null
run release

# The same library for ARM servers: cross-built against Debian 11's arm64
# sysroot; its unit tests and the end-to-end suite run in arm64 JVMs under qemu.
part "Linux aarch64 build, its unit tests and the end-to-end suite under qemu"
bash scripts/jvm-roots.sh aarch64 >/dev/null
bash tests/musl/musl-roots.sh aarch64 >/dev/null
run aarch64

# The unit suite again under the sanitizers (clang); any report fails the run.
for preset in asan tsan; do
    part "Unit tests under the $preset preset"
    run "$preset"
done

part "Fuzz targets, each for a bounded time under ASan and UBSan"
run fuzz

part "Windows DLL (MinGW-w64 cross-build) and its tests under Wine"
wait "$windows_jvms" || echo "== some Windows Java runtimes could not be fetched: their cases skip"
cat build/windows-jvms.log
sh tests/windows/wine/wine-prefix.sh stop build/windows/wineprefix  # a server left from a previous run
rm -rf build/windows
# A fresh Wine prefix takes seconds to create: made once, before any test
# program runs (the build runs some to list their tests), and its wineserver
# is kept up until the tests are done.
trap 'sh tests/windows/wine/wine-prefix.sh stop build/windows/wineprefix' EXIT
sh tests/windows/wine/wine-prefix.sh start build/windows/wineprefix
workflow windows

# The release is reproducible: the current commit, cloned into two folders
# and released in each (builds, packing and the smoke test of every file),
# must give byte-identical dist/ folders. The second run differs in what can
# differ between two machines on this one: the checkout's folder and the
# length of its path, the download cache's folder (its sysroots and JDK
# headers copied there), the umask, the time zone and the locale.
part "Release, built twice from two clones in different settings: byte for byte the same"
sh tests/windows/wine/wine-prefix.sh stop build/windows/wineprefix
trap - EXIT
repro=$(mktemp -d)
trap 'rm -rf "$repro"' EXIT
one=$repro/one
two=$repro/second-checkout-in-a-folder-with-a-much-longer-path/emberhook
cache2=$repro/another-cache
for clone in "$one" "$two"; do
    git clone -q "$PWD" "$clone"
    git -C "$clone" checkout -q "$(git rev-parse HEAD)"
done
(umask 022 && TZ=UTC LC_ALL=C.UTF-8 bash "$one/scripts/release.sh")
# The first release made what the cache must hold; the second gets copies of
# the parts that go into the build (hard links where one file system allows)
# and, through a link, the arm64 JVM that only runs the smoke test.
mkdir -p "$cache2"
for piece in sysroot jdk-headers; do
    cp -al "$EMBERHOOK_CACHE/$piece" "$cache2/" 2>/dev/null || cp -a "$EMBERHOOK_CACHE/$piece" "$cache2/"
done
ln -s "$EMBERHOOK_CACHE/arm64-jvm" "$cache2/arm64-jvm"
(umask 077 && EMBERHOOK_CACHE=$cache2 TZ=Pacific/Kiritimati LC_ALL=C bash "$two/scripts/release.sh")
if ! diff -r "$one/dist" "$two/dist"; then
    rm -rf build/release-mismatch
    mkdir -p build/release-mismatch
    cp -r "$one/dist" build/release-mismatch/one
    cp -r "$two/dist" build/release-mismatch/two
    # Which member of which file differs, and how.
    python3 packaging/compare_releases.py build/release-mismatch/one build/release-mismatch/two || true
    # diffoscope goes further into a member (an ELF section, a class file);
    # it is large, so it comes only now. Its reports are kept beside.
    if install_missing diffoscope-minimal; then
        for file in build/release-mismatch/one/*; do
            name=$(basename "$file")
            cmp -s "$file" "build/release-mismatch/two/$name" && continue
            timeout 600 diffoscope --text "build/release-mismatch/$name.diffoscope.txt" \
                "$file" "build/release-mismatch/two/$name" >/dev/null 2>&1 || true
            echo "== diffoscope, $name (whole report: build/release-mismatch/$name.diffoscope.txt)"
            head -n 60 "build/release-mismatch/$name.diffoscope.txt" || true
        done
    fi
    echo "FAILED: two release builds of $(git rev-parse --short HEAD) differ (above);" \
        "both are kept in build/release-mismatch/ for comparison." >&2
    exit 1
fi
echo "release reproducible: $(sed 's/  .*//' "$one/dist/SHA256SUMS" | tr '\n' ' ')"
part_end
echo "== all parts: $((SECONDS / 60)) min $((SECONDS % 60)) s"
