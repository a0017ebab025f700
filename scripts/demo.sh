#!/usr/bin/env bash
# Builds the library and shows it at work inside a real JVM, as users run it:
# the agent jar's self-check, then the game through the jar with no argument
# and a sample mods directory; and the library named on the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"
# The library as it ships (portable, glibc 2.17 on) for this machine's
# processor: the release preset on x86-64, the aarch64 one on arm64. The demo
# needs only the library, the agent jar and the game classes.
preset=release
case $(uname -m) in aarch64 | arm64) preset=aarch64 ;; esac
cmake --preset "$preset" -B build/demo >/dev/null
cmake --build build/demo -j2 --target Emberhook emberhook_agent_jar e2e_game_classes >/dev/null

lib="$PWD/build/demo/libEmberhook.so"
classes="$PWD/build/demo/tests/e2e/game-classes"
agent="$PWD/build/demo/emberhook-agent.jar"
java="${JAVA:-java}"
# From JDK 24 on the JVM warns about a library loaded without
# --enable-native-access; before, the flag only slows the start (JDK 8 and 11
# refuse it).
major=$("$java" -version 2>&1 | sed -n '1s/.*version "\(1\.\)\{0,1\}\([0-9]*\).*/\2/p')
native=()
[ "${major:-0}" -lt 24 ] || native=(--enable-native-access=ALL-UNNAMED)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The library is unpacked into a cache folder of the demo's own, which goes
# with it: the user's cache gets no copy that a later self-check would call
# another version.
export XDG_CACHE_HOME="$work/cache"

echo "== 1. The self-check, with the game's java: java -jar emberhook-agent.jar"
"$java" -jar "$agent"

echo
echo "== 2. The game with the flag it printed, and a sample mods/ directory:"
cp -r "$OLDPWD/tests/fixtures/mods" mods
ls -p mods | sed 's/^/     mods\//'
echo "   (OLD.JAR, notes.txt and the folder x.jar/ are passed over: only files whose names end"
echo "   in .jar, .dll or .so, in lower case, are recorded, and a folder never is)"
echo "   java -javaagent:emberhook-agent.jar${native[*]:+ ${native[*]}} -cp <game classes> net.minecraft.client.main.Main"
"$java" -javaagent:"$agent" "${native[@]}" -cp "$classes" net.minecraft.client.main.Main

echo
echo "== 3. Named as a JVMTI agent instead (no mods scan on this road):"
echo "   java -agentpath:$lib -cp <game classes> net.minecraft.client.main.Main"
"$java" -agentpath:"$lib" -cp "$classes" net.minecraft.client.main.Main
