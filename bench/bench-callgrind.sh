#!/usr/bin/env bash
# Instructions per call of each class-load hook on the real-name mix, counted
# by callgrind: unlike timings, these do not move with the load on the machine.
#
#   bash bench/bench-callgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

check="$PWD/build/bench/bench/emberhook_hook_alloc_check"
out=$(mktemp)
trap 'rm -f "$out" "$out.log"' EXIT
# Each driver replays the whole mix through one hook, once; only the drivers
# and what they call are counted.
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='emberhook_drive_*' \
    "$check" >"$out.log" 2>&1 || { cat "$out.log"; exit 1; }
names=$(sed -n 's/^names: \([0-9]*\).*/\1/p' "$out.log")
callgrind_annotate --inclusive=yes --threshold=100 "$out" | python3 -c '
import re, sys
names = int(sys.argv[1])
labels = {"emberhook_drive_empty": "empty hook", "emberhook_drive_hook": "Emberhook",
          "emberhook_drive_plain": "plain reading", "emberhook_drive_memcmp_walk": "memcmp walk"}
found = {}
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+)\s.*\b(emberhook_drive_\w+)", line)
    if m:
        found[m.group(2)] = int(m.group(1).replace(",", ""))
print("instructions per call over %d names (loop and call included):" % names)
for key, label in labels.items():
    if key not in found:
        sys.exit("no count for " + key)
    print("  %-14s %8.1f" % (label, found[key] / names))
print("Emberhook / memcmp walk: %.3f" % (found["emberhook_drive_hook"] /
                                       found["emberhook_drive_memcmp_walk"]))
' "$names"
