#!/usr/bin/env python3
"""Runs a real JVM with the agent jar given no library path and checks what
happens in one case:

  no_argument      unpacks its library into a fresh cache folder and runs as
                   with =PATH; a second run loads the same file untouched
  two_at_once      two JVMs start together on one empty cache folder
  noexec_tmp       /tmp is a noexec tmpfs (a private mount namespace)
  damaged_cache    the cached file is altered, cut short, huge or another
                   user's: it is replaced, said in one line, then loaded
  unsafe_cache     a group, every user or an ACL can write to the folder
  damaged_jar      the jar's library or SHA256SUMS is wrong or missing
                   (and SHA256SUMS with CR LF line ends, which is fine)
  unsupported      a processor the jar has no library for (-Dos.arch)
  no_home          user.home is "?" (a user with no passwd entry): $HOME, or
                   the temporary folder's folder of the user
  cache_property   -Demberhook.cache, and a folder the C locale cannot spell
  foreign_library  a library that loads but is not this Emberhook, by =PATH
                   and on java.library.path
  wrong_processor  =PATH names a library of another processor (--other)
  bad_library      =PATH or java.library.path holds what is no whole library:
                   cut short, a folder, a FIFO, empty, a DLL
  given_twice      the agent given twice (JAVA_TOOL_OPTIONS and the command
                   line, another copy of the jar, -agentpath and the jar)
  jar_replaced     the jar overwritten or removed while the game runs
  security_manager a security policy that refuses a shutdown hook, or all
                   (Java 8 to 23: --major)
  native_access    --illegal-native-access=deny (Java 24 and newer)
  noexec_cache     the cache folder on a noexec file system
  unusable_cache   the cache root is a file or a dangling link; a home that
                   does not exist is not made (the temporary folder serves)
  killed_starts    starts killed while unpacking leave temporary files that a
                   later start sweeps
  self_check       java -jar JAR: the report, ready and refused, --version,
                   --help, an unknown option, --clean (--project-version)
  user_namespace   a user namespace that maps only the user (root's folders
                   show as another id): refused, and =PATH runs (as a user
                   with no name, so on this machine's own JVMs only)
  private_group    a home made with umask 002 in the user's private group
                   runs; an ACL on it, or a second member in that group, is
                   refused, and the fix followed runs (a user it adds)
  no_user_entry    a user with no passwd entry and HOME=/: the system temp
                   folder's own folder of the user (refused when another
                   user's); the fix followed runs
  cache_directory  CACHE_DIRECTORY (systemd's CacheDirectory=), first of two
  owner_umask      umask 0222, then 022, and 0277: the agent's own folders
                   and file get the modes it means
  file_size_limit  a file-size limit (ulimit -f) below the library's size:
                   the line names that limit, no folder the start made is
                   left, and the fix followed runs
  clean_while_unpacking  --clean while another version's start writes its
                   library (holding its temporary file's lock): kept
  two_cleans       two --clean at once: each old version removed and said
                   once, neither run reporting the other's removals

A refusal is one line on standard error, and the game runs on without the
agent (exit 0), having written nothing into its working folder. The agent's
JVM options (e.g. --enable-native-access) come after "--".

    check_jar.py --java JAVA --jar JAR --platform PLATFORM --game CLASSES
                 --expected FILE --work-root DIR --case CASE [--other LIB]
                 [--foreign LIB] [--major N] [--test-classes DIR] [-- OPTIONS...]
"""
import argparse
import fcntl
import grp
import hashlib
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

