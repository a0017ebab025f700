#!/usr/bin/env bash
# Real arm64 JVMs for the aarch64 end-to-end tests, which run them under qemu's
# user-mode emulation: a Debian JRE with every package it needs down to libc6,
# unpacked into a root folder each in the cache (the ROOT of
# `qemu-aarch64-static -L ROOT`). bookworm and bullseye: Java 17; sid: Java 8.
#
#   bash tests/e2e/roots/arm64-jvms.sh [--list] [bookworm|bullseye|sid]...   (no suite: all)
#
# Prints one line per JVM on stdout, progress goes to stderr:
#   SUITE ROOT JAVA_HOME-INSIDE-ROOT MAJOR
# With --list it makes nothing: a root not made yet is the line "SUITE none ROOT".
set -euo pipefail
cd "$(dirname "$0")/../../.."
. scripts/lib.sh

die() {
    echo "arm64-jvms: $*" >&2
    exit 1
}

# The JRE package of a suite. Its major version is the package's (Java 8's
# JRE has no release file); Java 8 keeps java under jre/.
jre() {
    case $1 in
    bookworm | bullseye) echo openjdk-17-jre-headless ;;
    sid) echo openjdk-8-jre-headless ;;
    *) return 1 ;;
    esac
}
java_home() {
    case $1 in
    openjdk-8-*) echo /usr/lib/jvm/java-8-openjdk-arm64/jre ;;
    *) local major=${1#openjdk-} && echo "/usr/lib/jvm/java-${major%%-*}-openjdk-arm64" ;;
    esac
}

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm bullseye sid)
for suite in "${suites[@]}"; do
    if ! jre "$suite" >/dev/null; then
        echo "usage: $0 [--list] [bookworm|bullseye|sid]..." >&2
        exit 2
    fi
done

cache=$EMBERHOOK_CACHE/arm64-jvm
# line SUITE: the result line of a made root.
line() {
    local pkg major
    pkg=$(jre "$1")
    major=${pkg#openjdk-}
    echo "$1 $cache/$1 $(java_home "$pkg") ${major%%-*}"
}

if [ $list = 1 ]; then
    for suite in "${suites[@]}"; do
        if [ -d "$cache/$suite" ]; then line "$suite"; else echo "$suite none $cache/$suite"; fi
    done
    exit 0
fi

# stdout carries only the result lines.
install_missing mmdebstrap qemu-user-static >&2

mkdir -p "$cache"
# One run at a time; under the lock, what a killed run left half done goes.
exec 9>"$cache/.lock"
flock 9
rm -rf "$cache"/.build-*
tmp=""
trap 'rm -rf "$tmp"' EXIT

# extract SUITE DIR SOURCE-LINE...: the JRE and every package it needs,
# resolved by mmdebstrap for arm64 and only unpacked into DIR: their
# maintainer scripts would need arm64 binaries run through binfmt_misc, which
# this machine need not have, and java needs nothing from them. As nothing
# runs inside, nothing is mounted there. /bin, /sbin and /lib link into /usr,
# as Debian sets them up. libc-bin has the C.UTF-8 locale, which glibc would
# otherwise read from the host, made by another glibc version.
extract() {
    local suite=$1 dir=$2 opts=("${SIGNED_BY_KNOWN[@]}")
    shift 2
    [ "$suite" != sid ] || opts+=(--aptopt="$APT_NO_VALID_UNTIL")
    # Only unpacked, it needs no chroot: another user than root makes it so.
    [ "$(id -u)" -eq 0 ] || opts+=(--mode=chrootless)
    mmdebstrap --variant=extract --architectures=arm64 --skip=chroot/mount "${opts[@]}" \
        --setup-hook='for d in bin sbin lib; do mkdir -p "$1/usr/$d" && ln -s "usr/$d" "$1/$d"; done' \
        --include="$(jre "$suite") libc-bin" "$suite" "$dir" "$@"
}

build() {
    local suite=$1 dest=$2 pkg sources
    pkg=$(jre "$suite")
    tmp=$(mktemp -d "$cache/.build-$suite.XXXXXX")
    # apt downloads as its own user, who must reach the root's lists.
    chmod 755 "$tmp"
    echo "== $suite: making the arm64 $pkg root" >&2
    mapfile -t sources < <(debian_sources "$suite")
    # The package host publishes bullseye-security's arm64 index but serves
    # almost none of its arm64 files (404): the point release and its
    # updates are the newest this root can have.
    [ "$suite" != bullseye ] || sources=("${sources[@]:0:2}")
    extract "$suite" "$tmp/root" "${sources[@]}" >&2 ||
        die "$suite: making the root failed"
    # The JDK's conf/ and lib/ files link into /etc, which on the host holds
    # the x86-64 JDK's.
    make_links_relative "$tmp/root"
    # Without a cache of its own, the arm64 ld.so reads the host's; an empty
    # one makes it search the root's library folders only.
    : >"$tmp/root/etc/ld.so.cache"
    local out home
    home=$(java_home "$pkg")
    out=$(qemu-aarch64-static -L "$tmp/root" "$tmp/root$home/bin/java" -version 2>&1) ||
        die "$suite: the unpacked JVM does not start: $out"
    mv -T "$tmp/root" "$dest"
    rm -rf "$tmp"
    echo "== $suite: ready in $dest ($(du -sh "$dest" | cut -f1))" >&2
}

for suite in "${suites[@]}"; do
    root=$cache/$suite
    if [ ! -d "$root" ]; then
        start=$SECONDS
        build "$suite" "$root"
        echo "== $suite: made in $((SECONDS - start)) s" >&2
    fi
    line "$suite"
done
