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
import subprocess
import sys
import tempfile
import time


def run(command, env, cwd):
    """The wall and CPU seconds of one run."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        said = err.read()
    if proc.returncode != 0 or b"[Emberhook] Not started" in said:
        sys.exit("failed: %s\n%s" % (" ".join(command), said.decode(errors="replace")))
    return took, usage.ru_utime + usage.ru_stime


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
        print("| JDK | time | no agent | -agentpath | jar =PATH | jar, warm cache | warm / =PATH |")
        print("|---|---|---|---|---|---|---|")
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
            for r in range(a.rounds):
                # The order turns from round to round.
                for i in range(len(ways)):
                    k = (i + r) % len(ways)
                    times[k].append(run(ways[k], env, work))
            name = os.path.basename(os.path.dirname(os.path.dirname(os.path.realpath(java))))
            for kind, pick in (("wall", 0), ("CPU", 1)):
                med = [statistics.median(t[pick] for t in way) * 1000 for way in times]
                print("| %s | %s | %s | %.3f |" % (
                    name, kind, " | ".join("%.0f ms" % m for m in med), med[3] / med[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
