#!/usr/bin/env bash
# Builds everything from scratch and runs the whole test suite. Its own lines
# begin with "[suite] ", which no tool it runs prints: the parts, each
# skipped test with its reason, and at the end a table of the parts' times.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

say() { echo "[suite] $*"; }
duration() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
mkdir -p "$EMBERHOOK_LOGS"

# What runs when the script ends, however it ends: the commands are added
# as parts start, and run last first.
on_exit=() bg_pids=() bg_took=()
# Every JVM makes /tmp/hsperfdata_USER (HotSpot's fixed place): one the run
# made goes again once empty.
perf=/tmp/hsperfdata_$(id -un)
[ -e "$perf" ] || on_exit+=("rmdir '$perf' 2>/dev/null")
finish() {
    local rc=$? i
    # A job not waited for yet goes, with all it started.
    for i in "${!bg_pids[@]}"; do
        [ -n "${bg_took[i]}" ] || kill -- "-${bg_pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#on_exit[@]} - 1; i >= 0; i--)); do eval "${on_exit[i]}" || true; done
    part_end
    table "$rc"
}
trap finish EXIT
# Stopped by a signal, the run ends through finish as failed.
trap 'exit 130' INT
trap 'exit 143' TERM

# part TITLE: a part starts. Each part's time goes into the closing table.
times=() titles=() part_title="" part_start=0
part() {
    part_end
    part_title=$1 part_start=$SECONDS
    say "part $((${#titles[@]} + 1)): $1 (from $(date -u +%H:%M:%S) UTC)"
}
part_end() {
    [ -n "$part_title" ] || return 0
    local took=$((SECONDS - part_start))
    titles+=("$part_title") times+=("$took")
    say "part $((${#titles[@]})) took $(duration "$took")"
    part_title=""
}
table() {
    local i
    say "parts and their times ($(nproc) cores; download cache $EMBERHOOK_CACHE):"
    for i in "${!titles[@]}"; do
        printf '[suite] %4d  %-12s %s\n' $((i + 1)) "$(duration "${times[i]}")" "${titles[i]}"
    done
    for i in "${!bg_names[@]}"; do
        [ -n "${bg_took[i]}" ] || continue
        printf '[suite]       %-12s %s (in the background from part 1 on; log %s)\n' \
            "$(duration "${bg_took[i]}")" "${bg_names[i]}" "${bg_logs[i]}"
    done
    printf '[suite]       %-12s %s\n' "$(duration $SECONDS)" \
        "$([ "$1" -eq 0 ] && echo "the whole run: passed" || echo "the whole run, to its failure")"
}

# background NAME COMMAND: COMMAND (a shell command line) runs on its own
# from now, its output in a log; await NAME waits for it, and a failure ends
# the run with the end of its log. What waits on the network (the JVM roots,
# musl, the sysroots) is made so while the first builds run.
bg_names=() bg_logs=() bg_starts=()
background() {
    local log=$EMBERHOOK_LOGS/$1.log
    # A session of its own: a run that ends early takes the whole job down.
    setsid bash -euo pipefail -c "$2" >"$log" 2>&1 </dev/null &
    bg_names+=("$1") bg_pids+=($!) bg_logs+=("$log") bg_starts+=("$(date +%s)") bg_took+=("")
    say "making in the background: $1 (log: $log)"
}
await() {
    local i waited=$SECONDS
    for i in "${!bg_names[@]}"; do
        [ "${bg_names[i]}" = "$1" ] || continue
        if ! wait "${bg_pids[i]}"; then
            say "FAILED: making $1; the end of its log (all of it: ${bg_logs[i]}):" >&2
            tail -n 40 "${bg_logs[i]}" >&2
            exit 1
        fi
        # It ended with its last line, maybe long before.
        bg_took[i]=$(($(stat -c %Y "${bg_logs[i]}") - bg_starts[i]))
        say "$1: made in $(duration "${bg_took[i]}") (waited $(duration $((SECONDS - waited))))"
    done
}

part "Installing what this machine lacks (apt)"
install_missing "${LINUX_PACKAGES[@]}" "${SUITE_PACKAGES[@]}" "${WINDOWS_JVM_PACKAGES[@]}"

# The roots and sysroots the release and aarch64 presets test in and build
# against: configuring only looks for the roots. For each architecture: its
# JVM roots, musl, its Debian 11 sysroot.
for arch in x86_64 aarch64; do
    debarch=$([ $arch = x86_64 ] && echo amd64 || echo arm64)
    background "roots-$arch" "bash scripts/jvm-roots.sh $arch >/dev/null
        bash tests/musl/musl-roots.sh $arch >/dev/null
        bash cmake/fetch/sysroot.sh $debarch >/dev/null"
done
# The Windows Java runtimes, for the windows part: one that cannot be had
# (no registry, a hash that does not match its pin) skips its cases, saying why.
background windows-jvms "bash scripts/windows-jvms.sh ||
    echo 'some Windows Java runtimes could not be had: their cases skip, saying why'"

# workflow PRESET: the preset's workflow (CMakePresets.json): configure, build,
# test; then each test it skipped, with the reason it gave. CMake 3.25
# reports success for a step killed by a signal, so the tests must also have
# reached the end of their log.
workflow() {
    cmake --workflow --preset "$1" 2>&1 | tee "$EMBERHOOK_LOGS/$1.log"
    grep -qs '^End testing' "build/$1/Testing/Temporary/LastTest.log" ||
        { say "FAILED: the $1 tests did not run to their end" >&2; exit 1; }
    python3 scripts/skipped_tests.py "$EMBERHOOK_LOGS/$1.log" \
        "build/$1/Testing/Temporary/LastTest.log" | sed 's/^/[suite] skipped: /'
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
# packages are made in the background (above).
part "Portable release build, its unit tests and the end-to-end suite in Java 8 to the newest"
await roots-x86_64
run release

# The same library for ARM servers: cross-built against Debian 11's arm64
# sysroot; its unit tests and the end-to-end suite run in arm64 JVMs under qemu.
part "Linux aarch64 build, its unit tests and the end-to-end suite under qemu"
await roots-aarch64
run aarch64

# The unit suite again under the sanitizers (clang); any report fails the run.
for preset in asan tsan; do
    part "Unit tests under the $preset preset"
    run "$preset"
done

part "Fuzz targets, each for a bounded time under ASan and UBSan"
run fuzz

part "Windows DLL (MinGW-w64 cross-build) and its tests under Wine"
await windows-jvms
sh tests/windows/wine/wine-prefix.sh stop build/windows/wineprefix  # a server left from a previous run
rm -rf build/windows
# A fresh Wine prefix takes seconds to create: made once, before any test
# program runs (the build runs some to list their tests), and its wineserver
# is kept up until the tests are done.
on_exit+=("sh tests/windows/wine/wine-prefix.sh stop build/windows/wineprefix")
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
repro=$(mktemp -d)
on_exit+=('rm -rf "$repro"')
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
            say "diffoscope, $name (whole report: build/release-mismatch/$name.diffoscope.txt)"
            head -n 60 "build/release-mismatch/$name.diffoscope.txt" || true
        done
    fi
    say "FAILED: two release builds of $(git rev-parse --short HEAD) differ (above);" \
        "both are kept in build/release-mismatch/ for comparison." >&2
    exit 1
fi
say "release reproducible: $(sed 's/  .*//' "$one/dist/SHA256SUMS" | tr '\n' ' ')"
