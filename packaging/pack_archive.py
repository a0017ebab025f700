#!/usr/bin/env python3
"""Packs one release archive so that its bytes depend on the names and
contents of its files only, as the agent jar's are (agent-jar/pack.py, whose
dates and modes it shares): entries in name order, dated SOURCE_DATE_EPOCH,
owned by 0:0, folders 0755 and files 0644.

    pack_archive.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER
        the files of one folder under one top folder
"""
import gzip
import io
import os
import sys
import tarfile
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "agent-jar"))
from pack import epoch, read, zip_entry  # noqa: E402


def tar_entry(name, mode, size=0, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def pack_archive(out, top, src):
    names = sorted(os.listdir(src))
    for name in names:
        if not os.path.isfile(os.path.join(src, name)):
            sys.exit("pack: %s is not a plain file" % os.path.join(src, name))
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


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: pack_archive.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER")
    pack_archive(*sys.argv[1:4])
