#!/usr/bin/env bash
# The JNI/JVMTI headers the library is built with: JDK 21's, from Debian 13's
# openjdk-21-jdk-headless (Debian 12 packages no JDK 21). apt checks the
# package against the release's signed index; the three headers the build
# reads are pinned by SHA-256, so a later package update with the same headers
# still serves and any change to them stops here. Cached outside the checkout.
#
#   bash cmake/fetch/jdk-headers.sh     prints a folder usable as EMBERHOOK_JDK_HOME
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

pins="
99e64ebbe749e6df284f852f11b3c73f6ea97baf15120428f40f887fe0616e61  include/jni.h
78dcca2689f42937c3b5e54eaf7ed2e4674cd808d1d6fd5fbd10f83829e577e8  include/jvmti.h
88cb5c33e306900dd35a78d5a439087123b8e91b0986bb5acb42cc9bd2fcc42e  include/linux/jni_md.h
"
home="$EMBERHOOK_CACHE/jdk-headers/21"
verify() { (cd "$1" && sed '/^$/d' <<<"$pins" | sha256sum --quiet -c -) >/dev/null 2>&1; }

if [ -f "$home/.done" ] && verify "$home"; then
    echo "$home"
    exit 0
fi

install_missing dpkg apt coreutils
mkdir -p "$EMBERHOOK_CACHE/jdk-headers"
work=$(mktemp -d "$EMBERHOOK_CACHE/jdk-headers/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== fetching JDK 21's JNI/JVMTI headers (Debian 13 openjdk-21-jdk-headless)" >&2
apt_private "$work/apt" amd64 \
    "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DEBIAN_MIRROR trixie main" \
    >&2 || { echo "jdk-headers.sh: cannot read Debian 13's package lists" >&2; exit 1; }
(cd "$work" && APT_CONFIG="$work/apt/apt.conf" apt-get download -qq openjdk-21-jdk-headless) >&2 ||
    { echo "jdk-headers.sh: cannot download openjdk-21-jdk-headless from Debian 13" >&2; exit 1; }
dpkg -x "$work"/openjdk-21-jdk-headless_*.deb "$work/x"
mkdir -p "$work/home"
cp -r "$work"/x/usr/lib/jvm/java-21-openjdk-*/include "$work/home/"
if ! verify "$work/home"; then
    echo "jdk-headers.sh: the headers in $(basename "$work"/openjdk-21-jdk-headless_*.deb) differ from the pinned ones:" >&2
    (cd "$work/home" && sed '/^$/d' <<<"$pins" | sha256sum -c - >&2) || true
    exit 1
fi
touch "$work/home/.done"
rm -rf "$home"
mv "$work/home" "$home"
echo "$home"
