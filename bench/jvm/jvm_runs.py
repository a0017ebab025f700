"""What the agent jar's start-up benchmarks share: one timed JVM run, a JDK's
major version, the setup of the game fixture's starts, and the rounds."""
import os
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


def bench_env(work):
    """This environment with a cache of its own under WORK, and without the
    variables through which the JVM would take more options."""
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    for variable in ("JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"):
        env.pop(variable, None)
    return env


def game_args(classes):
    """The java arguments that start the game fixture compiled into CLASSES."""
    return ["-cp", os.path.abspath(classes), "net.minecraft.client.main.Main"]


def native_access(java):
    """What Java 24 and later want before an agent loads its library."""
    return ["--enable-native-access=ALL-UNNAMED"] if major(java) >= 24 else []


def unpack(java, jar, flags, game, env, cwd):
    """Starts the game once with the agent jar, which unpacks its library into
    env's cache, and returns the library's path there."""
    run([java, "-javaagent:" + jar] + flags + game, env, cwd)
    return [os.path.join(d, f) for d, _, fs in os.walk(env["XDG_CACHE_HOME"])
            for f in fs if f.startswith("libEmberhook")][0]


def rounds(ways, count, env, cwd):
    """Each command of WAYS run COUNT times, all once a round, in an order that
    turns from round to round: for each, its (wall, CPU) seconds."""
    times = [[] for _ in ways]
    for r in range(count):
        for i in range(len(ways)):
            k = (i + r) % len(ways)
            times[k].append(run(ways[k], env, cwd))
    return times
