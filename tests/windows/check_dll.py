#!/usr/bin/env python3
"""Checks the built DLL with objdump -p: it is named Emberhook.dll, exports
exactly the JVM entry points under their plain names, and imports only from
Windows system DLLs (the C++ runtime is linked in)."""
import os
import re
import subprocess
import sys

objdump, dll, exports_file = sys.argv[1], sys.argv[2], sys.argv[3]
with open(exports_file) as f:
    want = sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))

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
print("DLL check: %s" % ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
