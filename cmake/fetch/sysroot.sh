#!/usr/bin/env bash
# Makes the sysroot the portable Linux library is built against: the C library,
# kernel headers and GCC 10 runtime of Debian 11 (glibc 2.31), so the library
# needs only symbol versions every maintained distribution has. Packages are
# pinned by version and SHA-256; the result is cached outside the checkout.
#
#   bash cmake/fetch/sysroot.sh amd64|arm64     prints the sysroot's path
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

arch=${1:?usage: sysroot.sh amd64|arm64}

# source package version sha256, for each architecture
pins_amd64="
glibc libc6 2.31-13+deb11u11 05f7264da867b37f4c5ce49266b558ea1e81e05a9464f623152fca70f3550282
glibc libc6-dev 2.31-13+deb11u11 e7f7b45d9c5cfcf37609f0b6efd3c645272c812144703af89dfd32218fcb0fd3
linux linux-libc-dev 5.10.223-1 e3be603bd12377bb90fcfb0f2048ca3a81c886e49d6f09945b82159d1c54f7b2
gcc-10 libgcc-10-dev 10.2.1-6 3b711374092b84e732c4e73cf33e02cff02e34a5f105eb6467de8d9038e4cd9d
gcc-10 libstdc++-10-dev 10.2.1-6 20b1f56863dcc5f187d6cb53b2aa6149bd013be4ec67e10c2c31a22fda619a01
gcc-10 libgcc-s1 10.2.1-6 e478f2709d8474165bb664de42e16950c391f30eaa55bc9b3573281d83a29daf
gcc-10 libstdc++6 10.2.1-6 5c155c58935870bf3b4bfe769116841c0d286a74f59eccfd5645693ac23f06b1
"
pins_arm64="
glibc libc6 2.31-13+deb11u11 baaa9aa184e2f21738c5819055e6740cc5b22f198e3f416e33f82b40ff6933d8
glibc libc6-dev 2.31-13+deb11u11 28d478134722dcd4b0bd2045a199301d18713bf95947b9fce66634e7aeacab2e
linux linux-libc-dev 5.10.223-1 8b6374a64412d33eac61d74f77b8f932da4b8a707ea8a614791e2a35b8917618
gcc-10 libgcc-10-dev 10.2.1-6 80fc73d339ada2e194175afe83cd89014565242153b6e3c2128849d8817da367
gcc-10 libstdc++-10-dev 10.2.1-6 cee7ca63613b50a8a51cc670db385c7e6d1181b72c94148fc8b7992e4570782d
gcc-10 libgcc-s1 10.2.1-6 e2fcdb378d3c1ad1bcb64d4fb6b37aab44011152beca12a4944f435a2582df1f
gcc-10 libstdc++6 10.2.1-6 7869aa540cc46e9f3d4267d5bde2af0e5b429a820c1d6f1a4cfccfe788c31890
"
case "$arch" in
    amd64) pins=$pins_amd64 ;;
    arm64) pins=$pins_arm64 ;;
    *) echo "sysroot.sh: unknown architecture '$arch' (amd64 or arm64)" >&2; exit 2 ;;
esac

root="$EMBERHOOK_CACHE/sysroot/bullseye-$arch"
# The stamp holds the pins it was made from (package, version, SHA-256): other
# pins make it anew. Both sides go through $(...), which drops trailing
# newlines alike.
stamp=$(cut -d' ' -f2- <<<"$pins")
if [ -f "$root/.pins" ] && [ "$(cat "$root/.pins")" = "$stamp" ]; then
    echo "$root"
    exit 0
fi

install_missing dpkg apt coreutils
mkdir -p "$EMBERHOOK_CACHE/sysroot"
work=$(mktemp -d "$EMBERHOOK_CACHE/sysroot/.make-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== making the Debian 11 $arch sysroot in $root" >&2
fetch_pinned_debs "$arch" "$work/root" <<<"$pins"

# Absolute symlinks and the paths in the linker scripts would point into this
# machine's own /lib and /usr/lib: make them relative to the sysroot.
make_links_relative "$work/root"
for script in $(grep -lsI 'GNU ld script' "$work/root"/usr/lib/*/lib{c,m,pthread}.so); do
    sed -i -E '/^GROUP/ s@([ (])/[^ ]*/@\1@g' "$script"
done

echo "$stamp" >"$work/root/.pins"
rm -rf "$root"
mv "$work/root" "$root"
echo "$root"
