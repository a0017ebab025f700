#!/usr/bin/env python3
"""Runs a real JVM with the agent jar given no library path and checks what
happens in one case. Each case is a function below marked @case; its
docstring says what it checks, and its marker whether it runs in every JVM of
a build (the JVM can change its outcome) or once, in the build's first JVM.

    check_jar.py --list                  the cases, what each checks, where it runs
    check_jar.py --list --every-jvm|--once [--jvm TAG --major N]
                                         their names only (the build reads these)

A refusal is one line on standard error, and the game runs on without the
agent (exit 0), having written nothing into its working folder. A case that
needs what this machine cannot give (a user namespace, a mount namespace)
says why and exits 77, which ctest counts as skipped. The agent's JVM options
(e.g. --enable-native-access) come after "--".

    check_jar.py --java JAVA --jar JAR --platform PLATFORM --game CLASSES
                 --expected FILE --work-root DIR --case CASE [--other LIB]
                 [--foreign LIB] [--major N] [--test-classes DIR] [-- OPTIONS...]
"""
import argparse
import contextlib
import fcntl
import grp
import hashlib
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pack import parse_sums  # noqa: E402  the SHA256SUMS line format, as the jar is packed

TIMEOUT = 300
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
DAMAGED = "the jar is damaged: download it again"
FIX_PATH = "give =PATH this system's whole library, or drop =PATH"
FIX_LIBRARY_PATH = "put this system's whole library there, or use the jar that carries the libraries"
USE = "-Demberhook.cache=FOLDER"

CASES = {}


def case(every_jvm=None, once=None, only=None):
    """Marks a case: every_jvm says how the JVM changes its outcome (it runs
    in every JVM of a build), once why no JVM does (it runs in the build's
    first JVM). only is (which JVMs, test(tag, major)) for a case that suits
    some JVMs alone."""
    def mark(f):
        f.every_jvm = every_jvm is not None
        f.why = every_jvm or once
        f.only = only
        CASES[f.__name__] = f
        return f
    return mark


class Skip(Exception):
    """What this machine cannot give a case: it is skipped, saying why."""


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
        self.sums = parse_sums(sums)
        self.entry = [n for n in self.sums if n.startswith(a.platform + "/")][0]
        self.hash = self.sums[self.entry]
        self.cached = os.path.join(self.cache, "emberhook", self.hash, os.path.basename(self.entry))
        self.want = expected_streams(a.expected)

    def command(self, *options, jar_arg=""):
        return [self.a.java] + list(options) + ["-javaagent:%s%s" % (self.a.jar, jar_arg)] + \
            self.a.options + ["-cp", self.a.game, "net.minecraft.client.main.Main"]

    def start(self, command, name, wrap=None, env=None, base=None):
        work = os.path.join(base or self.base, name)
        os.mkdir(work)
        os.chmod(work, 0o777)  # a case may run the game as another user
        env = env if env is not None else dict(os.environ, XDG_CACHE_HOME=self.cache)
        proc = subprocess.Popen((wrap or []) + command, cwd=work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.work = work
        return proc

    def finish(self, proc, what, stdout, stderr, code=0):
        out, err = proc.communicate(timeout=TIMEOUT)
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        for stream, got, want in (("stdout", out, stdout), ("stderr", err, stderr)):
            ok = want(got) if callable(want) else got == want
            if not ok:
                self.failures.append("%s: %s differs.\n--- expected\n%s--- actual\n%s" %
                                     (what, stream, want if isinstance(want, str) else
                                      "(see the check)\n", got))
        if proc.returncode != code:
            self.failures.append("%s: exit code %d, expected %d" % (what, proc.returncode, code))
        # Not started (and no later flag's copy either), or only checked, the
        # agent leaves the game's folder as it found it.
        started = "[Emberhook] Native agent started from Java" in out
        if (("[Emberhook] Not started" in err and not started) or "-jar" in proc.args) and \
                os.listdir(proc.work):
            self.failures.append("%s: wrote %s into the game's folder" %
                                 (what, os.listdir(proc.work)))
        return err

    def run(self, what, stdout, stderr="", options=(), jar_arg="", wrap=None, env=None,
            command=None, base=None, code=0):
        folder = "".join(ch if ch.isalnum() else "-" for ch in what)
        proc = self.start(command or self.command(*options, jar_arg=jar_arg), folder, wrap, env,
                          base)
        return self.finish(proc, what, stdout, stderr, code)

    def check_cache(self, cached=None, top=None):
        """The cache holds the one library file, the jar's bytes, and nothing else."""
        cached = cached or self.cached
        found = []
        for folder, _, names in os.walk(top or self.cache):
            found += [os.path.join(folder, n) for n in names]
        if found != [cached]:
            self.failures.append("cache holds %s, expected only %s" % (found, cached))
            return
        digest = hashlib.sha256()
        with open(cached, "rb") as f:
            # A file left huge must not be read whole here either.
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
                if f.tell() > 1 << 30:
                    break
        if digest.hexdigest() != self.hash:
            self.failures.append("%s does not hold the jar's library" % cached)
        if os.stat(cached).st_mode & 0o022:
            self.failures.append("others may write to %s" % cached)
        mode = os.stat(os.path.dirname(cached)).st_mode & 0o777
        if mode != 0o700:
            self.failures.append("cache folder mode %o, expected 700" % mode)

    def cached_source(self):
        """The jar's library, read out of the jar into the case's folder."""
        path = os.path.join(self.base, "jar-library")
        if not os.path.exists(path):
            with zipfile.ZipFile(self.a.jar) as z, open(path, "wb") as f:
                f.write(z.read("emberhook/" + self.entry))
        return path

    def refusal(self, why):
        return "[Emberhook] Not started: %s. The game goes on without Emberhook.\n" % why


@case(every_jvm="System.load of the file it unpacked")
def no_argument(c):
    """Unpacks its library into a fresh cache folder and runs as with =PATH; a
    second run loads the same file untouched."""
    c.run("first run", c.want)
    c.check_cache()
    inode = os.stat(c.cached).st_ino
    c.run("second run", c.want)
    if os.stat(c.cached).st_ino != inode:
        c.failures.append("the second run replaced a good cached file")


# The jar's classes a start that finds its library in place loads: the ones
# that explain a refusal, choose another folder or write the file stay out.
WARM_CLASSES = ["org.kestrane.EmberhookAgent", "ru.kestrane.EmberhookAgent",
                "ru.kestrane.EmberhookAgent$First", "ru.kestrane.WarmStart"]
LOADED = re.compile(r"^\[(?:Loaded |[^ ]*class,load\] )((?:ru|org)\.kestrane\.[\w$]+)[ \]]")


@case(every_jvm="which classes each JVM loads to find premain and to run it")
def warm_start(c):
    """A second start finds the library in place and loads only the warm
    start's classes of the jar; the game's lines are as in every start."""
    folder = c.base
    while True:
        if os.major(os.stat(folder).st_dev) == 0:
            raise Skip("%s lies on a file system with no disk behind it (tmpfs, overlayfs, "
                       "btrfs), where a start goes the whole way to rule out a FUSE mount" %
                       folder)
        if folder == os.path.dirname(folder):
            break
        folder = os.path.dirname(folder)
    c.run("first run", c.want)
    loaded = []

    def game_and_classes(out):
        lines = out.splitlines(True)
        loaded.extend(m.group(1) for m in map(LOADED.match, lines) if m)
        return "".join(l for l in lines if not l.startswith("[")
                       or l.startswith("[Emberhook]")) == c.want
    c.run("warm run", game_and_classes, options=("-verbose:class",))
    if sorted(loaded) != WARM_CLASSES:
        c.failures.append("a warm start loaded %s of the jar's classes, expected %s" %
                          (sorted(loaded), WARM_CLASSES))


@case(every_jvm="each JVM's own file locks and atomic rename decide the race")
def two_at_once(c):
    """Two JVMs start together on one empty cache folder."""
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


def needs_mount_namespace(c):
    """A private mount namespace with a tmpfs in it, or Skip: a chroot whose
    root is no mount point, and most containers, refuse one."""
    if os.geteuid() != 0:
        raise Skip("a private mount namespace to mount a tmpfs in needs root")
    target = tempfile.mkdtemp(prefix="probe-", dir=c.base)
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t",
                            "tmpfs", "-o", "noexec", "tmpfs", target],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        raise Skip("this machine gives no private mount namespace to mount a tmpfs in (%s), as "
                   "a chroot or most containers do not" % last_line(probe.stderr))


def last_line(err):
    lines = err.decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else "no message"


@case(every_jvm="what the JVM itself puts in /tmp")
def noexec_tmp(c):
    """/tmp is a noexec tmpfs (a private mount namespace)."""
    # /tmp is a noexec tmpfs in a namespace of this run only; a program copied
    # there must fail to start, or the case proves nothing. Folders of the
    # test's own below the old /tmp (the build, the cache under test) are
    # bound back in from where /mnt keeps the old /tmp, as they were.
    needs_mount_namespace(c)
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


@case(once="JarLogicTest's placing() has every damage, in each JVM (jar_logic)")
def damaged_cache(c):
    """A cached file whose last byte differs from the jar's library is
    replaced, said in one line, then loaded: a game start's whole road (each
    other damage is a row of JarLogicTest's placing())."""
    with open(c.cached_source(), "rb") as f:
        lib = f.read()
    os.makedirs(os.path.dirname(c.cached), mode=0o700)
    with open(c.cached, "wb") as f:
        f.write(lib[:-1] + bytes([lib[-1] ^ 1]))
    c.run("altered cache", c.want, "[Emberhook] Replaced %s: its bytes differed from the "
          "library in the jar\n" % os.path.realpath(c.cached))
    c.check_cache()


@case(every_jvm="the JVM's file attribute views read the mode and the ACL mask")
def unsafe_cache(c):
    """A group, every user or an ACL can write to the cache folder."""
    # How others may write to the cache folder -> the refusal's middle. The
    # group is one of others (the user's own private group is harmless:
    # private_group).
    cases = [
        ("0777", None, "every user can write to it (rwxrwxrwx)"),
        ("0770", None, "its group (daemon) or an ACL lets others write to it (rwxrwx---)"),
        # An ACL shows only in the group bits, as its mask.
        ("0700", "u:nobody:rwx", "its group (%s) or an ACL lets others write to it (rwxrwx---)" %
         grp.getgrgid(os.getgid()).gr_name),
    ]
    # Only root hands a folder to a group it is not in.
    skipped = None
    if os.geteuid() != 0:
        cases = [one for one in cases if one[0] != "0770"]
        skipped = "its group case (a folder of group daemon) needs root"
    for mode, acl, why in cases:
        shutil.rmtree(c.cache, ignore_errors=True)
        os.mkdir(c.cache)
        os.chmod(c.cache, int(mode, 8))
        if mode == "0770":
            os.chown(c.cache, -1, grp.getgrnam("daemon").gr_gid)
        if acl:  # last: some file systems (tmpfs, overlayfs) may keep no ACL
            ran = subprocess.run(["setfacl", "-m", acl, c.cache], stderr=subprocess.PIPE)
            if ran.returncode != 0:
                raise Skip("the file system of %s keeps no ACL (%s)" %
                           (c.cache, last_line(ran.stderr)))
        real = os.path.realpath(c.cache)
        c.run("cache %s %s" % (mode, acl or ""), game_only(c.want),
              c.refusal("unsafe folder %s: %s: run chmod g-w,o-w %s, or name another folder with "
                        "-Demberhook.cache=FOLDER" % (real, why, real)))
        if os.listdir(c.cache):
            c.failures.append("something was written to the unsafe folder: %s" %
                              os.listdir(c.cache))
    if skipped:
        raise Skip(skipped)


def rewrite_jar(c, name, change):
    """A copy of the jar whose entries change(name, data) turns into new data,
    or drops where it gives None."""
    path = os.path.join(c.base, name)
    with zipfile.ZipFile(c.a.jar) as src, zipfile.ZipFile(path, "w") as dst:
        for info in src.infolist():
            data = change(info.filename, src.read(info))
            if data is not None:
                dst.writestr(info, data)
    return path


@case(every_jvm="each Java reads the jar with its own zip code (native in Java 8)")
def damaged_jar(c):
    """The jar's library or SHA256SUMS is wrong or missing (and SHA256SUMS with
    CR LF line ends, which is fine)."""
    lib = "emberhook/" + c.entry
    sums = "emberhook/SHA256SUMS"

    def flip(name, data):
        return data[:-1] + bytes([data[-1] ^ 1]) if name == lib else data

    def unlisted(name, data):
        if name != sums:
            return data
        return "".join(l for l in data.decode().splitlines(True) if c.entry not in l).encode()

    # How the jar was changed -> the refusal (None: it is fine and runs).
    cases = [
        ("flipped", flip, "%s in {jar} does not match the SHA-256 recorded when the jar was "
         "built: %s" % (lib, DAMAGED)),
        ("no-sums", lambda n, d: None if n == sums else d,
         "{jar} carries emberhook/%s but no %s to check it against: %s" %
         (sorted(n for n in c.sums)[0], sums, DAMAGED)),
        ("unlisted", unlisted,
         "{jar} carries %s but its %s does not list it: %s" % (lib, sums, DAMAGED)),
        ("no-library", lambda n, d: None if n == lib else d,
         "{jar} lists %s in its %s but does not carry it: %s" % (lib, sums, DAMAGED)),
        ("huge-sums", lambda n, d: d + b"\n" * 70000 if n == sums else d,
         "%s in {jar} is %d bytes long: %s" %
         (sums, len(zipfile.ZipFile(c.a.jar).read(sums)) + 70000, DAMAGED)),
        ("crlf", lambda n, d: d.replace(b"\n", b"\r\n") if n == sums else d, None),
    ]
    for what, change, refusal in cases:
        shutil.rmtree(c.cache, ignore_errors=True)
        c.a.jar, jar = rewrite_jar(c, what + ".jar", change), c.a.jar
        try:
            if refusal is None:
                c.run("%s jar" % what, c.want)
                c.check_cache()
                continue
            c.run("%s jar" % what, game_only(c.want), c.refusal(refusal.format(jar=c.a.jar)))
            if os.path.exists(c.cache):
                c.failures.append("%s jar: a library was unpacked" % what)
        finally:
            c.a.jar = jar


