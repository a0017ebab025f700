#!/usr/bin/env bash
# musl itself, for the musl tests of the Linux library: Debian's musl and
# musl-dev packages of each tested release, pinned by version and SHA-256 and
# unpacked into a folder each in the cache. The tests take the loader (which
# is musl's whole C library) and the export list from there; musl-dev builds
# the aarch64 test program. Configuring the project only looks for them;
# scripts/test.sh runs this before each preset that tests in them.
#
#   bash tests/musl/musl-roots.sh [--list] x86_64|aarch64
#
# Prints one line per musl on stdout, progress goes to stderr:
#   VERSION DIR
# With --list it makes nothing: a folder not made yet is the line "VERSION none DIR".
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
case ${1:-} in
x86_64) debarch=amd64 ;;
aarch64) debarch=arm64 ;;
*) echo "usage: $0 [--list] x86_64|aarch64" >&2; exit 2 ;;
esac

# musl-version suite package version sha256, for each architecture. Debian 12
# has musl 1.2.3 and Debian 13 has 1.2.5; both releases are stable, so their
# packages no longer move.
pins_amd64="
1.2.3 bookworm musl 1.2.3-1 4fc1e3d9b579f5c682ca99a4d45aec08d72a2e6b82b4c2e1bbcb7095466ae96d
1.2.3 bookworm musl-dev 1.2.3-1 7c34f29a0c1aa12f6da1d25ed6de6fe6bbd9e048ee76b3dcb88c5e51fb65507f
1.2.5 trixie musl 1.2.5-3.1~deb13u1 fd4231e1c189c0ebe01182747f83817593fefa7f6b690c484410646288b60058
1.2.5 trixie musl-dev 1.2.5-3.1~deb13u1 a3f7d47e452129bb65aae201d6c115abf4d5d3efb136b38b7c6b4fa03ec065e9
"
pins_arm64="
1.2.3 bookworm musl 1.2.3-1 6ccf2bf0f479b00411cb8e1eeb048e648718170db5d63bbb4bf4a89350b81468
1.2.3 bookworm musl-dev 1.2.3-1 55c2ca4bc3041c8ed8ac7dc3ef6080d9551a21650568b2fd7610b59eaf98a4f4
1.2.5 trixie musl 1.2.5-3.1~deb13u1 46cf1fcaa2d49d1573ef0ceabdb36e04a359a9a37d8e4304024f9018682e3f35
1.2.5 trixie musl-dev 1.2.5-3.1~deb13u1 384ea029e3694baac696d3993d93246f9a4b3741c493697e1ceb7256d8820748
"
pins=$([ $debarch = amd64 ] && echo "$pins_amd64" || echo "$pins_arm64")

make_one() {
    local version=$1 suite=$2 dir=$3 mine work
    mine=$(grep "^$version $suite " <<<"$pins")
    if [ -f "$dir/.pins" ] && [ "$(cat "$dir/.pins")" = "$mine" ]; then
        return 0
    fi
    install_missing dpkg apt coreutils
    mkdir -p "$EMBERHOOK_CACHE/musl"
    work=$(mktemp -d "$EMBERHOOK_CACHE/musl/.make-$suite-$debarch.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" RETURN
    echo "== unpacking musl $version ($suite, $debarch) into $dir" >&2
    cut -d' ' -f3- <<<"$mine" | sed 's/^/musl /' | fetch_pinned_debs "$debarch" "$work/root" || return 1
    make_links_relative "$work/root"
    echo "$mine" >"$work/root/.pins"
    rm -rf "$dir"
    mv "$work/root" "$dir"
}

while read -r version suite; do
    dir="$EMBERHOOK_CACHE/musl/$suite-$debarch"
    if [ $list = 1 ]; then
        mine=$(grep "^$version $suite " <<<"$pins")
        if [ -f "$dir/.pins" ] && [ "$(cat "$dir/.pins")" = "$mine" ]; then
            echo "$version $dir"
        else
            echo "$version none $dir"
        fi
        continue
    fi
    make_one "$version" "$suite" "$dir"
    echo "$version $dir"
done < <(awk 'NF { print $1, $2 }' <<<"$pins" | sort -u)
