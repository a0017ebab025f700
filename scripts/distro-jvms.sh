#!/usr/bin/env bash
# Makes once, and keeps, Debian chroots with the JVMs of other releases, so
# the end-to-end tests can run the library under other glibc and Java
# versions: bullseye (glibc 2.31) with Java 11 and 17, trixie (glibc 2.41)
# with Java 21 and 25.
#
#   distro-jvms.sh [bullseye|trixie]...   (no argument: both)
#
# Prints on stdout one line per JVM: SUITE ROOT JAVA_HOME MAJOR, JAVA_HOME
# being the path inside ROOT. Everything else goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

mirror=http://deb.debian.org/debian
cache=${EMBERHOOK_CACHE:-/var/cache/emberhook}/chroot

jres() {
    case $1 in
    bullseye) echo openjdk-11-jre-headless openjdk-17-jre-headless ;;
    trixie) echo openjdk-21-jre-headless openjdk-25-jre-headless ;;
    *) echo "distro-jvms.sh: unknown suite '$1' (bullseye or trixie)" >&2; return 2 ;;
    esac
}

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bullseye trixie)
for suite in "${suites[@]}"; do jres "$suite" >/dev/null; done

# Runs in a private mount namespace: the /proc mounts of debootstrap and of
# the JRE's postinst go away with it, even when a step fails half-way.
build() {
    local suite=$1 dir=$2
    shift 2
    debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        "$suite" "$dir" "$mirror"
    cat >"$dir/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
    mount -t proc proc "$dir/proc"
    local in=(chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive)
    # A source that fails to download must fail the build, not be skipped.
    "${in[@]}" apt-get update --error-on=any
    "${in[@]}" apt-get install -y --no-install-recommends "$@"
    "${in[@]}" apt-get clean
    rm -rf "$dir"/var/lib/apt/lists/*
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
# One build at a time: two configure runs side by side would make the same chroot twice.
exec 9>"$cache/.lock"
flock 9

for suite in "${suites[@]}"; do
    root=$cache/$suite
    read -ra pkgs <<<"$(jres "$suite")"
    # Written last into a finished chroot: a chroot without it, or made for
    # another list of packages, is made again.
    want="$suite ${pkgs[*]}"
    if [ "$(cat "$root/etc/emberhook-chroot" 2>/dev/null)" != "$want" ]; then
        echo "== making the $suite chroot with ${pkgs[*]} in $root" >&2
        # What an interrupted run left; --one-file-system in case anything
        # is still mounted there.
        rm -rf --one-file-system "$cache/.$suite".tmp.*
        tmp=$cache/.$suite.tmp.$$
        trap 'rm -rf --one-file-system "$tmp"' EXIT
        start=$SECONDS
        if ! unshare --mount --propagation private \
            bash -euo pipefail -c "mirror=$mirror; $(declare -f build); build \"\$@\"" \
            build "$suite" "$tmp" "${pkgs[@]}" >&2; then
            echo "distro-jvms.sh: making the $suite chroot failed (see above)" >&2
            exit 1
        fi
        echo "$want" >"$tmp/etc/emberhook-chroot"
        rm -rf --one-file-system "$root"
        mv -T "$tmp" "$root"
        trap - EXIT
        echo "== $suite chroot made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1)" >&2
    fi
    for pkg in "${pkgs[@]}"; do
        major=${pkg#openjdk-}
        major=${major%%-*}
        java=$(chroot "$root" dpkg -L "$pkg" | grep -E '^/usr/lib/jvm/[^/]+/bin/java$' || true)
        if [ -z "$java" ] || ! chroot "$root" test -x "$java"; then
            echo "distro-jvms.sh: no bin/java from $pkg in $root" >&2
            exit 1
        fi
        echo "$suite $root ${java%/bin/java} $major"
    done
done
