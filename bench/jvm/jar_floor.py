#!/usr/bin/env python3
"""What the agent jar costs over the simplest loader a user could write, and
what its self-check costs over a trivial `java -jar`, as medians of paired
differences over interleaved rounds.

  floor       java -javaagent:FLOOR=LIB -cp GAME Main   a premain that only does
                                                         System.load(LIB) and calls
                                                         the two natives
  jar         java -javaagent:JAR -cp GAME Main         LIB already unpacked (warm)
  trivial     java -jar TRIVIAL                          a main that returns
  self-check  java -jar JAR

LIB is the very file the warm start loads, so jar - floor is the jar's own
work: finding, checking and loading the cached library, and its classes.
Each round runs the four once, in an order that turns from round to round;
a pair is the two runs of one round.

    jar_floor.py --jar JAR --game CLASSES [--rounds N] JAVA...
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import zipfile

from jvm_runs import bench_env, game_args, major, native_access, rounds, unpack

FLOOR_SOURCE = """package ru.kestrane;

import java.lang.instrument.Instrumentation;

public final class EmberhookAgent {
    private static native void nativeAgentStart();
    private static native void nativeAgentInit(Instrumentation instrumentation);

    public static void premain(String library, Instrumentation instrumentation) {
        System.load(library);
        nativeAgentStart();
        nativeAgentInit(instrumentation);
    }
}
"""
TRIVIAL_SOURCE = "public final class Trivial { public static void main(String[] a) {} }\n"
# The goals: the jar over the floor, and the self-check over a trivial run.
GOAL_WALL_MS, GOAL_CPU_MS, GOAL_SELF_CHECK = 5.0, 10.0, 1.3


def small_jar(work, name, source_name, source, manifest):
    """A jar of one class compiled for Java 8, with the given manifest lines."""
    src = os.path.join(work, name + "-src")
    classes = os.path.join(work, name + "-classes")
    os.makedirs(os.path.join(src, os.path.dirname(source_name)), exist_ok=True)
    with open(os.path.join(src, source_name), "w") as f:
        f.write(source)
    javac = shutil.which("javac")
    subprocess.run([javac, "-nowarn", "-Xlint:-options", "--release", "8", "-d", classes,
                    os.path.join(src, source_name)], check=True)
    jar = os.path.join(work, name + ".jar")
    with zipfile.ZipFile(jar, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n" + manifest + "\n")
        for root, _, files in os.walk(classes):
            for f in files:
                path = os.path.join(root, f)
                z.write(path, os.path.relpath(path, classes))
    return jar


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--jar", required=True)
    p.add_argument("--game", required=True)
    p.add_argument("--rounds", type=int, default=41)
    p.add_argument("java", nargs="+")
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="jar-floor-")
    try:
        floor = small_jar(work, "floor", "ru/kestrane/EmberhookAgent.java", FLOOR_SOURCE,
                          "Premain-Class: ru.kestrane.EmberhookAgent")
        trivial = small_jar(work, "trivial", "Trivial.java", TRIVIAL_SOURCE,
                            "Main-Class: Trivial")
        env = bench_env(work)
        game = game_args(a.game)
        jar = os.path.abspath(a.jar)
        print("| JDK | jar - floor, wall | jar - floor, CPU | self-check / trivial, wall |"
              " floor | jar | trivial | self-check (wall medians) |")
        print("|---|---|---|---|---|---|---|---|")
        for java in a.java:
            flags = native_access(java)
            # The first start unpacks; every later one finds the file in place.
            cached = unpack(java, jar, flags, game, env, work)
            ways = [
                [java, "-javaagent:%s=%s" % (floor, cached)] + flags + game,
                [java, "-javaagent:" + jar] + flags + game,
                [java] + flags + ["-jar", trivial],
                [java] + flags + ["-jar", jar],
            ]
            times = rounds(ways, a.rounds, env, work)
            wall = statistics.median(j[0] - f[0] for f, j in zip(times[0], times[1])) * 1000
            cpu = statistics.median(j[1] - f[1] for f, j in zip(times[0], times[1])) * 1000
            ratio = statistics.median(s[0] / t[0] for t, s in zip(times[2], times[3]))
            medians = " | ".join("%.0f ms" % (statistics.median(t[0] for t in way) * 1000)
                                 for way in times)
            print("| %d | %+.1f ms%s | %+.1f ms%s | %.2f%s | %s |" % (
                major(java),
                wall, "" if wall <= GOAL_WALL_MS else " (goal %g)" % GOAL_WALL_MS,
                cpu, "" if cpu <= GOAL_CPU_MS else " (goal %g)" % GOAL_CPU_MS,
                ratio, "" if ratio <= GOAL_SELF_CHECK else " (goal %g)" % GOAL_SELF_CHECK,
                medians))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
