#!/usr/bin/env python3
"""Runs a real Java runtime for Windows under Wine with the DLL or the agent
jar, in one case, and checks what it printed (CR LF line ends), its exit code
and the files it left. Each case is a function marked @case; its docstring
says what it checks.

    check_windows_jvm.py --list
    check_windows_jvm.py --wine-run SH --prefix DIR --env-run EXE --runtime DIR
        --major N --dll DLL --jar JAR --game CLASSES --hold CLASSES
        --expected DIR --mods-fixture DIR --work-root DIR --case CASE

Every program runs through env_run.exe, which hands it LOCALAPPDATA as the
case sets it: Wine gives a program started from Linux the prefix's own.
A case whose runtime could not be fetched is not wired (the build adds one
skipped test that says why instead).
"""
import argparse
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_java import expand, parse_expected  # noqa: E402

TIMEOUT = 60
GAME = "net.minecraft.client.main.Main"
# Wine 8 has no GetProcessGroupAffinity; HotSpot 21 and newer say so on
# standard error at each start, in the locale's language. The line is
# Wine's, not the agent's.
WINE_WARNING = re.compile(
    rb"OpenJDK 64-Bit Server VM warning: Attempt to get process group affinity failed: "
    rb"[^\r\n]*\r?\n")
STARTED = "[Emberhook] Native agent started from Java\r\n"
CASES = {}


def case(f):
    CASES[f.__name__] = f
    return f


def on_drive_z(f):
    """Marks a case whose cache folders lie on drive Z:, the Linux folders. Wine
    shows a folder of another Linux user than the one it runs as, root's among
    them (Z:\\, Z:\\home), as NT AUTHORITY\\ANONYMOUS LOGON's, which the folder
    rule refuses as it would another user's on Windows: only a run as root
    sees every folder on the way as its own."""
    f.on_drive_z = True
    return f