@case(once="user.home is given, so no JVM picks it")
def no_home(c):
    """user.home is "?" (a user with no passwd entry): $HOME stands in, or the
    refusal."""
    # Java 8 and 11 say user.home "?" for a user with no passwd entry; $HOME
    # stands in when it is absolute, and the temporary folder's folder of the
    # user's id after it. The game's folder is never used.
    env = dict((k, v) for k, v in os.environ.items() if k not in ("HOME", "XDG_CACHE_HOME"))
    c.run("no home, no temporary folder", game_only(c.want),
          c.refusal("no folder of yours to unpack the library into (user.home is \"?\", and "
                    "$HOME is unset): name one with -Demberhook.cache=FOLDER"),
          options=["-Duser.home=?", "-Djava.io.tmpdir=."], env=env)
    tmp = temp_folder(c)
    root = os.path.join(tmp, "emberhook-%d" % os.geteuid())
    c.run("no home", c.want, options=["-Duser.home=?", "-Djava.io.tmpdir=" + tmp], env=env)
    c.check_cache(os.path.join(root, c.hash, os.path.basename(c.entry)), root)
    home = os.path.join(c.base, "home")
    os.mkdir(home, 0o700)
    c.run("HOME only", c.want, options=["-Duser.home=?"], env=dict(env, HOME=home))
    c.check_cache(os.path.join(home, ".cache", "emberhook", c.hash, os.path.basename(c.entry)),
                  home)


def temp_folder(c):
    """A system temporary folder of the case's own, as /tmp is made."""
    tmp = os.path.join(c.base, "tmp")
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)
    return tmp


@case(every_jvm="each JVM picks its file-name encoding in the C locale")
def cache_property(c):
    """-Demberhook.cache, XDG_CACHE_HOME taken as written, and a folder the C
    locale cannot spell (a relative property is a row of JarLogicTest's
    cacheRoots())."""
    folder = os.path.join(c.base, "server-cache")
    c.run("property", c.want, options=["-Demberhook.cache=" + folder])
    c.check_cache(os.path.join(folder, c.hash, os.path.basename(c.entry)), folder)
    if os.path.exists(c.cache):
        c.failures.append("the property's folder was not used alone")
    # Taken as written: a/.. makes no folder a.
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(c.base, "a", "..", "b"))
    c.run("a/../b", c.want, env=env)
    c.check_cache(os.path.join(c.base, "b", "emberhook", c.hash, os.path.basename(c.entry)),
                  os.path.join(c.base, "b"))
    if os.path.exists(os.path.join(c.base, "a")):
        c.failures.append("a/../b: the folder a was made")
    # In the C locale the JVM cannot name a file "café": it says so instead of failing.
    env = dict(os.environ, LC_ALL="C", XDG_CACHE_HOME=os.path.join(c.base, "caf\u00e9"))
    err = c.run("C locale", game_only(c.want), lambda err: re.fullmatch(
        re.escape("[Emberhook] Not started: the folder %s/caf" % c.base) + ".*" +
        re.escape("/emberhook cannot be spelled in this JVM's file-name encoding (") +
        "[-_A-Za-z0-9.]+" + re.escape("): name another with -Demberhook.cache=FOLDER. "
                                      "The game goes on without Emberhook.\n"), err), env=env)
    if any(n.startswith("caf") for n in os.listdir(c.base)):
        c.failures.append("C locale: a folder was made: %s" % os.listdir(c.base))


@case(every_jvm="System.load of a library that is not Emberhook")
def foreign_library(c):
    """A library that loads but is not this Emberhook, by =PATH and on
    java.library.path (foreign_library.cpp)."""
    lib = os.path.realpath(c.a.foreign)
    c.run("foreign =PATH", game_only(c.want),
          c.refusal("%s is not this version's Emberhook library: it has no nativeAgentStart: %s" %
                    (lib, FIX_PATH)),
          jar_arg="=" + lib)
    # The archives' jar carries no library and looks on java.library.path:
    # there it meets an old or foreign one, or the right one.
    right = c.cached_source()
    bare = rewrite_jar(c, "bare.jar", lambda n, d: None if n.startswith("emberhook/") else d)
    jar, c.a.jar = c.a.jar, bare
    try:
        for what, source, refusal in (
                ("foreign", lib, "{lib} is not this version's Emberhook library: it has no "
                 "nativeAgentStart: " + FIX_LIBRARY_PATH),
                ("right", right, None)):
            folder = os.path.join(c.base, what + "-libs")
            os.mkdir(folder)
            refusal = refusal and refusal.format(lib=os.path.join(folder, "libEmberhook.so"))
            shutil.copy(source, os.path.join(folder, "libEmberhook.so"))
            options = ["-Djava.library.path=" + folder]
            if refusal:
                c.run("%s on java.library.path" % what, game_only(c.want), c.refusal(refusal),
                      options=options)
            else:
                c.run("%s on java.library.path" % what, c.want, options=options)
    finally:
        c.a.jar = jar
    if os.path.exists(c.cache):
        c.failures.append("a jar without libraries unpacked something")
    # A jar built with another program's library in its place, listed in its
    # SHA256SUMS: the start that unpacks it and the one that finds it both say so.
    with open(lib, "rb") as f:
        foreign = f.read()
    sums = "%s  %s\n" % (hashlib.sha256(foreign).hexdigest(), c.entry)
    built_wrong = rewrite_jar(c, "built-wrong.jar", lambda n, d: foreign
                              if n == "emberhook/" + c.entry
                              else sums.encode() if n == "emberhook/SHA256SUMS" else d)
    jar, c.a.jar = c.a.jar, built_wrong
    try:
        cached = os.path.join(c.cache, "emberhook", hashlib.sha256(foreign).hexdigest(),
                              os.path.basename(c.entry))
        for what in ("unpacked", "found in place"):
            c.run("a jar built wrong, %s" % what, game_only(c.want),
                  c.refusal("%s is not this version's Emberhook library: it has no "
                            "nativeAgentStart: remove the folder it is in, and start again" %
                            cached))
    finally:
        c.a.jar = jar


@case(every_jvm="the JVM's processor",
      only=("scripts/release.sh's JVMs, given the other processor's library (--other)",
            lambda tag, major: False))
def wrong_processor(c):
    """=PATH names a library of another processor."""
    # The two Linux processors, each JVM given the other's library.
    lib = os.path.realpath(c.a.other)
    kind, arch = {"linux-x86_64": ("Linux aarch64", "amd64"),
                  "linux-aarch64": ("Linux x86-64", "aarch64")}[c.a.platform]
    err = c.run("wrong processor", game_only(c.want),
                c.refusal("cannot load %s: it is a library for %s, and this JVM runs Linux on %s: %s" %
                          (lib, kind, arch, FIX_PATH)), jar_arg="=" + lib)
    print("wrong processor: " + err, end="")


def section_table_end(lib):
    """Where a 64-bit ELF file's section header table ends."""
    shoff = int.from_bytes(lib[0x28:0x30], "little")
    return shoff + int.from_bytes(lib[0x3a:0x3c], "little") * int.from_bytes(lib[0x3c:0x3e], "little")


