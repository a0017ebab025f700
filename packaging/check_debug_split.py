#!/usr/bin/env python3
"""Checks a stripped library (ELF or PE) and its detached debug file: the
library has no debug sections and no symbol table, its .gnu_debuglink names
the debug file and carries its CRC-32, and the debug file holds the DWARF.
With --absent, neither file may contain the given text (a build path).

    check_debug_split.py LIB DEBUG-FILE [--absent TEXT]...
"""
import argparse
import os
import struct
import sys
import zlib


def elf_sections(data):
    """{name: (bytes or None if it takes no room in the file)}, and whether
    there is a symbol table (64-bit little-endian ELF only)."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        name, kind, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        return name, kind, offset, size

    _, _, str_off, _ = header(shstrndx)
    sections = {}
    for i in range(shnum):
        name, kind, offset, size = header(i)
        name = data[str_off + name:data.index(b"\0", str_off + name)].decode()
        sections[name] = None if kind == 8 else data[offset:offset + size]  # 8: NOBITS
    return sections, ".symtab" in sections


def pe_sections(data):
    """The same for a PE file; long section names ("/N") are read from the
    COFF string table."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    _, count, _, symtab, nsyms, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    strtab = symtab + 18 * nsyms
    sections = {}
    for i in range(count):
        off = pe + 24 + opt_size + 40 * i
        name = data[off:off + 8].rstrip(b"\0").decode()
        if name.startswith("/"):
            start = strtab + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode()
        vsize, _, raw_size, raw_off = struct.unpack_from("<IIII", data, off + 8)
        sections[name] = data[raw_off:raw_off + min(vsize or raw_size, raw_size)] if raw_off else None
    return sections, nsyms > 0


def sections_of(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"\x7fELF":
        return data, elf_sections(data)
    if data[:2] == b"MZ":
        return data, pe_sections(data)
    sys.exit("%s: neither ELF nor PE" % path)


p = argparse.ArgumentParser()
p.add_argument("lib")
p.add_argument("debug")
p.add_argument("--absent", action="append", default=[])
a = p.parse_args()

lib_data, (lib, lib_symtab) = sections_of(a.lib)
debug_data, (debug, _) = sections_of(a.debug)
problems = []
left = sorted(name for name in lib if name.startswith(".debug"))
if left:
    problems.append("the library still has debug sections: %s" % ", ".join(left))
if lib_symtab:
    problems.append("the library still has a symbol table")
link = lib.get(".gnu_debuglink")
if not link:
    problems.append("the library has no .gnu_debuglink")
else:
    # The file name, NUL-padded to 4 bytes, then the CRC-32 of the debug file.
    name = link[:link.index(b"\0")].decode()
    crc, = struct.unpack_from("<I", link, (len(name) + 4) // 4 * 4)
    if name != os.path.basename(a.debug):
        problems.append(".gnu_debuglink names %s, not %s" % (name, os.path.basename(a.debug)))
    if crc != zlib.crc32(debug_data):
        problems.append(".gnu_debuglink's CRC does not match %s" % a.debug)
for name in (".debug_info", ".debug_line"):
    if not debug.get(name):
        problems.append("the debug file has no %s" % name)
for text in a.absent:
    for path, data in ((a.lib, lib_data), (a.debug, debug_data)):
        if text.encode() in data:
            problems.append("%s contains %s" % (path, text))

for problem in problems:
    print(problem)
print("debug split check of %s: %s" % (os.path.basename(a.lib), "FAILED" if problems else "ok"))
sys.exit(1 if problems else 0)