def win(path):
    """A Linux path as Wine's drive Z: names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def crlf(text):
    return text.replace("\n", "\r\n")


class Case:
    def __init__(self, a):
        self.a = a
        self.base = tempfile.mkdtemp(prefix="%s-jdk%s-" % (a.case, a.major), dir=a.work_root)
        os.chmod(self.base, 0o755)
        self.local = self.folder("Local")  # the case's %LOCALAPPDATA%
        self.failures = []
        self.starts = 0
        self.java = win(os.path.join(a.runtime, "bin", "java.exe"))
        # From Java 24 on, as the README says to start the game.
        self.native_access = ["--enable-native-access=ALL-UNNAMED"] if a.major >= 24 else []
        with zipfile.ZipFile(a.jar) as z:
            sums = z.read("emberhook/SHA256SUMS").decode()
        self.hash = [l[:64] for l in sums.splitlines() if l[66:].startswith("windows-x86_64/")][0]

    def work_folder(self, what):
        """A new folder for one start, named after it."""
        self.starts += 1
        return self.folder("%d-%s" % (self.starts, "".join(ch if ch.isalnum() else "-"
                                                             for ch in what)))

    def folder(self, *names):
        path = os.path.join(self.base, *names)
        os.makedirs(path, exist_ok=True)
        return path

    def fail(self, what, why):
        self.failures.append("%s: %s" % (what, why))

    def command(self, words, local=None):
        """WORDS run under Wine with %LOCALAPPDATA% the case's, LOCAL, or
        with "" the prefix's own."""
        local = win(self.local) if local is None else local
        return ["sh", self.a.wine_run, self.a.prefix, self.a.env_run] + \
            (["LOCALAPPDATA=" + local] if local else []) + ["--"] + words

    def run(self, what, args, cwd=None, local=None, locale=None, program=None, code=0):
        """Runs the runtime's java with ARGS (or PROGRAM's words) in a fresh
        folder; returns (stdout, stderr, folder) as text, Wine's warning taken
        out. LOCALE is the one Wine starts in (locale_env)."""
        cwd = cwd or self.work_folder(what)
        env = dict(os.environ, **locale_env(self.a, locale)) if locale else None
        command = self.command(program or [self.java] + args, local)
        before = set(os.listdir(cwd))
        for attempt in (1, 2):
            for name in set(os.listdir(cwd)) - before:  # what a hung start left
                shutil.rmtree(os.path.join(cwd, name), ignore_errors=True)
            # Files, not pipes: a Wine service the program starts inherits its
            # standard handles and outlives it, and a pipe would not end.
            with tempfile.TemporaryFile(dir=self.base) as out_file, \
                    tempfile.TemporaryFile(dir=self.base) as err_file:
                proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=out_file,
                                        stderr=err_file)
                try:
                    proc.wait(timeout=TIMEOUT)
                    hung = None
                except subprocess.TimeoutExpired:
                    hung = ended_hung(cwd)
                    proc.kill()
                    proc.wait()
                out_file.seek(0)
                err_file.seek(0)
                stdout, stderr = out_file.read(), err_file.read()
            if hung is None:
                break
            # A start that does not end is said, and made once more.
            print("%s: no end after %d s (%s)%s" % (what, TIMEOUT, "; ".join(hung) or
                  "no Wine process left", ", started again" if attempt == 1 else ""))
            if attempt == 2:
                self.fail(what, "hung twice")
                return "", "", cwd
        out = stdout.decode("utf-8", "replace")
        err = WINE_WARNING.sub(b"", stderr).decode("utf-8", "replace")
        if code is not None and proc.returncode != code:
            self.fail(what, "exit code %d, expected %d\n--- stdout\n%s--- stderr\n%s" %
                      (proc.returncode, code, out, err))
        return out, err, cwd

    def expect(self, what, got, want):
        if got != want:
            self.fail(what, "differs.\n--- expected\n%s--- actual\n%s" % (want, got))

    def transcript(self, what, name, out, err, listing=()):
        """OUT and ERR against tests/e2e/expected/NAME, in CR LF, mods\\ paths."""
        sections, blocks = parse_expected(os.path.join(self.a.expected, name))
        blocks = {kind: {n: [l.replace("(mods/", "(mods\\") for l in lines]
                         for n, lines in named.items()} for kind, named in blocks.items()}
        self.expect(what + ", stdout", out, crlf(expand(sections["stdout"], blocks, listing)))
        self.expect(what + ", stderr", err, crlf(expand(sections["stderr"], blocks, listing)))

    def game(self, jar=None, options=()):
        return list(options) + ["-javaagent:" + win(jar or self.a.jar)] + self.native_access + \
            ["-cp", win(self.a.game), GAME]

    def with_mods(self, what, names=None, **kw):
        """A game start with the mods fixture (or empty files NAMES) in mods\\."""
        work = self.work_folder(what)
        mods = os.path.join(work, "mods")
        if names is None:
            shutil.copytree(self.a.mods_fixture, mods)
        else:
            os.mkdir(mods)
            for n in names:
                open(os.path.join(mods, n), "wb").close()
        out, err, _ = self.run(what, kw.pop("args", None) or self.game(), cwd=work, **kw)
        # The order the library met the files in; that they are all the
        # fixture's loadable ones is the transcript's to check.
        listing = re.findall(r"\[Emberhook\] Loading mod: (.+?)\r\n", out + err)
        return out, err, listing

    def no_mods(self, what, **kw):
        out, err, work = self.run(what, kw.pop("args", None) or self.game(), **kw)
        self.transcript(what, "javaagent_no_mods.txt", out, err)
        readme = os.path.join(work, "mods", "README.txt")
        with open(os.path.join(self.a.expected, "README.txt"), encoding="utf-8") as f:
            want = crlf(f.read()).encode("utf-8")
        got = open(readme, "rb").read() if os.path.isfile(readme) else None
        if got != want:
            self.fail(what, "mods\\README.txt is %r, expected %r" % (got, want))

    def cached(self, root):
        return os.path.join(root, self.hash, "Emberhook.dll")

    def check_cache(self, what, root):
        """ROOT holds this jar's library and nothing else."""
        found = [os.path.relpath(os.path.join(d, n), root)
                 for d, _, names in os.walk(root) for n in names]
        if found != [os.path.join(self.hash, "Emberhook.dll")]:
            self.fail(what, "the cache %s holds %s" % (root, found))
        elif open(self.cached(root), "rb").read() != open(self.a.dll, "rb").read():
            self.fail(what, "the cached library is not the jar's")

    def not_started(self, what, out, err, work, line_start):
        """The game went on without the agent, told in one line on stderr."""
        game_only = "".join(l for l in crlf(expected_stdout(self.a)).splitlines(True)
                            if not l.startswith("[Emberhook]"))
        self.expect(what + ", stdout", out, game_only)
        if not (err.startswith(line_start) and err.endswith(
                " The game goes on without Emberhook.\r\n") and err.count("\n") == 1):
            self.fail(what, "stderr is not one line %r...: %r" % (line_start, err))
        if os.listdir(work):
            self.fail(what, "wrote %s into the game's folder" % os.listdir(work))


