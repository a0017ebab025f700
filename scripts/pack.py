#!/usr/bin/env python3
"""Packs the files of one folder into a release archive whose bytes depend on
their names and contents only: one top folder, entries in name order, every
entry dated SOURCE_DATE_EPOCH, owned by 0:0, folders 0755 and files 0644.

    pack.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile

out, top, src = sys.argv[1:4]
epoch = int(os.environ["SOURCE_DATE_EPOCH"])
names = sorted(os.listdir(src))
for name in names:
    if not os.path.isfile(os.path.join(src, name)):
        sys.exit("pack: %s is not a plain file" % os.path.join(src, name))


def read(name):
    with open(os.path.join(src, name), "rb") as f:
        return f.read()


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
            data = read(name)
            tar.addfile(tar_entry(top + "/" + name, 0o644, len(data)), io.BytesIO(data))
elif out.endswith(".zip"):
    stamp = time.gmtime(epoch)[:6]

    def zip_entry(name, mode):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3  # Unix, so the modes below are read
        info.external_attr = mode << 16
        return info

    with zipfile.ZipFile(out, "w") as z:
        folder = zip_entry(top + "/", 0o40755)
        folder.external_attr |= 0x10  # the MS-DOS folder flag
        z.writestr(folder, b"")
        for name in names:
            z.writestr(zip_entry(top + "/" + name, 0o100644), read(name),
                       compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
else:
    sys.exit("pack: %s is neither .tar.gz nor .zip" % out)
