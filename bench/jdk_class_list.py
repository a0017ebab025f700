#!/usr/bin/env python3
"""Writes the internal names of every class in a JDK's module image, one a
line, in the image's order: `jimage list` over lib/modules, keeping the .class
entries and dropping module-info."""
import subprocess
import sys

jimage, modules, out = sys.argv[1:4]
listing = subprocess.run([jimage, "list", modules], check=True, capture_output=True, text=True)
names = []
for line in listing.stdout.splitlines():
    entry = line.strip()
    if entry.endswith(".class") and not entry.endswith("module-info.class"):
        names.append(entry[: -len(".class")])
if not names:
    sys.exit("no classes listed in %s" % modules)
with open(out, "w", encoding="utf-8") as f:
    f.write("".join(n + "\n" for n in names))
print("%d class names from %s" % (len(names), modules))