def ended_hung(cwd):
    """Ends the Wine processes working in CWD (env_run's child would outlive
    it); returns what each was."""
    hung = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/cwd" % pid) != os.path.realpath(cwd):
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
            hung.append("%s %s" % (pid, os.path.basename(words[0].decode(errors="replace")
                                                           .replace("\\", "/"))))
            os.kill(int(pid), 9)
        except OSError:
            pass
    return hung


class Skip(Exception):
    """What this machine cannot give the case: skipped, saying why."""


def locale_env(a, locale):
    """The variables that start Wine in LOCALE. Wine takes its ANSI code page
    from the locale's name, but reads Linux file names in its character set
    only where the C library has the locale: one not installed is made from
    Debian's locale sources (the package locales) into the work folder."""
    if locale == "C.UTF-8":
        return {"EMBERHOOK_WINE_LOCALE": locale}
    path = os.path.join(a.work_root, "locales")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(os.path.join(path, locale)):
            name, charset = locale.split(".")
            made = subprocess.run(["localedef", "-i", name, "-f", charset,
                                   os.path.join(path, locale)], capture_output=True)
            if made.returncode not in (0, 1):  # 1: made, with warnings
                raise Skip("cannot make the locale %s (localedef: %s): install the package "
                           "locales" % (locale, made.stderr.decode(errors="replace").strip()))
    return {"EMBERHOOK_WINE_LOCALE": locale, "LOCPATH": path}


def expected_stdout(a):
    sections, _ = parse_expected(os.path.join(a.expected, "javaagent_no_mods.txt"))
    return "".join(l + "\n" for l in sections["stdout"])


def self_check(c, what, jar=None, options=(), code=0, **kw):
    out, err, work = c.run(what, list(options) + ["-jar", win(jar or c.a.jar)], code=code, **kw)
    if os.listdir(work):
        c.fail(what, "the self-check wrote %s into its folder" % os.listdir(work))
    return out


def ready_line(c, what, out):
    """The flags the self-check says to add, as printed, or None."""
    lines = out.split("\r\n")
    for i, line in enumerate(lines[:-1]):
        if line.startswith("Ready. Add to the game's"):
            return lines[i + 1][2:]
    return None


@case
def agentpath(c):
    """Road A: -agentpath: the DLL with the game fixture: the exact transcript in CR LF, the
    three targets hooked, no mods folder made."""
    out, err, work = c.run("agentpath", ["-agentpath:" + win(c.a.dll), "-cp", win(c.a.game), GAME])
    c.transcript("agentpath", "agentpath.txt", out, err)
    if os.path.lexists(os.path.join(work, "mods")):
        c.fail("agentpath", "a mods folder was made")


