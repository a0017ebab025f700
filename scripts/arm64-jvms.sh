#!/usr/bin/env bash
# Real arm64 JVMs for the aarch64 end-to-end tests, which run them under qemu's
# user-mode emulation: Debian's openjdk-17-jre-headless of each release with
# every package it needs down to libc6, unpacked into a root folder each in
# the cache (the ROOT of `qemu-aarch64-static -L ROOT`).
#
#   bash scripts/arm64-jvms.sh [bookworm|bullseye]...   (no arguments: both)
#
# Prints one line per JVM on stdout, progress goes to stderr:
#   SUITE ROOT JAVA_HOME-INSIDE-ROOT MAJOR
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

die() {
    echo "arm64-jvms: $*" >&2
    exit 1
}

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm bullseye)
for suite in "${suites[@]}"; do
    case $suite in
    bookworm | bullseye) ;;
    *)
        echo "usage: $0 [bookworm|bullseye]..." >&2
        exit 2
        ;;
    esac
done

# stdout carries only the result lines.
install_missing qemu-user-static >&2

home=/usr/lib/jvm/java-17-openjdk-arm64
cache=$EMBERHOOK_CACHE/arm64-jvm
mkdir -p "$cache"
# One run at a time; under the lock, what a killed run left half done goes.
exec 9>"$cache/.lock"
flock 9
rm -rf "$cache"/.build-*
tmp=""
trap 'rm -rf "$tmp"' EXIT

# download DIR SOURCE-LINE... : the JRE and all it depends on, as if nothing
# were installed, into DIR/cache/archives. apt checks signatures and hashes.
# libc-bin has the C.UTF-8 locale, which glibc would otherwise read from the
# host, made by another glibc version.
download() {
    local dir=$1
    shift
    rm -rf "$dir"
    apt_private "$dir" arm64 "$@" &&
        APT_CONFIG=$dir/apt.conf apt-get install -qq -y --download-only \
            --no-install-recommends openjdk-17-jre-headless libc-bin
}

# Maintainer scripts don't run under dpkg -x; what the JVM needs from them is
# made here.
fix_up() {
    local root=$1
    # The JDK's conf/ and lib/ files link into /etc, which on the host holds
    # the x86-64 JDK's.
    make_links_relative "$root"
    # Without a cache of its own, the arm64 ld.so reads the host's; an empty
    # one makes it search the root's library folders only.
    : >"$root/etc/ld.so.cache"
}

build() {
    local suite=$1 dest=$2 n
    tmp=$(mktemp -d "$cache/.build-$suite.XXXXXX")
    echo "== $suite: downloading arm64 openjdk-17-jre-headless and its dependencies" >&2
    local sources=(
        "deb http://deb.debian.org/debian $suite main"
        "deb http://deb.debian.org/debian $suite-updates main"
    )
    if ! download "$tmp/apt" "${sources[@]}" \
        "deb http://deb.debian.org/debian-security $suite-security main" >"$tmp/apt.log" 2>&1; then
        # The mirror may lack a suite's security packages for arm64 (it does
        # for bullseye); the point release's are then the newest there are.
        grep -m1 '^E: ' "$tmp/apt.log" >&2 || cat "$tmp/apt.log" >&2
        echo "== $suite: WARNING: that failed; trying again without $suite-security" >&2
        download "$tmp/apt" "${sources[@]}" >&2 || die "$suite: downloading the packages failed"
    fi
    n=$(find "$tmp/apt/cache/archives" -maxdepth 1 -name '*.deb' | wc -l)
    echo "== $suite: unpacking $n packages ($(du -sh "$tmp/apt/cache/archives" | cut -f1))" >&2
    mkdir "$tmp/root"
    for deb in "$tmp"/apt/cache/archives/*.deb; do
        dpkg -x "$deb" "$tmp/root" || die "$suite: unpacking $deb failed"
    done
    fix_up "$tmp/root"
    local out
    out=$(qemu-aarch64-static -L "$tmp/root" "$tmp/root$home/bin/java" -version 2>&1) ||
        die "$suite: the unpacked JVM does not start: $out"
    mv -T "$tmp/root" "$dest"
    rm -rf "$tmp"
    echo "== $suite: ready in $dest ($(du -sh "$dest" | cut -f1))" >&2
}

for suite in "${suites[@]}"; do
    root=$cache/$suite
    [ -d "$root" ] || build "$suite" "$root"
    major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$root$home/release")
    [ -n "$major" ] || die "$suite: no Java version in $root$home/release"
    echo "$suite $root $home $major"
done
