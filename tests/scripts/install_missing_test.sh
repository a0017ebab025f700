#!/usr/bin/env bash
# install_missing says everything on stderr: cmake/fetch/sysroot.sh and
# cmake/fetch/jdk-headers.sh print a path on stdout that CMake and release.sh
# read, and apt's log must not end up in it. apt-get and dpkg are stand-ins
# here that report a package as missing and talk on both streams.
#
#   install_missing_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*"
echo "apt-get warns" >&2
STUB
cp "$work/bin/apt-get" "$work/bin/sudo"
chmod +x "$work/bin"/*

PATH="$work/bin:$PATH" bash -c '. "$1/scripts/lib.sh"; install_missing some-package' _ "$src" \
    >"$work/out" 2>"$work/err"
if [ -s "$work/out" ]; then
    echo "FAILED: install_missing wrote to stdout:" >&2
    cat "$work/out" >&2
    exit 1
fi
grep -q 'install.*some-package' "$work/err" || {
    echo "FAILED: apt-get's install of the missing package is not on stderr:" >&2
    cat "$work/err" >&2
    exit 1
}
echo "install_missing: stdout empty, apt's output on stderr"
