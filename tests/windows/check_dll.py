#!/usr/bin/env python3
"""Checks the built DLL with objdump -p: it is named Emberhook.dll, exports
exactly the JVM entry points under their plain names, and imports only from
Windows system DLLs (the C++ runtime is linked in). With --version, its
version resource must name the product and give that version.

    check_dll.py OBJDUMP DLL EXPORTS-FILE [--version X.Y.Z]
"""
import argparse
import os
import re
import struct
import subprocess
import sys

p = argparse.ArgumentParser()
p.add_argument("objdump")
p.add_argument("dll")
p.add_argument("exports_file")
p.add_argument("--version")
a = p.parse_args()
objdump, dll, exports_file = a.objdump, a.dll, a.exports_file
# The last field of each line is a name (src/agent/exports.txt puts a key
# before it); lines starting with # are comments.
with open(exports_file) as f:
    want = sorted(line.split()[-1] for line in f if line.strip() and not line.startswith("#"))

dump = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout

imports = sorted(m.group(1) for m in re.finditer(r"^\s*DLL Name: (\S+)$", dump, re.M))

# The name table follows the "[Ordinal/Name Pointer] Table" heading (the
# wording differs between binutils versions): "[   0] Agent_OnLoad".
exports = []
in_names = False
for line in dump.splitlines():
    if "Name Pointer" in line and line.rstrip().endswith("Table"):
        in_names = True
        continue
    if in_names:
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)$", line)
        if m:
            exports.append(m.group(1))
        elif line.strip():
            break
exports.sort()

allowed = {"kernel32.dll", "msvcrt.dll"}
ok = True
if os.path.basename(dll) != "Emberhook.dll":
    print("named %s, not Emberhook.dll" % os.path.basename(dll))
    ok = False
if exports != want:
    print("exports differ:\n  got:  %s\n  want: %s" % (exports, want))
    ok = False
if not imports or not {name.lower() for name in imports} <= allowed:
    print("imports from DLLs beyond Windows' own: %s" % imports)
    ok = False
print("imports: %s" % ", ".join(imports))


def version_node(data, off):
    """One node of the VS_VERSIONINFO tree: (key, value, children), where a
    text value is a str and a binary one bytes."""
    length, value_len, is_text = struct.unpack_from("<HHH", data, off)
    end = off + length
    key_end = off + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[off + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_len * 2 if is_text else value_len
    value = data[pos:pos + size]
    if is_text:
        value = value.decode("utf-16-le").rstrip("\0")
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child, pos = version_node(data, pos)
        children.append(child)
        pos = (pos + 3) & ~3
    return (key, value, children), end


if a.version:
    with open(dll, "rb") as f:
        data = f.read()
    start = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    if start < 6:
        print("no version resource")
        ok = False
    else:
        (_, fixed, blocks), _ = version_node(data, start - 6)
        strings = {key: value for block in blocks if block[0] == "StringFileInfo"
                   for table in block[2] for key, value, _ in table[2]}
        # VS_FIXEDFILEINFO: signature, struct version, then file and product
        # versions as major<<16|minor, patch<<16|build.
        sig, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<6I", fixed)
        major, minor, patch = (int(n) for n in a.version.split("."))
        want_fixed = (major << 16 | minor, patch << 16)
        got = {"ProductName": strings.get("ProductName"),
               "FileVersion": strings.get("FileVersion"),
               "ProductVersion": strings.get("ProductVersion"),
               "fixed file version": (file_ms, file_ls) if sig == 0xFEEF04BD else None,
               "fixed product version": (prod_ms, prod_ls) if sig == 0xFEEF04BD else None}
        want = {"ProductName": "Emberhook", "FileVersion": a.version,
                "ProductVersion": a.version, "fixed file version": want_fixed,
                "fixed product version": want_fixed}
        for field in want:
            if got[field] != want[field]:
                print("version resource: %s is %r, not %r" % (field, got[field], want[field]))
                ok = False
        print("version resource: %s %s" % (strings.get("ProductName"), strings.get("FileVersion")))
print("DLL check: %s" % ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