TIMEOUT = 300
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
DAMAGED = "the jar is damaged: download it again"
FIX_PATH = "give =PATH this system's whole library, or drop =PATH"
FIX_LIBRARY_PATH = "put this system's whole library there, or use the jar that carries the libraries"
USE = "-Demberhook.cache=FOLDER"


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
        # Not started, or only checked, the agent leaves the game's folder as it found it.
        if ("[Emberhook] Not started" in err or "-jar" in proc.args) and os.listdir(proc.work):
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
    with open(c.cached_source(), "rb") as f:
        lib = f.read()
    size = len(lib)
    # What lies where the library should be -> why the one line says it was replaced.
    cases = [
        ("altered", lib[:-1] + bytes([lib[-1] ^ 1]),
         "its bytes differed from the library in the jar"),
        ("truncated", lib[:size // 2],
         "it was %d bytes long, and the library in the jar is %d bytes" % (size // 2, size)),
        # Read whole, it would not fit the JVM's memory.
        ("huge", None, "it was %d bytes long, and the library in the jar is %d bytes" %
         (64 << 30, size)),
        ("another user's", lib, "it belonged to nobody (uid 65534), not to you"),
        # CRC-32 can be forged: a file others may write is not trusted.
        ("writable by all", lib, "every user could write to it (rw-rw-rw-)"),
    ]
    for what, data, why in cases:
        shutil.rmtree(c.cache, ignore_errors=True)
        os.makedirs(os.path.dirname(c.cached), mode=0o700)
        with open(c.cached, "wb") as f:
            if data is None:
                f.truncate(64 << 30)  # sparse
            else:
                f.write(data)
        if what == "another user's":
            os.chown(c.cached, 65534, 65534)
        if what == "writable by all":
            os.chmod(c.cached, 0o666)
        c.run("%s cache" % what, c.want,
              "[Emberhook] Replaced %s: %s\n" % (os.path.realpath(c.cached), why))
        c.check_cache()


def unsafe_cache(c):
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
    for mode, acl, why in cases:
        shutil.rmtree(c.cache, ignore_errors=True)
        os.mkdir(c.cache)
        os.chmod(c.cache, int(mode, 8))
        if mode == "0770":
            os.chown(c.cache, -1, grp.getgrnam("daemon").gr_gid)
        if acl:
            subprocess.run(["setfacl", "-m", acl, c.cache], check=True)
        real = os.path.realpath(c.cache)
        c.run("cache %s %s" % (mode, acl or ""), game_only(c.want),
              c.refusal("unsafe folder %s: %s: run chmod g-w,o-w %s, or name another folder with "
                        "-Demberhook.cache=FOLDER" % (real, why, real)))
        if os.listdir(c.cache):
            c.failures.append("something was written to the unsafe folder: %s" %
                              os.listdir(c.cache))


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


def damaged_jar(c):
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


def unsupported(c):
    has = ", ".join(sorted(n.split("/")[0] for n in c.sums))
    c.run("unsupported processor", game_only(c.want),
          c.refusal("no library for Linux on sparcv9 in this jar, which has %s: use a Java for "
                    "one of those" % has),
          options=["-Dos.arch=sparcv9"])


def no_home(c):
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


def cache_property(c):
    folder = os.path.join(c.base, "server-cache")
    c.run("property", c.want, options=["-Demberhook.cache=" + folder])
    c.check_cache(os.path.join(folder, c.hash, os.path.basename(c.entry)), folder)
    if os.path.exists(c.cache):
        c.failures.append("the property's folder was not used alone")
    c.run("relative property", game_only(c.want),
          c.refusal("-Demberhook.cache=server-cache is not an absolute path to a folder: give an "
                    "absolute one"),
          options=["-Demberhook.cache=server-cache"])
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


def foreign_library(c):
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


def wrong_processor(c):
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


def bad_library(c):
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
        ("1 KiB", lib[:1024], cut % (1024, size)),
        ("half", lib[:size // 2], cut % (size // 2, size)),
        ("all but 4 KiB", lib[:size - 4096], cut % (size - 4096, size)),
        ("all but a byte", lib[:-1], cut % (size - 1, size)),
        ("40 bytes", lib[:40], cut % (40, 64)),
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


def given_twice(c):
    already = ("[Emberhook] Already running in this JVM, started from %s: the agent is given "
               "twice, and this one starts nothing: give -javaagent once (look in "
               "JAVA_TOOL_OPTIONS too)\n")
    env = dict(os.environ, XDG_CACHE_HOME=c.cache, JAVA_TOOL_OPTIONS="-javaagent:" + c.a.jar)
    c.run("JAVA_TOOL_OPTIONS and the command line", c.want,
          "Picked up JAVA_TOOL_OPTIONS: -javaagent:%s\n" % c.a.jar + already % c.a.jar, env=env)
    copy = os.path.join(c.base, "copy.jar")
    shutil.copy(c.a.jar, copy)
    c.run("two copies", c.want, already % copy, options=["-javaagent:" + copy])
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


def jar_replaced(c):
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


def security_manager(c):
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


def native_access(c):
    options = c.a.options
    c.a.options = [o for o in options if not o.startswith("--enable-native-access")]
    try:
        c.run("native access denied", game_only(c.want),
              c.refusal("this JVM denies the agent native access: add "
                        "--enable-native-access=ALL-UNNAMED to the game's JVM arguments"),
              options=["--illegal-native-access=deny"])
    finally:
        c.a.options = options


def noexec_cache(c):
    os.mkdir(c.cache)
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o noexec,mode=0755 tmpfs "$0" && exec "$@"', c.cache]
    real = os.path.realpath(c.cache)
    c.run("noexec cache", game_only(c.want),
          c.refusal("cannot load %s: it lies on %s, a file system mounted noexec, from which no "
                    "library can be loaded: name a folder on another file system with %s" %
                    (os.path.join(real, "emberhook", c.hash, os.path.basename(c.entry)), real, USE)),
          wrap=wrap)


def unusable_cache(c):
    a_file = os.path.join(c.base, "a-file")
    open(a_file, "w").close()
    dangling = os.path.join(c.base, "dangling")
    os.symlink(os.path.join(c.base, "gone"), dangling)
    home = "cannot make the folder %s/emberhook/" + c.hash + " for the library: "
    # XDG_CACHE_HOME (or a home) -> the refusal
    cases = [
        (a_file, home % a_file + "%s is a file, not a folder: remove it, or name another folder "
         "with %s" % (a_file, USE)),
        (dangling, home % dangling + "%s is a link to %s, which is not a folder: remove the link, "
         "or name another folder with %s" % (dangling, os.path.join(c.base, "gone"), USE)),
    ]
    for xdg, refusal in cases:
        c.run("cache in " + os.path.basename(xdg), game_only(c.want), c.refusal(refusal),
              env=dict(os.environ, XDG_CACHE_HOME=xdg))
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


def killed_starts(c):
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


def self_check(c):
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
    c.run("--help", lambda out: out.startswith("Usage: java -jar %s [--clean | --version | --help]"
                                               "\n" % os.path.basename(c.a.jar)),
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
    c.run("self-check, an old version", report(
        "found unpacked, size and CRC-32 checked",
        "Other versions: 1 beside this one in %s, %s: java -jar %s --clean removes them" %
        (root, size, os.path.basename(c.a.jar))), command=check())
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
    c.run("--clean", report("found unpacked, size and CRC-32 checked",
                            "Removed %s (%s)" % (old, size)), command=check("--clean"))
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


def user_namespace(c):
    # Some sandboxes map only the user's id: root's folders show as the
    # overflow id, so no cache folder can pass. =PATH still runs. The user is
    # one with no name; the game's files are copied where it can read them.
    uid = 54321
    overflow = int(open("/proc/sys/kernel/overflowuid").read())
    base = tempfile.mkdtemp(prefix="emberhook-userns-", dir="/tmp")
    try:
        os.chmod(base, 0o755)
        jar = os.path.join(base, "emberhook.jar")
        shutil.copy(c.a.jar, jar)
        game = os.path.join(base, "game")
        shutil.copytree(c.a.game, game)
        lib = os.path.join(base, "libEmberhook.so")
        shutil.copy(c.cached_source(), lib)
        home = os.path.join(base, "home")
        os.mkdir(home, 0o700)
        os.chown(home, uid, uid)
        for path in (jar, lib):
            os.chmod(path, 0o644)
        wrap = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                "unshare", "--user", "--map-current-user"]
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"))
        command = [c.a.java, "-javaagent:" + jar] + c.a.options + [
            "-cp", game, "net.minecraft.client.main.Main"]
        c.run("user namespace", game_only(c.want), c.refusal(
            "cannot tell who can write to %s: this sandbox (a user namespace) shows it as uid %d, "
            "the id it gives every user it does not map, root among them: load the library by its "
            "path instead, -javaagent:JAR=/path/to/libEmberhook.so" % (base, overflow)),
              wrap=wrap, env=env, command=command, base=base)
        command[1] = "-javaagent:%s=%s" % (jar, lib)
        c.run("user namespace, =PATH", c.want, wrap=wrap, env=env, command=command, base=base)
    finally:
        shutil.rmtree(base, ignore_errors=True)

# The lines the cases below expect, in one place: each takes the case's paths.
EXPECTED = {
    # no_user_entry: the user's own folder in the system's temporary folder
    # belongs to someone else.
    "temp_root_not_yours": "unsafe folder {root}: it belongs to {owner}, not to you (uid {uid}) or "
                           "root: name a folder of your own with " + USE,
    # file_size_limit: the write fails for a limit of the game's, not for
    # space or permissions.
    "file_too_large": "cannot write the library into {folder}: File too large: set a higher "
                      "file-size limit (ulimit -f) for the game",
    # clean_while_unpacking: --clean's report line for a folder a start is
    # writing into (it holds the lock on its temporary file).
    "kept_unpacking": "Kept {folder}: a start is unpacking a library into it",
}
# Besides: private_group, cache_directory and owner_umask expect the game to
# start with the library where the case says; two_cleans expects only
# "Removed F (N MB)" lines, one for each folder across both runs.


class Skip(Exception):
    """The case cannot run here; its message says why."""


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
        return [self.java] + list(options) + ["-javaagent:" + self.jar] + c.a.options + [
            "-cp", self.game, "net.minecraft.client.main.Main"]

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


def private_group(c):
    need_root("a user of its own")
    shared = Shared(c)
    try:
        name = "ehpg%d" % os.getpid()
        uid, gid = shared.add_user(name)
        home = os.path.join(shared.base, name)
        os.mkdir(home, 0o700)
        dot_cache = os.path.join(home, ".cache")
        os.mkdir(dot_cache)
        # As any program run with umask 002 makes it.
        os.chmod(dot_cache, 0o775)
        for path in (home, dot_cache):
            os.chown(path, uid, gid)
        cached = os.path.join(dot_cache, "emberhook", c.hash, os.path.basename(c.entry))
        env = plain_env(HOME=home)
        wrap = as_user(uid, gid)
        command = shared.command(c)
        c.run("umask 002 home, private group", c.want, wrap=wrap, env=env, command=command,
              base=shared.base)
        c.check_cache(cached, os.path.join(dot_cache, "emberhook"))
        refused = c.refusal("unsafe folder %s: its group (%s) or an ACL lets others write to it "
                            "(rwxrwxr-x): run chmod g-w,o-w %s, or name another folder with %s" %
                            (dot_cache, name, dot_cache, USE))
        # The group bits carry an ACL's mask: whom it names they do not say.
        subprocess.run(["setfacl", "-m", "u:nobody:rwx", dot_cache], check=True)
        c.run("private group, an ACL for nobody", game_only(c.want), refused, wrap=wrap,
              env=env, command=command, base=shared.base)
        subprocess.run(["setfacl", "-b", dot_cache], check=True)
        os.chmod(dot_cache, 0o775)
        other = "ehpo%d" % os.getpid()
        shared.add_user(other)
        account_tool(["gpasswd", "--add", other, name])
        c.run("private group with a second member", game_only(c.want), refused, wrap=wrap,
              env=env, command=command, base=shared.base)
        os.chmod(dot_cache, 0o755)  # the fix the line names
        c.run("second member, fix followed", c.want, wrap=wrap, env=env, command=command,
              base=shared.base)
    finally:
        shared.close()


def no_user_entry(c):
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
        # Another user's folder by that name is refused, never shared.
        shutil.rmtree(root, ignore_errors=True)
        os.mkdir(root, 0o700)
        os.chown(root, 65534, 65534)
        c.run("temp folder of another user", game_only(c.want), c.refusal(
            EXPECTED["temp_root_not_yours"].format(
                root=root, owner="%s (uid 65534)" % pwd.getpwuid(65534).pw_name, uid=uid)),
              wrap=wrap, env=env, command=command, base=shared.base)
        own = os.path.join(shared.base, "own")
        os.mkdir(own, 0o700)
        os.chown(own, uid, uid)
        c.run("another user's temp folder, fix followed", c.want, wrap=wrap, env=env,
              command=shared.command(c, "-Djava.io.tmpdir=" + tmp, "-Demberhook.cache=" + own),
              base=shared.base)
        c.check_cache(os.path.join(own, c.hash, os.path.basename(c.entry)), own)
    finally:
        shared.close()


def cache_directory(c):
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


def owner_umask(c):
    need_root("a user of its own")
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


def file_size_limit(c):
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


def clean_while_unpacking(c):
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


def two_cleans(c):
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


CASES = dict((f.__name__, f) for f in (no_argument, two_at_once, noexec_tmp, damaged_cache,
                                       unsafe_cache, damaged_jar, unsupported, no_home,
                                       cache_property, foreign_library, wrong_processor,
                                       bad_library, given_twice, jar_replaced, security_manager,
                                       native_access, noexec_cache, unusable_cache,
                                       killed_starts, self_check, user_namespace,
                                       private_group, no_user_entry, cache_directory,
                                       owner_umask, file_size_limit, clean_while_unpacking,
                                       two_cleans))


def main():
    p = argparse.ArgumentParser()
    for name in ("--java", "--jar", "--platform", "--game", "--expected", "--work-root"):
        p.add_argument(name, required=True)
    p.add_argument("--case", required=True, choices=sorted(CASES))
    p.add_argument("--other", help="a library for another processor (wrong_processor)")
    p.add_argument("--foreign", help="a library that is not Emberhook (foreign_library)")
    p.add_argument("--major", type=int, default=0, help="the JVM's Java version")
    p.add_argument("--test-classes", help="the tests' classes (jar_replaced)")
    p.add_argument("--project-version", help="the version the jar carries (self_check)")
    p.add_argument("options", nargs=argparse.REMAINDER)
    a = p.parse_args()
    a.options = a.options[1:] if a.options[:1] == ["--"] else a.options
    if a.case == "wrong_processor" and not a.other:
        p.error("wrong_processor needs --other")
    if a.case == "foreign_library" and not a.foreign:
        p.error("foreign_library needs --foreign")
    # The JVMs run in folders of their own: every path is made absolute.
    if a.case == "jar_replaced" and not a.test_classes:
        p.error("jar_replaced needs --test-classes")
    if a.case == "self_check" and not a.project_version:
        p.error("self_check needs --project-version")
    for name in ("java", "jar", "game", "expected", "work_root", "other", "foreign",
                 "test_classes"):
        if getattr(a, name) and os.path.exists(getattr(a, name)):
            setattr(a, name, os.path.abspath(getattr(a, name)))
    os.makedirs(a.work_root, exist_ok=True)
    c = Case(a)
    try:
        CASES[a.case](c)
    except Skip as e:
        print("jar %s: skipped: %s" % (a.case, e))
        return SKIP
    finally:
        shutil.rmtree(c.base, ignore_errors=True)
    for failure in c.failures:
        print(failure, file=sys.stderr)
    print("jar %s: %s" % (a.case, "FAILED" if c.failures else "ok"))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
