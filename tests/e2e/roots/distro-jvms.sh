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

# newest DIR: the highest openjdk-N-jre-headless in sid whose version is no
# early-access build (those read like 28~14ea-1), read from sid's index
# fetched into DIR.
newest() {
    local dir=$1 n version sources
    mapfile -t sources < <(debian_sources sid)
    apt_private "$dir" amd64 --no-valid-until "${sources[@]}" >&2
    for n in $(APT_CONFIG=$dir/apt.conf apt-cache pkgnames openjdk- |
        sed -n 's/^openjdk-\([0-9]*\)-jre-headless$/\1/p' | sort -rn); do
        version=$(APT_CONFIG=$dir/apt.conf apt-cache show --no-all-versions "openjdk-$n-jre-headless" |
            sed -n 's/^Version: //p')
        if ! grep -Eq '(^|[0-9~+.])ea' <<<"$version"; then
            echo "== newest released JRE in sid: openjdk-$n-jre-headless $version" >&2
            echo "openjdk-$n-jre-headless"
            return 0
        fi
        echo "== passing over openjdk-$n-jre-headless $version (early access)" >&2
    done
    echo "distro-jvms.sh: no released JRE in sid" >&2
    return 1
}

# The chroot JVMs run in a private mount namespace (tests/e2e/chroot-java.sh),
# which only root can make, and a chroot whose root is no mount point, or most
# containers, cannot: there their tests are skipped (tests/e2e/CMakeLists.txt),
# so no root is made.
if [ "$(id -u)" -ne 0 ]; then
    echo "distro-jvms.sh: no chroot made: the chroot JVMs need root (a chroot in a private" \
        "mount namespace), so the tests skip them" >&2
    exit 0
fi
if ! why=$(unshare --mount --propagation private true 2>&1); then
    echo "distro-jvms.sh: no chroot made: this machine cannot make a private mount namespace" \
        "($why), so the tests skip the chroot JVMs" >&2
    exit 0
fi
install_missing mmdebstrap >&2
# Bookworm's keyring has trixie's keys only from its update 2023.3+deb12u2
# (Debian 12.11) on: an older install takes it from bookworm's own archive.
if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' debian-archive-keyring)" lt 2023.3+deb12u2; then
    echo "== updating debian-archive-keyring for trixie's keys" >&2
    apt_get update && apt_get install debian-archive-keyring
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
        trap 'rm -rf --one-file-system "$tmp" "$tmp.apt"' EXIT
        start=$SECONDS
        opts=(--variant=minbase "${SIGNED_BY_KNOWN[@]}")
        if [ "$suite" = sid ]; then
            opts+=(--aptopt="$APT_NO_VALID_UNTIL")
            pkg=$(newest "$tmp.apt")
            rm -rf "$tmp.apt"
            pkgs=("${pkgs[@]/#newest/$pkg}")
        fi
        mapfile -t sources < <(debian_sources "$suite")
        # In a private mount namespace, so what mmdebstrap mounts in the root
        # goes away with it even if it is killed half-way.
        if ! unshare --mount --propagation private mmdebstrap "${opts[@]}" \
            --include="${pkgs[*]}" "$suite" "$tmp" "${sources[@]}" >&2; then
            echo "distro-jvms.sh: making the $suite chroot failed (see above)" >&2
            exit 1
        fi
        # Written last: the stamp says the chroot is finished.
        echo "$suite ${pkgs[*]}" >"$tmp/etc/emberhook-chroot"
        rm -rf --one-file-system "$root"
        mv -T "$tmp" "$root"
        trap - EXIT
        echo "== $suite chroot made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1)" >&2
    fi
    exec 9>&-
    jvms "$suite"
done
