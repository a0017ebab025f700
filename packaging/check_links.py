#!/usr/bin/env python3
"""Checks that every page of an unpacked archive links only to files the
archive holds: each relative Markdown link, [text](target), of each .md file
under FOLDER, without its #anchor, names a file under FOLDER. Links with a
scheme (https:, mailto:) and links within a page (#anchor) are passed over.

    check_links.py FOLDER
"""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
OUTSIDE = re.compile(r"^([a-z][a-z0-9+.-]*:|#)", re.I)


def dead_links(folder):
    root = os.path.realpath(folder)
    for here, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(n for n in names if n.endswith(".md")):
            page = os.path.join(here, name)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for target in LINK.findall(text):
                if OUTSIDE.match(target):
                    continue
                path = os.path.realpath(os.path.join(here, target.split("#", 1)[0]))
                if not (path.startswith(root + os.sep) and os.path.isfile(path)):
                    yield "%s links to %s, which the archive does not hold" % (
                        os.path.relpath(page, root), target)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_links.py FOLDER")
    dead = list(dead_links(sys.argv[1]))
    for line in dead:
        print(line)
    print("links: FAILED" if dead else "links: every one names a file the archive holds")
    sys.exit(1 if dead else 0)
