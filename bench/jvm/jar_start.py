#!/usr/bin/env python3
"""Start-up cost of the agent jar: times a whole JVM run of the game fixture
four ways, interleaved round by round, and prints the medians.

  no agent        java -cp GAME Main
  -agentpath      java -agentpath:LIB -cp GAME Main
  jar =PATH       java -javaagent:JAR=UNPACKED -cp GAME Main
  jar warm cache  java -javaagent:JAR -cp GAME Main (the library already unpacked)

UNPACKED is the file the warm start loads, so the last two differ only in
the jar's own work: finding the cached file and checking it. Every round runs
each way once; reported are the medians of the wall time and of the CPU time
(user + system, which other processes disturb much less), and warm / =PATH.

    jar_start.py --jar JAR --lib LIB --game CLASSES [--rounds N] JAVA...
"""
import argparse
import os
import shutil
import statistics
import tempfile

from jvm_runs import bench_env, game_args, native_access, rounds, unpack


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--jar", required=True)
    p.add_argument("--lib", required=True)
    p.add_argument("--game", required=True)
    p.add_argument("--rounds", type=int, default=21)
    p.add_argument("java", nargs="+")
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="jar-start-")
    try:
        env = bench_env(work)
        game = game_args(a.game)
        jar, lib = os.path.abspath(a.jar), os.path.abspath(a.lib)
        print("| JDK | time | no agent | -agentpath | jar =PATH | jar, warm cache | warm / =PATH |")
        print("|---|---|---|---|---|---|---|")
        for java in a.java:
            flags = native_access(java)
            # The first start unpacks; the others find the file in place.
            cached = unpack(java, jar, flags, game, env, work)
            ways = [
                [java] + game,
                [java, "-agentpath:" + lib] + game,
                [java, "-javaagent:%s=%s" % (jar, cached)] + flags + game,
                [java, "-javaagent:" + jar] + flags + game,
            ]
            times = rounds(ways, a.rounds, env, work)
            name = os.path.basename(os.path.dirname(os.path.dirname(os.path.realpath(java))))
            for kind, pick in (("wall", 0), ("CPU", 1)):
                med = [statistics.median(t[pick] for t in way) * 1000 for way in times]
                print("| %s | %s | %s | %.3f |" % (
                    name, kind, " | ".join("%.0f ms" % m for m in med), med[3] / med[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
