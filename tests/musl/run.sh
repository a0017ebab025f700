#!/usr/bin/env bash
# Runs tests/musl/musl_jvm.c on one musl: builds it against musl, makes a root
# holding nothing but that musl's loader, the program and a copy of the
# library, and runs it there (chroot; aarch64 under qemu-aarch64-static, which
# is a static program). No glibc file is in the root, so none can satisfy a
# dependency of the library.
#
#   run.sh ARCH VERSION MUSL_DIR LIBRARY SOURCE JDK_HOME WORK INCLUDE EXPORTS_INCLUDE
#
# ARCH x86_64 or aarch64; VERSION the musl version the folder MUSL_DIR (made
# by tests/musl/musl-roots.sh) must hold; JDK_HOME has the JNI/JVMTI headers;
# INCLUDE the tests' generated headers, EXPORTS_INCLUDE the folder of
# export_names.h.
set -euo pipefail
arch=$1 version=$2 musl=$3 library=$4 source=$5 jdk=$6 work=$7 include=$8 exports=$9

if [ ! -f "$musl/.pins" ]; then
    echo "musl $version ($arch) is not unpacked: run bash tests/musl/musl-roots.sh $arch" >&2
    exit 1
fi
libc=$(find "$musl" -path "*/$arch-linux-musl/libc.so" -type f)
loader=/lib/ld-musl-$arch.so.1

rm -rf "$work"
mkdir -p "$work/root/lib" "$work/root/agent"
root=$work/root
cp "$libc" "$root$loader"
cp "$library" "$root/agent/libEmberhook.so"
flags=(-std=c11 -D_GNU_SOURCE -O1 -Wall -Wextra -Werror -I"$jdk/include" -I"$jdk/include/linux"
    -I"$include" -I"$exports")
run=()
case $arch in
x86_64)
    # Debian's musl-gcc (musl-tools): this machine's musl headers and crt files.
    musl-gcc "${flags[@]}" -o "$root/musl_jvm" "$source" -Wl,--dynamic-linker=$loader
    ;;
aarch64)
    # clang and lld against the unpacked arm64 musl-dev.
    dev=$(find "$musl" -path "*/usr/lib/aarch64-linux-musl/crt1.o" -printf '%h\n')
    clang --target=aarch64-linux-musl -fuse-ld=lld -nostdinc -nostdlib \
        -isystem "$musl/usr/include/aarch64-linux-musl" "${flags[@]}" \
        -o "$root/musl_jvm" "$dev/crt1.o" "$dev/crti.o" "$source" -L"$(dirname "$libc")" -lc "$dev/crtn.o" \
        -Wl,--dynamic-linker=$loader -Wl,-z,noexecstack
    cp "$(command -v qemu-aarch64-static)" "$root/qemu"
    run=(/qemu)
    ;;
*) echo "run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac

in_root() {
    if [ "$(id -u)" -eq 0 ]; then
        env -i "$(command -v chroot)" "$root" "${run[@]}" "$@"
    else
        env -i "$(command -v unshare)" --map-root-user --root="$root" "${run[@]}" "$@"
    fi
}

# The loader, run by itself, says which musl it is.
ran=$(in_root "$loader" 2>&1 | sed -n 's/^Version //p' || true)
echo "musl $ran ($arch), Debian $(cut -d' ' -f2,4 "$musl/.pins" | sort -u | tr '\n' ' ')"
if [ "$ran" != "$version" ]; then
    echo "run.sh: the root's loader is musl '$ran', not $version" >&2
    exit 1
fi
echo "root: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
in_root /musl_jvm /agent/libEmberhook.so
