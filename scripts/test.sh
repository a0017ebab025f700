#!/usr/bin/env bash
# Builds everything from scratch and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"

echo "== Linux build and tests (unit, library, end-to-end in real JVMs)"
rm -rf build/ci
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
