#!/usr/bin/env bash
# Builds the library and shows it at work inside a real JVM.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

lib="$PWD/build/default/libEmberhook.so"
classes="$PWD/build/default/tests/e2e/game-classes"
java="${JAVA:-java}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== $java -agentpath:$lib -cp <game classes> net.minecraft.client.main.Main"
"$java" -agentpath:"$lib" -cp "$classes" net.minecraft.client.main.Main
