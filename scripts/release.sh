#!/usr/bin/env bash
# Builds the release from the checkout's last commit and writes it to dist/
# with SHA256SUMS:
#   emberhook-VERSION.jar: the Java agent carrying the three stripped
#     libraries, which loads the one for the system it runs on
#   emberhook-VERSION-linux-x86_64.tar.gz, emberhook-VERSION-linux-aarch64.tar.gz
#   emberhook-VERSION-windows-x86_64.zip
#     each with the stripped library, its debug file, the agent jar without
#     libraries (for =PATH), README.txt for the archive, the project's
#     README.md and the pages under docs/ it links to
# VERSION is the CMake project version. Two runs of one commit give the same
# bytes on any machine, in any folder: everything is dated at the commit, no
# build or cache path gets into the files, and the jars are packed without the
# JDK's jar tool (which writes its version into them). Before dist/ is
# written, each file is tried as a user would: the Linux libraries in a JVM of
# their processor, both ways and through the jar with no argument, the DLL by
# the Windows driver under Wine.
#
#   bash scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}" "${SUITE_PACKAGES[@]}"

if [ -n "$(git status --porcelain)" ] && [ -z "${EMBERHOOK_ALLOW_DIRTY:-}" ]; then
    echo "release: the checkout has changes that are not committed; a release is made" \
        "from a commit (EMBERHOOK_ALLOW_DIRTY=1 for a trial run)" >&2
    exit 1
fi

