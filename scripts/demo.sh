#!/usr/bin/env bash
# Builds the library and shows it at work inside a real JVM, both ways it can
# be loaded: named on the command line, and started by the sample Java agent
# with a sample mods directory.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"
# The release preset builds the library as it ships (portable, glibc 2.17 on).
# The demo needs none of the test JVMs, only the library, the agent jar and
# the game classes.
cmake --preset release -B build/demo -DEMBERHOOK_E2E_CHROOTS= >/dev/null
cmake --build build/demo -j2 --target Emberhook emberhook_agent_jar e2e_game_classes >/dev/null

lib="$PWD/build/demo/libEmberhook.so"
classes="$PWD/build/demo/tests/e2e/game-classes"
agent="$PWD/build/demo/emberhook-agent.jar"
java="${JAVA:-java}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== 1. As a JVMTI agent: java -agentpath:$lib -cp <game classes> net.minecraft.client.main.Main"
"$java" -agentpath:"$lib" -cp "$classes" net.minecraft.client.main.Main

echo
echo "== 2. Through the Java agent, with a sample mods/ directory:"
cp -r "$OLDPWD/tests/fixtures/mods" mods
ls -p mods | sed 's/^/     mods\//'
echo "   java -javaagent:emberhook-agent.jar=$lib -cp <game classes> net.minecraft.client.main.Main"
"$java" -javaagent:"$agent"="$lib" --enable-native-access=ALL-UNNAMED -cp "$classes" \
    net.minecraft.client.main.Main
