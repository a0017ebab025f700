#!/usr/bin/env bash
# install_missing says what it installs on stderr: cmake/fetch/sysroot.sh and
# cmake/fetch/jdk-headers.sh print a path on stdout that CMake and release.sh
# read. apt's own output goes to the log alone, and is shown when it fails.
# apt-get and dpkg are stand-ins here that report a package as missing and
# talk on both streams.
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

# install_missing PACKAGE: runs it with the stand-ins and the logs in $work/logs.
install() {
    rm -rf "$work/logs"
    PATH="$work/bin:$PATH" EMBERHOOK_LOGS=$work/logs \
        bash -c '. "$1/scripts/lib.sh"; install_missing some-package' _ "$src" \
        >"$work/out" 2>"$work/err"
}
fail() {
    echo "FAILED: $1; stdout, stderr and the log:" >&2
    cat "$work/out" "$work/err" "$work/logs/apt.log" >&2 2>/dev/null || true
    exit 1
}

install || fail "install_missing failed"
[ ! -s "$work/out" ] || fail "install_missing wrote to stdout"
grep -q 'some-package' "$work/err" || fail "stderr does not say what is installed"
grep -q "$work/logs/apt.log" "$work/err" || fail "stderr does not name the log"
! grep -q 'apt-get' "$work/err" || fail "apt's output reached the terminal"
grep -q 'install.*some-package' "$work/logs/apt.log" && grep -q 'apt-get warns' "$work/logs/apt.log" ||
    fail "apt-get's output on both streams is not in the log"

# A failing apt-get: install_missing fails, showing the end of the log.
printf '#!/bin/sh\necho "E: no such package" >&2\nexit 100\n' >"$work/bin/apt-get"
cp "$work/bin/apt-get" "$work/bin/sudo"
! install || fail "install_missing passed over a failing apt-get"
grep -q 'E: no such package' "$work/err" || fail "the failure's log is not shown"
echo "install_missing: stdout empty, apt's output in the log, shown when it fails"