@case
@on_drive_z
def jar_start(c):
    """Road B: -javaagent: the jar: a cold start with mods\\ (backslash record paths) unpacks
    the DLL under %LOCALAPPDATA%\\Emberhook, a warm start loads it unchanged, the self-check
    says so and prints the line to add (with --enable-native-access from Java 24 on), and a
    start without mods makes mods\\README.txt in CR LF."""
    root = os.path.join(c.local, "Emberhook")
    for what in ("cold start", "warm start"):
        out, err, listing = c.with_mods(what)
        c.transcript(what, "javaagent_mods.txt", out, err, listing)
        c.check_cache(what, root)
        if what == "cold start":
            stamp = os.stat(c.cached(root)).st_mtime_ns
        elif os.stat(c.cached(root)).st_mtime_ns != stamp:
            c.fail(what, "the library was written again")
    out = self_check(c, "self-check")
    library = "Library: %s\\Emberhook\\%s\\Emberhook.dll (found unpacked, size and CRC-32 checked)" \
        % (win(c.local), c.hash)
    if library + "\r\n" not in out:
        c.fail("self-check", "no line %r:\n%s" % (library, out))
    line = ready_line(c, "self-check", out)
    if line is None or ("--enable-native-access=ALL-UNNAMED" in line) != (c.a.major >= 24):
        c.fail("self-check", "the line to add is %r (Java %d)" % (line, c.a.major))
    c.no_mods("start without mods")


@case
def profile_cache(c):
    """The cache under the prefix's own %LOCALAPPDATA% (as cmd says it), as Wine makes the
    profile's folders: the rule on access lists lets the game start from it."""
    out, _, _ = c.run("cmd's LOCALAPPDATA", [], local="", program=["cmd", "/c", "echo",
                                                                    "%LOCALAPPDATA%"])
    local = out.strip()
    if not re.fullmatch(r"C:\\users\\[^\\]+\\AppData\\Local", local):
        c.fail("cmd's LOCALAPPDATA", "is %r" % local)
        return
    c.no_mods("start in the prefix's profile", local="")
    out = self_check(c, "self-check in the prefix's profile", local="")
    want = "Library: %s\\Emberhook\\%s\\Emberhook.dll (" % (local, c.hash)
    if want not in out:
        c.fail("self-check in the prefix's profile", "no line %r...:\n%s" % (want, out))
    unix = os.path.join(c.a.prefix, "drive_c", *local[3:].split("\\"))
    if not os.path.isfile(os.path.join(unix, "Emberhook", c.hash, "Emberhook.dll")):
        c.fail("start in the prefix's profile", "no library under %s" % unix)


@case
@on_drive_z
def cache_flag(c):
    """-Demberhook.cache=FOLDER: the library lands there, not under %LOCALAPPDATA%, and the
    self-check's line carries the flag."""
    folder = c.folder("my cache")
    flag = "-Demberhook.cache=" + win(folder)
    c.no_mods("start with the flag", args=c.game(options=[flag]))
    c.check_cache("start with the flag", folder)
    if os.path.exists(os.path.join(c.local, "Emberhook")):
        c.fail("start with the flag", "%LOCALAPPDATA%\\Emberhook was made")
    line = ready_line(c, "self-check", self_check(c, "self-check with the flag", options=[flag]))
    if line is None or "-Demberhook.cache=" not in line or win(folder) not in line:
        c.fail("self-check with the flag", "the line to add is %r" % line)


