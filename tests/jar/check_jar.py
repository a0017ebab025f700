#!/usr/bin/env python3
"""Runs a real JVM with the agent jar given no library path and checks what
happens in one case:

  no_argument      unpacks its library into a fresh cache folder and runs as
                   with =PATH; a second run loads the same file untouched
  two_at_once      two JVMs start together on one empty cache folder
  noexec_tmp       /tmp is a noexec tmpfs (a private mount namespace)
  damaged_cache    the cached file was altered: it is replaced, then loaded
  unsafe_cache     the cache folder is writable by other users: refused
  damaged_jar      the library in the jar does not match its recorded hash
  unsupported      a processor the jar has no library for (-Dos.arch)
  wrong_processor  =PATH names a library of another processor (--other)

A refusal is one line on standard error, and the game runs on without the
agent (exit 0). The agent's JVM options (e.g. --enable-native-access) come
after "--".

    check_jar.py --java JAVA --jar JAR --platform PLATFORM --game CLASSES
                 --expected FILE --work-root DIR --case CASE [--other LIB] [-- OPTIONS...]
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

TIMEOUT = 300


def expected_streams(path):
    """The stdout of an expected-output file (no "@" sections used here)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.split("@stderr\n")[0]


def game_only(stdout):
    """What the game prints when the agent is not started."""
    return "".join(l for l in stdout.splitlines(True) if not l.startswith("[Emberhook]"))


