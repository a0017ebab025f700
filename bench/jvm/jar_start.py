#!/usr/bin/env python3
"""Start-up cost of the agent jar: times a whole JVM run of the game fixture
four ways, interleaved round by round, and prints the medians.

  no agent        java -cp GAME Main
  -agentpath      java -agentpath:LIB -cp GAME Main
  jar =PATH       java -javaagent:JAR=UNPACKED -cp GAME Main
  jar warm cache  java -javaagent:JAR -cp GAME Main (the library already unpacked)

UNPACKED is the file the warm start loads, so the last two differ only in
the jar's own work: finding, checking and choosing the cached file.

    jar_start.py --jar JAR --lib LIB --game CLASSES [--rounds N] JAVA...
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(command, env, cwd):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0 or b"[Emberhook] Not started" in done.stderr:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return took


def major(java):
    out = subprocess.run([java, "-version"], stderr=subprocess.PIPE).stderr.decode()
    version = out.split('"')[1]
    return int(version.split(".")[1] if version.startswith("1.") else version.split(".")[0])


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
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
        env.pop("JAVA_TOOL_OPTIONS", None)
        game = ["-cp", os.path.abspath(a.game), "net.minecraft.client.main.Main"]
        jar, lib = os.path.abspath(a.jar), os.path.abspath(a.lib)
        print("| JDK | no agent | -agentpath | jar =PATH | jar, warm cache | warm / =PATH |")
        print("|---|---|---|---|---|---|")
        for java in a.java:
            flags = ["--enable-native-access=ALL-UNNAMED"] if major(java) >= 24 else []
            # The first start unpacks; the others find the file in place.
            run([java, "-javaagent:" + jar] + flags + game, env, work)
            cached = [os.path.join(d, f) for d, _, fs in os.walk(env["XDG_CACHE_HOME"])
                      for f in fs]
            ways = [
                [java] + game,
                [java, "-agentpath:" + lib] + game,
                [java, "-javaagent:%s=%s" % (jar, cached[0])] + flags + game,
                [java, "-javaagent:" + jar] + flags + game,
            ]
            times = [[] for _ in ways]
            for _ in range(a.rounds):
                for i, way in enumerate(ways):
                    times[i].append(run(way, env, work))
            med = [statistics.median(t) * 1000 for t in times]
            print("| %s | %s | %.2f |" % (
                os.path.basename(os.path.dirname(os.path.dirname(os.path.realpath(java)))),
                " | ".join("%.0f ms" % m for m in med), med[3] / med[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
