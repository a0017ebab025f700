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
install_missing qemu-user-static >&2

mkdir -p "$cache"
# One run at a time; under the lock, what a killed run left half done goes.
exec 9>"$cache/.lock"
flock 9
rm -rf "$cache"/.build-*
tmp=""
trap 'rm -rf "$tmp"' EXIT

# download DIR PACKAGE [--no-valid-until] SOURCE-LINE... : the JRE and all it
# depends on, as if nothing were installed, into DIR/cache/archives. apt
# checks signatures and hashes. libc-bin has the C.UTF-8 locale, which glibc
# would otherwise read from the host, made by another glibc version.
download() {
    local dir=$1 pkg=$2
    shift 2
    rm -rf "$dir"
    apt_private "$dir" arm64 "$@" &&
        APT_CONFIG=$dir/apt.conf apt-get install -qq -y --download-only \
            --no-install-recommends "$pkg" libc-bin
}

# Maintainer scripts don't run under dpkg -x; what the JVM needs from them is
# made here.
fix_up() {
    local root=$1 dir
    # The JDK's conf/ and lib/ files link into /etc, which on the host holds
    # the x86-64 JDK's.
    make_links_relative "$root"
    # A merged-/usr release (sid) ships its loader only under /usr/lib: the
    # links base-files would make. Whatever a package put in the top folder
    # moves under usr/ first.
    if [ -e "$root/usr/lib/ld-linux-aarch64.so.1" ]; then
        for dir in bin sbin lib; do
            [ ! -L "$root/$dir" ] || continue
            if [ -d "$root/$dir" ]; then
                mkdir -p "$root/usr/$dir"
                cp -a "$root/$dir/." "$root/usr/$dir/"
                rm -rf "${root:?}/$dir"
            fi
            ln -s "usr/$dir" "$root/$dir"
        done
    fi
    # Without a cache of its own, the arm64 ld.so reads the host's; an empty
    # one makes it search the root's library folders only.
    : >"$root/etc/ld.so.cache"
}

build() {
    local suite=$1 dest=$2 pkg n
    pkg=$(jre "$suite")
    tmp=$(mktemp -d "$cache/.build-$suite.XXXXXX")
    echo "== $suite: downloading arm64 $pkg and its dependencies" >&2
    local sources
    mapfile -t sources < <(debian_sources "$suite")
    if [ "$suite" = sid ]; then
        download "$tmp/apt" "$pkg" --no-valid-until "${sources[@]}" >&2 ||
            die "$suite: downloading the packages failed"
    elif ! download "$tmp/apt" "$pkg" "${sources[@]}" >"$tmp/apt.log" 2>&1; then
        # The mirror may lack a suite's security packages for arm64 (it does
        # for bullseye); the point release's are then the newest there are.
        grep -m1 '^E: ' "$tmp/apt.log" >&2 || cat "$tmp/apt.log" >&2
        echo "== $suite: WARNING: that failed; trying again without $suite-security" >&2
        download "$tmp/apt" "$pkg" "${sources[@]:0:2}" >&2 ||
            die "$suite: downloading the packages failed"
    fi
    n=$(find "$tmp/apt/cache/archives" -maxdepth 1 -name '*.deb' | wc -l)
    echo "== $suite: unpacking $n packages ($(du -sh "$tmp/apt/cache/archives" | cut -f1))" >&2
    mkdir "$tmp/root"
    for deb in "$tmp"/apt/cache/archives/*.deb; do
        dpkg -x "$deb" "$tmp/root" || die "$suite: unpacking $deb failed"
    done
    fix_up "$tmp/root"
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
