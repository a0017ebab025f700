#!/usr/bin/env bash
# Makes once, and keeps, Debian chroots with the JVMs of other releases, so
# the end-to-end tests can run the library under other glibc and Java
# versions: bullseye (glibc 2.31) with Java 11 and 17, trixie (glibc 2.41)
# with Java 21 and 25, sid with Java 8 and the newest Java sid carries that is
# not an early-access build (chosen when the chroot is made, then kept).
#
#   distro-jvms.sh [--list] [bullseye|trixie|sid]...   (no suite: all three)
#
# Prints on stdout one line per JVM: SUITE ROOT JAVA_HOME MAJOR, JAVA_HOME
# being the path inside ROOT. Everything else goes to stderr. With --list it
# makes nothing and needs no root: a chroot not made yet is the line
# "SUITE none ROOT".
set -euo pipefail
cd "$(dirname "$0")/../../.."
. scripts/lib.sh

cache=$EMBERHOOK_CACHE/chroot

# The JREs of a suite; "newest" stands for the newest released one.
jres() {
    case $1 in
    bullseye) echo openjdk-11-jre-headless openjdk-17-jre-headless ;;
    trixie) echo openjdk-21-jre-headless openjdk-25-jre-headless ;;
    sid) echo openjdk-8-jre-headless newest ;;
    *) echo "distro-jvms.sh: unknown suite '$1' (bullseye, trixie or sid)" >&2; return 2 ;;
    esac
}

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bullseye trixie sid)
for suite in "${suites[@]}"; do jres "$suite" >/dev/null; done

# made SUITE: whether its chroot is finished. The stamp is written last, and
# holds the suite and its packages: a chroot made for another list is made
# again. sid's newest JRE is whatever it was when the chroot was made.
made() {
    local stamp want
    stamp=$(cat "$cache/$1/etc/emberhook-chroot" 2>/dev/null) || return 1
    want="$1 $(jres "$1")"
    [ "$stamp" = "$want" ] ||
        [[ $want == *" newest" && $stamp =~ ^${want% newest}\ openjdk-[0-9]+-jre-headless$ ]]
}

# jvms SUITE: the JVM lines of a finished chroot, read from dpkg's file
# lists (no chroot call, so no root needed). Java 8 keeps java under jre/,
# and its JRE has no release file: the major version is the package's.
jvms() {
    local suite=$1 root=$cache/$1 pkg major java
    for pkg in $(cut -d' ' -f2- "$root/etc/emberhook-chroot"); do
        major=${pkg#openjdk-}
        major=${major%%-*}
        java=$(cat "$root/var/lib/dpkg/info/$pkg"{,:*}.list 2>/dev/null |
            grep -m1 -E '^/usr/lib/jvm/[^/]+(/jre)?/bin/java$' || true)
        if [ -z "$java" ] || [ ! -x "$root$java" ]; then
            echo "distro-jvms.sh: no bin/java from $pkg in $root" >&2
            return 1
        fi
        echo "$suite $root ${java%/bin/java} $major"
    done
}

if [ $list = 1 ]; then
    for suite in "${suites[@]}"; do
        if made "$suite"; then jvms "$suite"; else echo "$suite none $cache/$suite"; fi
    done
    exit 0
fi

# build SUITE DIR MIRROR SOURCES APT-CONF PACKAGE...: runs in a private mount
# namespace, so the /proc mounts of debootstrap and of the JRE's postinst go
# away with it, even when a step fails half-way. Writes the stamp last, with
# the packages it installed.
build() {
    local suite=$1 dir=$2 mirror=$3 sources=$4 aptconf=$5 pkgs=() pkg n version
    shift 5
    debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        "$suite" "$dir" "$mirror"
    printf '%s\n' "$sources" >"$dir/etc/apt/sources.list"
    [ -z "$aptconf" ] || echo "$aptconf" >"$dir/etc/apt/apt.conf.d/50emberhook"
    mount -t proc proc "$dir/proc"
    local in=(chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive)
    # A source that fails to download must fail the build, not be skipped.
    "${in[@]}" apt-get update --error-on=any
    for pkg in "$@"; do
        if [ "$pkg" = newest ]; then
            # The highest openjdk-N-jre-headless whose version is no
            # early-access build (those read like 28~14ea-1).
            pkg=""
            for n in $("${in[@]}" apt-cache pkgnames openjdk- |
                sed -n 's/^openjdk-\([0-9]*\)-jre-headless$/\1/p' | sort -rn); do
                version=$("${in[@]}" apt-cache show --no-all-versions "openjdk-$n-jre-headless" |
                    sed -n 's/^Version: //p')
                if ! grep -Eq '(^|[0-9~+.])ea' <<<"$version"; then
                    pkg=openjdk-$n-jre-headless
                    echo "== newest released JRE in $suite: $pkg $version"
                    break
                fi
                echo "== passing over openjdk-$n-jre-headless $version (early access)"
            done
            [ -n "$pkg" ] || { echo "distro-jvms.sh: no released JRE in $suite" >&2; return 1; }
        fi
        pkgs+=("$pkg")
    done
    "${in[@]}" apt-get install -y --no-install-recommends "${pkgs[@]}"
    "${in[@]}" apt-get clean
    rm -rf "$dir"/var/lib/apt/lists/*
    echo "$suite ${pkgs[*]}" >"$dir/etc/emberhook-chroot"
}

install_missing debootstrap >&2
# Bookworm's keyring has trixie's keys only from its update 2023.3+deb12u2
# (Debian 12.11) on: an older install takes it from bookworm's own archive.
if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' debian-archive-keyring)" lt 2023.3+deb12u2; then
    echo "== updating debian-archive-keyring for trixie's keys" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debian-archive-keyring >&2
fi

mkdir -p "$cache"
for suite in "${suites[@]}"; do
    root=$cache/$suite
    # One build of a chroot at a time: two runs side by side would make it
    # twice. bullseye's and trixie's lock is the one older copies of this
    # script take for both.
    case $suite in
    bullseye | trixie) lock=$cache/.lock ;;
    *) lock=$cache/.$suite.lock ;;
    esac
    exec 9>"$lock"
    flock 9
    if ! made "$suite"; then
        read -ra pkgs <<<"$(jres "$suite")"
        echo "== making the $suite chroot with ${pkgs[*]} in $root" >&2
        # What an interrupted run left; --one-file-system in case anything
        # is still mounted there.
        rm -rf --one-file-system "$cache/.$suite".tmp.*
        tmp=$cache/.$suite.tmp.$$
        trap 'rm -rf --one-file-system "$tmp"' EXIT
        start=$SECONDS
        aptconf=""
        [ "$suite" != sid ] || aptconf=$APT_NO_VALID_UNTIL
        if ! unshare --mount --propagation private \
            bash -euo pipefail -c "$(declare -f build); build \"\$@\"" build "$suite" "$tmp" \
            "$DEBIAN_MIRROR" "$(debian_sources "$suite")" "$aptconf" "${pkgs[@]}" >&2; then
            echo "distro-jvms.sh: making the $suite chroot failed (see above)" >&2
            exit 1
        fi
        rm -rf --one-file-system "$root"
        mv -T "$tmp" "$root"
        trap - EXIT
        echo "== $suite chroot made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1)" >&2
    fi
    exec 9>&-
    jvms "$suite"
done
