#!/usr/bin/env python3
"""Packs the agent jar so that its bytes depend on the names and contents of
its files only: entries in name order, every entry dated SOURCE_DATE_EPOCH
(1980-01-01 when unset), files 0644, and nothing about the machine, its JDK
or its user.

    pack.py OUT.jar MANIFEST CLASSES-FOLDER --version VERSION [PLATFORM=LIBRARY]...
        the manifest (its @VERSION@ replaced), the class files, and each
        library as emberhook/PLATFORM/NAME with its SHA-256 in
        emberhook/SHA256SUMS (the agent checks what it unpacks against it)

The jar tool is not used: it writes its JDK's version into the manifest
("Created-By"), so two JDK builds would make two different jars. The release
archives are packed the same way by packaging/pack_archive.py.
"""
import hashlib
import os
import sys
import time
import zipfile

epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
stamp = time.gmtime(epoch)[:6]


def zip_entry(name, mode):
    info = zipfile.ZipInfo(name, stamp)
    info.create_system = 3  # Unix, so the modes below are read
    info.external_attr = mode << 16
    return info


def sums_line(digest, name):
    """One SHA256SUMS line, as the agent (AgentJar.parseSums) reads it: the
    SHA-256 in lower-case hex, two spaces, PLATFORM/NAME."""
    return "%s  %s\n" % (digest, name)


def parse_sums(text):
    """SHA256SUMS's lines as {PLATFORM/NAME: hex}."""
    return dict((line[66:], line[:64]) for line in text.splitlines() if line)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack_jar(out, manifest, classes, version, libraries):
    text = read(manifest).replace(b"@VERSION@", version.encode())
    files = []  # (name in the jar, bytes)
    for folder, dirs, names in os.walk(classes):
        dirs.sort()
        for name in names:
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, classes).replace(os.sep, "/"), read(path)))
    sums = []
    for entry in libraries:
        platform, _, path = entry.partition("=")
        if not platform or not os.path.isfile(path):
            sys.exit("pack: %s is not PLATFORM=LIBRARY-FILE" % entry)
        name = "%s/%s" % (platform, os.path.basename(path))
        data = read(path)
        files.append(("emberhook/" + name, data))
        sums.append((name, sums_line(hashlib.sha256(data).hexdigest(), name)))
    if sums:
        files.append(("emberhook/SHA256SUMS", "".join(line for _, line in sorted(sums)).encode()))
    # The manifest comes first, where JarInputStream looks for it.
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zip_entry("META-INF/MANIFEST.MF", 0o100644), text)
        for name, data in sorted(files):
            # The manifest, classes and SHA256SUMS are stored as they are: a
            # start reads them without inflating; the libraries are deflated.
            stored = name.endswith(".class") or name == "emberhook/SHA256SUMS"
            z.writestr(zip_entry(name, 0o100644), data,
                       compress_type=zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED,
                       compresslevel=None if stored else 9)


if __name__ == "__main__":
    if len(sys.argv) < 6 or not sys.argv[1].endswith(".jar") or sys.argv[4] != "--version":
        sys.exit("usage: pack.py OUT.jar MANIFEST CLASSES-FOLDER --version VERSION "
                 "[PLATFORM=LIBRARY]...")
    pack_jar(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5], sys.argv[6:])
