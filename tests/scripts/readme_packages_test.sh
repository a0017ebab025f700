#!/usr/bin/env bash
# The README's package lists are scripts/lib.sh's, word for word: what the
# README tells a new machine to expect is what the scripts install.
#
#   readme_packages_test.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$src/scripts/lib.sh"
status=0
for list in LINUX_PACKAGES SUITE_PACKAGES; do
    declare -n pkgs=$list
    if ! grep -qxF "${pkgs[*]}" "$src/README.md"; then
        echo "FAILED: README.md has no line that is $list from scripts/lib.sh:" >&2
        echo "${pkgs[*]}" >&2
        status=1
    fi
done
[ $status = 0 ] && echo "README.md lists LINUX_PACKAGES and SUITE_PACKAGES as scripts/lib.sh has them"
exit $status
