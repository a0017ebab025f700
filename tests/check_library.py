#!/usr/bin/env python3
"""Checks what the built shared object exports and what it needs at run time:
exactly the JVM entry points, only the C library and the loader, and (with
--max-glibc) no glibc symbol version newer than the oldest system it must
load on."""
import argparse
import re
import subprocess
import sys

p = argparse.ArgumentParser()
p.add_argument("lib")
p.add_argument("exports_file")
p.add_argument("--max-glibc", help="newest GLIBC_x.y version the library may need")
a = p.parse_args()

with open(a.exports_file) as f:
    want = sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))

nm = subprocess.run(["nm", "-D", "--defined-only", a.lib], check=True, capture_output=True, text=True)
got = sorted(line.split()[-1] for line in nm.stdout.splitlines() if line.strip())

readelf = subprocess.run(["readelf", "-d", "-V", "--wide", a.lib], check=True,
                         capture_output=True, text=True).stdout
needed = sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf))
allowed = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
           "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
# Only the version needs section: the library defines no versions of its own.
needs = readelf.split(".gnu.version_r", 1)[1] if ".gnu.version_r" in readelf else ""
glibc = sorted({tuple(int(n) for n in v.split("."))
                for v in re.findall(r"Name: GLIBC_([0-9.]+)", needs)})

ok = True
if got != want:
    print("exports differ:\n  got:  %s\n  want: %s" % (got, want))
    ok = False
if not set(needed) <= allowed:
    print("needs libraries beyond the platform's: %s" % needed)
    ok = False
if a.max_glibc:
    limit = tuple(int(n) for n in a.max_glibc.split("."))
    newest = glibc[-1] if glibc else None
    print("glibc versions needed: %s" % ", ".join(".".join(map(str, v)) for v in glibc))
    if newest is None:
        print("no GLIBC version needs found: not a glibc-linked library?")
        ok = False
    elif newest > limit:
        print("needs GLIBC_%s, newer than GLIBC_%s" % (".".join(map(str, newest)), a.max_glibc))
        ok = False
print("library check: %s" % ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
