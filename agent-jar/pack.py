#!/usr/bin/env python3
"""Packs a release archive or the agent jar so that its bytes depend on the
names and contents of its files only: entries in name order, every entry
dated SOURCE_DATE_EPOCH (1980-01-01 when unset), owned by 0:0, folders 0755
and files 0644, and nothing about the machine, its JDK or its user.

    pack.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER
        the files of one folder under one top folder
    pack.py OUT.jar MANIFEST CLASSES-FOLDER --version VERSION [PLATFORM=LIBRARY]...
        the manifest (its @VERSION@ replaced), the class files, and each
        library as emberhook/PLATFORM/NAME with its SHA-256 in
        emberhook/SHA256SUMS (the agent checks what it unpacks against it)

The jar tool is not used: it writes its JDK's version into the manifest
("Created-By"), so two JDK builds would make two different jars.
"""
import gzip
import hashlib
import io
import os
import sys
import tarfile
import time
import zipfile

epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
stamp = time.gmtime(epoch)[:6]


def zip_entry(name, mode):
    info = zipfile.ZipInfo(name, stamp)
    info.create_system = 3  # Unix, so the modes below are read
    info.external_attr = mode << 16
    return info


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
        sums.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
    if sums:
        files.append(("emberhook/SHA256SUMS", "".join(sorted(sums, key=lambda l: l[66:])).encode()))
    # The manifest comes first, where JarInputStream looks for it.
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zip_entry("META-INF/MANIFEST.MF", 0o100644), text,
                   compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        for name, data in sorted(files):
            z.writestr(zip_entry(name, 0o100644), data,
                       compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


if sys.argv[1].endswith(".jar"):
    if sys.argv[4:5] != ["--version"] or len(sys.argv) < 6:
        sys.exit("pack: usage: pack.py OUT.jar MANIFEST CLASSES --version VERSION [PLATFORM=LIB]...")
    pack_jar(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5], sys.argv[6:])
    sys.exit(0)

out, top, src = sys.argv[1:4]
names = sorted(os.listdir(src))
for name in names:
    if not os.path.isfile(os.path.join(src, name)):
        sys.exit("pack: %s is not a plain file" % os.path.join(src, name))


def tar_entry(name, mode, size=0, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


if out.endswith(".tar.gz"):
    # No file name and a fixed time in the gzip header either.
    with open(out, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
        tar.addfile(tar_entry(top, 0o755, kind=tarfile.DIRTYPE))
        for name in names:
            data = read(os.path.join(src, name))
            tar.addfile(tar_entry(top + "/" + name, 0o644, len(data)), io.BytesIO(data))
elif out.endswith(".zip"):
    with zipfile.ZipFile(out, "w") as z:
        folder = zip_entry(top + "/", 0o40755)
        folder.external_attr |= 0x10  # the MS-DOS folder flag
        z.writestr(folder, b"")
        for name in names:
            z.writestr(zip_entry(top + "/" + name, 0o100644), read(os.path.join(src, name)),
                       compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
else:
    sys.exit("pack: %s is neither .tar.gz nor .zip" % out)
