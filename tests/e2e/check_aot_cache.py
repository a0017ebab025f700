#!/usr/bin/env python3
"""Starts the game from a JDK 25+ AOT cache with the agent loaded, and checks
that the cache is used and the hook still sees the game's classes.

The cache is made as a launcher would, without the agent, but with
-XX:-AOTClassLinking: a cache of linked classes (the default) is refused while
a class-file-load hook is in use, and the JVM then shares nothing at all. The
run with the cache and the agent must print what the plain agent run prints
(each of the three entry classes through the hook), nothing on stderr, and
load at least --min-shared of its classes from the cache. The JVM's own aot
log lines on stdout are shown, not compared: JDK 27 says there that the
cache's heap objects are not used while the hook is in use, and still serves
the classes from it.

    check_aot_cache.py --java JAVA --agent LIB --game GAME_DIR
                       --expected EXPECTED [--min-shared FRACTION]
                       [--cache-option OPTION]...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

from run_java import expand, parse_expected, report

MAIN = "net.minecraft.client.main.Main"
SHARED = "source: shared objects file"
JVM_AOT_LINE = re.compile(rb"^\[[0-9.]+s\]\[[a-z]+ *\]\[aot\] .*\n", re.M)


def jar_of(classes, path):
    # The cache takes class paths of jar files only, not folders.
    with zipfile.ZipFile(path, "w") as z:
        for folder, _, files in os.walk(classes):
            for name in sorted(files):
                full = os.path.join(folder, name)
                z.write(full, os.path.relpath(full, classes))


def expected_stdout(path):
    sections, blocks = parse_expected(path)
    return expand(sections["stdout"], blocks, []).encode("utf-8")


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--java", required=True)
    p.add_argument("--agent", required=True)
    p.add_argument("--game", required=True)
    p.add_argument("--expected", required=True, help="the agentpath run's expected output")
    p.add_argument("--min-shared", type=float, default=0.9)
    p.add_argument("--cache-option", action="append",
                   help="an option the cache is made with (default: -XX:-AOTClassLinking)")
    a = p.parse_args()
    a.cache_option = a.cache_option or ["-XX:-AOTClassLinking"]

    failures = []
    with tempfile.TemporaryDirectory(prefix="emberhook-aot-") as work:
        jar_of(a.game, os.path.join(work, "game.jar"))
        made = run([a.java, "-XX:AOTCacheOutput=game.aot"] + a.cache_option +
                   ["-cp", "game.jar", MAIN], work)
        if made.returncode != 0 or not os.path.isfile(os.path.join(work, "game.aot")):
            return report(["making the cache failed (exit code %d):\n%s%s" %
                           (made.returncode, made.stdout.decode("utf-8", "replace"),
                            made.stderr.decode("utf-8", "replace"))])

        game = run([a.java, "-XX:AOTCache=game.aot", "-Xlog:class+load=info:file=load.log",
                    "-agentpath:" + a.agent, "-cp", "game.jar", MAIN], work)
        want = expected_stdout(a.expected)
        for line in JVM_AOT_LINE.findall(game.stdout):
            print("the JVM says: " + line.decode("utf-8", "replace"), end="")
        got = JVM_AOT_LINE.sub(b"", game.stdout)
        if got != want:
            failures.append("stdout differs.\n--- expected\n%s--- actual\n%s" %
                            (want.decode("utf-8"), got.decode("utf-8", "replace")))
        if game.stderr:
            failures.append("stderr:\n" + game.stderr.decode("utf-8", "replace"))
        if game.returncode != 0:
            failures.append("exit code %d, expected 0" % game.returncode)

        with open(os.path.join(work, "load.log"), encoding="utf-8", errors="replace") as f:
            loads = [line for line in f if "[class,load]" in line]
        shared = sum(1 for line in loads if SHARED in line)
        print("classes loaded: %d, from the cache: %d" % (len(loads), shared))
        if not loads or shared < a.min_shared * len(loads):
            failures.append("%d of %d classes came from the cache, fewer than %.0f %%" %
                            (shared, len(loads), 100 * a.min_shared))

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
