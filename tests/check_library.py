#!/usr/bin/env python3
"""Checks what the built shared object exports and what it needs at run time:
exactly the JVM entry points, only the C library and the loader, and (with
--max-glibc) no glibc symbol version newer than the oldest system it must
load on. With --musl, the same file must load under musl as well: every
symbol it needs is one that both glibc and that musl export, and it names
only libraries that musl's loader answers for itself."""
import argparse
import glob
import re
import subprocess
import sys

p = argparse.ArgumentParser()
p.add_argument("lib")
p.add_argument("exports_file")
p.add_argument("--max-glibc", help="newest GLIBC_x.y version the library may need")
p.add_argument("--musl", help="folder holding musl's unpacked package (tests/musl/musl-roots.sh)")
a = p.parse_args()

# The last field of each line is a name (src/agent/exports.txt puts a key
# before it); lines starting with # are comments.
with open(a.exports_file) as f:
    want = sorted(line.split()[-1] for line in f if line.strip() and not line.startswith("#"))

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

# Weak references the C++ runtime makes to optional parts (transactional
# memory, profiling): absent, they are null and the runtime passes them by.
OPTIONAL = re.compile(r"^(_ITM_\w+|_ZGTt\w+|__gmon_start__)$")
# What musl's loader maps to itself (ldso/dynlink.c, "reserved"), less
# libutil and libxnet, which glibc does not provide under these names.
BOTH_PROVIDE = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1"}


def undefined_symbols(lib):
    """(name, version or None, weak) for each symbol the library needs."""
    out = subprocess.run(["nm", "-D", "--undefined-only", lib], check=True, capture_output=True,
                         text=True).stdout
    result = []
    for line in out.split("\n"):
        fields = line.split()
        if len(fields) != 2:
            continue
        name, _, version = fields[1].partition("@")
        result.append((name, version or None, fields[0] == "w"))
    return result


def musl_problems(lib, musl_dir, needed):
    found = glob.glob(musl_dir + "/**/*-linux-musl/libc.so", recursive=True)
    if len(found) != 1:
        return ["no musl libc.so in %s (made by tests/musl/musl-roots.sh?)" % musl_dir]
    out = subprocess.run(["nm", "-D", "--defined-only", found[0]], check=True,
                         capture_output=True, text=True).stdout
    musl = {line.split()[-1] for line in out.splitlines() if line.strip()}
    problems = []
    for name, version, weak in undefined_symbols(lib):
        if weak and OPTIONAL.match(name):
            continue
        if name not in musl:
            problems.append("needs %s, which musl does not export" % name)
        if version is None or not version.startswith("GLIBC_"):
            problems.append("needs %s without a glibc version" % name)
    for name in sorted(set(needed) - BOTH_PROVIDE):
        problems.append("names %s in NEEDED, which musl does not provide" % name)
    return problems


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
if a.musl:
    problems = musl_problems(a.lib, a.musl, needed)
    for problem in problems:
        print(problem)
    ok = ok and not problems
print("library check: %s" % ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
