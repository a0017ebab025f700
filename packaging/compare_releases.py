#!/usr/bin/env python3
"""Says which files of two dist/ folders differ and, inside each archive or
jar, which members differ and in what: only in one, the entry's metadata
(date, mode, owner), or the content (size, first differing byte).

    compare_releases.py DIST-ONE DIST-TWO
"""
import hashlib
import os
import sys
import tarfile
import zipfile


def members(path):
    """{name: (metadata, bytes)} of a .zip/.jar or .tar.gz; None otherwise."""
    out = {}
    if path.endswith((".zip", ".jar")):
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                meta = "date %s, attributes %08x, system %d, method %d" % (
                    i.date_time, i.external_attr, i.create_system, i.compress_type)
                out[i.filename] = (meta, z.read(i))
    elif path.endswith(".tar.gz"):
        with tarfile.open(path) as t:
            for i in t.getmembers():
                meta = "mtime %d, mode %o, owner %s:%s (%d:%d)" % (
                    i.mtime, i.mode, i.uname, i.gname, i.uid, i.gid)
                data = t.extractfile(i).read() if i.isfile() else b""
                out[i.name] = (meta, data)
    else:
        return None
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def compare(one, two):
    a, b = members(one), members(two)
    if a is None:
        with open(one, "rb") as f1, open(two, "rb") as f2:
            a, b = f1.read(), f2.read()
        print("  %d and %d bytes, first difference at byte %d" %
              (len(a), len(b), first_difference(a, b)))
        return
    for name in sorted(set(a) | set(b)):
        if name not in b or name not in a:
            print("  %s: only in %s" % (name, one if name in a else two))
            continue
        (meta1, data1), (meta2, data2) = a[name], b[name]
        if meta1 != meta2:
            print("  %s: entry differs: %s / %s" % (name, meta1, meta2))
        if data1 != data2:
            diff = sum(1 for x, y in zip(data1, data2) if x != y) + abs(len(data1) - len(data2))
            print("  %s: content differs: %d and %d bytes, %d bytes differ, the first at %d "
                  "(SHA-256 %s / %s)" % (name, len(data1), len(data2), diff,
                                         first_difference(data1, data2),
                                         hashlib.sha256(data1).hexdigest()[:16],
                                         hashlib.sha256(data2).hexdigest()[:16]))


def main():
    one, two = sys.argv[1:3]
    differing = 0
    for name in sorted(set(os.listdir(one)) | set(os.listdir(two))):
        p1, p2 = os.path.join(one, name), os.path.join(two, name)
        if not os.path.exists(p1) or not os.path.exists(p2):
            print("%s: only in %s" % (name, one if os.path.exists(p1) else two))
            differing += 1
            continue
        with open(p1, "rb") as f1, open(p2, "rb") as f2:
            if f1.read() == f2.read():
                continue
        differing += 1
        print("%s differs:" % name)
        compare(p1, p2)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
