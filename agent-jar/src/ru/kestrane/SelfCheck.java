package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * java -jar emberhook-VERSION.jar: what a game start with this jar would do,
 * checked with the java that runs it, before a long game start. It goes the
 * game start's own way (Loader: platform, SHA256SUMS, cache folder and its
 * rule, unpacking or the warm check, loading the library) but starts nothing:
 * no class hook, no mods scan, nothing written into the working folder. It
 * prints the flag to add, or the line a game start would print and why.
 */
public final class SelfCheck {
    private SelfCheck() {}

    public static void main(String[] args) {
        int code;
        try {
            code = run(args, System.out);
        } catch (Throwable e) {
            Console.print(System.out,
                "Not ready: " + new Refusal(Refusal.reason(e), null, Fix.REPORT).getMessage());
            code = 1;
        }
        System.out.flush();
        // Ready returns: Java 25's System.exit logs itself through the
        // platform logger, a hundred classes; the shutdown hooks run either way.
        if (code != 0) {
            System.exit(code);
        }
    }

    static int run(String[] args, PrintStream out) {
        boolean clean = false;
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            if (arg.equals("--extract") && i + 1 < args.length) {
                return Extract.to(args[i + 1], out);
            } else if (arg.equals("--version")) {
                Console.print(out, WarmStart.version());
                return 0;
            } else if (arg.equals("--help")) {
                help(out);
                return 0;
            } else if (arg.equals("--clean")) {
                clean = true;
            } else {
                Console.say("emberhook: unknown option " + arg + ": try --help");
                return 2;
            }
        }
        Console.print(out, "Emberhook " + WarmStart.version());
        File own = WarmStart.own();
        Host host = Host.current();
        String libc = !host.linux() ? "" : host.musl() ? ", musl" : ", glibc";
        Console.print(out,
            "This JVM: Java " + System.getProperty("java.version") + " ("
                + System.getProperty("java.vendor") + "), " + host.osName + " " + host.osArch
                + libc);
        // The agent given to this JVM too, through a variable: it started
        // nothing here, and this checks what that flag would load.
        AgentFlag given = givenAgent(host, own);
        Library loaded = given == null ? warm(own) : null;
        try {
            if (loaded == null) {
                loaded = Loader.load(given == null ? null : given.options, host, own);
            }
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            // A Refusal, the one checked exception Loader throws: caught as
            // Throwable, as the verifier would load a class a catch names.
            Console.print(out,
                "Not ready. A game start would print this line, and go on without"
                    + " Emberhook:");
            Console.print(out, "  " + Console.notStarted((Refusal) e, host, given, 0));
            return 1;
        }
        Console.print(out,
            "Library: " + loaded.path + " ("
                + (loaded.unpacked                      ? "unpacked now, SHA-256 checked"
                        : loaded.cached() ? "found unpacked, size and CRC-32 checked"
                                          : "from " + loaded.source().label)
                + ")");
        if (loaded.root != null) {
            cacheFolder(loaded.root, out);
            oldVersions(loaded, clean, host.windows, out);
        }
        int major = host.java;
        if (given != null) {
            return StartLine.given(out, given, own, major);
        }
        File jar = asGiven(loaded.jar);
        return StartLine.print(out, flags(jar, major), jar, noLocale(loaded, host), host.windows);
    }

    /**
     * The library a game start would find in place (WarmStart), loaded as it
     * loads it; null when the whole way is to find it, and say why. Its
     * folders are Linux's, whose owners their ids tell: it needs no folder
     * rule (Library.rule is null).
     */
    private static Library warm(File own) {
        String path = WarmStart.load(own);
        if (path == null) {
            return null;
        }
        Path file = Paths.get(path);
        CacheRoot root = CacheRoot.found(file.getParent().getParent());
        return Library.cached(file, false, own, root, null);
    }

    /**
     * The -javaagent flag that gave this jar's agent to this JVM too (its
     * premain starts nothing here): the last Emberhook flag, as the JVM calls
     * premain once for each; null when there is none. Read only where a flag
     * can be: on Windows the flags come from the management classes.
     */
    static AgentFlag givenAgent(Host host, File own) {
        if (host.linux()) {
            String command = WarmStart.text(new File("/proc/self/cmdline"));
            boolean named = command == null || command.contains("-javaagent:");
            for (AgentFlag.Origin origin : AgentFlag.Origin.values()) {
                String value =
                    origin == AgentFlag.Origin.COMMAND_LINE ? null : System.getenv(origin.label);
                named |= value != null && value.contains("-javaagent:");
            }
            if (!named) {
                return null;
            }
        }
        AgentFlag last = null;
        try {
            for (AgentFlag flag : AgentFlags.ofThisJvm(host)) {
                if (AgentJar.isEmberhook(flag.jar, own)) {
                    last = flag;
                }
            }
        } catch (Throwable e) { // a runtime without java.management too
            // Only for lines: the check then takes the jar's own library.
        }
        return last;
    }

    /** Why the cache folder is not the first one a user would look in, where it is not. */
    private static void cacheFolder(CacheRoot root, PrintStream out) {
        if (root.passedWhy != null) {
            Console.print(out,
                "Cache folder: " + root.path + ", as " + root.passedRoot
                    + " cannot be used: " + root.passedWhy.getMessage());
        }
        if (root.replaced != null) {
            Console.print(out,
                "Cache folder: " + root.path + ", a folder of yours alone, as " + root.replaced
                    + ": game starts use it too");
        }
    }

    /**
     * The warning for a library whose folder is not plain ASCII: what a game
     * started without a UTF-8 locale does, where the JVM reads every
     * non-ASCII letter of a name as U+FFFD; null for an ASCII folder.
     */
    static String noLocale(Library loaded, Host host) {
        if (host.windows || loaded.root == null || WarmStart.isAscii(loaded.path.toString())) {
            return null;
        }
        String start = "Warning: the library's folder is not plain ASCII: a game started without a"
            + " UTF-8 locale (a systemd service, cron, env -i)";
        String locale = "give the game's service a UTF-8 locale (LANG=C.UTF-8)";
        Map<String, String> env = new HashMap<String, String>();
        for (Map.Entry<String, String> e : System.getenv().entrySet()) {
            env.put(e.getKey(), lost(e.getValue()));
        }
        CacheRoot there;
        try {
            there = CacheRoot.of(host, lost(CacheRoot.property()), env,
                lost(System.getProperty("user.home")), "ANSI_X3.4-1968",
                lost(System.getProperty("java.io.tmpdir")), loaded.rule);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) { // a Refusal, caught so as in run()
            return start + " goes on without Emberhook: "
                + Fix.cache("name a folder whose path is plain ASCII").text + ", or " + locale;
        }
        return start + " cannot name it, and unpacks the library into " + there.path
            + " instead: " + locale + " to use this one";
    }

    /** TEXT as a JVM without a UTF-8 locale reads it; null stays null. */
    private static String lost(String text) {
        if (text == null) {
            return null;
        }
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            out.append(text.charAt(i) < 0x80 ? text.charAt(i) : '\uFFFD');
        }
        return out.toString();
    }

    /** The flags a game start needs, as this JVM and this check were started. */
    static List<String> flags(File jar, int major) {
        List<String> flags = new ArrayList<String>();
        String cache = CacheRoot.property();
        if (cache != null) {
            flags.add("-D" + Fix.PROPERTY + "=" + cache);
        }
        flags.add("-javaagent:" + (jar == null ? AgentJar.UNNAMED : jar.getAbsolutePath()));
        // From Java 24 on the JVM warns of a library loaded without it.
        if (major >= 24) {
            flags.add("--enable-native-access=ALL-UNNAMED");
        }
        return flags;
    }

    /**
     * OWN (its real path, as the class loader names it) by the path this
     * check was started with (java -jar PATH), made absolute: a link stays a
     * link, so the line keeps naming it when it is pointed at an upgrade.
     */
    static File asGiven(File own) {
        String given = System.getProperty("java.class.path", "");
        if (own == null || given.isEmpty() || given.indexOf(File.pathSeparatorChar) >= 0) {
            return own;
        }
        try {
            Path path = new File(given).toPath().toAbsolutePath().normalize();
            return Files.isSameFile(path, own.toPath()) ? path.toFile() : own;
        } catch (IOException | RuntimeException e) {
            return own;
        }
    }

    private static void oldVersions(
        Library loaded, boolean clean, boolean windows, PrintStream out) {
        Path root;
        try {
            root = loaded.root.dir.toRealPath(); // as the library's own line names it
        } catch (IOException | RuntimeException e) {
            root = loaded.root.dir;
        }
        List<Path> old = OldVersions.find(root, loaded.path.getParent().getFileName().toString(),
            loaded.path.getFileName().toString(), loaded.rule);
        if (old.isEmpty()) {
            Console.print(out, "Other versions: none in " + root);
            return;
        }
        if (!clean) {
            long size = 0;
            for (Path p : old) {
                size += OldVersions.size(p);
            }
            // Named so it runs from any folder.
            String jar = loaded.jar == null ? null
                : ShellQuote.forShell(asGiven(loaded.jar).getPath(), windows);
            Console.print(out,
                "Other versions: " + old.size() + " beside this one in " + root + ", "
                    + OldVersions.megabytes(size) + ": "
                    + (jar == null ? "this check's --clean" : "java -jar " + jar + " --clean")
                    + " removes them");
            return;
        }
        Map<Path, String> inUse = Proc.inUse(old);
        for (Path p : old) {
            long size = OldVersions.size(p);
            String pid = inUse.get(p);
            if (pid != null) {
                Console.print(
                    out, "Kept " + p + ": a running program (process " + pid + ") uses it");
                continue;
            }
            try {
                switch (OldVersions.remove(p, loaded.path.getFileName().toString())) {
                    case REMOVED:
                        Console.print(
                            out, "Removed " + p + " (" + OldVersions.megabytes(size) + ")");
                        break;
                    case UNPACKING:
                        Console.print(
                            out, "Kept " + p + ": a start is unpacking a library into it");
                        break;
                    default: // another --clean's, said there
                        break;
                }
            } catch (IOException | RuntimeException e) {
                // Windows keeps a loaded DLL from being removed: a JVM runs it.
                Console.print(out, "Kept " + p + ": " + Refusal.reason(e));
            }
        }
    }

    private static void help(PrintStream out) {
        File own = asGiven(WarmStart.own());
        String jar = own == null ? AgentJar.UNNAMED : own.getName();
        Console.print(out,
            "Usage: java -jar " + jar + " [--clean | --extract FOLDER | --version | --help]");
        Console.print(out, "");
        Console.print(out, "Run it with the game's own java. It does what a game start with");
        Console.print(out, "-javaagent:" + jar + " would do (picks this system's library, unpacks");
        Console.print(
            out, "and checks it in the cache folder, loads it), but starts nothing: no class");
        Console.print(
            out, "hook, no mods scan. It prints the flags to add (exit 0), or the line a");
        Console.print(
            out, "game start would print and why it would go on without Emberhook (exit 1).");
        Console.print(out, "");
        Console.print(
            out, "  --clean    also remove other versions' libraries from the cache folder");
        Console.print(out,
            "  --extract FOLDER  write this system's library into FOLDER, checked, and print the");
        Console.print(out, "             -javaagent:JAR=PATH flag that loads it from there");
        Console.print(out, "  --version  print the version");
        Console.print(out, "  --help     print this");
    }
}