class Case:
    def __init__(self, a):
        self.a = a
        self.base = tempfile.mkdtemp(prefix="jar-", dir=a.work_root)
        self.cache = os.path.join(self.base, "cache")
        self.failures = []
        with zipfile.ZipFile(a.jar) as z:
            sums = z.read("emberhook/SHA256SUMS").decode()
        self.sums = dict((l[66:], l[:64]) for l in sums.splitlines())
        self.entry = [n for n in self.sums if n.startswith(a.platform + "/")][0]
        self.hash = self.sums[self.entry]
        self.cached = os.path.join(self.cache, "emberhook", self.hash, os.path.basename(self.entry))
        self.want = expected_streams(a.expected)

    def command(self, *options, jar_arg=""):
        return [self.a.java] + list(options) + ["-javaagent:%s%s" % (self.a.jar, jar_arg)] + \
            self.a.options + ["-cp", self.a.game, "net.minecraft.client.main.Main"]

    def start(self, command, name, wrap=None):
        work = os.path.join(self.base, name)
        os.mkdir(work)
        env = dict(os.environ, XDG_CACHE_HOME=self.cache)
        return subprocess.Popen((wrap or []) + command, cwd=work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, proc, what, stdout, stderr):
        out, err = proc.communicate(timeout=TIMEOUT)
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        for stream, got, want in (("stdout", out, stdout), ("stderr", err, stderr)):
            ok = want(got) if callable(want) else got == want
            if not ok:
                self.failures.append("%s: %s differs.\n--- expected\n%s--- actual\n%s" %
                                     (what, stream, want if isinstance(want, str) else
                                      "(see the check)\n", got))
        if proc.returncode != 0:
            self.failures.append("%s: exit code %d, expected 0" % (what, proc.returncode))
        return err

    def run(self, what, stdout, stderr="", options=(), jar_arg="", wrap=None):
        folder = what.replace(" ", "-").replace("/", "")
        proc = self.start(self.command(*options, jar_arg=jar_arg), folder, wrap)
        return self.finish(proc, what, stdout, stderr)

    def check_cache(self):
        """The cache holds the one library file, the jar's bytes, and nothing else."""
        found = []
        for folder, _, names in os.walk(self.cache):
            found += [os.path.join(folder, n) for n in names]
        if found != [self.cached]:
            self.failures.append("cache holds %s, expected only %s" % (found, self.cached))
            return
        with open(self.cached, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != self.hash:
                self.failures.append("%s does not hold the jar's library" % self.cached)
        mode = os.stat(os.path.dirname(self.cached)).st_mode & 0o777
        if mode != 0o700:
            self.failures.append("cache folder mode %o, expected 700" % mode)

    def refusal(self, why):
        return "[Emberhook] Not started: %s. The game goes on without Emberhook.\n" % why


def no_argument(c):
    c.run("first run", c.want)
    c.check_cache()
    inode = os.stat(c.cached).st_ino
    c.run("second run", c.want)
    if os.stat(c.cached).st_ino != inode:
        c.failures.append("the second run replaced a good cached file")


def two_at_once(c):
    procs = [c.start(c.command(), "jvm%d" % i) for i in (1, 2)]
    for i, proc in enumerate(procs, 1):
        c.finish(proc, "JVM %d" % i, c.want, "")
    c.check_cache()


def under_tmp(paths):
    """The folders right below /tmp that hold any of paths (a checkout or
    build folder may be there)."""
    tops = set()
    for path in paths:
        parts = os.path.realpath(path).split(os.sep)
        if len(parts) > 2 and parts[1] == "tmp":
            tops.add(parts[2])
    return sorted(tops)


def noexec_tmp(c):
    # /tmp is a noexec tmpfs in a namespace of this run only; a program copied
    # there must fail to start, or the case proves nothing. Folders of the
    # test's own below the old /tmp (the build, the cache under test) are
    # bound back in from where /mnt keeps the old /tmp, as they were.
    keep = under_tmp([c.a.java, c.a.jar, c.a.game, c.base])
    script = ('set -e; mkdir -p /mnt; mount --rbind /tmp /mnt; '
              'mount -t tmpfs -o noexec,nosuid,nodev tmpfs /tmp; '
              'while [ "$1" != -- ]; do mkdir "/tmp/$1"; mount --rbind "/mnt/$1" "/tmp/$1"; shift; done; '
              'shift; cp /bin/true /tmp/true; '
              'if /tmp/true 2>/dev/null; then echo "/tmp is not noexec" >&2; exit 99; fi; '
              'exec "$@"')
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"] + \
        keep + ["--"]
    c.run("noexec /tmp", c.want, wrap=wrap)
    c.check_cache()


def damaged_cache(c):
    os.makedirs(os.path.dirname(c.cached), mode=0o700)
    with open(c.cached, "wb") as f:
        f.write(b"not the library")
    c.run("damaged cache", c.want,
          "[Emberhook] %s does not match the library in the jar: replacing it\n" %
          os.path.realpath(c.cached))
    c.check_cache()


def unsafe_cache(c):
    os.mkdir(c.cache)
    os.chmod(c.cache, 0o777)
    c.run("unsafe cache", game_only(c.want),
          c.refusal("unsafe folder %s: other users can write to it (rwxrwxrwx)" %
                    os.path.realpath(c.cache)))
    if os.listdir(c.cache):
        c.failures.append("something was written to the unsafe folder: %s" % os.listdir(c.cache))


def damaged_jar(c):
    damaged = os.path.join(c.base, "damaged.jar")
    with zipfile.ZipFile(c.a.jar) as src, zipfile.ZipFile(damaged, "w") as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "emberhook/" + c.entry:
                data = data[:-1] + bytes([data[-1] ^ 1])
            dst.writestr(info, data)
    c.a.jar = damaged
    c.run("damaged jar", game_only(c.want),
          c.refusal("emberhook/%s in %s does not match the SHA-256 recorded when the jar was built: "
                    "the jar is damaged" % (c.entry, damaged)))
    if os.path.exists(c.cache):
        c.failures.append("a damaged jar's library was unpacked")


def unsupported(c):
    has = ", ".join(sorted(n.split("/")[0] for n in c.sums))
    c.run("unsupported processor", game_only(c.want),
          c.refusal("no library for Linux on sparcv9 in this jar, which has " + has),
          options=["-Dos.arch=sparcv9"])


def wrong_processor(c):
    # The two Linux processors, each JVM given the other's library.
    lib = os.path.realpath(c.a.other)
    kind, arch = {"linux-x86_64": ("Linux aarch64", "amd64"),
                  "linux-aarch64": ("Linux x86-64", "aarch64")}[c.a.platform]
    err = c.run("wrong processor", game_only(c.want),
                c.refusal("cannot load %s: it is a library for %s, and this JVM runs Linux on %s" %
                          (lib, kind, arch)), jar_arg="=" + lib)
    print("wrong processor: " + err, end="")


CASES = dict((f.__name__, f) for f in (no_argument, two_at_once, noexec_tmp, damaged_cache,
                                       unsafe_cache, damaged_jar, unsupported, wrong_processor))


def main():
    p = argparse.ArgumentParser()
    for name in ("--java", "--jar", "--platform", "--game", "--expected", "--work-root"):
        p.add_argument(name, required=True)
    p.add_argument("--case", required=True, choices=sorted(CASES))
    p.add_argument("--other", help="a library for another processor (wrong_processor)")
    p.add_argument("options", nargs=argparse.REMAINDER)
    a = p.parse_args()
    a.options = a.options[1:] if a.options[:1] == ["--"] else a.options
    if a.case == "wrong_processor" and not a.other:
        p.error("wrong_processor needs --other")
    # The JVMs run in folders of their own: every path is made absolute.
    for name in ("java", "jar", "game", "expected", "work_root", "other"):
        if getattr(a, name) and os.path.exists(getattr(a, name)):
            setattr(a, name, os.path.abspath(getattr(a, name)))
    os.makedirs(a.work_root, exist_ok=True)
    c = Case(a)
    try:
        CASES[a.case](c)
    finally:
        shutil.rmtree(c.base, ignore_errors=True)
    for failure in c.failures:
        print(failure, file=sys.stderr)
    print("jar %s: %s" % (a.case, "FAILED" if c.failures else "ok"))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
