#!/usr/bin/env python3
"""Packs one release archive so that its bytes depend on the names and
contents of its files only, as the agent jar's are (agent-jar/pack.py, whose
dates and modes it shares): entries in name order, dated SOURCE_DATE_EPOCH,
owned by 0:0, folders 0755 and files 0644.

    pack_archive.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER
        the files of one folder, and of the folders in it, under one top
        folder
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


def tree(src, folder=""):
    """(name, path) of each entry under src, each folder before what it
    holds, in name order; a folder's name ends in "/", its path is None."""
    for name in sorted(os.listdir(os.path.join(src, folder))):
        rel, path = folder + name, os.path.join(src, folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            yield rel + "/", None
            yield from tree(src, rel + "/")
        elif os.path.isfile(path) and not os.path.islink(path):
            yield rel, path
        else:
            sys.exit("pack: %s is neither a plain file nor a folder" % path)


def pack_archive(out, top, src):
    entries = list(tree(src))
    if out.endswith(".tar.gz"):
        # No file name and a fixed time in the gzip header either.
        with open(out, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch) as gz, \
                tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
            tar.addfile(tar_entry(top, 0o755, kind=tarfile.DIRTYPE))
            for name, path in entries:
                if path is None:
                    tar.addfile(tar_entry(top + "/" + name.rstrip("/"), 0o755, kind=tarfile.DIRTYPE))
                    continue
                data = read(path)
                tar.addfile(tar_entry(top + "/" + name, 0o644, len(data)), io.BytesIO(data))
    elif out.endswith(".zip"):
        with zipfile.ZipFile(out, "w") as z:
            for name, path in [("", None)] + entries:
                if path is None:
                    folder = zip_entry(top + "/" + name, 0o40755)
                    folder.external_attr |= 0x10  # the MS-DOS folder flag
                    z.writestr(folder, b"")
                    continue
                z.writestr(zip_entry(top + "/" + name, 0o100644), read(path),
                           compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    else:
        sys.exit("pack: %s is neither .tar.gz nor .zip" % out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: pack_archive.py OUT.tar.gz|OUT.zip TOP-FOLDER FILES-FOLDER")
    pack_archive(*sys.argv[1:4])
