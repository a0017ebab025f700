#!/usr/bin/env python3
"""Runs a real JVM with the agent in a fresh working directory and checks, byte
for byte, what it printed on each stream, its exit code and the files it left.

Expected-output files hold the stdout section, then "@stderr" and the stderr
section. Output about mod files comes in the order the platform lists the mods
directory, so it is written as blocks that the checker lays out in that order:

    @block load coolmod-1.2.3.jar     lines that belong to one file...
    @expand load                      ...are placed here, in listing order
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def parse_expected(path):
    sections = {"stdout": [], "stderr": []}
    blocks = {}
    current = sections["stdout"]
    with open(path, encoding="utf-8") as f:
        for raw in f.read().split("\n")[:-1]:
            if raw.startswith("@stderr"):
                current = sections["stderr"]
            elif raw.startswith("@block "):
                _, kind, name = raw.split(" ", 2)
                current = blocks.setdefault(kind, {}).setdefault(name, [])
            else:
                current.append(raw)
    return sections, blocks


def expand(lines, blocks, listing):
    out = []
    for line in lines:
        if line.startswith("@expand "):
            kind = line.split(" ", 1)[1]
            for name in listing:
                out.extend(blocks.get(kind, {}).get(name, []))
        else:
            out.append(line)
    return "".join(l + "\n" for l in out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--java", required=True)
    p.add_argument("--expected", required=True)
    p.add_argument("--mods-fixture", help="directory copied to ./mods before the run")
    p.add_argument("--expect-no-mods", action="store_true")
    p.add_argument("--expect-file", action="append", default=[],
                   help="RELPATH=FILE: the run leaves RELPATH with FILE's bytes")
    p.add_argument("java_args", nargs=argparse.REMAINDER)
    a = p.parse_args()
    java_args = a.java_args[1:] if a.java_args[:1] == ["--"] else a.java_args

    work = tempfile.mkdtemp(prefix="emberhook-e2e-")
    failures = []
    try:
        mods = os.path.join(work, "mods")
        if a.mods_fixture:
            shutil.copytree(a.mods_fixture, mods, symlinks=True)
        # The order the platform lists the directory in, as the agent sees it.
        listing = os.listdir(mods) if a.mods_fixture else []
        run = subprocess.run([a.java] + java_args, cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120)
        sections, blocks = parse_expected(a.expected)
        for stream, actual in (("stdout", run.stdout), ("stderr", run.stderr)):
            want = expand(sections[stream], blocks, listing).encode("utf-8")
            if actual != want:
                failures.append("%s differs.\n--- expected\n%s--- actual\n%s" %
                                (stream, want.decode("utf-8", "replace"),
                                 actual.decode("utf-8", "replace")))
        if run.returncode != 0:
            failures.append("exit code %d, expected 0" % run.returncode)
        if a.expect_no_mods and os.path.lexists(mods):
            failures.append("a mods directory was created")
        for expectation in a.expect_file:
            rel, expected_file = expectation.split("=", 1)
            with open(expected_file, "rb") as f:
                want = f.read()
            target = os.path.join(work, rel)
            if not os.path.isfile(target):
                failures.append("%s was not created" % rel)
                continue
            with open(target, "rb") as f:
                got = f.read()
            if got != want:
                failures.append("%s differs: %r, expected %r" % (rel, got, want))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return report(failures)


def report(failures):
    """Prints the failures and the verdict line; returns the exit code."""
    for failure in failures:
        print(failure, file=sys.stderr)
    print("e2e: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
