#!/usr/bin/env python3
"""Checks what the built shared object exports and what it needs at run time:
exactly the JVM entry points, and only the C library and the loader."""
import subprocess
import sys

lib, exports_file = sys.argv[1], sys.argv[2]
with open(exports_file) as f:
    want = sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))

nm = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True)
got = sorted(line.split()[-1] for line in nm.stdout.splitlines() if line.strip())

readelf = subprocess.run(["readelf", "-d", lib], check=True, capture_output=True, text=True)
needed = sorted(line.split("[")[1].rstrip("]") for line in readelf.stdout.splitlines()
                if "(NEEDED)" in line)
allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}

ok = True
if got != want:
    print("exports differ:\n  got:  %s\n  want: %s" % (got, want))
    ok = False
if not set(needed) <= allowed:
    print("needs libraries beyond the platform's: %s" % needed)
    ok = False
print("library check: %s" % ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