version=$(sed -n 's/^project(Emberhook VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt's project()" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
top=emberhook-$version
echo "== Emberhook $version, dated $(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ) (last commit)"

# Fresh build folders, without the test trees; the jar is built once. The
# Windows build keeps its tests for the driver that runs the DLL below. Every
# build compiles against the pinned JDK 21 headers, whatever JDKs the machine has.
rm -rf build/dist-* dist
out=build/dist-out
mkdir -p "$out"
jdk_headers=$(bash cmake/fetch/jdk-headers.sh)
configure() {
    echo "== configuring $2"
    cmake --preset "$1" -B "build/dist-$2" --no-warn-unused-cli -DEMBERHOOK_JDK_HOME="$jdk_headers" \
        "${@:3}" >"build/dist-$2.configure.log" || { cat "build/dist-$2.configure.log"; exit 1; }
}
configure release linux-x86_64 -DEMBERHOOK_BUILD_TESTS=OFF
configure aarch64 linux-aarch64 -DEMBERHOOK_BUILD_TESTS=OFF -DEMBERHOOK_BUILD_AGENT_JAR=OFF
configure windows windows-x86_64 -DEMBERHOOK_BUILD_AGENT_JAR=OFF
cmake --build build/dist-linux-x86_64 -j2
cmake --build build/dist-linux-aarch64 -j2
cmake --build build/dist-windows-x86_64 -j2 --target Emberhook dll_driver
classes=build/dist-linux-x86_64/agent-jar/classes

# stage NAME LIB OBJCOPY README: the files of one archive in $out/NAME, the
# library split into the stripped one and its debug file.
stage() {
    local dir=$out/$1 lib=$2 objcopy=$3 readme=$4 base
    base=$(basename "$lib")
    mkdir -p "$dir"
    "$objcopy" --only-keep-debug "$lib" "$dir/$base.debug"
    "$objcopy" --strip-all --add-gnu-debuglink="$dir/$base.debug" "$lib" "$dir/$base"
    python3 agent-jar/pack.py "$dir/emberhook-agent.jar" agent-jar/MANIFEST.MF "$classes" \
        --version "$version"
    sed "s/@VERSION@/$version/g; s/@COMMIT@/$(git rev-parse HEAD)/g" "$readme" >"$dir/README.txt"
    stage_docs "$dir"
}
stage linux-x86_64 build/dist-linux-x86_64/libEmberhook.so llvm-objcopy-14 packaging/README-linux.txt
stage linux-aarch64 build/dist-linux-aarch64/libEmberhook.so llvm-objcopy-14 packaging/README-linux.txt
stage windows-x86_64 build/dist-windows-x86_64/Emberhook.dll x86_64-w64-mingw32-objcopy \
    packaging/README-windows.txt
sed -i 's/$/\r/' "$out/windows-x86_64/README.txt"  # Notepad's line ends
mkdir "$out/dist"
for kind in linux-x86_64:tar.gz linux-aarch64:tar.gz windows-x86_64:zip; do
    python3 packaging/pack_archive.py "$out/dist/$top-${kind%:*}.${kind#*:}" "$top" "$out/${kind%:*}"
done
python3 agent-jar/pack.py "$out/dist/$top.jar" agent-jar/MANIFEST.MF "$classes" --version "$version" \
    linux-x86_64="$out/linux-x86_64/libEmberhook.so" \
    linux-aarch64="$out/linux-aarch64/libEmberhook.so" \
    windows-x86_64="$out/windows-x86_64/Emberhook.dll"

# The smoke test, on the archives as a user unpacks them.
tmp=$(mktemp -d)
wineprefix=build/dist-windows-x86_64/wineprefix
trap 'rm -rf "$tmp"; sh tests/windows/wine/wine-prefix.sh stop "$wineprefix"' EXIT
mkdir "$tmp/x86_64" "$tmp/aarch64"
tar -xzf "$out/dist/$top-linux-x86_64.tar.gz" -C "$tmp/x86_64"
tar -xzf "$out/dist/$top-linux-aarch64.tar.gz" -C "$tmp/aarch64"
python3 -m zipfile -e "$out/dist/$top-windows-x86_64.zip" "$tmp/windows"
javac --release 8 -Xlint:-options -encoding UTF-8 -d "$tmp/game" \
    $(find tests/fixtures/game -name '*.java')

for folder in x86_64 aarch64 windows; do
    python3 packaging/check_links.py "$tmp/$folder/$top"
done
for lib in x86_64/$top/libEmberhook.so aarch64/$top/libEmberhook.so windows/$top/Emberhook.dll; do
    python3 packaging/check_debug_split.py "$tmp/$lib" "$tmp/$lib.debug" --absent "$PWD" \
        --absent "$EMBERHOOK_CACHE" --absent "$jdk_headers"
done
for arch in x86_64 aarch64; do
    python3 tests/check_library.py "$tmp/$arch/$top/libEmberhook.so" src/agent/exports.txt \
        --max-glibc 2.17
done
python3 tests/windows/check_dll.py x86_64-w64-mingw32-objdump "$tmp/windows/$top/Emberhook.dll" \
    src/agent/exports.txt --version "$version"

# The jar carries the archives' libraries, byte for byte.
(cd "$tmp" && python3 -m zipfile -e "$OLDPWD/$out/dist/$top.jar" jar &&
    sed 's|  |  jar/emberhook/|' jar/emberhook/SHA256SUMS | sha256sum --quiet -c - &&
    for lib in x86_64/$top/libEmberhook.so:linux-x86_64 aarch64/$top/libEmberhook.so:linux-aarch64 \
        windows/$top/Emberhook.dll:windows-x86_64; do
        cmp "${lib%:*}" "jar/emberhook/${lib#*:}/$(basename "${lib%:*}")"
    done)

# The host's java (JAVA_HOME's, else the one on the PATH: the JDK 17 installed
# above, or newer) runs the x86-64 library, Debian 12's arm64 JDK 17 under
# qemu the aarch64 one: by -agentpath, through the archive's jar with mods,
# through the release jar with no argument and as its self-check (java -jar),
# and the other processor's library by =PATH, which the agent refuses in one
# line.
arm64_jvm=$(bash tests/e2e/roots/arm64-jvms.sh bookworm)
read -r _ arm64_root arm64_home _ <<<"$arm64_jvm"
printf '#!/bin/sh\nexec "%s" "%s" -- "%s" "$@"\n' "$PWD/tests/e2e/qemu-java.sh" "$arm64_root" \
    "$arm64_home/bin/java" >"$tmp/arm64-java"
chmod +x "$tmp/arm64-java"
host_java=$(command -v "${JAVA_HOME:+$JAVA_HOME/bin/}java")
for run in x86_64:$host_java aarch64:$tmp/arm64-java; do
    dir=$tmp/${run%%:*}/$top java=${run#*:} other=x86_64
    [ "${run%%:*}" = aarch64 ] || other=aarch64
    echo "== smoke test: ${run%%:*} library in $("$java" -version 2>&1 | head -1)"
    python3 tests/e2e/run_java.py --java "$java" --expected tests/e2e/expected/agentpath.txt \
        --expect-no-mods -- -agentpath:"$dir/libEmberhook.so" -cp "$tmp/game" \
        net.minecraft.client.main.Main
    python3 tests/e2e/run_java.py --java "$java" --expected tests/e2e/expected/javaagent_mods.txt \
        --mods-fixture tests/fixtures/mods -- -javaagent:"$dir/emberhook-agent.jar=$dir/libEmberhook.so" \
        --enable-native-access=ALL-UNNAMED -cp "$tmp/game" net.minecraft.client.main.Main
    major=$("$java" -version 2>&1 | sed -n '1s/.*version "\(1\.\)\{0,1\}\([0-9]*\).*/\2/p')
    for case in no_argument wrong_processor self_check; do
        python3 agent-jar/tests/check_jar.py --java "$java" --jar "$out/dist/$top.jar" \
            --platform "linux-${run%%:*}" --game "$tmp/game" \
            --expected tests/e2e/expected/javaagent_no_mods.txt --work-root "$tmp/jar-work" \
            --case "$case" --other "$tmp/$other/$top/libEmberhook.so" \
            --project-version "$version" --major "$major" -- --enable-native-access=ALL-UNNAMED
    done
done
echo "== smoke test: Windows DLL by the driver under Wine"
sh tests/windows/wine/wine-prefix.sh start "$wineprefix"
sh tests/windows/wine/wine-run.sh "$wineprefix" build/dist-windows-x86_64/tests/windows/dll_driver.exe \
    "$tmp/windows/$top/Emberhook.dll"

(cd "$out/dist" && sha256sum -- "$top.jar" "$top-linux-x86_64.tar.gz" "$top-linux-aarch64.tar.gz" \
    "$top-windows-x86_64.zip" >SHA256SUMS)
mv "$out/dist" dist
echo "== dist/ (${SECONDS}s):"
(cd dist && ls -l && cat SHA256SUMS)
