#!/usr/bin/env python3
"""What a warm start of the agent jar loads and costs, over an empty Java
agent: runs the game fixture with -javaagent:JAR (its library already
unpacked) for each jar given, and with an agent jar whose premain does
nothing, interleaved round by round.

Reported per JVM and jar: the classes the JVM loads (-verbose:class), how
many of them are the agent's own (ru.kestrane, org.kestrane), and the median
CPU time (user + system) of a start, also less the empty agent's.

    jar_classes.py --game CLASSES [--rounds N] --jar NAME=JAR... JAVA...
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

from jvm_runs import game_args, major, native_access

EMPTY_AGENT = """public final class EmptyAgent {
    public static void premain(String args, java.lang.instrument.Instrumentation i) {}
}
"""

# Java 8: "[Loaded java.lang.Object from ...]"; 9 on: "[...][class,load] java.lang.Object source: ..."
LOADED = re.compile(r"^\[Loaded (\S+) |\[class,load\] (\S+) ")


def empty_jar(work, java):
    """A -javaagent jar whose premain returns at once."""
    src = os.path.join(work, "empty")
    os.makedirs(src)
    with open(os.path.join(src, "EmptyAgent.java"), "w") as f:
        f.write(EMPTY_AGENT)
    javac = os.path.join(os.path.dirname(os.path.realpath(java)), "javac")
    if not os.path.exists(javac):
        javac = shutil.which("javac")
    subprocess.run([javac, "--release", "8", "-Xlint:-options", "-d", src,
                    os.path.join(src, "EmptyAgent.java")], check=True)
    jar = os.path.join(work, "empty.jar")
    with zipfile.ZipFile(jar, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nPremain-Class: EmptyAgent\n")
        z.write(os.path.join(src, "EmptyAgent.class"), "EmptyAgent.class")
    return jar


def run(command, env, cwd):
    """CPU seconds (user + system) and standard output of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        out.seek(0)
        err.seek(0)
        said = err.read()
        if os.waitstatus_to_exitcode(status) != 0 or b"[Emberhook] Not started" in said:
            sys.exit("failed: %s\n%s" % (" ".join(command), said.decode(errors="replace")))
        return usage.ru_utime + usage.ru_stime, out.read().decode(errors="replace")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--game", required=True)
    p.add_argument("--rounds", type=int, default=21)
    p.add_argument("--jar", action="append", required=True, help="NAME=JAR")
    p.add_argument("java", nargs="+")
    a = p.parse_args()
    jars = [j.split("=", 1) for j in a.jar]
    work = tempfile.mkdtemp(prefix="jar-classes-")
    try:
        game = game_args(a.game)
        print("| JDK | agent | classes loaded | the agent's own | CPU (median) | over the empty agent |")
        print("|---|---|---|---|---|---|")
        empty = empty_jar(work, a.java[0])  # built for Java 8: every JVM runs it
        for java in a.java:
            flags = native_access(java)
            ways = [("empty agent", empty, None)]
            for name, jar in jars:
                cache = os.path.join(work, "cache-" + name)
                ways.append((name, os.path.abspath(jar), cache))
            envs = []
            for name, jar, cache in ways:
                env = dict(os.environ)
                env.pop("JAVA_TOOL_OPTIONS", None)
                if cache:
                    env["XDG_CACHE_HOME"] = cache
                    run([java, "-javaagent:" + jar] + flags + game, env, work)  # unpacks
                envs.append(env)
            classes = []
            for (name, jar, _), env in zip(ways, envs):
                _, out = run([java, "-verbose:class", "-javaagent:" + jar] + flags + game, env,
                             work)
                loaded = [m.group(1) or m.group(2) for m in map(LOADED.search, out.splitlines())
                          if m]
                own = [c for c in loaded if c.startswith(("ru.kestrane.", "org.kestrane."))]
                classes.append((len(loaded), own))
            cpu = [[] for _ in ways]
            for r in range(a.rounds):
                # The order turns from round to round.
                for i in range(len(ways)):
                    k = (i + r) % len(ways)
                    name, jar, _ = ways[k]
                    cpu[k].append(run([java, "-javaagent:" + jar] + flags + game, envs[k],
                                      work)[0])
            base = statistics.median(cpu[0])
            for k, (name, _, _) in enumerate(ways):
                m = statistics.median(cpu[k])
                print("| %d | %s | %d | %d | %.0f ms | %s |" % (
                    major(java), name, classes[k][0], len(classes[k][1]), m * 1000,
                    "" if k == 0 else "%+.0f ms" % ((m - base) * 1000)))
            for k, (name, _, _) in enumerate(ways[1:], 1):
                print("\n%s, JDK %d: %s" % (name, major(java), " ".join(
                    c.replace("ru.kestrane.", "") for c in classes[k][1])), file=sys.stderr)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
