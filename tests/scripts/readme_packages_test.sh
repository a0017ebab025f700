#!/usr/bin/env bash
# The README's package lists are scripts/lib.sh's, word for word: what it
# tells a new machine to expect is what the scripts install.
#
#   readme_packages_test.sh SOURCE_DIR
set -euo pipefail
. "$1/scripts/lib.sh"
for list in "${LINUX_PACKAGES[*]}" "${SUITE_PACKAGES[*]}" "${WINDOWS_JVM_PACKAGES[*]}"; do
    grep -qxF "$list" "$1/README.md" || { echo "FAILED: README.md lacks the line: $list" >&2; exit 1; }
done
echo "README.md lists the packages scripts/lib.sh installs"
