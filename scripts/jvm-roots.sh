#!/usr/bin/env bash
# Makes the JVM roots the end-to-end tests run in, once, into the cache
# (a made root is kept): for x86-64, Debian chroots with Java 11 and 17
# (bullseye), 21 and 25 (trixie), 8 and sid's newest released Java;
# for aarch64, arm64 JREs run under qemu: Java 17 (bookworm, bullseye) and 8
# (sid). Configuring the project only looks for them; scripts/test.sh runs
# this before each preset that tests in them.
#
#   bash scripts/jvm-roots.sh [x86_64|aarch64]...   (no argument: both)
#
# The x86-64 chroots need root (mmdebstrap makes them, and their JVMs run in a
# chroot): for another user none is made and their tests skip. Prints the JVMs as the two scripts do:
# SUITE ROOT JAVA_HOME MAJOR.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 aarch64)
for arch in "${arches[@]}"; do
    case $arch in
    x86_64) bash tests/e2e/roots/distro-jvms.sh ;;
    aarch64) bash tests/e2e/roots/arm64-jvms.sh ;;
    *) echo "usage: $0 [x86_64|aarch64]..." >&2; exit 2 ;;
    esac
done