@case(once="refused from the file's bytes before any JVM is asked to load it")
def bad_library(c):
    """=PATH names this library cut short (half, all but a byte), an empty
    file, a DLL, a folder or a FIFO, and java.library.path holds a cut
    library: refused before the JVM is asked to load it (other lengths and
    headers are rows of JarLogicTest's libraryFiles())."""
    with open(c.cached_source(), "rb") as f:
        lib = f.read()
    size = len(lib)
    # The section table ends the library, so a cut anywhere leaves it short of it.
    if section_table_end(lib) != size:
        c.failures.append("the library's section table does not end it: the case proves nothing")
        return
    arch = {"linux-x86_64": "amd64", "linux-aarch64": "aarch64"}[c.a.platform]
    dll = bytearray(1536)
    dll[0:2], dll[0x3c], dll[0x80:0x86] = b"MZ", 0x80, b"PE\0\0\x64\x86"
    fifo = os.path.join(c.base, "fifo")
    os.mkfifo(fifo)
    folder = os.path.join(c.base, "folder")
    os.mkdir(folder)
    cut = "it is cut short: %d bytes, its header needs %d"
    # What =PATH names -> what the line says it is. A FIFO would block the
    # system's loader for good, a cut file end in SIGBUS inside it.
    cases = [
        ("half", lib[:size // 2], cut % (size // 2, size)),
        ("all but a byte", lib[:-1], cut % (size - 1, size)),
        ("empty", b"", "it is empty"),
        ("a DLL", bytes(dll), "it is a library for Windows x86-64, and this JVM runs Linux on " + arch),
        ("a folder", folder, "it is a folder"),
        ("a FIFO", fifo, "it is not a plain file"),
    ]
    for what, data, why in cases:
        path = data
        if isinstance(data, bytes):
            path = os.path.join(c.base, what.replace(" ", "-") + ".so")
            with open(path, "wb") as f:
                f.write(data)
        c.run("=PATH " + what, game_only(c.want),
              c.refusal("cannot load %s: %s: %s" % (path, why, FIX_PATH)), jar_arg="=" + path)
    # The same check for what a jar without libraries finds on java.library.path.
    libs = os.path.join(c.base, "libs")
    os.mkdir(libs)
    with open(os.path.join(libs, "libEmberhook.so"), "wb") as f:
        f.write(lib[:size // 2])
    bare = rewrite_jar(c, "bare.jar", lambda n, d: None if n.startswith("emberhook/") else d)
    jar, c.a.jar = c.a.jar, bare
    try:
        c.run("java.library.path half", game_only(c.want),
              c.refusal("cannot load %s/libEmberhook.so: %s: %s" %
                        (libs, cut % (size // 2, size), FIX_LIBRARY_PATH)),
              options=["-Djava.library.path=" + libs])
    finally:
        c.a.jar = jar


def expected_file(c, name):
    return expected_streams(os.path.join(os.path.dirname(c.a.expected), name))


@case(every_jvm="premain, JAVA_TOOL_OPTIONS and -agentpath as each JVM orders them")
def given_twice(c):
    """The agent in JAVA_TOOL_OPTIONS and on the command line, two copies of the
    jar, -agentpath and the jar: it starts once and says so."""
    already = ("[Emberhook] Already running in this JVM, started from %s: the agent is given "
               "twice (%s), and this one starts nothing: give -javaagent once\n")
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, JAVA_TOOL_OPTIONS="-javaagent:" + c.a.jar)
    c.run("JAVA_TOOL_OPTIONS and the command line", c.want,
          "Picked up JAVA_TOOL_OPTIONS: -javaagent:%s\n" % c.a.jar +
          already % (c.a.jar, "in JAVA_TOOL_OPTIONS and on the command line"), env=env)
    # Java 9 and newer: the launcher reads JDK_JAVA_OPTIONS, and the line names it.
    if c.a.major >= 9:
        env = dict(os.environ, XDG_CACHE_HOME=c.cache, JDK_JAVA_OPTIONS="-javaagent:" + c.a.jar)
        c.run("JDK_JAVA_OPTIONS and the command line", c.want,
              "NOTE: Picked up JDK_JAVA_OPTIONS: -javaagent:%s\n" % c.a.jar +
              already % (c.a.jar, "in JDK_JAVA_OPTIONS and on the command line"), env=env)
    copy = os.path.join(c.base, "copy.jar")
    shutil.copy(c.a.jar, copy)
    c.run("two copies", c.want, already % (copy, "both on the command line"),
          options=["-javaagent:" + copy])
    c.check_cache()
    # The library named by -agentpath is already running when premain comes.
    folder = os.path.join(c.base, "agentpath")
    os.mkdir(folder)
    lib = os.path.join(folder, "libEmberhook.so")
    shutil.copy(c.cached_source(), lib)
    c.run("-agentpath and the jar", expected_file(c, "agentpath.txt"),
          "[Emberhook] Already running in this JVM, from %s (-agentpath, or a launcher that "
          "loaded it): this -javaagent starts nothing: give Emberhook once\n" % lib,
          options=["-agentpath:" + lib])


@case(every_jvm="each JVM reads its open jar its own way")
def jar_replaced(c):
    """The jar overwritten in place or removed while the game runs
    (jarswap/JarSwap.java): nothing changes at exit."""
    # cp over the running jar rewrites it in place; the JVM keeps reading
    # the old directory. Removed, it is gone for good.
    bare = rewrite_jar(c, "bare.jar", lambda n, d: None if n.startswith("emberhook/") else d)
    for what, source in (("overwritten", bare), ("removed", "-")):
        jar = os.path.join(c.base, what + ".jar")
        shutil.copy(c.a.jar, jar)
        command = [c.a.java, "-javaagent:" + jar] + c.a.options + [
            "-cp", c.a.game + os.pathsep + c.a.test_classes, "jarswap.JarSwap", source, jar,
            "net.minecraft.client.main.Main"]
        c.run("jar " + what, c.want, command=command)


# Everything but shutdown hooks, in the policy syntax of Java 8 to 23.
POLICY_BUT_HOOKS = """grant {
  permission java.io.FilePermission "<<ALL FILES>>", "read,write,execute,delete,readlink";
  permission java.util.PropertyPermission "*", "read,write";
  permission java.lang.RuntimePermission "getenv.*";
  permission java.lang.RuntimePermission "loadLibrary.*";
  permission java.lang.RuntimePermission "getProtectionDomain";
  permission java.lang.RuntimePermission "accessUserInformation";
  permission java.lang.RuntimePermission "accessDeclaredMembers";
  permission java.lang.RuntimePermission "getClassLoader";
  permission java.lang.RuntimePermission "createClassLoader";
  permission java.lang.RuntimePermission "exitVM.*";
  permission java.lang.reflect.ReflectPermission "suppressAccessChecks";
};
"""


def without_warnings(err):
    """Standard error without the JVM's own warnings (of the security manager, from Java 17)."""
    return "".join(l for l in err.splitlines(True) if not l.startswith("WARNING: "))


@case(every_jvm="the security manager of each Java",
      only=("Java 8 to 23", lambda tag, major: major < 24))
def security_manager(c):
    """A security policy that refuses a shutdown hook, and one that grants
    nothing."""
    if c.a.major >= 24:
        c.failures.append("Java %d has no security manager: the case is for Java 8 to 23" %
                          c.a.major)
        return
    grant = "grant the agent jar all permissions in the JVM's security policy"

    policy = os.path.join(c.base, "but-hooks.policy")
    with open(policy, "w") as f:
        f.write(POLICY_BUT_HOOKS)
    c.run("no shutdown hooks", c.want.replace("[Emberhook] Native cleanup called\n", ""),
          lambda err: without_warnings(err) == (
              "[Emberhook] Started, but without its clean-up at exit: the Java security policy "
              "does not allow the agent to use shutdownHooks: %s\n" % grant),
          options=["-Djava.security.manager", "-Djava.security.policy==" + policy])
    nothing = os.path.join(c.base, "nothing.policy")
    with open(nothing, "w") as f:
        f.write("grant {\n};\n")
    c.run("nothing granted", game_only(c.want), lambda err: re.fullmatch(
        re.escape("[Emberhook] Not started: the Java security policy does not allow the agent "
                  "to ") + "[^:]+" + re.escape(": %s. The game goes on without Emberhook.\n" %
                                               grant), without_warnings(err)),
          options=["-Djava.security.manager", "-Djava.security.policy==" + nothing])


@case(every_jvm="native access as each Java rules it",
      only=("Java 24 and newer", lambda tag, major: major >= 24))
def native_access(c):
    """--illegal-native-access=deny."""
    options = c.a.options
    c.a.options = [o for o in options if not o.startswith("--enable-native-access")]
    try:
        c.run("native access denied", game_only(c.want),
              c.refusal("this JVM denies the agent native access: add "
                        "--enable-native-access=ALL-UNNAMED to the game's JVM arguments"),
              options=["--illegal-native-access=deny"])
    finally:
        c.a.options = options


@case(every_jvm="System.load from a noexec mount",
      only=("JVMs not under qemu, which runs a library from a noexec mount all the same: its code "
            "is translated, never mapped executable", lambda tag, major: "-arm64" not in tag))
def noexec_cache(c):
    """The cache folder on a noexec tmpfs (a private mount namespace)."""
    needs_mount_namespace(c)
    os.mkdir(c.cache)
    left = os.path.join(c.base, "left")
    # What the refused start left on the tmpfs, seen before the namespace goes.
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o noexec,mode=0755 tmpfs "$0" && "$@"; rc=$?; '
            'find "$0" -mindepth 2 > "%s"; exit $rc' % left, c.cache]
    real = os.path.realpath(c.cache)
    c.run("noexec cache", game_only(c.want),
          c.refusal("cannot load %s: it lies on %s, a file system mounted noexec, from which no "
                    "library can be loaded: name a folder on another file system with %s" %
                    (os.path.join(real, "emberhook", c.hash, os.path.basename(c.entry)), real, USE)),
          wrap=wrap)
    with open(left) as f:
        if f.read():
            c.failures.append("the refused start left its library: %s" % open(left).read())
    other = os.path.join(c.base, "other")
    c.run("noexec cache, fix followed", c.want, wrap=wrap,
          options=["-Demberhook.cache=" + other])
    c.check_cache(os.path.join(other, c.hash, os.path.basename(c.entry)), other)


@case(once="the refusal comes from the path alone")
def unusable_cache(c):
    """The home does not exist: it is not the agent's to make, and the system
    temporary folder's folder of the user stands in (a root that is a file or a
    dangling link is a row of JarLogicTest's unusableFolders())."""
    # A service account's home is often /nonexistent: not the agent's to
    # make. The temporary folder's folder of the user's id stands in.
    env = dict((k, v) for k, v in os.environ.items() if k not in ("HOME", "XDG_CACHE_HOME"))
    tmp = temp_folder(c)
    root = os.path.join(tmp, "emberhook-%d" % os.geteuid())
    c.run("home /nonexistent", c.want,
          options=["-Duser.home=/nonexistent", "-Djava.io.tmpdir=" + tmp], env=env)
    c.check_cache(os.path.join(root, c.hash, os.path.basename(c.entry)), root)
    for gone in ("gone", "/nonexistent"):
        if os.path.exists(os.path.join(c.base, gone)):
            c.failures.append("%s was made" % gone)


@case(every_jvm="where each JVM dies while it unpacks")
def killed_starts(c):
    """JVMs killed while unpacking, then a start that sweeps what they left (old
    temporary files only)."""
    folder = os.path.dirname(c.cached)
    left = 0
    for i in range(8):
        if os.path.exists(c.cached):
            os.remove(c.cached)
        proc = c.start(c.command(), "killed%d" % i)
        time.sleep(0.1 + 0.06 * i)
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
    temps = [n for n in os.listdir(folder) if n.endswith(".tmp")] if os.path.isdir(folder) else []
    print("killed starts left %d temporary files" % len(temps))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    # One for sure, as an older start left it; and one a start writes right now.
    planted = os.path.join(folder, ".libEmberhook.so.1234567890.tmp")
    with open(planted, "wb") as f:
        f.write(b"\0" * 300000)
    temps.append(os.path.basename(planted))
    hour_ago = time.time() - 3600
    for n in temps:
        os.utime(os.path.join(folder, n), (hour_ago, hour_ago))
    fresh = os.path.join(folder, ".libEmberhook.so.9876543210.tmp")
    open(fresh, "wb").close()
    c.run("after killed starts", c.want)
    if not os.path.exists(fresh):
        c.failures.append("a fresh temporary file (a start writing it) was removed")
    os.remove(fresh)
    c.check_cache()


@case(every_jvm="the report and the flag line for each Java")
def self_check(c):
    """java -jar JAR: the report with an empty and a warm cache, the flag line
    for this Java version, --version, --help, an unknown option, --clean with
    an older version planted (kept while a process maps it), and a refusal
    that ends with the game start's own line (exit 1)."""
    # What a server owner runs with the game's java before a long game start.
    def check(*args):
        return [c.a.java, "-jar", c.a.jar] + list(args)

    version = c.a.project_version
    root = os.path.join(os.path.realpath(c.cache), "emberhook")
    cached = os.path.join(root, c.hash, os.path.basename(c.entry))
    arch = {"linux-x86_64": "amd64", "linux-aarch64": "aarch64"}[c.a.platform]
    flag = "-javaagent:" + c.a.jar + (" --enable-native-access=ALL-UNNAMED" if c.a.major >= 24
                                       else "")

    def report(library, others):
        head = re.escape("Emberhook %s\nThis JVM: Java " % version) + r"\S+ \(.+\)" + re.escape(
            ", Linux %s, glibc\n" % arch)
        return lambda out: re.fullmatch(head + re.escape(
            "[Emberhook] ModManager initialized\nLibrary: %s (%s)\n%s\nReady. Add to the game's "
            "JVM arguments:\n  %s\n[Emberhook] ModManager destroyed\n" %
            (cached, library, others, flag)), out)

    # Java 24 and newer take --enable-native-access from the jar's manifest:
    # no warning on standard error.
    none = "Other versions: none in " + root
    c.run("self-check, empty cache", report("unpacked now, SHA-256 checked", none),
          command=check())
    c.run("self-check, warm", report("found unpacked, size and CRC-32 checked", none),
          command=check())
    c.check_cache()
    c.run("--version", version + "\n", command=check("--version"))
    c.run("--help", lambda out: out.startswith(
        "Usage: java -jar %s [--clean | --extract FOLDER | --version | --help]\n" %
        os.path.basename(c.a.jar)),
          command=check("--help"))
    c.run("unknown option", "", "emberhook: unknown option --bogus: try --help\n",
          command=check("--bogus"), code=2)
    # An older version beside this one, something else that looks like one,
    # and a folder that is not one: only the first is the agent's to remove.
    old = os.path.join(root, "b" * 64)
    os.makedirs(old, 0o700, exist_ok=True)
    shutil.copy(c.cached_source(), os.path.join(old, "libEmberhook.so"))
    other = os.path.join(root, "c" * 64)
    os.makedirs(other, 0o700, exist_ok=True)
    open(os.path.join(other, "notes.txt"), "w").close()
    os.mkdir(os.path.join(root, "notes"))
    size = "%.1f MB" % (os.path.getsize(c.cached_source()) / 1e6)
    hint = "java -jar %s --clean" % c.a.jar
    c.run("self-check, an old version", report(
        "found unpacked, size and CRC-32 checked",
        "Other versions: 1 beside this one in %s, %s: %s removes them" % (root, size, hint)),
          command=check())
    # Reached through a link (one a user points at each upgrade), the lines
    # name the link, as given.
    link = os.path.join(c.base, "emberhook-latest.jar")
    os.symlink(c.a.jar, link)
    out = self_check_out(c, "self-check through a link", link,
                         dict(os.environ, XDG_CACHE_HOME=c.cache))
    for want in ("\n  -javaagent:%s" % link, ": java -jar %s --clean removes them" % link):
        if want not in out:
            c.failures.append("self-check through a link: no %r:\n%s" % (want, out))
    # A running program maps the old library: --clean keeps it.
    holder = subprocess.Popen([sys.executable, "-c", "import mmap, sys, time\n"
                               "f = open(sys.argv[1], 'rb')\n"
                               "m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
                               "print('mapped', flush=True)\ntime.sleep(300)\n",
                               os.path.join(old, "libEmberhook.so")], stdout=subprocess.PIPE)
    try:
        holder.stdout.readline()
        c.run("--clean, in use", report(
            "found unpacked, size and CRC-32 checked",
            "Kept %s: a running program (process %d) uses it" % (old, holder.pid)),
              command=check("--clean"))
    finally:
        holder.kill()
        holder.wait()
    # The hint followed as printed, from another folder.
    elsewhere = os.path.join(c.base, "elsewhere")
    os.mkdir(elsewhere)
    c.run("--clean, the hint pasted in another folder", report(
        "found unpacked, size and CRC-32 checked", "Removed %s (%s)" % (old, size)),
          command=["sh", "-c", "cd %s && exec %s %s" % (
              shlex.quote(elsewhere), shlex.quote(c.a.java), hint.split(" ", 1)[1])])
    left = sorted(os.listdir(root))
    if left != sorted(["c" * 64, "notes", c.hash]):
        c.failures.append("--clean left %s" % left)
    # A game start would refuse: the report ends with the game start's own line.
    os.chmod(c.cache, 0o777)
    game = c.run("game start, unsafe cache", game_only(c.want), lambda err: err.startswith(
        "[Emberhook] Not started: unsafe folder "))
    c.run("self-check, unsafe cache", lambda out: re.fullmatch(re.escape(
        "Emberhook %s\nThis JVM: Java " % version) + r"\S+ \(.+\)" + re.escape(
        ", Linux %s, glibc\nNot ready. A game start would print this line, and go on without "
        "Emberhook:\n  %s" % (arch, game)), out), command=check(), code=1)
    os.chmod(c.cache, 0o700)


@case(every_jvm="the JVM's file attribute views show the unmapped ids",
      only=("this machine's own JVMs: a chroot JVM's launcher mounts, which a user "
            "namespace's user may not", lambda tag, major: tag.startswith("host.")))
def user_namespace(c):
    """A user namespace that maps only the user, as some sandboxes do (root's
    folders show as the overflow id): refused with the advice to use =PATH,
    which then runs. As a user with no name, given copies it can read."""
    # Some sandboxes map only the user's id: root's folders show as the
    # overflow id, so no cache folder can pass. =PATH still runs. The user is
    # one with no name, given copies of what it runs where it can read them,
    # wherever the checkout lies (under /root it cannot enter).
    uid = 54321
    if os.geteuid() != 0:
        raise Skip("running the game as uid %d needs root" % uid)
    base = tempfile.mkdtemp(prefix="emberhook-userns-", dir="/tmp")
    try:
        os.chmod(base, 0o755)
        java = c.a.java
        with open(java, "rb") as f:
            if f.read(2) == b"#!":  # the suite's launcher, a script: its copy runs alike
                java = os.path.join(base, "java")
                shutil.copy(c.a.java, java)
                os.chmod(java, 0o755)
        as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
        for probe, why in (
                ([java, "-version"], "uid %d cannot run %s" % (uid, java)),
                (["unshare", "--user", "--map-current-user", "true"],
                 "this machine gives uid %d no user namespace, as a chroot or most containers "
                 "do not" % uid)):
            ran = subprocess.run(as_user + probe, cwd=base, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            if ran.returncode != 0:
                raise Skip("%s (%s)" % (why, last_line(ran.stderr)))
        overflow = int(open("/proc/sys/kernel/overflowuid").read())
        jar = os.path.join(base, "emberhook.jar")
        shutil.copy(c.a.jar, jar)
        game = os.path.join(base, "game")
        shutil.copytree(c.a.game, game)
        home = os.path.join(base, "home")
        os.mkdir(home, 0o700)
        os.chown(home, uid, uid)
        os.chmod(jar, 0o644)
        wrap = as_user + ["unshare", "--user", "--map-current-user"]
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"))
        # Without perf data: its /tmp/hsperfdata_USER would outlive the user.
        command = [java, "-XX:-UsePerfData", "-javaagent:" + jar] + c.a.options + [
            "-cp", game, "net.minecraft.client.main.Main"]
        c.run("user namespace", game_only(c.want), c.refusal(
            "cannot tell who can write to %s: this sandbox (a user namespace) shows it as uid %d, "
            "the id it gives every user it does not map, root among them: load the library by its "
            "path instead, -javaagent:JAR=FOLDER/libEmberhook.so, once java -jar JAR --extract "
            "FOLDER has written it there" % (base, overflow)),
              wrap=wrap, env=env, command=command, base=base)
        # Its fix followed, in the namespace: the library written out, and
        # the flag printed for it pasted into a start script.
        folder = os.path.join(home, "lib")
        os.mkdir(folder, 0o700)
        os.chown(folder, uid, uid)
        got = {}
        c.run("user namespace, --extract", lambda o: got.setdefault("out", o) is not None,
              wrap=wrap, env=env, command=[java, "-XX:-UsePerfData", "-jar", jar, "--extract", folder], base=base)
        out = got["out"]
        lib = os.path.join(folder, "libEmberhook.so")
        if not out.startswith("Wrote %s (SHA-256 checked). Load it with:\n  " % lib):
            c.failures.append("user namespace, --extract:\n" + out)
        else:
            with open(lib, "rb") as f, open(c.cached_source(), "rb") as g:
                if f.read() != g.read():
                    c.failures.append("--extract wrote other bytes than the jar's library")
            line = out.splitlines()[1][2:]
            c.run("user namespace, the flag --extract printed", c.want, wrap=wrap, env=env,
                  command=["sh", "-c", "exec %s -XX:-UsePerfData %s %s" % (
                      shlex.quote(java), line, " ".join(shlex.quote(w) for w in command[3:]))],
                  base=base)
    finally:
        shutil.rmtree(base, ignore_errors=True)

# The lines the cases below expect, in one place: each takes the case's paths.
EXPECTED = {
    # file_size_limit: the write fails for a limit of the game's, not for
    # space or permissions.
    "file_too_large": "cannot write the library into {folder}: File too large: set a higher "
                      "file-size limit (ulimit -f) for the game",
    # clean_while_unpacking: --clean's report line for a folder a start is
    # writing into (it holds the lock on its temporary file).
    "kept_unpacking": "Kept {folder}: a start is unpacking a library into it",
}
# Besides: group_writable_home, cache_directory and owner_umask expect the game to
# start with the library where the case says; two_cleans expects only
# "Removed F (N MB)" lines, one for each folder across both runs.


def need_root(what):
    if os.geteuid() != 0:
        raise Skip("%s needs root" % what)
    for tool in ("useradd", "userdel", "setpriv"):
        if not shutil.which(tool):
            raise Skip("%s needs %s" % (what, tool))


def host_java(c):
    """This JVM's own java binary, which another user can run: the launcher
    may lie in a build tree under /root."""
    out = subprocess.run([c.a.java, "-XshowSettings:properties", "-version"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True).stdout
    home = re.search(r"^\s*java\.home = (.+)$", out.decode(), re.M)
    java = home and os.path.join(home.group(1).strip(), "bin", "java")
    if not java or not os.path.isfile(java) or not os.stat(java).st_mode & 0o001:
        raise Skip("this JVM's java cannot be run by another user: %s" % java)
    return java


class Shared:
    """A folder below /tmp that other users can read, with copies of the jar
    and the game (the build tree may be one they cannot enter)."""

    def __init__(self, c):
        self.base = tempfile.mkdtemp(prefix="emberhook-users-", dir="/tmp")
        os.chmod(self.base, 0o755)
        self.jar = os.path.join(self.base, "emberhook.jar")
        shutil.copy(c.a.jar, self.jar)
        os.chmod(self.jar, 0o644)
        self.game = os.path.join(self.base, "game")
        shutil.copytree(c.a.game, self.game)
        subprocess.run(["chmod", "-R", "a+rX", self.game], check=True)
        self.java = host_java(c)
        self.users = []

    def command(self, c, *options):
        # Without perf data: its /tmp/hsperfdata_USER would outlive the user.
        return [self.java, "-XX:-UsePerfData"] + list(options) + ["-javaagent:" + self.jar] + \
            c.a.options + ["-cp", self.game, "net.minecraft.client.main.Main"]

    def add_user(self, name):
        """A user with a private group of the same name, as Debian's adduser
        makes one; removed again by close()."""
        account_tool(["useradd", "--user-group", "--no-create-home", "--home-dir",
                      os.path.join(self.base, name), "--shell", "/bin/sh", name])
        self.users.append(name)
        entry = pwd.getpwnam(name)
        return entry.pw_uid, entry.pw_gid

    def close(self):
        for name in reversed(self.users):
            account_tool(["userdel", name])
            if name in [g.gr_name for g in grp.getgrall()]:
                account_tool(["groupdel", name])
        shutil.rmtree(self.base, ignore_errors=True)


def account_tool(command):
    """useradd and its kin refuse while another one holds the user
    database's lock (parallel tests): tried again for a while."""
    for _ in range(100):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode == 0:
            return
        if b"lock" not in done.stdout:
            break
        time.sleep(0.1)
    raise RuntimeError("%s: %s" % (" ".join(command), done.stdout.decode()))


def free_uid(start):
    """A user id with no passwd entry."""
    uid = start
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


def as_user(uid, gid, groups=True, umask=None):
    """A wrapper that runs a command as UID (with its groups from the group
    file, or none), under UMASK."""
    wrap = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
            "--init-groups" if groups else "--clear-groups"]
    if umask is not None:
        wrap += ["sh", "-c", 'umask %s && exec "$@"' % umask, "sh"]
    return wrap


def plain_env(**values):
    """The environment of a start with no home nor cache folder given, and VALUES."""
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ("HOME", "XDG_CACHE_HOME", "CACHE_DIRECTORY"))
    env.update(values)
    return env


HOST_ONLY = ("this machine's own JVMs: it runs the game as a user it adds, and a chroot JVM's "
             "launcher needs root", lambda tag, major: tag.startswith("host."))
# What the planted library (foreign_library.cpp) prints where it runs.
MARKER = "FOREIGN CODE RAN IN THE PLAYER'S JVM"
CRC_TABLE = []
for _i in range(256):
    _r = _i
    for _ in range(8):
        _r = (_r >> 1) ^ (0xEDB88320 if _r & 1 else 0)
    CRC_TABLE.append(_r)


def crc_tail(data, target):
    """The 4 bytes that give data + them the CRC-32 target (the register run backwards)."""
    top = dict((t >> 24, i) for i, t in enumerate(CRC_TABLE))
    reg, r, index = zlib.crc32(data) ^ 0xFFFFFFFF, target ^ 0xFFFFFFFF, []
    for _ in range(4):
        index.append(top[r >> 24])
        r = ((r ^ CRC_TABLE[index[-1]]) << 8) & 0xFFFFFFFF
    tail = bytearray()
    for i in reversed(index):
        tail.append((reg ^ i) & 0xFF)
        reg = (reg >> 8) ^ CRC_TABLE[(reg ^ tail[-1]) & 0xFF]
    return bytes(tail)


def forged(c):
    """The attacker's library: the foreign fixture, which prints MARKER when
    loaded, made as long as the jar's library and with its CRC-32, all that
    a warm start checks."""
    with open(c.a.foreign, "rb") as f:
        lib = f.read()
    with open(c.cached_source(), "rb") as f:
        real = f.read()
    body = lib + bytes(len(real) - 4 - len(lib))
    data = body + crc_tail(body, zlib.crc32(real))
    assert zlib.crc32(data) == zlib.crc32(real) and len(data) == len(real)
    path = os.path.join(c.base, "forged.so")
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)
    return path


@contextlib.contextmanager
def system_files():
    """Held while a case changes a system file: two runs never interleave."""
    with open(os.path.join(tempfile.gettempdir(), "emberhook-test-system-files.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@contextlib.contextmanager
def restored(path):
    """PATH's bytes and mode as they were, put back whatever happens (None: it was not there)."""
    try:
        with open(path, "rb") as f:
            saved = f.read()
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        saved = None
    try:
        yield
    finally:
        if saved is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(saved)
            os.chmod(path, stat.S_IMODE(mode))


def extrausers_lib():
    for folder in ("/usr/lib", "/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                   "/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu"):
        if os.path.exists(os.path.join(folder, "libnss_extrausers.so.2")):
            return True
    return False


@contextlib.contextmanager
def shadow_lock(path):
    """The lock shadow's tools (useradd, gpasswd) take on PATH: PATH.lock,
    made by link(); they wait for it, as account_tool does."""
    mine = "%s.%d" % (path, os.getpid())
    with open(mine, "w") as f:
        f.write(str(os.getpid()))
    try:
        for _ in range(400):
            try:
                os.link(mine, path + ".lock")
                break
            except FileExistsError:
                time.sleep(0.05)
        else:
            raise RuntimeError("cannot lock %s" % path)
        try:
            yield
        finally:
            os.remove(path + ".lock")
    finally:
        os.remove(mine)


def gshadow_line(group, change):
    """GROUP's line in /etc/gshadow made change(line), the rest as it is now
    (other runs add and remove users meanwhile); returns the line it was."""
    with shadow_lock("/etc/gshadow"):
        with open("/etc/gshadow") as f:
            lines = f.read().split("\n")
        at = [i for i, l in enumerate(lines) if l.startswith(group + ":")]
        if len(at) != 1:
            raise RuntimeError("no one line for %s in /etc/gshadow" % group)
        old = lines[at[0]]
        lines[at[0]] = change(old)
        with open("/etc/gshadow", "r+") as f:  # in place: its owner and mode stay
            f.write("\n".join(lines))
            f.truncate()
        return old


@contextlib.contextmanager
def group_member(source, group, user):
    """USER made a member of GROUP through SOURCE alone ("extrausers": NSS's
    libnss-extrausers; "gshadow": /etc/gshadow, used through sg), so that
    /etc/group lists no member; gives the command prefix that runs sh -c
    SCRIPT as USER with that group. The files come back whatever happens."""
    gid = grp.getgrnam(group).gr_gid
    entry = pwd.getpwnam(user)
    as_attacker = ["setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid,
                   "--init-groups"]
    with system_files():
        if source == "extrausers":
            if not extrausers_lib():
                raise Skip("libnss-extrausers is not installed (apt-get install libnss-extrausers)")
            os.makedirs("/var/lib/extrausers", exist_ok=True)
            with restored("/etc/nsswitch.conf"), restored("/var/lib/extrausers/group"):
                with open("/etc/nsswitch.conf") as f:
                    text = f.read()
                text = re.sub(r"(?m)^(group:.*)$", r"\1 extrausers", text, count=1)
                with open("/etc/nsswitch.conf", "w") as f:
                    f.write(text)
                with open("/var/lib/extrausers/group", "w") as f:
                    f.write("%s:x:%d:%s\n" % (group, gid, user))
                yield lambda script: as_attacker + ["sh", "-c", script]
        else:
            if not shutil.which("sg"):
                raise Skip("sg is not installed")
            line = gshadow_line(group, lambda old: old.rsplit(":", 1)[0] + ":" + user)
            try:
                yield lambda script: as_attacker + ["sg", group, "-c", script]
            finally:
                gshadow_line(group, lambda now: line)


def umask_002_home(shared, name, uid, gid):
    """NAME's home as a umask 002 user has it: ~/.cache rwxrwxr-x in the
    user's own group, and another program's cache folder and file in it."""
    home = os.path.join(shared.base, name)
    shutil.rmtree(home, ignore_errors=True)
    os.mkdir(home)
    os.chmod(home, 0o750)
    os.chown(home, uid, gid)
    subprocess.run(as_user(uid, gid, umask="002") + [
        "sh", "-c", "mkdir -p \"$1/.cache/app/sub\" && echo data > \"$1/.cache/app/sub/data\"",
        "sh", home], check=True)
    return home


def attack(c, source, player, attacker, home, shared, wrap, env, command):
    """ATTACKER, in PLAYER's group through SOURCE, swaps a library of the jar's size and CRC-32
    into the home's cache as the player's own file; then the player's game starts."""
    lib = os.path.basename(c.entry)
    with group_member(source, player, attacker) as attacker_runs:
        with open("/etc/group") as f:
            if re.search(r"(?m)^%s:.*[:,]%s(,|$)" % (re.escape(player), re.escape(attacker)),
                         f.read()):
                c.failures.append("%s: /etc/group lists the member" % source)
        # As the attacker: rename the player's own folders and file into
        # the library's place, and write the forged bytes into it.
        script = ('set -e; cd "$HOME_/.cache"; mv app emberhook; mv emberhook/sub '
                  'emberhook/%s; mv emberhook/%s/data emberhook/%s/%s; '
                  'cat "$FORGED" > emberhook/%s/%s' % ((c.hash,) * 3 + (lib, c.hash, lib)))
        done = subprocess.run(attacker_runs(script), env=dict(
            plain_env(), HOME_=home, FORGED=os.path.join(shared.base, "forged.so")),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            c.failures.append("%s: the attacker could not write in the group's folder, "
                              "the case proves nothing: %s" % (source, done.stdout.decode()))
            return
        c.run("umask 002 home, a member by " + source, c.want, wrap=wrap, env=env,
              command=command, base=shared.base)


@case(every_jvm="the JVM's file attribute views read the owner, group and mode", only=HOST_ONLY)
def group_writable_home(c):
    """A home made with umask 002 (~/.cache rwxrwxr-x, the player's own group): a second user in
    that group through NSS (libnss-extrausers) or /etc/gshadow (sg) swaps a library of size and
    CRC-32 of the jar's into the cache; the game starts with Emberhook from the temporary
    folder's root and the attacker's code never runs. The self-check says why, and its chmod
    followed makes the home's cache the one used (users it adds)."""
    need_root("adding users of its own")
    shared = Shared(c)
    try:
        player = "ehplayer%d" % os.getpid()
        uid, gid = shared.add_user(player)
        attacker = "ehattacker%d" % os.getpid()
        shared.add_user(attacker)
        tmp = os.path.join(shared.base, "tmp")
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        temp_root = os.path.join(tmp, "emberhook-%d" % uid)
        lib = os.path.basename(c.entry)
        bad = forged(c)
        shutil.copy(bad, os.path.join(shared.base, "forged.so"))
        os.chmod(os.path.join(shared.base, "forged.so"), 0o644)
        command = shared.command(c, "-Djava.io.tmpdir=" + tmp)
        env = plain_env(EMBERHOOK_TEST_MARKER=MARKER)
        wrap = as_user(uid, gid)
        skipped = None
        for source in ("extrausers", "gshadow"):
            home = umask_002_home(shared, player, uid, gid)
            try:
                attack(c, source, player, attacker, home, shared, wrap, env, command)
            except Skip as e:
                skipped = str(e)
                continue
            c.check_cache(os.path.join(temp_root, c.hash, lib), temp_root)
        # The self-check names the folder used, why, and the chmod that makes
        # the home's usable: followed, the next start uses the home's.
        home = umask_002_home(shared, player, uid, gid)
        dot_cache = os.path.join(home, ".cache")
        got = {}
        c.run("self-check, umask 002 home", lambda out: got.setdefault("out", out) is not None,
              wrap=wrap, env=env, base=shared.base,
              command=[shared.java, "-XX:-UsePerfData", "-Djava.io.tmpdir=" + tmp, "-jar",
                       shared.jar])
        line = ("Cache folder: %s, as %s/emberhook cannot be used: unsafe folder %s: its group (%s) "
                "or an ACL lets others write to it (rwxrwxr-x): run chmod g-w,o-w %s, or name "
                "another folder with %s" % (temp_root, dot_cache, dot_cache, player,
                                            shlex.quote(dot_cache), USE))
        out = got.get("out", "").splitlines()
        if line not in out:
            c.failures.append("self-check: no line\n%s\nin\n%s" % (line, "\n".join(out)))
        fix = line.split(": run ", 1)[1].split(", or name", 1)[0]
        subprocess.run(wrap + ["sh", "-c", fix], check=True)
        cached = os.path.join(dot_cache, "emberhook", c.hash, lib)
        c.run("chmod followed", c.want, wrap=wrap, env=env, command=command, base=shared.base)
        c.check_cache(cached, os.path.join(dot_cache, "emberhook"))
        if skipped:
            raise Skip(skipped)
    finally:
        shared.close()


def temp_users(c, shared):
    """A player with no home of its own (the temporary folder's root serves)
    and an attacker, and the system temporary folder of the case's own."""
    player = "ehtmpplayer%d" % os.getpid()
    uid, gid = shared.add_user(player)
    attacker = "ehtmpattacker%d" % os.getpid()
    auid, agid = shared.add_user(attacker)
    tmp = os.path.join(shared.base, "tmp")
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)
    return uid, gid, auid, agid, tmp


def fresh_roots(tmp, uid):
    return sorted(n for n in os.listdir(tmp) if n.startswith("emberhook-%d-" % uid))


@case(every_jvm="the JVM's file attribute views read links, owners and modes without following",
      only=HOST_ONLY)
def planted_temp_root(c):
    """Another user made TMP/emberhook-UID first: a link to the player's own folder, a link to
    /dev/shm, a folder of its own holding a library of the jar's size and CRC-32, a file, a FIFO.
    The game starts with Emberhook from a fresh folder of the player's, writes nothing where a
    link leads, runs no foreign code; the next start and --clean find the same folder, and the
    self-check says why it is used (users it adds)."""
    need_root("adding users of its own")
    shared = Shared(c)
    try:
        uid, gid, auid, agid, tmp = temp_users(c, shared)
        named = os.path.join(tmp, "emberhook-%d" % uid)
        lib = os.path.basename(c.entry)
        own = os.path.join(shared.base, "player-own")
        os.mkdir(own, 0o700)
        os.chown(own, uid, gid)
        bad = forged(c)
        # what the attacker runs (sh -c, $1 the name, $2 the player's folder, $3 the forged
        # library) -> why the start passes it by
        plants = [
            ("a link to the player's folder", 'ln -s "$2" "$1"', "is a link, not a folder"),
            ("a link to /dev/shm", 'ln -s /dev/shm "$1"', "is a link, not a folder"),
            ("the attacker's folder", 'mkdir -m 0755 "$1" "$1/%s" && cp "$3" "$1/%s/%s"' %
             (c.hash, c.hash, lib), "belongs to %s (uid %d)" % (pwd.getpwuid(auid).pw_name, auid)),
            ("a file", ': > "$1"', "is not a folder"),
            ("a FIFO", 'mkfifo "$1"', "is not a folder"),
        ]
        forged_copy = os.path.join(shared.base, "forged.so")
        shutil.copy(bad, forged_copy)
        os.chmod(forged_copy, 0o644)
        command = shared.command(c, "-Djava.io.tmpdir=" + tmp)
        check = [shared.java, "-XX:-UsePerfData", "-Djava.io.tmpdir=" + tmp, "-jar", shared.jar]
        env = plain_env(EMBERHOOK_TEST_MARKER=MARKER)
        wrap = as_user(uid, gid)
        for what, script, why in plants:
            shm_before = set(os.listdir("/dev/shm")) if os.path.isdir("/dev/shm") else set()
            for n in os.listdir(own):
                shutil.rmtree(os.path.join(own, n))
            for n in os.listdir(tmp):
                path = os.path.join(tmp, n)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) \
                    else os.remove(path)
            subprocess.run(as_user(auid, agid) + ["sh", "-c", script, "sh", named, own,
                                                   forged_copy], check=True)
            c.run("planted: " + what, c.want, wrap=wrap, env=env, command=command,
                  base=shared.base)
            shm = set(os.listdir("/dev/shm")) if os.path.isdir("/dev/shm") else set()
            if os.listdir(own) or shm - shm_before:
                c.failures.append("planted %s: written where the link led: %s, %s" %
                                  (what, os.listdir(own), shm - shm_before))
                for n in shm - shm_before:  # what the start under test made there
                    shutil.rmtree(os.path.join("/dev/shm", n), ignore_errors=True)
            fresh = fresh_roots(tmp, uid)
            if len(fresh) != 1:
                c.failures.append("planted %s: fresh folders %s, expected one" % (what, fresh))
                continue
            root = os.path.join(tmp, fresh[0])
            cached = os.path.join(root, c.hash, lib)
            c.check_cache(cached, root)
            st = os.lstat(root)
            if (st.st_uid, stat.S_IMODE(st.st_mode)) != (uid, 0o700):
                c.failures.append("planted %s: %s has uid %d, mode %o" %
                                  (what, root, st.st_uid, stat.S_IMODE(st.st_mode)))
            inode = os.stat(cached).st_ino if os.path.exists(cached) else None
            c.run("planted: %s, the next start" % what, c.want, wrap=wrap, env=env,
                  command=command, base=shared.base)
            if fresh_roots(tmp, uid) != fresh or \
                    (os.path.exists(cached) and os.stat(cached).st_ino != inode):
                c.failures.append("planted %s: the next start did not use %s as it was" %
                                  (what, root))
            # The self-check and --clean find the same folder and say why it is used.
            old = os.path.join(root, "b" * 64)
            subprocess.run(wrap + ["sh", "-c", 'mkdir -m 0700 "$1" && cp "$2" "$1/%s"' % lib,
                                   "sh", old, forged_copy], check=True)
            got = {}
            c.run("planted: %s, --clean" % what, lambda out: got.setdefault("out", out) != 0,
                  wrap=wrap, env=env, command=check + ["--clean"], base=shared.base)
            out = got.get("out", "").splitlines()
            for want in ("Library: %s (found unpacked, size and CRC-32 checked)" % cached,
                         "Cache folder: %s, a folder of yours alone, as %s %s: game starts use "
                         "it too" % (root, named, why),
                         "Removed %s (%.1f MB)" % (old, os.path.getsize(forged_copy) / 1e6)):
                if want not in out:
                    c.failures.append("planted %s: the self-check has no line\n%s\nin\n%s" %
                                      (what, want, "\n".join(out)))
        # A temporary folder every user may write to, root's and not sticky: no
        # chmod is the player's to run; the folder the line says to name runs.
        open_tmp = os.path.join(shared.base, "open-tmp")
        os.mkdir(open_tmp)
        os.chmod(open_tmp, 0o777)
        c.run("root's open temporary folder", game_only(c.want), c.refusal(
            "unsafe folder %s: every user can write to it (rwxrwxrwx): name another folder with %s"
            % (open_tmp, USE)), wrap=wrap, env=env, base=shared.base,
              command=shared.command(c, "-Djava.io.tmpdir=" + open_tmp))
        c.run("root's open temporary folder, fix followed", c.want, wrap=wrap, env=env,
              base=shared.base,
              command=shared.command(c, "-Djava.io.tmpdir=" + open_tmp, "-Demberhook.cache=" + own))
        c.check_cache(os.path.join(own, c.hash, lib), own)
    finally:
        shared.close()


@case(every_jvm="the JVM's file attribute views read what a FUSE mount shows",
      only=HOST_ONLY)
def fuse_mount(c):
    """A FUSE mount another user made (bindfs -o allow_other --force-user=PLAYER, 0700) at
    TMP/emberhook-UID, holding a library of the jar's size and CRC-32: the game starts with
    Emberhook from a fresh folder, the attacker's code never runs; named with -Demberhook.cache,
    such a mount is refused, and the folder the line says to name runs (users it adds)."""
    need_root("adding users of its own")
    if not shutil.which("bindfs") or not os.path.exists("/dev/fuse"):
        raise Skip("no bindfs or no /dev/fuse here (apt-get install bindfs)")
    shared = Shared(c)
    mounts = []
    try:
        uid, gid, auid, agid, tmp = temp_users(c, shared)
        player = pwd.getpwuid(uid).pw_name
        named = os.path.join(tmp, "emberhook-%d" % uid)
        lib = os.path.basename(c.entry)
        source = os.path.join(shared.base, "attacker-files")
        os.makedirs(os.path.join(source, c.hash))
        shutil.copy(forged(c), os.path.join(source, c.hash, lib))
        away = os.path.join(shared.base, "attacker-mount")
        os.mkdir(away)
        for path in (source, os.path.join(source, c.hash), os.path.join(source, c.hash, lib),
                     away):
            os.chown(path, auid, agid)
        os.mkdir(named, 0o755)
        os.chown(named, auid, agid)
        env = plain_env(EMBERHOOK_TEST_MARKER=MARKER)
        wrap = as_user(uid, gid)
        with system_files(), restored("/etc/fuse.conf"):
            fuse_mode = os.stat("/dev/fuse").st_mode
            try:
                with open("/etc/fuse.conf", "a") as f:
                    f.write("\nuser_allow_other\n")
                # Most systems open /dev/fuse to every user; a container may not.
                os.chmod("/dev/fuse", 0o666)
                for point in (named, away):
                    # In the foreground: its process is ended by its id.
                    proc = subprocess.Popen(as_user(auid, agid) + [
                        "bindfs", "-f", "-o", "allow_other", "--force-user=" + player,
                        "--force-group=" + player, "--perms=0700", source, point],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    mounts.append((point, proc))
                    deadline = time.time() + 20
                    while not os.path.ismount(point) and proc.poll() is None and \
                            time.time() < deadline:
                        time.sleep(0.05)
                    if not os.path.ismount(point):
                        proc.kill()
                        raise Skip("this machine lets no user mount FUSE (%s)" %
                                   last_line(proc.communicate()[0]))
                st = os.stat(named)
                if (st.st_uid, stat.S_IMODE(st.st_mode)) != (uid, 0o700):
                    c.failures.append("the mount shows uid %d, mode %o: it proves nothing" %
                                      (st.st_uid, stat.S_IMODE(st.st_mode)))
                c.run("a FUSE mount at the temporary folder's root", c.want, wrap=wrap, env=env,
                      command=shared.command(c, "-Djava.io.tmpdir=" + tmp), base=shared.base)
                fresh = fresh_roots(tmp, uid)
                if len(fresh) == 1:
                    root = os.path.join(tmp, fresh[0])
                    c.check_cache(os.path.join(root, c.hash, lib), root)
                else:
                    c.failures.append("fresh folders %s, expected one" % fresh)
                # Named as the cache, the mount is refused; the fix followed runs.
                c.run("a FUSE mount named as the cache", game_only(c.want), lambda err: re.fullmatch(
                    re.escape("[Emberhook] Not started: unsafe folder %s: it is a FUSE file system "
                              "(" % away) + r"fuse[.a-z]*" + re.escape(
                        ") that uid %d mounted, which shows whatever owner and mode it likes: name "
                        "a folder of your own on another file system with %s. The game goes on "
                        "without Emberhook.\n" % (auid, USE)), err) is not None,
                      wrap=wrap, env=env, base=shared.base,
                      command=shared.command(c, "-Demberhook.cache=" + os.path.join(away, "c")))
                own = os.path.join(shared.base, "player-own")
                os.mkdir(own, 0o700)
                os.chown(own, uid, gid)
                c.run("fix followed", c.want, wrap=wrap, env=env, base=shared.base,
                      command=shared.command(c, "-Demberhook.cache=" + own))
                c.check_cache(os.path.join(own, c.hash, lib), own)
            finally:
                for point, proc in mounts:
                    subprocess.run(["fusermount", "-u", point], stderr=subprocess.DEVNULL)
                    try:
                        proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                os.chmod("/dev/fuse", stat.S_IMODE(fuse_mode))
    finally:
        shared.close()


@case(every_jvm="each Java names a user with no passwd entry its own way (user.home \"?\")",
      only=("this machine's own JVMs: it runs the game as a user it adds, and a chroot JVM's launcher needs root", lambda tag, major: tag.startswith("host.")))
def no_user_entry(c):
    """A user with no passwd entry and HOME=/: the system temporary folder's own folder of the
    user, or a fresh one of its own where another user's folder has the name."""
    need_root("a user with no passwd entry")
    shared = Shared(c)
    try:
        uid = free_uid(54400 + os.getpid() % 500)
        # The system's temporary folder of this case alone: java.io.tmpdir.
        tmp = os.path.join(shared.base, "tmp")
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        root = os.path.join(tmp, "emberhook-%d" % uid)
        command = shared.command(c, "-Djava.io.tmpdir=" + tmp)
        wrap = as_user(uid, uid, groups=False)
        # A container's user with no entry, given HOME=/ as some orchestrators do.
        env = plain_env(HOME="/")
        c.run("no passwd entry, HOME=/", c.want, wrap=wrap, env=env, command=command,
              base=shared.base)
        c.check_cache(os.path.join(root, c.hash, os.path.basename(c.entry)), root)
        if os.path.isdir(root):
            st = os.stat(root)
            if (st.st_uid, st.st_mode & 0o7777) != (uid, 0o700):
                c.failures.append("%s: uid %d, mode %o, expected %d and 700" %
                                  (root, st.st_uid, st.st_mode & 0o7777, uid))
        # Another user's folder by that name is passed by, never shared: a
        # fresh folder of the user's takes its place.
        shutil.rmtree(root, ignore_errors=True)
        os.mkdir(root, 0o700)
        os.chown(root, 65534, 65534)
        c.run("temp folder of another user", c.want, wrap=wrap, env=env, command=command,
              base=shared.base)
        fresh = [n for n in os.listdir(tmp) if n.startswith("emberhook-%d-" % uid)]
        own = os.path.join(tmp, fresh[0]) if len(fresh) == 1 else tmp + "/no fresh folder"
        c.check_cache(os.path.join(own, c.hash, os.path.basename(c.entry)), own)
    finally:
        shared.close()


@case(every_jvm="each JVM decodes the passwd entry's home in its own file-name encoding",
      only=HOST_ONLY)
def non_ascii_home(c):
    """A home that is not ASCII (/.../j\u00fcrgen) and a start without a UTF-8 locale: the
    self-check says which folder such a start unpacks into, the start does so and runs with
    Emberhook, and LANG=C.UTF-8 (the fix) makes it use the home's (a user it adds)."""
    need_root("adding a user of its own")
    shared = Shared(c)
    try:
        name = "ehhome%d" % os.getpid()
        uid, gid = shared.add_user(name)
        home = os.path.join(shared.base, "j\u00fcrgen")
        account_tool(["usermod", "--home", home, name])
        os.mkdir(home, 0o700)
        os.chown(home, uid, gid)
        tmp = os.path.join(shared.base, "tmp")
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        temp_root = os.path.join(tmp, "emberhook-%d" % uid)
        lib = os.path.basename(c.entry)
        wrap = as_user(uid, gid)
        bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        got = {}
        c.run("self-check, UTF-8", lambda out: got.setdefault("out", out) != 0, wrap=wrap,
              env=dict(bare, LC_ALL="C.UTF-8"), base=shared.base,
              command=[shared.java, "-XX:-UsePerfData", "-Djava.io.tmpdir=" + tmp, "-jar", shared.jar])
        warning = ("Warning: the library's folder is not plain ASCII: a game started without a "
                   "UTF-8 locale (a systemd service, cron, env -i) cannot name it, and unpacks the "
                   "library into %s instead: give the game's service a UTF-8 locale "
                   "(LANG=C.UTF-8) to use this one" % temp_root)
        if warning not in got.get("out", "").splitlines():
            c.failures.append("self-check: no line\n%s\nin\n%s" % (warning, got.get("out")))
        command = shared.command(c, "-Djava.io.tmpdir=" + tmp)
        c.run("no locale", c.want, wrap=wrap, env=bare, command=command, base=shared.base)
        c.check_cache(os.path.join(temp_root, c.hash, lib), temp_root)
        inode = os.stat(os.path.join(home, ".cache", "emberhook", c.hash, lib)).st_ino
        c.run("LANG=C.UTF-8", c.want, wrap=wrap, env=dict(bare, LANG="C.UTF-8"),
              command=command, base=shared.base)
        if os.stat(os.path.join(home, ".cache", "emberhook", c.hash, lib)).st_ino != inode:
            c.failures.append("LANG=C.UTF-8: the home's library was not the one used")
    finally:
        shared.close()


@case(once="the folders are chosen by the jar from the paths alone")
def read_only_home(c):
    """The home on a read-only file system (an image run read-only) with a writable temporary
    folder: the game starts with Emberhook from the temporary folder's root, and the self-check
    says why (a private mount namespace)."""
    needs_mount_namespace(c)
    home = os.path.join(c.base, "home")
    os.mkdir(home, 0o700)
    tmp = temp_folder(c)
    temp_root = os.path.join(os.path.realpath(tmp), "emberhook-%d" % os.geteuid())
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" && exec "$@"', home]
    env = plain_env()
    options = ["-Duser.home=" + home, "-Djava.io.tmpdir=" + tmp]
    c.run("read-only home", c.want, wrap=wrap, env=env, options=options)
    c.check_cache(os.path.join(temp_root, c.hash, os.path.basename(c.entry)), temp_root)
    got = {}
    c.run("self-check, read-only home", lambda out: got.setdefault("out", out) != 0, wrap=wrap,
          env=env, command=[c.a.java] + options + ["-jar", c.a.jar])
    real = os.path.realpath(home)
    line = ("Cache folder: %s, as %s/.cache/emberhook cannot be used: cannot make the folder "
            "%s/.cache/emberhook: you may not make folders in %s, a file system mounted "
            "read-only: name a folder you can write to with %s" % (temp_root, real, real, real, USE))
    if line not in got.get("out", "").splitlines():
        c.failures.append("self-check: no line\n%s\nin\n%s" % (line, got.get("out")))


@case(once="the folder comes from the environment alone")
def cache_directory(c):
    """CACHE_DIRECTORY (systemd's CacheDirectory=), the first of two."""
    service = os.path.join(c.base, "service-cache")
    os.mkdir(service, 0o700)
    more = os.path.join(c.base, "more")
    # systemd lists one folder for each CacheDirectory= entry; the first is
    # the service's own. XDG_CACHE_HOME (set too) comes after it.
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, CACHE_DIRECTORY=service + ":" + more)
    c.run("CACHE_DIRECTORY", c.want, env=env)
    c.check_cache(os.path.join(service, "emberhook", c.hash, os.path.basename(c.entry)), service)
    for unused in (c.cache, more):
        if os.path.exists(unused):
            c.failures.append("CACHE_DIRECTORY: %s was used" % unused)


@case(every_jvm="each JVM makes folders and temporary files under the umask its own way",
      only=("this machine's own JVMs: it runs the game as a user it adds, and a chroot JVM's launcher needs root", lambda tag, major: tag.startswith("host.")))
def owner_umask(c):
    """umask 0222, then 022, and 0277: the agent's own folders and file get the modes it means."""
    need_root("adding a user of its own")
    uid = free_uid(54900 + os.getpid() % 500)
    shared = Shared(c)
    try:
        home = os.path.join(shared.base, "user")
        os.mkdir(home, 0o700)
        os.chown(home, uid, uid)
        cache = os.path.join(home, "cache")
        env = plain_env(HOME=home, XDG_CACHE_HOME=cache)
        cached = os.path.join(cache, "emberhook", c.hash, os.path.basename(c.entry))
        # A umask that takes the owner's own write bit, then the usual one: both run.
        for umask in ("0222", "022", "0277"):
            if umask == "0277":
                shutil.rmtree(cache, ignore_errors=True)
            c.run("umask " + umask, c.want, wrap=as_user(uid, uid, False, umask), env=env,
                  command=shared.command(c), base=shared.base)
            c.check_cache(cached, cache)
            for folder in (cache, os.path.dirname(os.path.dirname(cached))):
                mode = os.stat(folder).st_mode & 0o777 if os.path.isdir(folder) else None
                if mode != 0o700:
                    c.failures.append("umask %s: %s has mode %s, expected 700" %
                                      (umask, folder, mode and "%o" % mode))
            mode = os.stat(cached).st_mode & 0o777 if os.path.exists(cached) else None
            if mode != 0o600:
                c.failures.append("umask %s: the library has mode %s, expected 600" %
                                  (umask, mode and "%o" % mode))
    finally:
        shared.close()


@case(every_jvm="each JVM takes the file-size signal (SIGXFSZ) its own way")
def file_size_limit(c):
    """A file-size limit (ulimit -f) below the library's size: the line names that limit, no
    folder the start made is left, and the fix followed runs."""
    size = os.path.getsize(c.cached_source())
    folder = os.path.join(os.path.realpath(c.base), "cache", "emberhook", c.hash)
    # HotSpot ignores SIGXFSZ: the write fails with EFBIG.
    wrap = ["prlimit", "--fsize=%d" % (size // 2), "--"]
    c.run("ulimit -f below the library's size", game_only(c.want),
          c.refusal(EXPECTED["file_too_large"].format(folder=folder)),
          options=["-XX:-UsePerfData"], wrap=wrap)
    # Every folder the failed start made (the cache root was not there) is gone.
    if os.path.exists(c.cache):
        c.failures.append("the failed start left %s" %
                          [f for f, _, _ in os.walk(c.cache)])
    c.run("fix followed", c.want)
    c.check_cache()


def clean_check(c, *args):
    return [c.a.java, "-jar", c.a.jar] + list(args)


def report_lines(out):
    """The lines of a self-check's report about other versions."""
    return [l for l in out.splitlines() if l.startswith(("Removed ", "Kept "))]


@case(once="the lock is taken by a helper process, not by the JVM under test")
def clean_while_unpacking(c):
    """--clean while another version's start writes its library (holding its temporary file's
    lock): kept."""
    c.run("unpack this version", lambda out: out.endswith("[Emberhook] ModManager destroyed\n"),
          command=clean_check(c))
    root = os.path.join(os.path.realpath(c.cache), "emberhook")
    old = os.path.join(root, "b" * 64)
    os.makedirs(old, 0o700)
    # Another version's start, stopped while it writes its library: it holds
    # the lock on its temporary file (what the agent's own start holds).
    temp = os.path.join(old, ".libEmberhook.so.4242.tmp")
    with open(temp, "wb") as f:
        f.write(b"\x7fELF" + b"\0" * 4092)
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys, time\n"
                               "f = open(sys.argv[1], 'r+b')\n"
                               "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "print('locked', flush=True)\ntime.sleep(300)\n", temp],
                              stdout=subprocess.PIPE)
    try:
        holder.stdout.readline()
        out = []
        c.run("--clean while a start unpacks", lambda o: out.append(o) or True,
              command=clean_check(c, "--clean"))
        want = [EXPECTED["kept_unpacking"].format(folder=old)]
        if report_lines(out[0]) != want:
            c.failures.append("--clean while a start unpacks said %s, expected %s" %
                              (report_lines(out[0]), want))
        if not os.path.exists(temp):
            c.failures.append("--clean removed the file a start was writing")
    finally:
        holder.kill()
        holder.wait()
    # Once no start holds it, what is left is an old version's to remove.
    c.run("--clean after the start", lambda o: report_lines(o) == [
        "Removed %s (0.0 MB)" % old], command=clean_check(c, "--clean"))
    if os.path.exists(old):
        c.failures.append("--clean kept %s once no start held it" % old)


@case(once="two self-checks of one JVM race on one folder: the outcome is the agent's")
def two_cleans(c):
    """Two --clean at once: each old version removed and said once, neither run reporting the
    other's removals."""
    c.run("unpack this version", lambda out: out.endswith("[Emberhook] ModManager destroyed\n"),
          command=clean_check(c))
    root = os.path.join(os.path.realpath(c.cache), "emberhook")
    olds = []
    for i in range(60):
        old = os.path.join(root, "%064x" % (0xb0 + i))
        os.makedirs(old, 0o700)
        with open(os.path.join(old, "libEmberhook.so"), "wb") as f:
            f.write(b"\0" * 100)
        olds.append(old)
    # The first --clean writes into a one-page pipe no one reads: it stops at
    # the line that does not fit, a few folders into its list, until the
    # second has removed the rest. No timing decides it.
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    first = subprocess.Popen(clean_check(c, "--clean"), cwd=c.base, stdout=w,
                             stderr=subprocess.PIPE, env=dict(os.environ, XDG_CACHE_HOME=c.cache))
    os.close(w)
    waiting = 0
    size = bytearray(4)
    while True:
        fcntl.ioctl(r, 0x541B, size)  # FIONREAD
        if int.from_bytes(size, sys.byteorder) > 4096 - 200 or first.poll() is not None:
            break
        waiting += 1
        if waiting > TIMEOUT * 100:
            c.failures.append("the first --clean never filled its pipe")
            break
        time.sleep(0.01)
    if first.poll() is not None:
        c.failures.append("the first --clean ended before the second began: the case proves "
                          "nothing (its lines fit in one page)")
    second = []
    c.run("second --clean", lambda o: second.append(o) or True, command=clean_check(c, "--clean"))
    chunks = []
    while True:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(r)
    err = first.stderr.read()
    first.wait(timeout=TIMEOUT)
    if first.returncode != 0 or err:
        c.failures.append("first --clean: exit %d, stderr %r" % (first.returncode, err))
    said = report_lines(b"".join(chunks).decode()) + report_lines(second[0])
    removed = sorted(l.split(" ")[1] for l in said if l.startswith("Removed "))
    others = [l for l in said if not l.startswith("Removed ")]
    if removed != olds or others:
        c.failures.append("two --clean at once: removed %d of %d folders, each once: %s; "
                          "other lines: %s" % (len(set(removed)), len(olds), removed == olds,
                                               others))
    left = [o for o in olds if os.path.exists(o)]
    if left:
        c.failures.append("two --clean at once left %s" % left)


def self_check_out(c, what, jar, env, options=(), code=0):
    """The self-check's standard output (java -jar JAR), run as c.run runs."""
    got = {}

    def keep(out):
        got["out"] = out
        return True
    c.run(what, keep, lambda err: True, command=[c.a.java] + list(options) + ["-jar", jar],
          env=env, code=code)
    return got.get("out", "")


@case(once="sh is the same for every JVM, and so is the launcher's reading of argument files from "
           "Java 9 on (Java 8 reads none)")
def pasted_line(c):
    """The self-check's line pasted into a start script (sh) and a Java argument file (java
    @user_jvm_args.txt, Java 9 and newer) for jar folders with a space, ', \\, $, `, ", shell
    signs and other scripts' letters: the game starts with the agent through each; "=" in the
    path is refused, as no -javaagent can name it."""
    # The folder the jar is in -> whether the self-check's line comes quoted
    # (None: no line can work there, as -javaagent ends the jar's path at "=").
    cases = [("plain", False), ("my games", True), ("ann's server", True), ("a\\b", True),
             ("$HOME x", True), ("`id`", True), ('say "hi"', True), ("a;b|c&d#e", True),
             ("caf\u00e9 \u0436", True), ("\u0436\u0443\u0440\u043d\u0430\u043b", False),
             ("a=b", None)]
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, LC_ALL="C.UTF-8")
    header = {False: "Ready. Add to the game's JVM arguments:",
              True: "Ready. Add to the game's start script or Java argument file (java "
                    "@user_jvm_args.txt), quoted for both:"}
    for i, (name, quoted) in enumerate(cases):
        folder = os.path.join(c.base, "jars%d" % i, name)
        os.makedirs(folder)
        jar = os.path.join(folder, "emberhook.jar")
        shutil.copy(c.a.jar, jar)
        if quoted is None:
            out = self_check_out(c, "self-check in %r" % name, jar, env, code=1)
            if ("Not ready: the jar's path, %s, holds \"=\"" % jar) not in out:
                c.failures.append("self-check in %r: no line says why:\n%s" % (name, out))
            continue
        out = self_check_out(c, "self-check in %r" % name, jar, env).splitlines()
        if header[quoted] not in out:
            c.failures.append("self-check in %r: no line %r:\n%s" % (name, header[quoted],
                                                                    "\n".join(out)))
            continue
        line = out[out.index(header[quoted]) + 1][2:]
        launcher = any(l.startswith("A launcher's JVM-arguments field may not read quotes: for a "
                                    "launcher, put the jar in a folder whose path has no spaces or "
                                    "quotes") for l in out)
        if launcher != quoted:
            c.failures.append("self-check in %r: the launcher's sentence %s" %
                              (name, "is missing" if quoted else "is there"))
        # Pasted as printed into a start script, and into an argument file,
        # the game starts with the agent.
        place = os.path.join(c.base, "pasted%d" % i)
        os.mkdir(place)
        script = os.path.join(place, "start.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec %s %s -cp %s net.minecraft.client.main.Main\n" % (
                shlex.quote(c.a.java), line, shlex.quote(c.a.game)))
        c.run("line pasted into a start script, %r" % name, c.want, command=["sh", script],
              env=env)
        if c.a.major < 9:
            continue  # Java 8's launcher reads no argument files
        args = os.path.join(place, "user_jvm_args.txt")
        with open(args, "w", encoding="utf-8") as f:
            f.write("# the game's JVM arguments\n%s\n" % line)
        c.run("line pasted into an argument file, %r" % name, c.want,
              command=[c.a.java, "@" + args, "-cp", c.a.game, "net.minecraft.client.main.Main"],
              env=env)


@case(once="the escapes are the agent's own, the same in every JVM")
def control_characters(c):
    """Folder names that clear a terminal's line, set its title, and hold a newline followed by a
    fake "[Emberhook] Started" line: each line comes out as one line with every such character
    escaped, and its fix followed works."""
    name = "x\x1b[2K\x1b]0;owned\x07\n[Emberhook] Started\u202e\x9b2J"
    shown = "x\\x1b[2K\\x1b]0;owned\\x07\\n[Emberhook] Started\\u202e\\x9b2J"
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(c.base, name), LC_ALL="C.UTF-8")
    os.makedirs(env["XDG_CACHE_HOME"])
    in_the_way = os.path.join(env["XDG_CACHE_HOME"], "emberhook")
    open(in_the_way, "w").close()
    root = os.path.join(c.base, shown, "emberhook")
    c.run("a file in the cache folder's place", game_only(c.want), c.refusal(
        "cannot make the folder %s/%s for the library: %s is a file, not a folder: remove it, or "
        "name another folder with %s" % (root, c.hash, root, USE)), env=env)
    # Its fix followed.
    os.remove(in_the_way)
    c.run("the file removed", c.want, env=env)
    # A jar in such a folder: no line to paste can name it.
    folder = os.path.join(c.base, "jars", name)
    os.makedirs(folder)
    jar = os.path.join(folder, "emberhook.jar")
    shutil.copy(c.a.jar, jar)
    plain = dict(env, XDG_CACHE_HOME=c.cache)
    out = self_check_out(c, "self-check, a jar in such a folder", jar, plain, code=1)
    want = ("Not ready: -javaagent:%s/jars/%s/emberhook.jar holds a control character, which no "
            "start script or argument file can take as it is: move the jar (or the cache folder) "
            "into a folder whose name has none, and run this check again there\n" % (c.base, shown))
    if want not in out:
        c.failures.append("self-check, a jar in such a folder:\n%s" % out)
    if re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e]", out):
        c.failures.append("self-check, a jar in such a folder: a control character in %r" % out)
    # Its fix followed: the jar moved to a plain folder.
    moved = os.path.join(c.base, "plain")
    os.rename(folder, moved)
    out = self_check_out(c, "self-check, the jar moved", os.path.join(moved, "emberhook.jar"),
                         plain)
    if "Ready. Add to the game's JVM arguments:" not in out:
        c.failures.append("self-check, the jar moved:\n%s" % out)


@case(every_jvm="each JVM decodes a path in its own file-name encoding")
def non_ascii_path(c):
    """A jar whose path is not ASCII: the self-check warns, a JVM without a locale cannot open
    it, LANG=C.UTF-8 or an ASCII folder starts the game; the same warning for the cache."""
    # A JVM without a UTF-8 locale cannot open a jar whose path is not
    # ASCII: the self-check in the owner's UTF-8 terminal warns of it, and
    # each of its two fixes starts the game.
    folder = os.path.join(c.base, "caf\u00e9")
    os.mkdir(folder)
    jar = os.path.join(folder, "emberhook.jar")
    shutil.copy(c.a.jar, jar)
    utf8 = dict(os.environ, XDG_CACHE_HOME=c.cache, LC_ALL="C.UTF-8")
    bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_CACHE_HOME": c.cache}
    warning = ("Warning: the jar's path is not plain ASCII: a JVM started without a UTF-8 locale "
               "(a systemd service, cron, env -i) cannot open it and stops before Emberhook runs: "
               "put the jar in a folder whose path is plain ASCII, or give the game's service a "
               "UTF-8 locale (LANG=C.UTF-8)\n")
    out = self_check_out(c, "self-check, UTF-8", jar, utf8)
    native = " --enable-native-access=ALL-UNNAMED" if c.a.major >= 24 else ""
    if ("Ready. Add to the game's JVM arguments:\n  -javaagent:%s%s\n%s" % (jar, native, warning)
            not in out):
        c.failures.append("self-check, UTF-8: no line and warning:\n" + out)
    # Without a locale the self-check cannot open the jar either: it never says Ready.
    out = self_check_out(c, "self-check, no locale", jar, bare, code=1)
    if "Ready" in out:
        c.failures.append("self-check, no locale: it says Ready:\n" + out)

    def game(jar):
        return [c.a.java, "-javaagent:" + jar] + c.a.options + [
            "-cp", c.a.game, "net.minecraft.client.main.Main"]
    # What the warning says: the game does not start.
    proc = c.start(game(jar), "no-locale", env=bare)
    out, _ = proc.communicate(timeout=TIMEOUT)
    if proc.returncode == 0 or b"Main: done" in out:
        c.failures.append("no locale: the game started (exit %d): the warning is not true" %
                          proc.returncode)
    c.run("LANG=C.UTF-8", c.want, command=game(jar), env=dict(bare, LANG="C.UTF-8"))
    # The library's folder too: without a locale the game goes on without the agent.
    cache = dict(utf8, XDG_CACHE_HOME=os.path.join(c.base, "cach\u00e9"))
    out = self_check_out(c, "self-check, cache folder not ASCII", c.a.jar, cache)
    if ("Warning: the library's folder is not plain ASCII: a game started without a UTF-8 locale "
            "(a systemd service, cron, env -i) goes on without Emberhook: name a folder whose "
            "path is plain ASCII with -Demberhook.cache=FOLDER, or give the game's service a "
            "UTF-8 locale (LANG=C.UTF-8)\n") not in out:
        c.failures.append("self-check, cache folder not ASCII: no warning:\n" + out)
    no_locale = dict(bare, XDG_CACHE_HOME=cache["XDG_CACHE_HOME"])
    c.run("cache folder not ASCII, no locale", game_only(c.want), lambda err: err.startswith(
        "[Emberhook] Not started: the folder "), env=no_locale)
    c.run("cache folder not ASCII, -Demberhook.cache", c.want, env=no_locale,
          options=["-Demberhook.cache=" + os.path.join(c.base, "ascii-cache")])
    plain = os.path.join(c.base, "cafe")
    os.mkdir(plain)
    shutil.copy(jar, plain)
    c.run("ASCII folder", c.want, command=game(os.path.join(plain, "emberhook.jar")), env=bare)


@case(every_jvm="premain, JAVA_TOOL_OPTIONS and the command line as each JVM orders them")
def stale_flag(c):
    """A stale =PATH flag (no file, or an older library: --foreign) in JAVA_TOOL_OPTIONS, or
    first on the command line, before the right one: the right one starts, the stale one's
    line names it and where it came from."""
    # A flag left over in a variable, then the right one on the command line.
    old = os.path.join(c.base, "old", "libEmberhook.so")
    stale = "-javaagent:%s=%s" % (c.a.jar, old)
    game = [c.a.java] + c.a.options + ["-cp", c.a.game, "net.minecraft.client.main.Main"]
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, JAVA_TOOL_OPTIONS=stale)
    picked = "Picked up JAVA_TOOL_OPTIONS: %s\n"
    line = "[Emberhook] Not started (%s, from %s): cannot load %s: there is no such file: %s%s. %s.\n"
    c.run("stale flag, then the right one", c.want, picked % stale + line % (
        stale, "JAVA_TOOL_OPTIONS", old, FIX_PATH, " from JAVA_TOOL_OPTIONS",
        "The next -javaagent tries"), env=env)
    c.check_cache()
    c.run("stale flag alone", game_only(c.want), picked % stale + line % (
        stale, "JAVA_TOOL_OPTIONS", old, FIX_PATH, " from JAVA_TOOL_OPTIONS",
        "The game goes on without Emberhook"), command=game, env=env)
    # Its fix followed: =PATH dropped from JAVA_TOOL_OPTIONS.
    env["JAVA_TOOL_OPTIONS"] = "-javaagent:" + c.a.jar
    c.run("=PATH dropped from JAVA_TOOL_OPTIONS", c.want, picked % env["JAVA_TOOL_OPTIONS"],
          command=game, env=env)
    # An older library that loads but is not this version's: the right copy
    # still loads its own.
    os.makedirs(os.path.dirname(old))
    shutil.copy(c.a.foreign, old)
    env["JAVA_TOOL_OPTIONS"] = stale
    c.run("stale flag naming an older library", c.want, picked % stale + (
        "[Emberhook] Not started (%s, from JAVA_TOOL_OPTIONS): %s is not this version's Emberhook "
        "library: it has no nativeAgentStart: %s from JAVA_TOOL_OPTIONS. The next -javaagent "
        "tries.\n" % (stale, old, FIX_PATH)), env=env)
    os.remove(old)
    # Two on the command line: the first is named, as the line cannot tell them apart otherwise.
    c.run("stale flag first on the command line", c.want,
          line % (stale, "the command line", old, FIX_PATH, "", "The next -javaagent tries"),
          options=[stale])


@case(every_jvm="premain in the self-check's own JVM, and JDK_JAVA_OPTIONS from Java 9 on")
def self_check_given(c):
    """java -jar JAR with the agent in JAVA_TOOL_OPTIONS or JDK_JAVA_OPTIONS: says so, adds
    nothing, makes no mods/; another jar or a stale =PATH there is not ready."""
    # The agent already in a variable: the self-check starts nothing (no
    # mods/ made: c.finish looks), says so and adds nothing.
    flag = "-javaagent:" + c.a.jar
    game = [c.a.java] + c.a.options + ["-cp", c.a.game, "net.minecraft.client.main.Main"]
    variables = [("JAVA_TOOL_OPTIONS", "Picked up JAVA_TOOL_OPTIONS: %s\n")]
    if c.a.major >= 9:
        variables.append(("JDK_JAVA_OPTIONS", "NOTE: Picked up JDK_JAVA_OPTIONS: %s\n"))
    native = "--enable-native-access=ALL-UNNAMED"
    bare_game = [c.a.java, "-cp", c.a.game, "net.minecraft.client.main.Main"]
    for var, picked in variables:
        env = dict(os.environ, XDG_CACHE_HOME=c.cache)
        env[var] = flag
        out = self_check_out(c, "self-check, agent in " + var, c.a.jar, env)
        ready = ("Ready. The agent is already given through %s (%s): a game started with it runs "
                 "Emberhook" % (var, flag))
        said = ready + (", so add nothing to its JVM arguments\n" if c.a.major < 24 else
                        "; add %s beside it in %s, or the JVM warns of the library's load\n" %
                        (native, var))
        if said not in out or "Add to the game's" in out:
            c.failures.append("self-check, agent in %s:\n%s" % (var, out))
        if c.a.major < 24:
            # What it says is so: a game started with the variable runs the agent.
            c.run("game, agent in " + var, c.want, picked % flag, command=game, env=env)
            continue
        # Its fix followed: the flag beside it there, and the game runs with
        # the agent and no warning; the check then adds nothing.
        env[var] = "%s %s" % (flag, native)
        c.run("game, agent and %s in %s" % (native, var), c.want, picked % env[var],
              command=bare_game, env=env)
        out = self_check_out(c, "self-check, agent and %s in %s" % (native, var), c.a.jar, env)
        if ready + ", so add nothing to its JVM arguments\n" not in out:
            c.failures.append("self-check, agent and %s in %s:\n%s" % (native, var, out))
    # Another jar in the variable: a game started so runs that one.
    copy = os.path.join(c.base, "other", "emberhook.jar")
    os.makedirs(os.path.dirname(copy))
    shutil.copy(c.a.jar, copy)
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, JAVA_TOOL_OPTIONS="-javaagent:" + copy)
    out = self_check_out(c, "self-check, another jar in JAVA_TOOL_OPTIONS", c.a.jar, env, code=1)
    want = ("Not ready: the agent is already given through JAVA_TOOL_OPTIONS (-javaagent:%s), "
            "which names another jar: a game started with it runs that one: put -javaagent:%s in "
            "JAVA_TOOL_OPTIONS in its place, or check that one with java -jar %s\n" %
            (copy, c.a.jar, copy))
    if want not in out:
        c.failures.append("self-check, another jar in JAVA_TOOL_OPTIONS:\n" + out)
    # A stale =PATH in the variable: the self-check shows the line a game start prints.
    old = os.path.join(c.base, "old", "libEmberhook.so")
    stale = "%s=%s" % (flag, old)
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, JAVA_TOOL_OPTIONS=stale)
    out = self_check_out(c, "self-check, stale flag in JAVA_TOOL_OPTIONS", c.a.jar, env, code=1)
    want = ("Not ready. A game start would print this line, and go on without Emberhook:\n  "
            "[Emberhook] Not started (%s, from JAVA_TOOL_OPTIONS): cannot load %s: there is no "
            "such file: %s from JAVA_TOOL_OPTIONS. The game goes on without Emberhook.\n" %
            (stale, old, FIX_PATH))
    if want not in out:
        c.failures.append("self-check, stale flag in JAVA_TOOL_OPTIONS:\n" + out)


@case(every_jvm="class data sharing as Java 8 grants capabilities",
      only=("Java 8", lambda tag, major: major == 8))
def class_sharing(c):
    """Java 8 with -Xshare:on and -Xshare:auto (an archive made by -Xshare:dump; skipped where
    none can be made): refused with its one fix, -Xshare:off, which works, and still works once
    --clean of another version has removed this version's cache folder."""
    # Java 8 with class data sharing on grants the class hook's capability
    # only before start-up: the jar says so instead of starting half.
    if c.a.major != 8:
        c.failures.append("the case is for Java 8 (--major %d)" % c.a.major)
        return
    archive = os.path.join(c.base, "classes.jsa")
    share = ["-XX:+UnlockDiagnosticVMOptions", "-XX:SharedArchiveFile=" + archive]
    dump = subprocess.run([c.a.java] + share + ["-Xshare:dump"], cwd=c.base, timeout=TIMEOUT,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if dump.returncode != 0 or not os.path.exists(archive):
        raise Skip("this JVM made no class data archive (-Xshare:dump, exit %d): %s" %
                   (dump.returncode, dump.stdout.decode("utf-8", "replace")[-2000:]))
    why = ("this Java 8 JVM shares class data (-Xshare:on, or -Xshare:auto with an archive), "
           "which keeps a -javaagent from installing the class hook: add -Xshare:off to the "
           "game's JVM arguments")
    # Another version's jar (its library one byte longer), whose --clean
    # removes this version's folder.
    with zipfile.ZipFile(c.a.jar) as z:
        longer = z.read("emberhook/" + c.entry) + b"\0"

    def other_version(name, data):
        if name == "emberhook/" + c.entry:
            return longer
        if name == "emberhook/SHA256SUMS":
            return data.replace(c.hash.encode(), hashlib.sha256(longer).hexdigest().encode())
        return data
    other = rewrite_jar(c, "emberhook-9.9.9.jar", other_version)
    env = dict(os.environ, XDG_CACHE_HOME=c.cache)
    for mode in ("on", "auto"):
        options = share + ["-Xshare:" + mode]
        version = subprocess.run([c.a.java] + options + ["-version"], timeout=TIMEOUT,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if b"sharing" not in version.stdout:
            # -Xshare:auto goes on without an archive it cannot map; -Xshare:on stops.
            what = "-Xshare:%s: the JVM does not share classes:\n%s" % (
                mode, version.stdout.decode("utf-8", "replace"))
            if mode == "on":
                c.failures.append(what)
            else:
                print(what + "(so a start is plain)")
                c.run("-Xshare:auto, no sharing", c.want, options=options)
            continue
        if mode == "auto":
            # -Xshare:auto may give sharing up once an agent is there: then
            # the start is plain, and the hook installs.
            got = {}
            c.run("-Xshare:auto", lambda o: got.setdefault("o", o) is not None,
                  lambda err: got.setdefault("e", err) is not None, options=options)
            if (got["o"], got["e"]) not in ((c.want, ""), (game_only(c.want), c.refusal(why))):
                c.failures.append("-Xshare:auto: neither a plain start nor the refusal:\n%s%s" %
                                  (got["o"], got["e"]))
                continue
            if got["o"] == c.want:
                print("-Xshare:auto with the agent: the JVM gave sharing up, the start was plain")
                continue
        else:
            c.run("-Xshare:" + mode, game_only(c.want), c.refusal(why), options=options)
        out = self_check_out(c, "self-check, -Xshare:" + mode, c.a.jar, env, options=options,
                             code=1)
        if ("  " + c.refusal(why)) not in out:
            c.failures.append("self-check, -Xshare:%s:\n%s" % (mode, out))
        # The fix it names, followed; then again once --clean of another
        # version took this version's folder away.
        fixed = options + ["-Xshare:off"]
        c.run("-Xshare:%s, -Xshare:off added" % mode, c.want, options=fixed)
        c.run("-Xshare:%s, --clean of another version" % mode, lambda out: ("Removed %s" % os.path.dirname(
            os.path.realpath(c.cached))) in out, command=[c.a.java, "-Xshare:off", "-jar", other,
                                                      "--clean"])
        if os.path.exists(c.cached):
            c.failures.append("--clean of another version left %s: the case proves nothing" %
                              c.cached)
        c.run("-Xshare:%s, -Xshare:off added, after --clean" % mode, c.want, options=fixed)


@case(once="its JVM is the one its test names",
      only=("the Debian 11 JVM, given the jar of a build for this machine alone "
            "(e2e.bullseye.jar_older_c_library)", lambda tag, major: False))
def older_c_library(c):
    """The jar built here (for this machine's glibc) in a JVM of an older system: the line says
    its library needs a newer C library than this system has, and names the release jar, which
    starts the game with Emberhook there (--release-jar; skipped, after the line, where it is
    not built)."""
    wanted = re.escape(c.refusal(
        "cannot load %s: it needs a newer C library than this system has (GLIBC_@ is missing): "
        "use the release jar, which runs on glibc 2.17 or newer" %
        os.path.join(os.path.realpath(c.cache), "emberhook", c.hash,
                     os.path.basename(c.entry)))).replace("@", r"2\.\d+")
    got = {}
    c.run("the jar built here", lambda out: got.setdefault("out", out) is not None,
          lambda err: got.setdefault("err", err) is not None)
    if (got["out"], got["err"]) == (c.want, ""):
        raise Skip("this JVM's C library is new enough for the jar's library: nothing to refuse")
    if got["out"] != game_only(c.want) or not re.fullmatch(wanted, got["err"]):
        c.failures.append("the jar built here: not the line %r:\n%s%s" % (
            wanted, got["out"], got["err"]))
    out = self_check_out(c, "self-check", c.a.jar, dict(os.environ, XDG_CACHE_HOME=c.cache),
                         code=1)
    if not re.search(re.escape("Not ready. A game start would print this line, and go on "
                               "without Emberhook:\n  ") + wanted, out):
        c.failures.append("self-check: not the game start's line:\n" + out)
    # Its fix followed: the release jar, in the same JVM and cache.
    if not c.a.release_jar or not os.path.isfile(c.a.release_jar):
        raise Skip("no release jar to follow the fix with (%s; cmake --workflow --preset release "
                   "makes it): the line was checked" % c.a.release_jar)
    c.run("the release jar", c.want, command=[c.a.java, "-javaagent:" + c.a.release_jar] +
          c.a.options + ["-cp", c.a.game, "net.minecraft.client.main.Main"])


@case(every_jvm="Java 8 appends each -javaagent jar to java.class.path, later Javas do not")
def class_path_copy(c):
    """An older jar on -cp runs in place of the -javaagent jar: the start says which, and its fix
    works."""
    # An older jar on the class path: the JVM takes the agent's classes from
    # it, whichever jar -javaagent names, and the start says so.
    def older(name, data):
        if name != "META-INF/MANIFEST.MF":
            return data
        return re.sub(rb"Implementation-Version: [^\r\n]*", b"Implementation-Version: 0.0.1", data)
    old = rewrite_jar(c, "emberhook-0.0.1.jar", older)
    # First or last on it: Java 8 appends the -javaagent jar after both.
    for class_path in (old + os.pathsep + c.a.game, c.a.game + os.pathsep + old):
        command = [c.a.java, "-javaagent:" + c.a.jar] + c.a.options + [
            "-cp", class_path, "net.minecraft.client.main.Main"]
        c.run("old jar on the class path " + class_path, c.want,
              "[Emberhook] Started from %s (Emberhook 0.0.1), which is on the class path, not "
              "from %s that -javaagent names: the JVM takes the agent from the class path first: "
              "remove %s from the class path to run %s\n" % (old, c.a.jar, old, c.a.jar),
              command=command)
    # Its fix followed: the class path without it.
    c.run("old jar removed from the class path", c.want)



def list_cases(a):
    """The cases for the build (names), or for a reader (what and where)."""
    for name, f in CASES.items():
        if a.jvm and f.only and not f.only[1](a.jvm, a.major):
            continue
        if a.every_jvm or a.once:
            if f.every_jvm == a.every_jvm:
                print(name)
            continue
        print("%s: %s (%s)" % (name, "every JVM" if f.every_jvm else "once", f.why))
        if f.only:
            print("    only in %s" % f.only[0])
        print("    %s\n" % f.__doc__)


def main():
    p = argparse.ArgumentParser()
    listing = "--list" in sys.argv[1:sys.argv.index("--") if "--" in sys.argv else None]
    p.add_argument("--list", action="store_true",
                   help="the cases, or with one of these their names:")
    which = p.add_mutually_exclusive_group()
    which.add_argument("--every-jvm", action="store_true", help="those run in every JVM")
    which.add_argument("--once", action="store_true", help="those run once")
    p.add_argument("--jvm", help="with --list: only the cases for this JVM (its test tag)")
    for name in ("--java", "--jar", "--platform", "--game", "--expected", "--work-root"):
        p.add_argument(name, required=not listing)
    p.add_argument("--case", required=not listing, choices=list(CASES))
    p.add_argument("--other", help="a library for another processor (wrong_processor)")
    p.add_argument("--foreign", help="a library that is not Emberhook (foreign_library)")
    p.add_argument("--major", type=int, default=0, help="the JVM's Java version")
    p.add_argument("--test-classes", help="the tests' classes (jar_replaced)")
    p.add_argument("--project-version", help="the version the jar carries (self_check)")
    p.add_argument("--release-jar", help="the release preset's jar (older_c_library)")
    p.add_argument("options", nargs=argparse.REMAINDER)
    a = p.parse_args()
    if a.list:
        list_cases(a)
        return 0
    a.options = a.options[1:] if a.options[:1] == ["--"] else a.options
    if a.case == "wrong_processor" and not a.other:
        p.error("wrong_processor needs --other")
    if a.case in ("foreign_library", "stale_flag") and not a.foreign:
        p.error("%s needs --foreign" % a.case)
    # The JVMs run in folders of their own: every path is made absolute.
    if a.case == "jar_replaced" and not a.test_classes:
        p.error("jar_replaced needs --test-classes")
    if a.case == "self_check" and not a.project_version:
        p.error("self_check needs --project-version")
    for name in ("java", "jar", "game", "expected", "work_root", "other", "foreign",
                 "test_classes", "release_jar"):
        if getattr(a, name) and os.path.exists(getattr(a, name)):
            setattr(a, name, os.path.abspath(getattr(a, name)))
    os.makedirs(a.work_root, exist_ok=True)
    c = Case(a)
    skipped = None
    try:
        CASES[a.case](c)
    except Skip as e:
        skipped = str(e)
    finally:
        shutil.rmtree(c.base, ignore_errors=True)
    for failure in c.failures:
        print(failure, file=sys.stderr)
    if skipped and not c.failures:
        print("jar %s: skipped: %s" % (a.case, skipped))
        return SKIP
    print("jar %s: %s" % (a.case, "FAILED" if c.failures else "ok"))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