@case
@on_drive_z
def unsafe_folder(c):
    """Cache folders the rule on access lists refuses, as Wine makes those lists from a Linux
    folder's owner and mode: one Everyone may change (mode 0777), and one of another user
    (shown as NT AUTHORITY\\ANONYMOUS LOGON; made as root only). One line on stderr, the game
    goes on, and the fix it names (another folder with -Demberhook.cache) starts it."""
    # folder -> (how it is made unsafe, what the line says of it)
    folders = [("open", lambda p: os.chmod(p, 0o777), "\\Everyone may remove or rename"),
               ("theirs", lambda p: os.chown(p, 65534, 65534), "it belongs to ")]
    for name, make, says in folders:
        folder = c.folder(name)
        if name == "theirs" and os.geteuid() != 0:
            print("%s: not made: giving a folder to another user needs root" % name)
            continue
        make(folder)
        what = "cache folder %s" % name
        out, err, work = c.run(what, c.game(options=["-Demberhook.cache=" + win(folder)]))
        c.not_started(what, out, err, work,
                      "[Emberhook] Not started: unsafe folder %s: %s" % (win(folder), says))
        if "-Demberhook.cache=FOLDER" not in err:
            c.fail(what, "the line names no -Demberhook.cache fix: %r" % err)
        if os.listdir(folder):
            c.fail(what, "wrote %s into the unsafe folder" % os.listdir(folder))
    c.no_mods("the fix followed", args=c.game(options=["-Demberhook.cache=" + win(c.folder("own"))]))


