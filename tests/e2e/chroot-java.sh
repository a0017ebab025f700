#!/usr/bin/env bash
# Runs a JVM of a chroot made by tests/e2e/roots/distro-jvms.sh, as if it were the
# host's: from the caller's working directory, with the host's /tmp (where
# the test runners keep their files) and the given directories at the same
# paths inside the chroot.
#
#   chroot-java.sh ROOT [--bind DIR]... -- JAVA [ARGS...]
#
# JAVA is a path inside ROOT. The standard streams and the exit code are
# java's own: every step execs the next. The mounts are made in a private
# mount namespace, which takes them away when java ends; so calls can run
# side by side.
set -euo pipefail

usage() {
    echo "usage: chroot-java.sh ROOT [--bind DIR]... -- JAVA [ARGS...]" >&2
    exit 2
}

[ $# -ge 1 ] || usage
if [ ! -d "$1" ]; then
    echo "chroot-java.sh: no JVM root $1: make it with \`bash scripts/jvm-roots.sh x86_64\`" >&2
    exit 2
fi
root=$(realpath -e "$1")
shift
# /tmp first, so a directory under it is made in the host's /tmp rather
# than in the chroot's own.
binds=(/tmp)
while [ $# -gt 0 ]; do
    case $1 in
    --bind)
        [ $# -ge 2 ] || usage
        binds+=("$(realpath -e "$2")")
        shift 2
        ;;
    --) shift; break ;;
    *) usage ;;
    esac
done
[ $# -ge 1 ] || usage
cwd=$(pwd -P)
binds+=("$cwd")

# Inside the namespace: $1 ROOT, $2 working directory, $3 number of binds,
# then the binds, then java and its arguments.
exec unshare --mount --propagation private bash -euo pipefail -c '
    root=$1 cwd=$2 n=$3
    shift 3
    mount -t proc proc "$root/proc"
    for dir in "${@:1:n}"; do
        mkdir -p "$root$dir"
        mount --rbind "$dir" "$root$dir"
    done
    shift "$n"
    exec unshare --root="$root" --wd="$cwd" -- "$@"
' chroot-java "$root" "$cwd" "${#binds[@]}" "${binds[@]}" "$@"
