#!/usr/bin/env bash
# Runs an arm64 java from a root made by tests/e2e/roots/arm64-jvms.sh under qemu's
# user-mode emulation, in the caller's working directory, with host paths seen
# as they are. Output and exit code are java's own.
#
#   tests/e2e/qemu-java.sh ROOT -- JAVA [ARGS...]
#   (JAVA is a path inside ROOT, e.g. /usr/lib/jvm/java-17-openjdk-arm64/bin/java)
set -euo pipefail
if [ $# -lt 3 ] || [ "$2" != -- ]; then
    echo "usage: $0 ROOT -- JAVA [ARGS...]" >&2
    exit 2
fi
# Absolute, as qemu prefixes the guest's absolute paths with it.
root=$(realpath "$1")
java=$3
shift 3
if [ ! -x "$root$java" ] || ! command -v qemu-aarch64-static >/dev/null; then
    echo "qemu-java: no $root$java or no qemu-aarch64-static: make the root with \`bash scripts/jvm-roots.sh aarch64\`" >&2
    exit 2
fi
exec qemu-aarch64-static -L "$root" "$root$java" "$@"
