# Shared by the scripts. Logs of what would flood the terminal (apt's and
# dpkg's output, what the suite makes in the background) go into the
# checkout's build tree.
EMBERHOOK_LOGS=${EMBERHOOK_LOGS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/logs}

# apt_get ARGS...: apt-get as root, through sudo for anyone else; its output
# and dpkg's go to the log, whose end is shown if it fails.
apt_get() {
    local log=$EMBERHOOK_LOGS/apt.log sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null ||
            { echo "apt-get $*: needs root, or sudo (not installed)" >&2; return 1; }
        sudo=(sudo)
    fi
    mkdir -p "$EMBERHOOK_LOGS"
    echo "=== $(date -u '+%F %T') apt-get $*" >>"$log"
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y "$@" >>"$log" 2>&1; then
        echo "apt-get $* failed; the end of its output (all of it: $log):" >&2
        tail -n 20 "$log" >&2
        return 1
    fi
}

# install_missing PACKAGE...: installs the Debian packages that are missing;
# when none is, it asks nothing. It says what it does on stderr: some scripts
# print a path on stdout that their caller reads.
install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing with apt: ${missing[*]} (apt's and dpkg's output: $EMBERHOOK_LOGS/apt.log)" >&2
    apt_get update && apt_get install --no-install-recommends "${missing[@]}"
}

# The packages every Linux build and test needs.
LINUX_PACKAGES=(git cmake make g++ binutils googletest libgtest-dev libgmock-dev python3 openjdk-17-jdk-headless)
# clang and lld, which also build the portable Linux library and link the
# DLL; clang's sanitizer and libFuzzer runtimes; valgrind for memcheck.
LINUX_PACKAGES+=(clang lld libclang-rt-14-dev valgrind)
# patchelf takes glibc's loader out of the Linux library's needs; musl-tools
# builds the x86-64 musl test.
LINUX_PACKAGES+=(patchelf musl-tools)
# The benchmarks (built and smoke-run by the ci preset).
LINUX_PACKAGES+=(libbenchmark-dev)
# The agent jar's tests open a cache folder to another user with an ACL.
LINUX_PACKAGES+=(acl)
# What the whole suite and the release add (scripts/test.sh,
# scripts/release.sh): qemu for the aarch64 tests, mmdebstrap for the JVM
# roots, MinGW-w64 and Wine for the Windows DLL and its tests, and LLVM's
# objcopy for the release's debug files. The README lists both lists as
# they are here (the test scripts.readme_package_lists).
SUITE_PACKAGES=(qemu-user-static mmdebstrap g++-mingw-w64-x86-64-posix wine64 wine llvm-14)
# The agent jar's attacks by a second user: a group member through NSS
# (libnss-extrausers) and a FUSE mount with allow_other (bindfs).
SUITE_PACKAGES+=(libnss-extrausers bindfs)
# What the Windows JVM tests add: pip, which fetches the runtimes
# (scripts/windows-jvms.sh), and Debian's locale sources, from which the tests
# make the locales that start Wine in other ANSI code pages.
WINDOWS_JVM_PACKAGES=(python3-pip locales)

# The cache for what the scripts download and make (sysroots, JVMs, JDK
# headers): outside the checkout, kept between runs.
EMBERHOOK_CACHE=${EMBERHOOK_CACHE:-$([ "$(id -u)" -eq 0 ] && echo /var/cache/emberhook || echo "${XDG_CACHE_HOME:-$HOME/.cache}/emberhook")}