@case
@on_drive_z
def clean_beside_game(c):
    """--clean beside a running game that holds an old version's DLL: kept and said so;
    once the game has ended, removed."""
    root = os.path.join(c.local, "Emberhook")
    self_check(c, "unpack this version")
    old = os.path.join(root, "b" * 64)
    os.makedirs(old)
    shutil.copy(c.a.dll, os.path.join(old, "Emberhook.dll"))
    holder = subprocess.Popen(
        c.command([c.java, "-cp", win(c.a.hold), "Hold", win(os.path.join(old, "Emberhook.dll"))]),
        cwd=c.folder("game"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL)
    try:
        held = b""
        while b"held" not in held:
            chunk = holder.stdout.readline()
            if not chunk:
                c.fail("game holding the old version", "ended: %r" % held)
                return
            held += chunk
        out = c.run("--clean beside the game", ["-jar", win(c.a.jar), "--clean"])[0]
        report = [l for l in out.split("\r\n") if l.startswith(("Removed ", "Kept "))]
        if len(report) != 1 or not report[0].startswith("Kept %s: " % win(old)):
            c.fail("--clean beside the game", "said %s" % report)
        if not os.path.isfile(os.path.join(old, "Emberhook.dll")):
            c.fail("--clean beside the game", "removed the library a running game holds")
    finally:
        # Its standard input closed, the game ends (killing Wine's env_run
        # would leave the JVM it started running).
        holder.stdin.close()
        try:
            holder.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            holder.kill()
    out = c.run("--clean after the game", ["-jar", win(c.a.jar), "--clean"])[0]
    report = [l for l in out.split("\r\n") if l.startswith(("Removed ", "Kept "))]
    if report != ["Removed %s (%.1f MB)" % (win(old), os.path.getsize(c.a.dll) / 1e6)] or \
            os.path.exists(old):
        c.fail("--clean after the game", "said %s" % report)


@case
@on_drive_z
def pasted_line(c):
    """The self-check's line pasted into a .bat that Wine's cmd runs, for jar folders with a
    space, &, ^, ' and (: the game starts with Emberhook. For % and !, the self-check either
    prints a line that works as well, or says it cannot (exit 1)."""
    # The folder's name -> whether a working line is owed.
    folders = [("my games", True), ("a&b", True), ("a^b", True), ("it's", True),
               ("mods (1)", True), ("100%", False), ("wow!", False)]
    for i, (name, owed) in enumerate(folders):
        jar = os.path.join(c.folder("jars%d" % i, name), "emberhook.jar")
        shutil.copy(c.a.jar, jar)
        what = "self-check in %r" % name
        out, _, _ = c.run(what, ["-jar", win(jar)], code=None)
        line = ready_line(c, what, out)
        if line is None:
            if owed or not re.search(r"^Not ready: .*cmd", out, re.M):
                c.fail(what, "no line to add and no reason:\n%s" % out)
            else:
                print("%s: %s" % (what, [l for l in out.split("\r\n") if l.startswith("Not ready")]))
            continue
        bat = os.path.join(c.base, "start%d.bat" % i)
        with open(bat, "w", newline="") as f:
            f.write('@echo off\r\n"%s" %s -cp "%s" %s\r\n' % (c.java, line, win(c.a.game), GAME))
        print("%s: pasted %s" % (what, line))
        c.no_mods("line pasted, %r" % name, program=["cmd", "/c", win(bat)])


@case
@on_drive_z
def non_ascii_mods(c):
    """Mods named in Cyrillic, Chinese and emoji: logged in UTF-8 with the ANSI code pages
    1252, 1251 and 932 alike (Wine takes the code page from the locale it starts in)."""
    names = ["\u043c\u0438\u0440-1.0.jar", "\u5de5\u5177.jar", "\U0001f525fire.jar"]
    flag = "-Demberhook.cache=" + win(c.folder("cache"))
    seen = {}
    for locale in ("C.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8"):
        what = "mods under %s" % locale
        out, err, listing = c.with_mods(what, names, args=c.game(options=[flag]), locale=locale)
        if sorted(listing) != sorted(names):
            c.fail(what, "loaded %r, expected %r" % (listing, names))
        for n in names:
            if "  - " not in out or ("(mods\\%s)" % n) not in out:
                c.fail(what, "no record line for %r:\n%s" % (n, out))
        seen[locale] = out
    if len(set(seen.values())) != 1:
        c.fail("mods in three code pages", "the transcripts differ: %r" % seen)


@case
@on_drive_z
def profile_code_page(c):
    """A profile whose path code page 1252 cannot spell (Cyrillic): one line on stderr, the
    game goes on, and the fix it names (-Demberhook.cache=FOLDER) starts it with Emberhook;
    under code page 1251 the same profile serves."""
    profile = c.folder("\u041f\u0440\u043e\u0444\u0438\u043b\u044c")
    out, err, work = c.run("profile in Cyrillic, code page 1252", c.game(), local=win(profile))
    c.not_started("profile in Cyrillic, code page 1252", out, err, work, "[Emberhook] Not started: ")
    if "-Demberhook.cache=FOLDER" not in err or "Cp1252" not in err:
        c.fail("profile in Cyrillic, code page 1252", "the line names no fix or encoding: %r" % err)
    c.no_mods("the fix followed", args=c.game(options=["-Demberhook.cache=" + win(c.folder("c"))]),
              local=win(profile))
    c.no_mods("profile in Cyrillic, code page 1251", local=win(profile), locale="ru_RU.UTF-8")
    c.check_cache("profile in Cyrillic, code page 1251", os.path.join(profile, "Emberhook"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list", action="store_true")
    for name in ("wine-run", "prefix", "env-run", "runtime", "dll", "jar", "game", "hold",
                 "expected", "mods-fixture", "work-root", "case"):
        p.add_argument("--" + name)
    p.add_argument("--major", type=int)
    a = p.parse_args()
    if a.list:
        print("\n".join(CASES))
        return 0
    if getattr(CASES[a.case], "on_drive_z", False) and os.geteuid() != 0:
        print("skipped: its cache folders lie on drive Z:, where Wine shows root's folders"
              " (Z:\\, Z:\\home) as another user's (NT AUTHORITY\\ANONYMOUS LOGON), which the"
              " folder rule refuses: it runs as root")
        return 77
    os.makedirs(a.work_root, exist_ok=True)
    a.env_run = win(a.env_run)
    c = Case(a)
    try:
        CASES[a.case](c)
    except Skip as e:
        print("skipped: %s" % e)
        return 77
    for failure in c.failures:
        print(failure, file=sys.stderr)
    print("windows jvm %s: %s" % (a.case, "FAILED" if c.failures else "ok"))
    if not c.failures:
        shutil.rmtree(c.base, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
