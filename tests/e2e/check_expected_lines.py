#!/usr/bin/env python3
"""Every library line in the given transcripts is one of the lines in
console_lines.txt, the one place the C and C++ tests take them from: a line
written differently here than there fails, naming the file and the line."""
import re
import sys

lines_file, transcripts = sys.argv[1], sys.argv[2:]
patterns = []
with open(lines_file, encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        name, text = line.split("\t", 1)
        head, slot, tail = text.partition("{}")
        patterns.append(re.compile(re.escape(head) + (".+" if slot else "") + re.escape(tail) +
                                   "$"))

unknown = []
for path in transcripts:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not (line.startswith("[Emberhook]") or line.startswith("  - ")):
                continue
            if not any(p.match(line) for p in patterns):
                unknown.append("%s:%d: %s" % (path, number, line))
for u in unknown:
    print("not in %s: %s" % (lines_file, u))
print("expected lines: %s" % ("FAILED" if unknown else "ok"))
sys.exit(1 if unknown else 0)