# Where every script downloads Debian from: the sysroots, the JDK headers and
# the JVM roots alike. It holds debian/ and debian-security/ as
# deb.debian.org does, so once a release leaves the main archive one setting
# moves them all (EMBERHOOK_DEBIAN_ARCHIVE=http://archive.debian.org).
EMBERHOOK_DEBIAN_ARCHIVE=${EMBERHOOK_DEBIAN_ARCHIVE:-http://deb.debian.org}
DEBIAN_MIRROR=$EMBERHOOK_DEBIAN_ARCHIVE/debian

# debian_sources SUITE: its apt source lines, one a line. sid has no -updates
# or -security suite.
debian_sources() {
    echo "deb $DEBIAN_MIRROR $1 main"
    [ "$1" = sid ] && return 0
    echo "deb $DEBIAN_MIRROR $1-updates main"
    echo "deb $EMBERHOOK_DEBIAN_ARCHIVE/debian-security $1-security main"
}

# mmdebstrap's option for the sources above: apt trusts their keys from this
# machine's debian-archive-keyring, so there is no signed-by value to infer,
# which mmdebstrap would try with gpg (not installed: "W: gpg --version
# failed").
SIGNED_BY_KNOWN=(--skip=check/signed-by)

# The archive serves a sid whose Release is past its Valid-Until date: apt
# refuses it ("is expired") unless told not to check. Only sid's roots say so.
APT_NO_VALID_UNTIL='Acquire::Check-Valid-Until "false";'

# apt_private DIR ARCH [--no-valid-until] SOURCE-LINE... : a private apt
# configuration in DIR that sees only the given sources, for ARCH, with an
# empty package database, so packages of other Debian releases and
# architectures can be downloaded without touching this machine's own apt
# set-up. --no-valid-until takes an expired index (sid's). Afterwards, run
# apt-get with APT_CONFIG=DIR/apt.conf.
apt_private() {
    local dir=$1 arch=$2 extra=""
    shift 2
    if [ "${1:-}" = --no-valid-until ]; then
        extra=$APT_NO_VALID_UNTIL
        shift
    fi
    mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
    : >"$dir/status"
    printf '%s\n' "$@" >"$dir/sources.list"
    cat >"$dir/apt.conf" <<CONF
Dir::State "$dir/state";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/parts";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Acquire::Languages "none";
APT::Sandbox::User "root";
$extra
CONF
    APT_CONFIG="$dir/apt.conf" apt-get update -qq
}

# fetch_pinned_debs ARCH ROOT: the Debian packages listed on stdin, one a
# line as "SOURCE PACKAGE VERSION SHA256", each downloaded straight from the
# archive's pool, checked against its SHA-256 (apt-helper refuses a file that
# differs and prints both hashes) and unpacked into ROOT. The pin is the
# check, so no package index is read.
fetch_pinned_debs() {
    local arch=$1 root=$2 src pkg version sum pool
    mkdir -p "$root"
    while read -r src pkg version sum; do
        [ -n "$src" ] || continue
        case $src in
        lib?*) pool=${src:0:4}/$src ;;
        *) pool=${src:0:1}/$src ;;
        esac
        /usr/lib/apt/apt-helper -qq -o APT::Sandbox::User=root download-file \
            "$DEBIAN_MIRROR/pool/main/$pool/${pkg}_${version#*:}_$arch.deb" "$root.deb" \
            "SHA256:$sum" >&2 ||
            { echo "${0##*/}: cannot download $pkg $version ($arch) with SHA-256 $sum" >&2; return 1; }
        dpkg -x "$root.deb" "$root" || return 1
        rm -f "$root.deb"
    done
}

# make_links_relative ROOT: absolute symlinks in a tree unpacked with dpkg -x
# point into this machine's own /lib, /usr and /etc; made relative, they
# resolve inside ROOT.
make_links_relative() {
    local root=$1 link target
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -sm --relative-to="$(dirname "$link")" "$root$target")" "$link"
    done < <(find "$root" -type l -lname '/*' -print0)
}

# stage_docs DIR: the pages a release archive carries, README.md and, in
# docs/, every page it links to (which link only to each other), so each link
# in them leads to a page of the archive (packaging/check_links.py).
stage_docs() {
    local tree
    tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    mkdir -p "$1/docs"
    cp "$tree/README.md" "$1/README.md"
    cp "$tree"/docs/*.md "$1/docs/"
}
